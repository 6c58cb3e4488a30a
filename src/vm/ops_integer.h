// Integer arithmetic, logic, comparison and bit-field instructions. Operands are the low w
// bytes of registers, read unsigned (or as two's complement of width w where signed); results
// wrap modulo 2^(8w) and rewrite only the low w bytes of the destination. Every shift, signed
// division and overflow is done so that C++ meets no undefined behaviour on any operand.
#pragma once

#include "vm/ops_common.h"

// d = f(a, b) with d = B.hi, s = B.lo, a and b their low w bytes zero-extended.
template <uint8_t OP, typename F>
inline int binary_op(Instance& in, uint64_t& pc, const uint8_t* p, F f) {
    constexpr int K = OpFacts<OP>::K;
    uint64_t& d = in.registers[reg_hi(p[1])];
    const uint64_t a = d & WIDTH_MASK<K>;
    const uint64_t b = in.registers[reg_lo(p[1])] & WIDTH_MASK<K>;
    write_low<K>(d, f(a, b));
    return advance<OP>(pc);
}

// r = f(a) with r = B.lo.
template <uint8_t OP, typename F>
inline int unary_op(Instance& in, uint64_t& pc, const uint8_t* p, F f) {
    constexpr int K = OpFacts<OP>::K;
    uint64_t& r = in.registers[reg_lo(p[1])];
    write_low<K>(r, f(r & WIDTH_MASK<K>));
    return advance<OP>(pc);
}

template <uint8_t OP>
inline int op_add(Instance& in, uint64_t& pc, const uint8_t* p) {
    return binary_op<OP>(in, pc, p, [](uint64_t a, uint64_t b) { return a + b; });
}

template <uint8_t OP>
inline int op_sub(Instance& in, uint64_t& pc, const uint8_t* p) {
    return binary_op<OP>(in, pc, p, [](uint64_t a, uint64_t b) { return a - b; });
}

// MUL and IMUL: the low 8w bits of the product are the same for signed and unsigned operands.
template <uint8_t OP>
inline int op_mul(Instance& in, uint64_t& pc, const uint8_t* p) {
    return binary_op<OP>(in, pc, p, [](uint64_t a, uint64_t b) { return a * b; });
}

// Shifts count with byte 0 of s; the operand is shifted as a 64-bit quantity, so a count of
// 64 or more gives 0 and bits shifted past the width are lost.
inline uint64_t shift_left(uint64_t a, uint64_t n) { return n >= 64 ? 0 : a << n; }
inline uint64_t shift_right(uint64_t a, uint64_t n) { return n >= 64 ? 0 : a >> n; }

template <uint8_t OP>
inline int op_shl(Instance& in, uint64_t& pc, const uint8_t* p) {
    const uint64_t n = in.registers[reg_lo(p[1])] & 0xFF;
    return binary_op<OP>(in, pc, p, [n](uint64_t a, uint64_t) { return shift_left(a, n); });
}

template <uint8_t OP>
inline int op_shr(Instance& in, uint64_t& pc, const uint8_t* p) {
    const uint64_t n = in.registers[reg_lo(p[1])] & 0xFF;
    return binary_op<OP>(in, pc, p, [n](uint64_t a, uint64_t) { return shift_right(a, n); });
}

template <uint8_t OP>
inline int op_or(Instance& in, uint64_t& pc, const uint8_t* p) {
    return binary_op<OP>(in, pc, p, [](uint64_t a, uint64_t b) { return a | b; });
}

template <uint8_t OP>
inline int op_and(Instance& in, uint64_t& pc, const uint8_t* p) {
    return binary_op<OP>(in, pc, p, [](uint64_t a, uint64_t b) { return a & b; });
}

template <uint8_t OP>
inline int op_xor(Instance& in, uint64_t& pc, const uint8_t* p) {
    return binary_op<OP>(in, pc, p, [](uint64_t a, uint64_t b) { return a ^ b; });
}

template <uint8_t OP>
inline int op_lor(Instance& in, uint64_t& pc, const uint8_t* p) {
    return binary_op<OP>(in, pc, p,
                         [](uint64_t a, uint64_t b) { return uint64_t{a != 0 || b != 0}; });
}

template <uint8_t OP>
inline int op_land(Instance& in, uint64_t& pc, const uint8_t* p) {
    return binary_op<OP>(in, pc, p,
                         [](uint64_t a, uint64_t b) { return uint64_t{a != 0 && b != 0}; });
}

// DIV, IDIV, REM, IREM: a zero divisor stops the run with ERROR_INVALID_HANDLE and leaves d.
// Signed forms divide the two's-complement values; the most negative value divided by -1
// wraps to itself and leaves remainder 0 (computed without the overflowing C++ division).
template <uint8_t OP, bool SIGNED, bool REMAINDER>
inline int divide_op(Instance& in, uint64_t& pc, const uint8_t* p) {
    constexpr int K = OpFacts<OP>::K;
    uint64_t& d = in.registers[reg_hi(p[1])];
    const uint64_t a = d & WIDTH_MASK<K>;
    const uint64_t b = in.registers[reg_lo(p[1])] & WIDTH_MASK<K>;
    if (b == 0) return stop_with(ERROR_INVALID_HANDLE);
    uint64_t result;
    if constexpr (SIGNED) {
        const int64_t sa = as_signed<K>(a);
        const int64_t sb = as_signed<K>(b);
        if (sb == -1) {
            result = REMAINDER ? 0 : 0 - static_cast<uint64_t>(sa);
        } else {
            result = static_cast<uint64_t>(REMAINDER ? sa % sb : sa / sb);
        }
    } else {
        result = REMAINDER ? a % b : a / b;
    }
    write_low<K>(d, result);
    return advance<OP>(pc);
}

// CMP and ICMP: flags from d and s, unsigned or signed; no register changes.
template <uint8_t OP, bool SIGNED>
inline int compare_op(Instance& in, uint64_t& pc, const uint8_t* p) {
    constexpr int K = OpFacts<OP>::K;
    const uint64_t a = in.registers[reg_hi(p[1])] & WIDTH_MASK<K>;
    const uint64_t b = in.registers[reg_lo(p[1])] & WIDTH_MASK<K>;
    in.flag_equal = a == b;
    if constexpr (SIGNED) {
        in.flag_less = as_signed<K>(a) < as_signed<K>(b);
    } else {
        in.flag_less = a < b;
    }
    return advance<OP>(pc);
}

// TEST and ITEST: flag_equal = (r = 0); flag_less = 0 (TEST) or r < 0 signed (ITEST).
template <uint8_t OP, bool SIGNED>
inline int test_op(Instance& in, uint64_t& pc, const uint8_t* p) {
    constexpr int K = OpFacts<OP>::K;
    const uint64_t a = in.registers[reg_lo(p[1])] & WIDTH_MASK<K>;
    in.flag_equal = a == 0;
    in.flag_less = SIGNED && as_signed<K>(a) < 0;
    return advance<OP>(pc);
}

template <uint8_t OP>
inline int op_shl1(Instance& in, uint64_t& pc, const uint8_t* p) {
    return unary_op<OP>(in, pc, p, [](uint64_t a) { return a << 1; });
}

template <uint8_t OP>
inline int op_shr1(Instance& in, uint64_t& pc, const uint8_t* p) {
    return unary_op<OP>(in, pc, p, [](uint64_t a) { return a >> 1; });
}

template <uint8_t OP>
inline int op_neg(Instance& in, uint64_t& pc, const uint8_t* p) {
    return unary_op<OP>(in, pc, p, [](uint64_t a) { return 0 - a; });
}

template <uint8_t OP>
inline int op_not(Instance& in, uint64_t& pc, const uint8_t* p) {
    return unary_op<OP>(in, pc, p, [](uint64_t a) { return ~a; });
}

template <uint8_t OP>
inline int op_lnot(Instance& in, uint64_t& pc, const uint8_t* p) {
    return unary_op<OP>(in, pc, p, [](uint64_t a) { return uint64_t{a == 0}; });
}

template <uint8_t OP>
inline int op_inc(Instance& in, uint64_t& pc, const uint8_t* p) {
    return unary_op<OP>(in, pc, p, [](uint64_t a) { return a + 1; });
}

template <uint8_t OP>
inline int op_dec(Instance& in, uint64_t& pc, const uint8_t* p) {
    return unary_op<OP>(in, pc, p, [](uint64_t a) { return a - 1; });
}

// Bit fields (GETBITS, IGETBITS, SETBITS, ISETBITS) on the low 4 bytes of registers; only
// those 4 bytes are rewritten. A field is clamped to the bits a 32-bit value has: a start of
// 32 or more, or a count of 0, gives an empty field, and a field reaching past bit 31 ends at
// bit 31.
int op_getbits(Instance& in, uint64_t& pc, const uint8_t* p, bool sign_extend);
int op_setbits(Instance& in, uint64_t& pc, const uint8_t* p, bool signed_source);
