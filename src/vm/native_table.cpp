// Registration and calling of natives. The server's table is filled once (from the natives'
// index table) before the first instance runs and is only read afterwards, without a lock.
#include "vm/native_table.h"

#include "platform/errors.h"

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

int32_t native_count() { return native_table().count; }

Value native_call(const NativeTable& table, int32_t number, Instance* instance, int32_t argc,
                  const Value* argv) {
    set_last_error(ERROR_SUCCESS);
    const NativeSlot& slot = table.slots[static_cast<size_t>(number)];
    // NATIVE_OWN_AVATAR rows are refused here as well until there is an avatar to check against.
    if (instance && instance->executing_received && slot.access != NATIVE_ALLOWED) {
        set_last_error(ERROR_ACCESS_DENIED);
        return slot.refused_result;
    }
    return slot.fn(instance, argc, argv);
}

Value native_call(int32_t number, Instance* instance, int32_t argc, const Value* argv) {
    const NativeTable& table = instance && instance->natives ? *instance->natives : native_table();
    return native_call(table, number, instance, argc, argv);
}

Value script_callback(Instance*, uint32_t) { return 0; }
