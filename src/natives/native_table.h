// The native table: numbered host functions that scripts call with NATIVE and NATIVER, the
// registration that fills it in its fixed order at start-up, and the call that runs one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "vm/instance.h"

// A native: the calling instance, the argument count and the arguments in script order.
using NativeFn = Value (*)(Instance* instance, int32_t argc, const Value* argv);

inline constexpr int32_t NATIVE_TABLE_SIZE = 65535;
inline constexpr int32_t NATIVE_COUNT = 248;

// Who may call a native. NATIVE_HOST natives reach the host outside the world and are refused
// (nothing done, ERROR_ACCESS_DENIED, their failure value) for instructions received over a
// connection.
enum NativeAccess : uint8_t { NATIVE_ANY = 0, NATIVE_HOST = 1 };

// One row of the index table: the contract between compiled modules and the server.
struct NativeEntry {
    int32_t number;
    const char* name;
    NativeFn fn;
    NativeAccess access;
    Value refused_result;  // what a refused NATIVE_HOST call returns
};

// Every native number in registration order.
extern const std::array<NativeEntry, NATIVE_COUNT> NATIVE_INDEX;

struct NativeSlot {
    NativeFn fn = nullptr;
    NativeAccess access = NATIVE_ANY;
    Value refused_result = 0;
};

// A table of natives. The server has one, filled once at start-up and only read afterwards.
struct NativeTable {
    std::array<NativeSlot, NATIVE_TABLE_SIZE> slots{};
    int32_t count = 0;
};

// The server's table.
NativeTable& native_table();

// Stores fn at the next number and returns that number; when the table is full, sets
// ERROR_BAD_ENVIRONMENT and returns 0 without storing anything.
int32_t native_register(NativeTable& table, NativeFn fn, NativeAccess access = NATIVE_ANY,
                        Value refused_result = 0);
int32_t native_register(NativeFn fn, NativeAccess access = NATIVE_ANY, Value refused_result = 0);

// Registers every native of NATIVE_INDEX in number order (and sets up what they share).
// Runs once; later calls do nothing.
void natives_register_all();

// Number of registered natives in the server's table.
int32_t native_count();

// Clears the last error and runs native number (already checked against native_count()).
Value native_call(int32_t number, Instance* instance, int32_t argc, const Value* argv);

// The number of the first native with that name, or -1.
int32_t native_number(std::string_view name);

// The name of native number, or nullptr outside the index table.
const char* native_name(int32_t number);

// The script-callback routine: wherever a native or the teardown would run script code at a
// code offset, it calls this, which runs nothing and yields 0.
Value script_callback(Instance* instance, uint32_t code_offset);

// nop: ignores its arguments and returns 0.
Value native_nop(Instance* instance, int32_t argc, const Value* argv);

// Stand-in for a native whose family is not built yet: does nothing, returns 0 with
// ERROR_INVALID_FUNCTION.
Value native_unbuilt(Instance* instance, int32_t argc, const Value* argv);
