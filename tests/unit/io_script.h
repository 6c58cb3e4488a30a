// Scripts for the stream and formatted input/output tests: texts put into the heap's static
// area, then native calls whose results stay on the value stack in call order; and a child
// process for the tests that need standard input or redirect standard output.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "unit/native_script.h"
#include "unit/script_harness.h"

// The heap of an IoScript: offsets 0 to IO_STATIC are static data for texts and buffers, the
// rest is left to the allocator.
inline constexpr uint32_t IO_HEAP = 4096;
inline constexpr uint32_t IO_STATIC = 1023;

// A native argument: an 8-byte immediate or a register ("r1" .. "r11").
struct Arg {
    std::string operand;
    bool reg = false;
    Arg(int64_t v) : operand(std::to_string(v)) {}
    Arg(int v) : operand(std::to_string(v)) {}
    Arg(uint32_t v) : operand(std::to_string(v)) {}
    Arg(const char* r) : operand(r), reg(true) {}
};

struct IoScript {
    std::string blocks;
    std::string code;
    int block_count = 0;

    // Puts the bytes of s and a NUL at heap offset at.
    IoScript& text(uint32_t at, const std::string& s) {
        const std::string name = "b" + std::to_string(block_count);
        blocks += ".block " + name + " ";
        for (unsigned char c : s) blocks += std::to_string(c) + ", ";
        blocks += "0\n";
        code += "        LOADI.4 r14, " + std::to_string(at) + "\n";
        code += "        LOADI.4 r15, " + name + "\n";
        code += "        BLOCKCOPY r14, r15\n";
        ++block_count;
        return *this;
    }

    IoScript& call(const char* native, const std::vector<Arg>& args = {}) {
        for (const Arg& a : args) {
            code += std::string("        ") + (a.reg ? "ARGR.8 " : "ARGI.8 ") + a.operand + "\n";
        }
        code += std::string("        NATIVE ") + native + "\n";
        return *this;
    }

    // Copies the last result into register r (it stays on the stack too): a stream number or
    // an offset for later calls.
    IoScript& keep(int r) {
        const std::string reg = "r" + std::to_string(r);
        code += "        POP.8 " + reg + "\n        PUSH.8 " + reg + "\n";
        return *this;
    }

    // The source; the run's exit code is the last native's error.
    std::string source() const {
        return blocks + "        HEAPINIT " + std::to_string(IO_STATIC) + "\n" + code +
               REPORT_LAST_ERROR;
    }

    ScriptRun run(uint32_t heap = IO_HEAP) const { return run_script(source(), {}, heap); }
};

// The heap bytes from offset at up to (not including) the first NUL.
inline std::string heap_text(const ScriptRun& run, uint32_t at) {
    return std::string(reinterpret_cast<const char*>(run.instance->heap.data() + at));
}

// What a child process left behind: its exit status, what it wrote to standard output and the
// report its body returned.
struct ChildRun {
    int status = -1;
    std::string output;
    std::string report;
};

// Runs body in a child process whose standard input reads input and whose standard output
// goes to a file; the child's process-wide state (the stream table, the standard streams)
// dies with it.
ChildRun run_in_child(const std::string& input, const std::function<std::string()>& body);

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::string& path);
