// Registration and calling of natives. The server's table is filled once (from the natives'
// index table) before the first instance runs and is only read afterwards, without a lock.
#include "vm/native_table.h"

#include <atomic>

#include "platform/errors.h"

namespace {

std::atomic<OwnAvatarCheck> own_avatar_check{nullptr};

// Received code acts with its user's authority only: an allowlist, refused by default.
bool received_call_allowed(const NativeSlot& slot, Instance* instance, int32_t number, int32_t argc,
                           const Value* argv) {
    if (slot.access == NATIVE_ALLOWED) return true;
    if (slot.access != NATIVE_OWN_AVATAR) return false;
    const OwnAvatarCheck check = own_avatar_check.load(std::memory_order_acquire);
    return check && check(instance, number, argc, argv);
}

}  // namespace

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
    if (instance && instance->executing_received &&
        !received_call_allowed(slot, instance, number, argc, argv)) {
        set_last_error(ERROR_ACCESS_DENIED);
        return slot.refused_result;
    }
    return slot.fn(instance, argc, argv);
}

Value native_call(int32_t number, Instance* instance, int32_t argc, const Value* argv) {
    const NativeTable& table = instance && instance->natives ? *instance->natives : native_table();
    return native_call(table, number, instance, argc, argv);
}

void native_own_avatar_check_install(OwnAvatarCheck check) {
    own_avatar_check.store(check, std::memory_order_release);
}

Value script_callback(Instance*, uint32_t) { return 0; }
