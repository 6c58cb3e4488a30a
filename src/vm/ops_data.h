// Data moves: register to register, immediate loads, heap loads and stores at every width, and
// the conversion of the value on top of the value stack. A heap access is checked before
// anything changes; outside the heap the run stops with ERROR_ACCESS_DENIED.
#pragma once

#include "vm/ops_common.h"

// MOV: low w bytes of B.hi = low w bytes of B.lo.
template <uint8_t OP>
inline int op_mov(Instance& in, uint64_t& pc, const uint8_t* p) {
    constexpr int K = OpFacts<OP>::K;
    write_low<K>(in.registers[reg_hi(p[1])], in.registers[reg_lo(p[1])]);
    return advance<OP>(pc);
}

// LOADI: low w bytes of B.lo = the immediate bytes as they stand.
template <uint8_t OP>
inline int op_loadi(Instance& in, uint64_t& pc, const uint8_t* p) {
    constexpr int K = OpFacts<OP>::K;
    write_low<K>(in.registers[reg_lo(p[1])], load_le<OpFacts<OP>::W>(p + 2));
    return advance<OP>(pc);
}

// Loads w heap bytes at addr into the low w bytes of reg.
template <uint8_t OP>
inline int load_heap(Instance& in, uint64_t& pc, uint64_t& reg, uint32_t addr) {
    constexpr int W = OpFacts<OP>::W;
    if (!heap_fits(in, addr, W)) return stop_with(ERROR_ACCESS_DENIED);
    write_low<OpFacts<OP>::K>(reg, load_le<W>(in.heap.data() + addr));
    return advance<OP>(pc);
}

// Stores the low w bytes of value at heap addr.
template <uint8_t OP>
inline int store_heap(Instance& in, uint64_t& pc, uint32_t addr, uint64_t value) {
    constexpr int W = OpFacts<OP>::W;
    if (!heap_fits(in, addr, W)) return stop_with(ERROR_ACCESS_DENIED);
    store_le<W>(in.heap.data() + addr, value);
    return advance<OP>(pc);
}

// LOADA: B.lo = heap[address operand].
template <uint8_t OP>
inline int op_loada(Instance& in, uint64_t& pc, const uint8_t* p) {
    const auto addr = static_cast<uint32_t>(load_le<4>(p + 2));
    return load_heap<OP>(in, pc, in.registers[reg_lo(p[1])], addr);
}

// LOADR: B.hi = heap[B.lo].
template <uint8_t OP>
inline int op_loadr(Instance& in, uint64_t& pc, const uint8_t* p) {
    const uint32_t addr = low32(in.registers[reg_lo(p[1])]);
    return load_heap<OP>(in, pc, in.registers[reg_hi(p[1])], addr);
}

// STOREA: heap[address operand] = B.lo; the address comes before the register byte.
template <uint8_t OP>
inline int op_storea(Instance& in, uint64_t& pc, const uint8_t* p) {
    const auto addr = static_cast<uint32_t>(load_le<4>(p + 1));
    return store_heap<OP>(in, pc, addr, in.registers[reg_lo(p[5])]);
}

// STORER: heap[B.hi] = B.lo.
template <uint8_t OP>
inline int op_storer(Instance& in, uint64_t& pc, const uint8_t* p) {
    const uint32_t addr = low32(in.registers[reg_hi(p[1])]);
    return store_heap<OP>(in, pc, addr, in.registers[reg_lo(p[1])]);
}

// CONVERT: converts the value on top of the value stack as the conversion byte says; stops
// with ERROR_NOT_ENOUGH_MEMORY on an empty stack.
int op_convert(Instance& in, uint64_t& pc, const uint8_t* p);

// The conversion itself, on one 8-byte value (bytes above the ones written keep their values).
Value convert_value(Value v, uint8_t conversion);
