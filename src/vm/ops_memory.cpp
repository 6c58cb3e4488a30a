// The heap instructions. The allocator instructions stop the run whenever the last error is
// non-zero after their allocator call, also when a native left it set earlier in the run.
#include "vm/ops_memory.h"

#include <cstring>

#include "vm/heap.h"

namespace {

// The allocator instructions' test: a non-zero last error ends the run with it.
bool allocator_failed() { return last_error() != ERROR_SUCCESS; }

// Length of the NUL-terminated string at addr including its NUL, or 0 when no NUL lies
// between addr and the end of the heap (addr must be inside the heap, so the length is below
// the heap size).
uint32_t string_size(const Instance& in, uint32_t addr) {
    const uint8_t* start = in.heap.data() + addr;
    const size_t room = static_cast<size_t>(in.heap_size) - addr;
    const void* nul = std::memchr(start, 0, room);
    if (!nul) return 0;
    return static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - start) + 1;
}

// Copies len bytes forward, one byte after the other, so an overlapping destination above the
// source repeats the source's first bytes.
void copy_forward_bytes(uint8_t* heap, uint32_t dst, uint32_t src, uint32_t len) {
    if (dst <= src || dst >= static_cast<uint64_t>(src) + len) {
        std::memmove(heap + dst, heap + src, len);
        return;
    }
    for (uint32_t i = 0; i < len; ++i) heap[dst + i] = heap[src + i];
}

}  // namespace

int op_heapinit(Instance& in, const uint8_t* p) {
    if (!heap_init(in, static_cast<uint32_t>(load_le<4>(p + 1)))) {
        return stop_with(ERROR_CURRENT_DIRECTORY);
    }
    return STEP_CONTINUE;
}

int op_alloc(Instance& in, const uint8_t* p) {
    const auto size = static_cast<int32_t>(low32(in.registers[reg_lo(p[1])]));
    const int32_t offset = heap_alloc(in, size);
    if (allocator_failed()) return stop_with(last_error());
    write_low<2>(in.registers[reg_hi(p[1])], static_cast<uint32_t>(offset));
    return STEP_CONTINUE;
}

int op_free(Instance& in, const uint8_t* p) {
    heap_free(in, low32(in.registers[reg_lo(p[1])]));
    if (allocator_failed()) return stop_with(last_error());
    return STEP_CONTINUE;
}

int op_frame(Instance& in, const uint8_t* p) {
    if (list_full(in.frame_stack, in.limits->frame_stack)) return stop_list_full();
    const auto size = static_cast<int32_t>(static_cast<uint32_t>(load_le<4>(p + 1)));
    const int32_t offset = heap_alloc(in, size);
    if (allocator_failed()) return stop_with(last_error());
    in.frame_stack.push_back(offset);
    return STEP_CONTINUE;
}

int op_unframe(Instance& in) {
    if (in.frame_stack.empty()) return stop_with(ERROR_NOT_ENOUGH_MEMORY);
    heap_free(in, in.frame_stack.back());
    if (allocator_failed()) return stop_with(last_error());  // the frame stays on the stack
    in.frame_stack.pop_back();
    return STEP_CONTINUE;
}

int op_frameaddr(Instance& in, const uint8_t* p) {
    if (in.frame_stack.empty()) return stop_with(ERROR_NOT_ENOUGH_MEMORY);
    const uint32_t k = static_cast<uint32_t>(load_le<4>(p + 1));
    const uint32_t addr = static_cast<uint32_t>(in.frame_stack.back()) + k;  // modulo 2^32
    return push_limited(in.value_stack, in.limits->value_stack, addr);
}

// MEMCOPY copies in ascending order as 4-byte units and then the last 0 to 3 bytes; an
// overlapping destination above the source therefore sees bytes the copy already wrote.
int op_memcopy(Instance& in, const uint8_t* p) {
    const uint32_t dst = low32(in.registers[reg_hi(p[1])]);
    const uint32_t src = low32(in.registers[reg_lo(p[1])]);
    const uint32_t len = low32(in.registers[reg_lo(p[2])]);
    if (!heap_fits(in, dst, len) || !heap_fits(in, src, len)) {
        return stop_with(ERROR_ACCESS_DENIED);
    }
    uint8_t* heap = in.heap.data();
    if (len == 0) {
        // nothing to copy
    } else if (dst <= src || dst >= static_cast<uint64_t>(src) + len) {
        std::memmove(heap + dst, heap + src, len);
    } else {
        uint32_t i = 0;
        for (; len - i >= 4; i += 4) {
            uint8_t unit[4];
            std::memcpy(unit, heap + src + i, 4);
            std::memcpy(heap + dst + i, unit, 4);
        }
        for (; i < len; ++i) heap[dst + i] = heap[src + i];
    }
    return STEP_CONTINUE;
}

int op_strcopy(Instance& in, const uint8_t* p) {
    const uint32_t dst = low32(in.registers[reg_hi(p[1])]);
    const uint32_t src = low32(in.registers[reg_lo(p[1])]);
    if (src >= static_cast<uint32_t>(in.heap_size)) return stop_with(ERROR_ACCESS_DENIED);
    const uint32_t size = string_size(in, src);
    if (size == 0 || !heap_fits(in, dst, size)) return stop_with(ERROR_ACCESS_DENIED);
    copy_forward_bytes(in.heap.data(), dst, src, size);
    return STEP_CONTINUE;
}

int op_blockcopy(Instance& in, const uint8_t* p) {
    const uint32_t dst = low32(in.registers[reg_hi(p[1])]);
    const uint32_t n = low32(in.registers[reg_lo(p[1])]);
    const Module* module = in.module;
    if (!module || n >= static_cast<uint32_t>(module->block_count) || n >= module->blocks.size()) {
        return stop_with(ERROR_ACCESS_DENIED);
    }
    const ModuleBlock& block = module->blocks[n];
    if (!heap_fits(in, dst, block.size)) return stop_with(ERROR_ACCESS_DENIED);
    if (block.size > 0) std::memcpy(in.heap.data() + dst, block.data.get(), block.size);
    return STEP_CONTINUE;
}

int op_strsize(Instance& in, const uint8_t* p) {
    const uint32_t addr = low32(in.registers[reg_lo(p[1])]);
    uint32_t size = 0;
    if (addr != 0) {
        if (addr >= static_cast<uint32_t>(in.heap_size)) return stop_with(ERROR_ACCESS_DENIED);
        size = string_size(in, addr);
        if (size == 0) return stop_with(ERROR_ACCESS_DENIED);
    }
    write_low<2>(in.registers[reg_hi(p[1])], size);
    return STEP_CONTINUE;
}

// MEMZERO refuses a range that ends at the last byte of the heap: addr + len must stay below
// the heap size.
int op_memzero(Instance& in, const uint8_t* p) {
    const uint32_t addr = low32(in.registers[reg_hi(p[1])]);
    const uint32_t len = low32(in.registers[reg_lo(p[1])]);
    if (static_cast<uint64_t>(addr) + len >= static_cast<uint64_t>(in.heap_size)) {
        return stop_with(ERROR_ACCESS_DENIED);
    }
    std::memset(in.heap.data() + addr, 0, len);
    return STEP_CONTINUE;
}
