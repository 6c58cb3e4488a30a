// The instance heap's first-fit allocator. Blocks are kept in ascending order of offset; the
// first block is the static area reserved by HEAPINIT and is never freed.
#pragma once

#include <cstdint>

struct Instance;

// Offset of a new block of size bytes, or -1 with ERROR_CURRENT_DIRECTORY (with
// ERROR_NOT_ENOUGH_MEMORY when the run's list of blocks has reached its limit).
int32_t heap_alloc(Instance& instance, int32_t size);

// Frees the block that contains offset (never the static area). On failure sets
// ERROR_CURRENT_DIRECTORY and returns false.
bool heap_free(Instance& instance, int64_t offset);

// Size of the block that starts exactly at offset, or -1.
int32_t heap_block_size(const Instance& instance, int64_t offset);

// Reserves offsets 0..n as the static area. False (nothing changed) if n exceeds the heap or
// the area exists already.
bool heap_init(Instance& instance, uint32_t n);
