// Unpacking and packing of the machine's reals, and their conversion to and from host doubles.
#include "vm/real.h"

#include <cmath>

namespace {
uint64_t low_mask(int bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }
}  // namespace

UnpackedReal real_unpack(uint64_t bits, int k) {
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

uint64_t real_pack(int64_t m, int64_t e, int k) {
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

double real_to_host(uint64_t bits, int k) {
    const UnpackedReal r = real_unpack(bits, k);
    return std::ldexp(static_cast<double>(r.m), static_cast<int>(r.e - REAL_FORMATS[k].mb));
}

uint64_t real_from_host(double x, int k) {
    const RealFormat& f = REAL_FORMATS[k];
    if (!std::isfinite(x)) {
        const int64_t m = std::signbit(x) ? -1 : 1;
        return real_pack(m, f.emax + f.mb, k);  // saturates to infinity (zero at widths 1, 2)
    }
    int ex = 0;
    const double fr = std::frexp(x, &ex);
    const int64_t m = static_cast<int64_t>(std::ldexp(fr, f.mb));
    return real_pack(m, ex, k);
}

int64_t real_shift_left(int64_t m, int64_t count) {
    const uint64_t c = static_cast<uint64_t>(count) & 255;
    if (c >= 64) return 0;
    return static_cast<int64_t>(static_cast<uint64_t>(m) << c);
}

int64_t real_shift_right(int64_t m, int64_t count) {
    const uint64_t c = static_cast<uint64_t>(count) & 255;
    if (c >= 64) return m < 0 ? -1 : 0;
    return m >> c;  // arithmetic: rounds toward minus infinity
}
