// The allocation natives (calloc, free, malloc, realloc): scripts' own blocks in the calling
// instance's heap, handed out by the same first-fit allocator as ALLOC and FRAME.
#include <algorithm>
#include <cstring>

#include "natives/families.h"
#include "natives/support.h"
#include "platform/errors.h"

namespace {

// The offset of a place the allocator handed out. A block of 0 bytes after the last block may
// start just past the heap's last byte; that offset is what the allocator gave, so it is
// returned as it is rather than refused.
Value allocated_offset(Instance* instance, const uint8_t* place) {
    if (!place) return 0;
    return int_to_value(static_cast<int32_t>(place - instance->heap.data()));
}

// The block that free would release for the place (the static area and blocks of 0 bytes cover
// nothing it can release), or null.
const HeapBlock* freeable_block(const Instance* instance, const uint8_t* place) {
    const int64_t offset = place - instance->heap.data();
    for (size_t i = 1; i < instance->heap_blocks.size(); ++i) {
        const HeapBlock& block = instance->heap_blocks[i];
        if (block.first <= offset && offset <= block.last) return &block;
    }
    return nullptr;
}

}  // namespace

Value native_calloc(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    // The product wraps at 32 bits; one that reads as a negative size is refused by the
    // allocator like any other size that does not fit.
    const uint32_t bytes =
        static_cast<uint32_t>(value_to_int(argv[0])) * static_cast<uint32_t>(value_to_int(argv[1]));
    const int32_t size = static_cast<int32_t>(bytes);
    uint8_t* block = heap_alloc_place(instance, size);
    if (!block) return 0;
    std::memset(block, 0, static_cast<size_t>(size));
    return allocated_offset(instance, block);
}

Value native_free(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 0;
    if (const uint8_t* place = heap_ref(instance, argv[0], 0)) heap_free_place(instance, place);
    return 0;
}

Value native_malloc(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 0;
    return allocated_offset(instance, heap_alloc_place(instance, value_to_int(argv[0])));
}

// The old block must be one that free can release and p must be its start; the new block is
// taken while the old one still exists, so the two never overlap and the old contents survive
// a failed allocation.
Value native_realloc(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    const uint8_t* old_place = heap_ref(instance, argv[0], 0);
    if (!old_place) return 0;
    const HeapBlock* old_block = freeable_block(instance, old_place);
    if (!old_block || old_block->first != old_place - instance->heap.data()) {
        set_last_error(ERROR_CURRENT_DIRECTORY);
        return 0;
    }
    const int64_t old_size = old_block->last - old_block->first + 1;
    const int32_t size = value_to_int(argv[1]);
    uint8_t* block = heap_alloc_place(instance, size);
    if (!block) return 0;
    // The allocation may have moved the list's entries; the old place itself stays valid.
    std::memcpy(block, old_place, static_cast<size_t>(std::min<int64_t>(size, old_size)));
    heap_free_place(instance, old_place);
    return allocated_offset(instance, block);
}
