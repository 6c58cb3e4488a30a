// Argument conversion, heap and code references, result slots and exit handlers for natives.
// Every reference is checked against the calling instance's own heap before it is used.
#include "natives/support.h"

#include <cstring>

#include "platform/errors.h"
#include "vm/heap.h"
#include "vm/real.h"

// Turns the 64-bit values a script passes into host numbers and pointers, and host results back
// into values. Offsets become pointers into the instance's heap through heap_ref or heap_string,
// heap_load and heap_store work on such pointers, and heap_offset leads back to a value. A refused
// reference sets the thread's last error and returns null or 0; since 0 can also be a genuine
// result, only the error tells the two apart. slot_result joins these steps to keep one string
// block per user slot.
double value_to_real64(Value v) {
    double x;
    std::memcpy(&x, &v, sizeof x);
    return x;
}

Value real64_to_value(double x) {
    Value v;
    std::memcpy(&v, &x, sizeof v);
    return v;
}

double value_to_real32(Value v) { return real_to_host(v & 0xFFFFFFFFull, 2); }

Value real32_to_value(double x) { return real_from_host(x, 2) & 0xFFFFFFFFull; }

uint8_t* heap_ref(Instance* instance, Value v, int32_t n) {
    if (!instance) {
        set_last_error(ERROR_NOT_SAME_DEVICE);
        return nullptr;
    }
    // Tests all 64 bits, while the offset uses only the low 32: 0x100000000 passes here and refers
    // to heap offset 0.
    if (v == 0) return nullptr;
    const int64_t off = value_to_int(v);
    // The sum is formed in 64 bits, so an offset near INT32_MAX plus n cannot wrap and slip under
    // the heap size.
    if (off < 0 || n < 0 || off + n > instance->heap_size) {
        set_last_error(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return instance->heap.data() + off;
}

uint8_t* heap_string(Instance* instance, Value v) {
    if (!instance) {
        set_last_error(ERROR_NOT_SAME_DEVICE);
        return nullptr;
    }
    if (v == 0) return nullptr;
    const int64_t off = value_to_int(v);
    if (off < 0 || off >= instance->heap_size) {
        set_last_error(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    uint8_t* start = instance->heap.data() + off;
    // The search stops at the heap's end: with a heap of 100 bytes and offset 96, a NUL must
    // appear within 4 bytes.
    if (!std::memchr(start, 0, static_cast<size_t>(instance->heap_size - off))) {
        set_last_error(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return start;
}

const char* heap_text(Instance* instance, Value v) {
    return reinterpret_cast<const char*>(heap_string(instance, v));
}

bool heap_put_text(Instance* instance, Value place, std::string_view text) {
    // Keeps size plus 1 within int32_t for the call below.
    if (text.size() >= static_cast<size_t>(INT32_MAX)) {
        set_last_error(ERROR_ACCESS_DENIED);
        return false;
    }
    uint8_t* dst = heap_ref(instance, place, static_cast<int32_t>(text.size() + 1));
    if (!dst) return false;
    std::memcpy(dst, text.data(), text.size());
    dst[text.size()] = 0;
    return true;
}

Value heap_offset(Instance* instance, const uint8_t* place) {
    if (!instance) {
        set_last_error(ERROR_NOT_SAME_DEVICE);
        return 0;
    }
    if (!place) return 0;
    const uint8_t* base = instance->heap.data();
    // The end itself is refused here, though heap_ref with n = 0 accepts it.
    if (place < base || place >= base + instance->heap_size) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    return int_to_value(static_cast<int32_t>(place - base));
}

int32_t code_ref(Instance* instance, Value v) {
    if (!instance) {
        set_last_error(ERROR_NOT_SAME_DEVICE);
        return 0;
    }
    const int64_t off = value_to_int(v);
    const Module* module = instance->module;
    const int64_t limit = (module && module->code) ? module->code_end - module->code : 0;
    // An offset equal to the code length passes; without a module or code the limit is 0, so only
    // offset 0 does.
    if (off < 0 || off > limit) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    return static_cast<int32_t>(off);
}

void heap_store(Instance*, uint8_t* place, Value v, int n) {
    // Checks no bounds, so the caller must already have n bytes at place; 0x1234 with n = 2 is
    // stored as 0x34, 0x12.
    for (int i = 0; i < n; ++i) place[i] = static_cast<uint8_t>(v >> (8 * i));
}

int64_t heap_load(Instance*, const uint8_t* place, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(place[i]) << (8 * i);
    // Four bytes of 0xFF load as -1, whereas two load as 65535.
    if (n == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
    return static_cast<int64_t>(v);
}

int64_t slot_get(Instance* instance, int index) {
    if (!instance) {
        set_last_error(ERROR_NOT_SAME_DEVICE);
        return 0;
    }
    if (index < 0 || index >= USER_SLOT_COUNT) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    return static_cast<int64_t>(instance->user_slots[index]);
}

int slot_set(Instance* instance, int index, int64_t value) {
    if (!instance) {
        set_last_error(ERROR_NOT_SAME_DEVICE);
        return 0;
    }
    if (index < 0 || index >= USER_SLOT_COUNT) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    instance->user_slots[index] = static_cast<uint64_t>(value);
    // Success is 1 here, and 0 means refused.
    return 1;
}

uint8_t* heap_alloc_place(Instance* instance, int32_t size) {
    if (!instance) {
        set_last_error(ERROR_NOT_SAME_DEVICE);
        return nullptr;
    }
    const int32_t offset = heap_alloc(*instance, size);
    return offset < 0 ? nullptr : instance->heap.data() + offset;
}

bool heap_free_place(Instance* instance, const uint8_t* place) {
    if (!instance) {
        set_last_error(ERROR_NOT_SAME_DEVICE);
        return false;
    }
    return heap_free(*instance, place - instance->heap.data());
}

int32_t heap_block_size_place(Instance* instance, const uint8_t* place) {
    if (!instance || !place) return -1;
    return heap_block_size(*instance, place - instance->heap.data());
}

Value slot_result(Instance* instance, int index, const char* text) {
    if (!instance) {
        set_last_error(ERROR_NOT_SAME_DEVICE);
        return 0;
    }
    const Value kept = instance->user_slots[index];
    if (kept != 0) {
        // Freed before the new block is allocated, so its room can be used again; text must
        // therefore not point into the kept block. A slot value that heap_ref refuses is not
        // freed.
        if (uint8_t* place = heap_ref(instance, kept, 0)) heap_free_place(instance, place);
        // Cleared at once, so a failure below cannot leave a freed offset to be freed again by the
        // next call.
        instance->user_slots[index] = 0;
    }
    const size_t length = std::strlen(text);
    if (length + 1 > static_cast<size_t>(instance->heap_size)) {
        set_last_error(ERROR_CURRENT_DIRECTORY);
        return 0;
    }
    uint8_t* block = heap_alloc_place(instance, static_cast<int32_t>(length + 1));
    if (!block) return 0;
    std::memcpy(block, text, length + 1);
    const Value offset = heap_offset(instance, block);
    instance->user_slots[index] = offset;
    return offset;
}

void exit_handler_add(Instance* instance, Value offset) {
    const int32_t off = code_ref(instance, offset);
    // Covers both a refused offset and a genuine 0.
    if (off == 0) return;
    if (instance->exit_list.size() >= instance->limits->exit_list) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    instance->exit_list.push_back(static_cast<uint32_t>(off));
}
