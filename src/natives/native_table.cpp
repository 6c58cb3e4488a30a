// Registration and calling of natives. The server's table is filled once from the index table
// before the first instance runs and is only read afterwards, without a lock.
#include "natives/native_table.h"

#include <mutex>

#include "host/errors.h"
#include "natives/stream_table.h"

NativeTable& native_table() {
    static auto table = std::make_unique<NativeTable>();
    return *table;
}

int32_t native_register(NativeTable& table, NativeFn fn, NativeAccess access,
                        Value refused_result) {
    if (table.count >= NATIVE_TABLE_SIZE) {
        set_last_error(ERROR_BAD_ENVIRONMENT);
        return 0;
    }
    table.slots[table.count] = NativeSlot{fn, access, refused_result};
    return table.count++;
}

int32_t native_register(NativeFn fn, NativeAccess access, Value refused_result) {
    return native_register(native_table(), fn, access, refused_result);
}

void natives_register_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The stream table comes first: its standard slots exist before any native can run,
        // and its clean-up is registered with the process's exit handlers.
        stream_table_setup();
        for (const NativeEntry& entry : NATIVE_INDEX) {
            native_register(entry.fn, entry.access, entry.refused_result);
        }
    });
}

int32_t native_count() { return native_table().count; }

Value native_call(int32_t number, Instance* instance, int32_t argc, const Value* argv) {
    set_last_error(ERROR_SUCCESS);
    const NativeSlot& slot = native_table().slots[number];
    // NATIVE_OWN_AVATAR rows are refused here as well until there is an avatar to check against.
    if (instance && instance->executing_received && slot.access != NATIVE_ALLOWED) {
        set_last_error(ERROR_ACCESS_DENIED);
        return slot.refused_result;
    }
    return slot.fn(instance, argc, argv);
}

int32_t native_number(std::string_view name) {
    for (const NativeEntry& entry : NATIVE_INDEX) {
        if (name == entry.name) return entry.number;
    }
    return -1;
}

const char* native_name(int32_t number) {
    if (number < 0 || number >= NATIVE_COUNT) return nullptr;
    return NATIVE_INDEX[static_cast<size_t>(number)].name;
}

Value native_nop(Instance*, int32_t, const Value*) { return 0; }

Value script_callback(Instance* instance, uint32_t) { return native_nop(instance, 0, nullptr); }

Value native_unbuilt(Instance*, int32_t, const Value*) {
    set_last_error(ERROR_INVALID_FUNCTION);
    return 0;
}
