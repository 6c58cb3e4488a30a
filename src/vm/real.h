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

// Unpacks the low w bytes of bits (w = width of k).
UnpackedReal real_unpack(uint64_t bits, int k);

// Packs (m, e) into the low w bytes of the result; the higher bytes are zero.
uint64_t real_pack(int64_t m, int64_t e, int k);

// m x 2^(e - MB) of the low w bytes, in double precision (exact for widths 4 and 8).
double real_to_host(uint64_t bits, int k);

// A host double in the machine's encoding (truncated to MB - 1 fraction bits). Infinities keep
// their sign; a NaN, which the encoding cannot hold, becomes an infinity with its sign bit.
uint64_t real_from_host(double x, int k);

// Shift of a 64-bit mantissa by a count reduced modulo 256: a reduced count of 64 or more
// gives 0 (left shifts, right shifts of m >= 0) or -1 (right shifts of m < 0). Right shifts
// are arithmetic.
int64_t real_shift_left(int64_t m, int64_t count);
int64_t real_shift_right(int64_t m, int64_t count);
