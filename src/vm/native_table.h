// The native call interface: the table of numbered host functions that scripts call with
// NATIVE and NATIVER, registration at the next number, and the call that runs one. Which
// function has which number is the natives' index table (natives/native_index.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "vm/instance.h"

// A native: the calling instance, the argument count and the arguments in script order.
using NativeFn = Value (*)(Instance* instance, int32_t argc, const Value* argv);

inline constexpr int32_t NATIVE_TABLE_SIZE = 65535;

// Who may call a native. NATIVE_HOST natives reach the host outside the world and are refused
// (nothing done, ERROR_ACCESS_DENIED, their failure value) for instructions received over a
// connection.
enum NativeAccess : uint8_t { NATIVE_ANY = 0, NATIVE_HOST = 1 };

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

// Number of registered natives in the server's table.
int32_t native_count();

// Clears the last error and runs native number (already checked against native_count()).
Value native_call(int32_t number, Instance* instance, int32_t argc, const Value* argv);

// The script-callback routine: wherever a native or the teardown would run script code at a
// code offset, it calls this, which runs nothing and yields 0 (as the native nop does).
Value script_callback(Instance* instance, uint32_t code_offset);
