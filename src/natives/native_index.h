// The index table: which native has which number, the contract between compiled modules and
// the server, and the registration that fills the VM's native table from it at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "vm/native_table.h"

inline constexpr int32_t NATIVE_COUNT = 248;

// One row of the index table: the contract between compiled modules and the server.
struct NativeEntry {
    int32_t number;
    const char* name;
    NativeFn fn;
    NativeAccess access;
    Value refused_result;  // what a call refused to received code returns
};

// Every native number in registration order.
extern const std::array<NativeEntry, NATIVE_COUNT> NATIVE_INDEX;

// Registers every native of NATIVE_INDEX in number order (and sets up what they share).
// Runs once; later calls do nothing.
void natives_register_all();

// The number of the first native with that name, or -1.
int32_t native_number(std::string_view name);

// The name of native number, or nullptr outside the index table.
const char* native_name(int32_t number);

// nop: ignores its arguments and returns 0.
Value native_nop(Instance* instance, int32_t argc, const Value* argv);
