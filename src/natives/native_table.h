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

// Registers every native of NATIVE_INDEX in number order (and sets up what they share).
// Runs once; later calls do nothing.
void natives_register_all();

// Number of registered natives in the server's table.
int32_t native_count();

// Clears the last error and runs native number (already checked against native_count()),
// unless the instance is executing received code that the native's row does not allow: the
// one place where received code is refused, before the native looks at its arguments.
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
