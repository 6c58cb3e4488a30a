// In-process script runs for the unit tests.
#include "unit/script_harness.h"

#include <gtest/gtest.h>

#include "assembler.h"
#include "platform/errors.h"

// Turns assembly text into a module and runs it on an instance that the returned ScriptRun keeps;
// a failed step is reported to the test and leaves that step's pointer null.
std::vector<Value> ScriptRun::stack() const {
    return std::vector<Value>(instance->value_stack.rbegin(), instance->value_stack.rend());
}

std::unique_ptr<Module> assemble_module(std::string_view source) {
    const AsmOutput out = assemble(source, "<test>");
    if (!out.ok) {
        ADD_FAILURE() << out.error.text();
        return nullptr;
    }
    return module_parse(out.module.data(), out.module.size());
}

ScriptRun run_script(std::string_view source, std::vector<Value> args, uint32_t heap_size) {
    ScriptRun run;
    run.module = assemble_module(source);
    if (!run.module) return run;
    run.assembled = true;
    run.instance = instance_create(run.module.get(), heap_size, nullptr, nullptr, nullptr, nullptr,
                                   static_cast<int>(args.size()), args.data());
    if (!run.instance) {
        ADD_FAILURE() << "instance_create failed with " << last_error();
        return run;
    }
    run_plain(*run.instance);
    // Read right after run_plain on the same thread, because the next call that sets the last
    // error replaces the code.
    run.exit_code = last_error();
    return run;
}
