// Runs scripts written in assembly text in-process, keeping the instance after its run so that
// tests can look at its registers, heap and stacks.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "vm/instance.h"
#include "vm/module.h"

struct ScriptRun {
    bool assembled = false;
    uint32_t exit_code = 0;  // the thread's last error after the run
    std::unique_ptr<Module> module;
    std::unique_ptr<Instance> instance;  // the instance after run_plain, not torn down

    uint64_t reg(int r) const { return instance->registers[r]; }
    // The value stack from the top down.
    std::vector<Value> stack() const;
};

// Assembles source (failing the test with the assembler's message if it does not assemble),
// creates an instance with the arguments (the first ends on top of the value stack) and runs it
// with run_plain.
ScriptRun run_script(std::string_view source, std::vector<Value> args = {},
                     uint32_t heap_size = 10240);

// Assembles source into a module, failing the test on an assembler error.
std::unique_ptr<Module> assemble_module(std::string_view source);
