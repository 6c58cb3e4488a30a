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
    // Allowed only when the entity the call concerns is the own avatar of the user the code
    // came from: the check installed with native_own_avatar_check_install decides; without
    // one these are refused like NATIVE_REFUSED.
    NATIVE_OWN_AVATAR = 2,
};

// Whether received code may make a call of a NATIVE_OWN_AVATAR native (number, with its
// arguments): the natives install it, since only they know which entity a call concerns.
using OwnAvatarCheck = bool (*)(Instance* instance, int32_t number, int32_t argc,
                                const Value* argv);

// Installs the check (null: none, every NATIVE_OWN_AVATAR call of received code is refused).
void native_own_avatar_check_install(OwnAvatarCheck check);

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
// count), unless the instance is executing received code that the native's row does not allow
// (NATIVE_REFUSED, or NATIVE_OWN_AVATAR on anything but the user's own avatar): the one place
// where received code is refused, before the native looks at its arguments.
Value native_call(const NativeTable& table, int32_t number, Instance* instance, int32_t argc,
                  const Value* argv);

// As above with the instance's own table (the server's when there is no instance).
Value native_call(int32_t number, Instance* instance, int32_t argc, const Value* argv);

// The script-callback routine: wherever a native or the teardown would run script code at a
// code offset, it calls this, which runs nothing and yields 0 (as the native nop does).
Value script_callback(Instance* instance, uint32_t code_offset);
