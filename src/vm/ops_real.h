// Real arithmetic: FADD, FSUB, FMUL, FDIV, FCMP, FNEG, FINC and FDEC at every width, computed
// on the unpacked (mantissa, exponent) form with integer arithmetic and packed back with
// truncation. Only FDIV's one quotient uses the host's floating point. The helpers leave the
// cursor to the dispatch (see after()), so that one not inlined costs a call but no spill.
#pragma once

#include "vm/ops_common.h"
#include "vm/real.h"

template <int K>
inline UnpackedReal unpack_reg(uint64_t reg) {
    return real_unpack(read_reg<K>(reg), K);
}

// FADD and FSUB: the operand with the smaller exponent is shifted right to the other's
// exponent (bits shifted out are lost), then the mantissas are added with 64-bit wrapping.
template <uint8_t OP, bool SUBTRACT>
inline int add_real(Instance& in, const uint8_t* p) {
    constexpr int K = OpFacts<OP>::K;
    uint64_t& d = in.registers[reg_hi(p[1])];
    UnpackedReal x = unpack_reg<K>(d);
    UnpackedReal y = unpack_reg<K>(in.registers[reg_lo(p[1])]);
    int64_t e = x.e;
    if (y.e > x.e) {
        x.m = real_shift_right(x.m, y.e - x.e);
        e = y.e;
    } else if (x.e > y.e) {
        y.m = real_shift_right(y.m, x.e - y.e);
    }
    const uint64_t mx = static_cast<uint64_t>(x.m);
    const uint64_t my = static_cast<uint64_t>(y.m);
    const auto m = static_cast<int64_t>(SUBTRACT ? mx - my : mx + my);
    write_low<K>(d, real_pack(m, e, K));
    return STEP_CONTINUE;
}

// FMUL: both mantissas are cut to 12 (width 4) or 27 (width 8) significant bits first, so the
// product stays within 64 bits.
template <uint8_t OP>
inline int op_fmul(Instance& in, const uint8_t* p) {
    constexpr int K = OpFacts<OP>::K;
    constexpr int P = K == 2 ? 12 : K == 3 ? 26 : 0;
    uint64_t& d = in.registers[reg_hi(p[1])];
    const UnpackedReal x = unpack_reg<K>(d);
    const UnpackedReal y = unpack_reg<K>(in.registers[reg_lo(p[1])]);
    const uint64_t product = static_cast<uint64_t>(x.m >> P) * static_cast<uint64_t>(y.m >> P);
    const int64_t e = x.e + y.e + 2 * P - REAL_FORMATS[K].mb;
    write_low<K>(d, real_pack(static_cast<int64_t>(product), e, K));
    return STEP_CONTINUE;
}

// FDIV: the mantissa quotient is taken in double precision and scaled by 2^10 (width 4) or
// 2^22 (width 8), keeping 10 or 22 bits. A zero divisor gives infinity with the dividend's
// sign (zero for a zero dividend); it is not an error.
template <uint8_t OP>
inline int op_fdiv(Instance& in, const uint8_t* p) {
    constexpr int K = OpFacts<OP>::K;
    constexpr RealFormat F = REAL_FORMATS[K];
    constexpr int Q = K == 2 ? 10 : K == 3 ? 22 : 0;
    uint64_t& d = in.registers[reg_hi(p[1])];
    const UnpackedReal x = unpack_reg<K>(d);
    const UnpackedReal y = unpack_reg<K>(in.registers[reg_lo(p[1])]);
    if (y.m == 0) {
        write_low<K>(d, real_pack(x.m, F.emax, K));
        return STEP_CONTINUE;
    }
    int64_t q = 0;
    if constexpr (K >= 2) {
        // Non-zero mantissas have their top bit at MB, so |x.m / y.m| < 2 and q fits easily.
        const double scaled = static_cast<double>(x.m) / static_cast<double>(y.m) * (1 << Q);
        q = static_cast<int64_t>(scaled);
    }
    write_low<K>(d, real_pack(q, x.e - y.e + F.mb - Q, K));
    return STEP_CONTINUE;
}

// Sign of an unpacked real: -1, 0 or 1.
inline int real_sign(const UnpackedReal& r) { return (r.m > 0) - (r.m < 0); }

// Exact ordering of two unpacked reals. Non-zero mantissas have their top bit at MB, so equal
// signs order by exponent first and then by magnitude; this is the order of the values
// m x 2^(e - MB) even where they exceed the host double's range.
inline int real_compare(const UnpackedReal& x, const UnpackedReal& y) {
    const int sx = real_sign(x);
    const int sy = real_sign(y);
    if (sx != sy) return sx < sy ? -1 : 1;
    if (sx == 0) return 0;
    const int64_t ax = sx > 0 ? x.m : -x.m;
    const int64_t ay = sx > 0 ? y.m : -y.m;
    int magnitude = 0;
    if (x.e != y.e) {
        magnitude = x.e < y.e ? -1 : 1;
    } else if (ax != ay) {
        magnitude = ax < ay ? -1 : 1;
    }
    return sx > 0 ? magnitude : -magnitude;
}

// FCMP: flag_equal = (d = s), flag_less = (d < s) on the exact values; both zeros are equal.
template <uint8_t OP>
inline int op_fcmp(Instance& in, const uint8_t* p) {
    constexpr int K = OpFacts<OP>::K;
    const int order = real_compare(unpack_reg<K>(in.registers[reg_hi(p[1])]),
                                   unpack_reg<K>(in.registers[reg_lo(p[1])]));
    in.flag_equal = order == 0;
    in.flag_less = order < 0;
    return STEP_CONTINUE;
}

// FNEG: r = -r; either zero becomes positive zero.
template <uint8_t OP>
inline int op_fneg(Instance& in, const uint8_t* p) {
    constexpr int K = OpFacts<OP>::K;
    uint64_t& r = in.registers[reg_lo(p[1])];
    const UnpackedReal x = unpack_reg<K>(r);
    write_low<K>(r, real_pack(static_cast<int64_t>(0 - static_cast<uint64_t>(x.m)), x.e, K));
    return STEP_CONTINUE;
}

// FINC and FDEC: one is 1 shifted left by MB - e under the mantissa shift rule, so a value
// whose 1.0 lies outside the mantissa's 64 bits is left as it is. A value of 2^MB or more has
// its 1.0 below its precision (a negative count) and is left as it is too: reducing such a
// count modulo 256 would instead add a power of two up to 2^63 and corrupt large values.
template <uint8_t OP, bool DECREMENT>
inline int step_real(Instance& in, const uint8_t* p) {
    constexpr int K = OpFacts<OP>::K;
    uint64_t& r = in.registers[reg_lo(p[1])];
    const UnpackedReal x = unpack_reg<K>(r);
    const int64_t count = REAL_FORMATS[K].mb - x.e;
    const auto one = count < 0 ? uint64_t{0} : static_cast<uint64_t>(real_shift_left(1, count));
    const uint64_t m = static_cast<uint64_t>(x.m);
    write_low<K>(r, real_pack(static_cast<int64_t>(DECREMENT ? m - one : m + one), x.e, K));
    return STEP_CONTINUE;
}
