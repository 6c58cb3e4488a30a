// Heap instructions: the static area (HEAPINIT), blocks and frames from the first-fit
// allocator (ALLOC, FREE, FRAME, UNFRAME, FRAMEADDR), and copying, clearing and measuring heap
// bytes (MEMCOPY, STRCOPY, BLOCKCOPY, STRSIZE, MEMZERO). Every range is tested before any byte
// is written, with sums computed in 64 bits so they cannot overflow.
#pragma once

#include "vm/ops_common.h"

int op_heapinit(Instance& in, uint64_t& pc, const uint8_t* p);
int op_alloc(Instance& in, uint64_t& pc, const uint8_t* p);
int op_free(Instance& in, uint64_t& pc, const uint8_t* p);
int op_frame(Instance& in, uint64_t& pc, const uint8_t* p);
int op_unframe(Instance& in, uint64_t& pc);
int op_frameaddr(Instance& in, uint64_t& pc, const uint8_t* p);
int op_memcopy(Instance& in, uint64_t& pc, const uint8_t* p);
int op_strcopy(Instance& in, uint64_t& pc, const uint8_t* p);
int op_blockcopy(Instance& in, uint64_t& pc, const uint8_t* p);
int op_strsize(Instance& in, uint64_t& pc, const uint8_t* p);
int op_memzero(Instance& in, uint64_t& pc, const uint8_t* p);
