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

// Whether an instruction received over a connection (Instance::executing_received) may call a
// native. Refused unless the native's row allows it: a refused call does nothing, sets
// ERROR_ACCESS_DENIED and returns the row's failure value. NATIVE_REFUSED is 0, so a slot that
// nobody filled refuses too.
enum NativeAccess : uint8_t {
    NATIVE_REFUSED = 0,
    NATIVE_ALLOWED = 1,
    // Allowed only on the user's own avatar entity. The check that the entity concerned is the
    // avatar comes with user connections; until then these are refused like NATIVE_REFUSED.
    // The column keeps them apart so that the check can let them through.
    NATIVE_OWN_AVATAR = 2,
};

// A native result of -1 (end of file, no such entity or account, and other failures).
inline constexpr Value MINUS_ONE = ~Value{0};

struct NativeSlot {
    NativeFn fn = nullptr;
    NativeAccess access = NATIVE_REFUSED;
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
int32_t native_register(NativeTable& table, NativeFn fn, NativeAccess access = NATIVE_REFUSED,
                        Value refused_result = 0);
int32_t native_register(NativeFn fn, NativeAccess access = NATIVE_REFUSED,
                        Value refused_result = 0);

// Number of registered natives in the server's table.
int32_t native_count();

// Clears the last error and runs native number of the table (already checked against its
// count), unless the instance is executing received code that the native's row does not allow:
// the one place where received code is refused, before the native looks at its arguments.
Value native_call(const NativeTable& table, int32_t number, Instance* instance, int32_t argc,
                  const Value* argv);

// As above with the instance's own table (the server's when there is no instance).
Value native_call(int32_t number, Instance* instance, int32_t argc, const Value* argv);

// The script-callback routine: wherever a native or the teardown would run script code at a
// code offset, it calls this, which runs nothing and yields 0 (as the native nop does).
Value script_callback(Instance* instance, uint32_t code_offset);
