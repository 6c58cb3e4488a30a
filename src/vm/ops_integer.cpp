// The integer family's bit-field instructions: fields of the low 32 bits of a register, with the start bit and
// bit count as operand bytes. Fields are clamped to the 32 bits that exist, so no shift ever
// reaches 32 and only the low 4 bytes of the destination change.
#include "vm/ops_integer.h"

namespace {

struct Field {
    uint32_t start;  // 0..31 when count > 0
    uint32_t count;  // 0..32 - start
};

Field clamp_field(uint8_t start, uint8_t count) {
    if (start >= 32 || count == 0) return {0, 0};
    const uint32_t room = 32u - start;
    return {start, count < room ? count : room};
}

// The low n bits set, for n = 0..32.
uint32_t ones(uint32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }

void write_low32(uint64_t& reg, uint32_t v) { write_low<2>(reg, v); }

}  // namespace

int op_getbits(Instance& in, uint64_t& pc, const uint8_t* p, bool sign_extend) {
    uint64_t& r = in.registers[reg_lo(p[1])];
    const Field f = clamp_field(p[2], p[3]);
    uint32_t field = 0;
    if (f.count > 0) {
        field = (low32(r) >> f.start) & ones(f.count);
        if (sign_extend && ((field >> (f.count - 1)) & 1)) field |= ~ones(f.count);
    }
    write_low32(r, field);
    return advance<OP_GETBITS>(pc);
}

int op_setbits(Instance& in, uint64_t& pc, const uint8_t* p, bool signed_source) {
    uint64_t& d = in.registers[reg_hi(p[1])];
    const Field f = clamp_field(p[2], p[3]);
    if (f.count > 0) {
        int64_t source = static_cast<int32_t>(low32(in.registers[reg_lo(p[1])]));
        // A negative source of the signed form is first increased by
        // ((2^N - 1) AND 0xFFFFFF) - 2^31, N being the clamped count.
        if (signed_source && source < 0) {
            source += static_cast<int64_t>(ones(f.count) & 0xFFFFFFu) - (int64_t{1} << 31);
        }
        const uint32_t mask = ones(f.count) << f.start;
        const uint32_t bits = (static_cast<uint32_t>(source) << f.start) & mask;
        write_low32(d, (low32(d) & ~mask) | bits);
    }
    return advance<OP_SETBITS>(pc);
}
