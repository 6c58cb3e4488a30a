// CONVERT: integer and real conversions of the value on top of the value stack. The
// conversion byte holds the source kind and width index (bits 0-3) and the target's (4-7).
#include "vm/ops_data.h"

#include "vm/real.h"

namespace {

constexpr int KIND_REAL = 3;
constexpr int KIND_SIGNED = 1;

uint64_t mask_of(int k) { return k == 3 ? ~0ull : (1ull << (8 << k)) - 1; }

// Replaces the low w bytes of v (w of width index k) with those of bits.
Value replace_low(Value v, uint64_t bits, int k) {
    const uint64_t mask = mask_of(k);
    return (v & ~mask) | (bits & mask);
}

int64_t sign_extend(uint64_t v, int k) {
    const int shift = 64 - (8 << k);
    return static_cast<int64_t>(v << shift) >> shift;
}

}  // namespace

Value convert_value(Value v, uint8_t conversion) {
    const int source_kind = conversion & 3;
    const int source_k = (conversion >> 2) & 3;
    const int target_kind = (conversion >> 4) & 3;
    const int target_k = (conversion >> 6) & 3;
    const int source_mb = REAL_FORMATS[source_k].mb;
    const int target_mb = REAL_FORMATS[target_k].mb;

    if (source_kind == KIND_REAL) {
        UnpackedReal r = real_unpack(v, source_k);
        if (target_kind == KIND_REAL) {
            if (source_k > target_k) {
                r.m = real_shift_right(r.m, source_mb - target_mb);
            } else {
                r.m = real_shift_left(r.m, target_mb - source_mb);
            }
            return replace_low(v, real_pack(r.m, r.e, target_k), target_k);
        }
        // Real to integer: the binary point is moved by shifting; the count is reduced modulo
        // 256, so magnitudes of 2^(MB+1) and more give 0 or -1.
        const int64_t whole = real_shift_right(r.m, source_mb - r.e);
        return replace_low(v, static_cast<uint64_t>(whole), target_k);
    }
    if (target_kind == KIND_REAL) {
        // Every integer kind is read as signed for the conversion to a real.
        const int64_t n = sign_extend(v, source_k);
        return replace_low(v, real_pack(n, target_mb, target_k), target_k);
    }
    if (target_k <= source_k) return v;
    const bool negative = source_kind == KIND_SIGNED && sign_extend(v, source_k) < 0;
    const uint64_t fill = negative ? ~0ull : 0;
    const uint64_t kept = v & mask_of(source_k);
    return replace_low(v, kept | (fill & ~mask_of(source_k)), target_k);
}

int op_convert(Instance& in, uint64_t& pc, const uint8_t* p) {
    if (in.value_stack.empty()) return stop_with(ERROR_NOT_ENOUGH_MEMORY);
    Value& top = in.value_stack.back();
    top = convert_value(top, p[1]);
    return advance<OP_CONVERT>(pc);
}
