// Reals: the encoding (unpacking, packing with truncation, host conversions) and the real
// families at widths 4 and 8 with their fixed differences from IEEE arithmetic (truncation,
// the reduced-precision FMUL and FDIV, the shift-count rule), plus the degenerate widths 1, 2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "natives/support.h"
#include "platform/errors.h"
#include "unit/script_harness.h"
#include "unit/vm_test_support.h"
#include "vm/real.h"

namespace {

uint64_t f4(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

uint64_t f8(double x) { return real64_to_value(x); }

TEST(VmReal, PackingTruncatesAndUnpackingKnowsOneZero) {
    EXPECT_EQ(real_pack(3, 22, 2), f4(1.5f));
    EXPECT_EQ(real_pack((1 << 24) + 1, 23, 2), f4(16777216.0f));  // the low bit is dropped
    EXPECT_EQ(real_pack(0, 77, 2), 0u);                           // always positive zero
    EXPECT_EQ(real_pack(-1, -200, 2), 0x80000000u);               // underflow keeps the sign
    EXPECT_EQ(real_pack(1, 1000, 2), f4(INFINITY));
    EXPECT_EQ(real_pack(-1, 5000, 3), f8(-INFINITY));

    const UnpackedReal negative_zero = real_unpack(0x80000000, 2);
    EXPECT_EQ(negative_zero.m, 0);
    EXPECT_EQ(negative_zero.e, 0);
    const UnpackedReal one_and_half = real_unpack(f8(-1.5), 3);
    EXPECT_EQ(one_and_half.m, -(int64_t{3} << 51));
    EXPECT_EQ(one_and_half.e, 0);
    // Exponent fields 0 and EMAX unpack like any other, with the implicit bit.
    const UnpackedReal top = real_unpack(0x7F800001, 2);
    EXPECT_EQ(top.m, (1 << 23) + 1);
    EXPECT_EQ(top.e, 128);

    // At widths 1 and 2 every packed result is zero bits, apart from width 2's sign bit.
    EXPECT_EQ(real_pack(12345, 3, 0), 0u);
    EXPECT_EQ(real_pack(-12345, 3, 0), 0u);
    EXPECT_EQ(real_pack(-5, 3, 1), 0x8000u);
}

TEST(VmReal, HostConversionsTruncateToOneBitLessThanTheFraction) {
    EXPECT_EQ(real_from_host(1.0 + std::ldexp(1.0, -23), 2), f4(1.0f));
    EXPECT_EQ(real_from_host(-2.5, 2), f4(-2.5f));
    EXPECT_EQ(real_from_host(0.0, 3), 0u);
    EXPECT_EQ(real_from_host(1e300, 2), f4(INFINITY));
    EXPECT_DOUBLE_EQ(real_to_host(f4(0.375f), 2), 0.375);
    EXPECT_DOUBLE_EQ(real_to_host(f8(-1e-300), 3), -1e-300);
}

TEST(VmReal, ArithmeticTable) {
    struct Case {
        const char* instruction;
        uint64_t a, b, result;
    };
    const double p300 = std::ldexp(1.0, 300);
    const Case cases[] = {
        {"FADD.4 r1, r2", f4(1.0f), f4(2.0f), f4(3.0f)},
        {"FADD.4 r1, r2", f4(0.0f), f4(std::ldexp(1.0f, -30)),
         0},  // aligned to the zero's exponent 0
        {"FADD.4 r1, r2", f4(1.0f), f4(-std::ldexp(1.0f, -100)), f4(1.0f - std::ldexp(1.0f, -23))},
        {"FADD.4 r1, r2", f4(1.5f), f4(-1.5f), 0},
        {"FADD.8 r1, r2", f8(p300), f8(std::ldexp(1.0, 40)),
         f8(p300 * (1 + 1.0 / 16))},                                       // 260 -> 4
        {"FADD.8 r1, r2", f8(0.1), f8(0.2), f8(0.30000000000000004) - 1},  // truncates, IEEE rounds
        {"FSUB.4 r1, r2", f4(1.0f), f4(1.0f), 0},
        {"FSUB.8 r1, r2", f8(1.0), f8(3.0), f8(-2.0)},
        {"FMUL.4 r1, r2", f4(3.0f), f4(3.0f), f4(9.0f)},
        {"FMUL.4 r1, r2", f4(1.0f + std::ldexp(1.0f, -20)), f4(1.0f), f4(1.0f)},  // 12 bits kept
        {"FMUL.8 r1, r2", f8(-1.5), f8(2.0), f8(-3.0)},
        {"FMUL.8 r1, r2", f8(1.0 + std::ldexp(1.0, -30)), f8(1.0), f8(1.0)},  // 27 bits kept
        {"FMUL.4 r1, r2", f4(0.0f), f4(5.0f), 0},
        {"FDIV.4 r1, r2", f4(1.0f), f4(3.0f), f4(682.0f / 2048.0f)},
        {"FDIV.4 r1, r2", f4(-2.0f), f4(0.0f), f4(-INFINITY)},
        {"FDIV.4 r1, r2", f4(0.0f), f4(0.0f), 0},
        {"FDIV.4 r1, r2", f4(0.0f), f4(2.0f), 0},
        {"FDIV.8 r1, r2", f8(1.0), f8(3.0), f8(1398101.0 / 4194304.0)},  // 22 bits of the quotient
        {"FDIV.8 r1, r2", f8(-6.0), f8(2.0), f8(-3.0)},
        {"FNEG.4 r1", f4(-0.0f), 0, 0},
        {"FNEG.4 r1", f4(1.5f), 0, f4(-1.5f)},
        {"FINC.8 r1", f8(0.0), 0, f8(1.0)},
        {"FINC.8 r1", f8(0.0001), 0, f8(0.0001)},  // 1.0 lies outside the mantissa
        {"FINC.4 r1", f4(0.5f), 0, f4(1.5f)},
        {"FINC.4 r1", f4(std::ldexp(1.0f, 30)), 0, f4(std::ldexp(1.0f, 30))},
        // 1.0 below the precision of a large value: unchanged, also where the count's
        // reduction modulo 256 would land inside the mantissa.
        {"FINC.8 r1", f8(std::ldexp(1.0, 250)), 0, f8(std::ldexp(1.0, 250))},
        {"FDEC.8 r1", f8(-std::ldexp(1.0, 300)), 0, f8(-std::ldexp(1.0, 300))},
        {"FDEC.4 r1", f4(1.0f), 0, 0},
        {"FDEC.8 r1", f8(0.0), 0, f8(-1.0)},
        {"FDEC.8 r1", f8(10.0), 0, f8(9.0)},
        // Widths 1 and 2 have no real format: results are zero bits (or width 2's sign bit).
        {"FADD.2 r1, r2", 0x0001, 0x0001, 0},
        {"FNEG.2 r1", 0x0001, 0, 0x8000},
        {"FADD.1 r1, r2", 0x05, 0x07, 0},
    };
    for (const Case& c : cases) {
        // The bytes of r1 above the width are set so that a write beyond the width shows.
        const int w = std::string(c.instruction).find(".8") != std::string::npos   ? 8
                      : std::string(c.instruction).find(".4") != std::string::npos ? 4
                      : std::string(c.instruction).find(".2") != std::string::npos ? 2
                                                                                   : 1;
        const uint64_t high = w == 8 ? 0 : 0xA5A5A5A5A5A5A5A5 << (8 * w);
        const ScriptRun run =
            run_script("LOADI.8 r1, " + std::to_string(c.a | high) + "\nLOADI.8 r2, " +
                       std::to_string(c.b) + "\n" + c.instruction + "\nRET\n");
        ASSERT_TRUE(run.assembled) << c.instruction;
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
        EXPECT_EQ(hex(run.reg(1)), hex(c.result | high))
            << c.instruction << " " << hex(c.a) << ", " << hex(c.b);
    }
}

TEST(VmReal, FcmpComparesTheExactValues) {
    struct Case {
        const char* instruction;
        uint64_t a, b;
        bool equal, less;
    };
    const Case cases[] = {
        {"FCMP.8 r1, r2", f8(2.0), f8(3.0), false, true},
        {"FCMP.8 r1, r2", f8(0.0), f8(-0.0), true, false},
        {"FCMP.4 r1, r2", f4(-1.0f), f4(-2.0f), false, false},
        {"FCMP.4 r1, r2", f4(-2.0f), f4(-1.0f), false, true},
        {"FCMP.4 r1, r2", f4(1.5f), f4(1.5f), true, false},
        {"FCMP.4 r1, r2", f4(-0.5f), f4(0.0f), false, true},
        // Exponent field EMAX holds ordinary (large) numbers: infinity < the "NaN" above it.
        {"FCMP.4 r1, r2", f4(INFINITY), 0x7FC00000, false, true},
        {"FCMP.8 r1, r2", 0x7FF0000000000001, 0x7FF0000000000002, false, true},
        {"FCMP.8 r1, r2", 0xFFF0000000000002, 0xFFF0000000000001, false, true},
        {"FCMP.2 r1, r2", 0x7000, 0x7001, false, true},
        {"FCMP.2 r1, r2", 0x8001, 0x0001, false, true},
    };
    for (const Case& c : cases) {
        const ScriptRun run = run_script("LOADI.8 r1, " + std::to_string(c.a) + "\nLOADI.8 r2, " +
                                         std::to_string(c.b) + "\n" + c.instruction + "\nRET\n");
        ASSERT_TRUE(run.assembled);
        EXPECT_EQ(run.instance->flag_equal, c.equal) << c.instruction << " " << hex(c.a);
        EXPECT_EQ(run.instance->flag_less, c.less) << c.instruction << " " << hex(c.a);
        EXPECT_EQ(run.reg(1), c.a);
    }
}

}  // namespace
