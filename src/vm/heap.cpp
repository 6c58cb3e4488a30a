// First-fit allocation over the instance's sorted block list. Each operation walks the list,
// which is O(blocks); scripts keep few blocks, and the walk is what defines "first fit".
#include "vm/heap.h"

#include "platform/errors.h"
#include "vm/instance.h"

// Returns the offset of the new block's first byte, or -1 with the last error set. Blocks hold
// inclusive first and last offsets and stay sorted, so free space is not recorded anywhere: it is
// whatever lies between neighbours and after the last block.
int32_t heap_alloc(Instance& instance, int32_t size) {
    auto& blocks = instance.heap_blocks;
    const int64_t heap_size = instance.heap_size;
    // An empty list means heap_init has not run, and the code below needs at least one block. A
    // size equal to the whole heap cannot fit either, because heap_init's block takes at least
    // byte 0.
    if (size < 0 || size >= heap_size || blocks.empty()) {
        set_last_error(ERROR_CURRENT_DIRECTORY);
        return -1;
    }
    // The count includes heap_init's block, so a limit of 100 leaves room for 99 allocations.
    if (blocks.size() >= instance.limits->heap_blocks) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    // Writing the bound as i + 1 keeps a single-block list out of the loop without subtracting
    // from an unsigned size.
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
        const HeapBlock& n = blocks[i];
        const HeapBlock& p = blocks[i + 1];
        // Both ends are inclusive, hence the extra 1: between {16, 31} and {40, 63} there are 40 -
        // 31 - 1 = 8 free bytes, and a request for 8 becomes {32, 39}.
        if (p.first - n.last - 1 >= size) {
            // Taken before the insert, which may move the vector's storage and leave n and p
            // dangling. Inserting right after block i keeps the list sorted.
            const int64_t first = n.last + 1;
            blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                          HeapBlock{first, first + size - 1});
            return static_cast<int32_t>(first);
        }
    }
    const HeapBlock& tail = blocks.back();
    // tail.last + size is the new block's last byte, so it must stay below heap_size. With a
    // 64-byte heap and a tail ending at 31, 32 bytes still fit (63) and 33 do not.
    if (tail.last + size < heap_size) {
        const int64_t first = tail.last + 1;
        blocks.push_back(HeapBlock{first, first + size - 1});
        return static_cast<int32_t>(first);
    }
    set_last_error(ERROR_CURRENT_DIRECTORY);
    return -1;
}

// Any offset inside a block frees the whole block, not only its first byte: with {16, 31} in the
// list, 20 releases all 16 bytes. Erasing the entry is enough, since the gap between its
// neighbours widens by itself and needs no merging.
bool heap_free(Instance& instance, int64_t offset) {
    auto& blocks = instance.heap_blocks;
    if (offset < 0 || offset >= instance.heap_size || blocks.empty()) {
        set_last_error(ERROR_CURRENT_DIRECTORY);
        return false;
    }
    // Starts at 1 because block 0 is the one heap_init made. An offset inside it fails like one in
    // free space, and the list never becomes empty through frees.
    for (size_t i = 1; i < blocks.size(); ++i) {
        if (blocks[i].first <= offset && offset <= blocks[i].last) {
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    set_last_error(ERROR_CURRENT_DIRECTORY);
    return false;
}

// Unlike heap_free, this accepts only a block's exact first offset; anything else gives -1, and
// the last error is left alone.
int32_t heap_block_size(const Instance& instance, int64_t offset) {
    for (const HeapBlock& block : instance.heap_blocks) {
        if (block.first == offset) return static_cast<int32_t>(block.last - block.first + 1);
    }
    return -1;
}

// Must succeed once before heap_alloc can; a second call is refused because block 0 is already
// there.
bool heap_init(Instance& instance, uint32_t n) {
    if (n > static_cast<uint32_t>(instance.heap_size) || !instance.heap_blocks.empty()) {
        return false;
    }
    // n is the last reserved offset, not a length: n = 15 reserves bytes 0 to 15, and the first
    // allocation starts at 16.
    instance.heap_blocks.push_back(HeapBlock{0, static_cast<int64_t>(n)});
    return true;
}
