// Pieces of test scripts that call natives: the argument and call lines, a tail that turns the
// last native's error into the run's exit code, and the results the calls pushed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "natives/support.h"
#include "unit/script_harness.h"

// ALLOC stops the run with the code the last native left, so the exit code of a script that
// ends with this tail is that native's last error (an ALLOC of 0 bytes succeeds otherwise, as
// long as the static area leaves the heap's last offset free).
inline constexpr const char* REPORT_LAST_ERROR = "        ALLOC r13, r12\n        RET\n";

// The lines that pass args (as 8-byte immediates, so high bits travel too) and call native.
inline std::string native_call_lines(const char* native, const std::vector<int64_t>& args) {
    std::string src;
    for (int64_t a : args) src += "        ARGI.8 " + std::to_string(a) + "\n";
    return src + "        NATIVE " + native + "\n";
}

// The results that the script's native calls pushed, first call first.
inline std::vector<int64_t> native_results(const ScriptRun& run) {
    std::vector<int64_t> out;
    for (Value v : run.instance->value_stack) out.push_back(static_cast<int64_t>(v));
    return out;
}

// The bits of a binary64 value as a native argument or result, for the natives that take reals.
inline int64_t real64(double x) { return static_cast<int64_t>(real64_to_value(x)); }
