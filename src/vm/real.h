// The virtual machine's real encoding: binary32 at width 4, binary64 at width 8, unpacked to a
// signed 64-bit mantissa m and an exponent e standing for m x 2^(e - MB). Packing truncates and
// produces no NaN and no subnormal. Widths 1 and 2 follow the same rules with no fraction bits.
#pragma once

#include <cstdint>

struct RealFormat {
    int width;  // bytes
    int mb;     // fraction bits
    int eb;     // exponent bits
    int bias;
    int emax;
};

// Parameters by width index k (0..3).
inline constexpr RealFormat REAL_FORMATS[4] = {
    {1, 0, 0, 0, 0},
    {2, 0, 0, 0, 0},
    {4, 23, 8, 127, 255},
    {8, 52, 11, 1023, 2047},
};

struct UnpackedReal {
    int64_t m = 0;
    int64_t e = 0;
};

namespace real_detail {
constexpr uint64_t low_mask(int bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }
}  // namespace real_detail

// Unpacks the low w bytes of bits (w = width of k). Inline so that the instruction families,
// which know k at compile time, get the constant-folded form.
inline UnpackedReal real_unpack(uint64_t bits, int k) {
    using real_detail::low_mask;
    const RealFormat& f = REAL_FORMATS[k];
    const int total = 8 * f.width;
    bits &= low_mask(total);
    uint64_t fraction = 0;
    uint64_t exponent = 0;
    bool negative = false;
    if (k == 0) {
        exponent = bits;  // no sign bit at width 1: the whole byte is the exponent field
    } else {
        fraction = bits & low_mask(f.mb);
        exponent = (bits >> f.mb) & low_mask(total - 1 - f.mb);
        negative = (bits >> (total - 1)) & 1;
    }
    if (fraction == 0 && exponent == 0) return {0, 0};
    const int64_t m = static_cast<int64_t>(fraction + (1ull << f.mb));
    return {negative ? -m : m, static_cast<int64_t>(exponent) - f.bias};
}

// Packs (m, e) into the low w bytes of the result; the higher bytes are zero. The mantissa is
// truncated toward zero to MB fraction bits; underflow gives a signed zero, overflow infinity.
inline uint64_t real_pack(int64_t m, int64_t e, int k) {
    using real_detail::low_mask;
    const RealFormat& f = REAL_FORMATS[k];
    if (m == 0) return 0;
    const bool negative = m < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
    const int h = 63 - __builtin_clzll(magnitude);
    if (h < f.mb) magnitude <<= (f.mb - h);
    if (h > f.mb) magnitude >>= (h - f.mb);
    int64_t x = e + f.bias - f.mb + h;
    uint64_t fraction = magnitude & low_mask(f.mb);
    if (x < 0) {
        x = 0;
        fraction = 0;
    }
    if (x >= f.emax) {
        x = f.emax;
        fraction = 0;
    }
    uint64_t bits = fraction | (static_cast<uint64_t>(x) << f.mb);
    // Width 1 has no sign bit; at the other widths the sign is the top bit.
    if (negative && k > 0) bits |= 1ull << (8 * f.width - 1);
    return bits;
}

// m x 2^(e - MB) of the low w bytes, in double precision (exact for widths 4 and 8 except for
// width-8 exponent fields near the top, which exceed the double range).
double real_to_host(uint64_t bits, int k);

// A host double in the machine's encoding (truncated to MB - 1 fraction bits). Infinities keep
// their sign; a NaN, which the encoding cannot hold, becomes an infinity with its sign bit.
uint64_t real_from_host(double x, int k);

// Shift of a 64-bit mantissa by a count reduced modulo 256: a reduced count of 64 or more
// gives 0 (left shifts, right shifts of m >= 0) or -1 (right shifts of m < 0). Right shifts
// are arithmetic.
inline int64_t real_shift_left(int64_t m, int64_t count) {
    const uint64_t c = static_cast<uint64_t>(count) & 255;
    if (c >= 64) return 0;
    return static_cast<int64_t>(static_cast<uint64_t>(m) << c);
}

inline int64_t real_shift_right(int64_t m, int64_t count) {
    const uint64_t c = static_cast<uint64_t>(count) & 255;
    if (c >= 64) return m < 0 ? -1 : 0;
    return m >> c;  // arithmetic: rounds toward minus infinity
}
