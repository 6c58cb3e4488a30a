// Conversion of the machine's reals to and from host doubles, for natives and conversions that
// hand reals to the host. Unpacking and packing themselves are inline in real.h.
#include "vm/real.h"

#include <cmath>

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
