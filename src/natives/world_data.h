// The world data block: one process-wide byte block that scripts resize, read and write (the
// natives world_data_resize, _read and _write). Its contents mean nothing to the server. Owns
// world_data_lock, a leaf of the lock order; copies go straight between the block and the
// caller's place under it.
#pragma once

#include <cstdint>

// The largest block: one script's resize cannot take the process's memory (the block is
// zero-filled, so every byte of it is really used).
inline constexpr int64_t WORLD_DATA_MAX = int64_t{1} << 24;

// Resizes the block to n bytes (0 <= n <= WORLD_DATA_MAX): its leading bytes stay, new bytes
// are zero. Returns 0, or 1 for a size outside that range or when the memory cannot be had
// (the old block then stays).
int world_data_resize(int64_t n);

// Copies n bytes between the block at offset and place; offset >= 0, n >= 0 and offset + n
// within the block (checked without overflow). Returns 0 or 1.
int world_data_read(int64_t offset, int64_t n, uint8_t* dst);
int world_data_write(int64_t offset, int64_t n, const uint8_t* src);

// The block's size.
int64_t world_data_size();

// Frees the block (the exit clean-up, and tests between cases).
void world_data_reset();
