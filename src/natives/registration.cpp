// Registration of the index table into the VM's native table, in number order, the look-ups
// of natives by name and number, and the stand-in that the index table uses for the reserved
// numbers (nop).
#include <mutex>

#include "natives/native_index.h"
#include "natives/received_authority.h"
#include "natives/stream_table.h"

void natives_register_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The stream table comes first: its standard slots exist before any native can run,
        // and its clean-up is registered with the process's exit handlers.
        stream_table_setup();
        for (const NativeEntry& entry : NATIVE_INDEX) {
            native_register(entry.fn, entry.access, entry.refused_result);
        }
        native_own_avatar_check_install(own_avatar_call_allowed);
    });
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
