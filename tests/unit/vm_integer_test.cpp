// Integer arithmetic, logic, comparison and bit-field instructions at every width: wrapping,
// signedness, shifts of 64 and more, division edge cases and the stop with code 6, the flags,
// and the clamping of bit fields that reach past bit 31.
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "unit/script_harness.h"
#include "unit/vm_test_support.h"

namespace {

// Runs "LOADI.8 r1, a / LOADI.8 r2, b / instruction r1, r2" and returns the run.
ScriptRun run_binary(const std::string& instruction, uint64_t a, uint64_t b) {
    // std::to_string prints the operands as unsigned decimals, so LOADI.8 is given values up to
    // 18446744073709551615. The tested instruction is the last one before RET, so the registers
    // afterwards are exactly what it left.
    return run_script("LOADI.8 r1, " + std::to_string(a) + "\nLOADI.8 r2, " + std::to_string(b) +
                      "\n" + instruction + " r1, r2\nRET\n");
}

TEST(VmInteger, TwoRegisterFamilies) {
    struct Case {
        const char* instruction;
        uint64_t a, b, result;
    };
    // The high bytes of a are set so that a write beyond the width shows.
    // clang-format off
    const Case cases[] = {
        {"ADD.1", 0xAAAAAAAAAAAAAAFF, 0x01, 0xAAAAAAAAAAAAAA00},
        {"ADD.2", 0xAAAAAAAAAAAAFFFF, 0x02, 0xAAAAAAAAAAAA0001},
        {"ADD.4", 0xAAAAAAAAFFFFFFFF, 0x01, 0xAAAAAAAA00000000},
        {"ADD.8", 1, 0x100000000, 0x100000001},
        {"ADD.8", 0xFFFFFFFFFFFFFFFF, 2, 1},
        {"SUB.1", 0xAAAAAAAAAAAAAA00, 1, 0xAAAAAAAAAAAAAAFF},
        {"SUB.8", 0, 1, 0xFFFFFFFFFFFFFFFF},
        {"MUL.2", 0x1234, 0x100, 0x3400},
        {"MUL.8", 0x100000000, 0x100000000, 0},
        {"IMUL.1", 0xFF, 0xFF, 0x01},  // -1 x -1
        {"IMUL.4", 0xFFFFFFFE, 3, 0xFFFFFFFA},
        {"DIV.4", 0xFFFFFFFF, 0x80000000, 1},
        {"DIV.1", 0xAAAAAAAAAAAAAA07, 2, 0xAAAAAAAAAAAAAA03},
        {"DIV.8", 0xFFFFFFFFFFFFFFFF, 0x10, 0x0FFFFFFFFFFFFFFF},
        {"IDIV.4", 0xFFFFFFFF, 0x80000000, 0},           // -1 / -2^31
        {"IDIV.4", 0xFFFFFFF9, 2, 0xFFFFFFFD},           // -7 / 2 = -3
        {"IDIV.1", 0x80, 0xFF, 0x80},                    // -128 / -1 wraps
        {"IDIV.8", 0x8000000000000000, 0xFFFFFFFFFFFFFFFF, 0x8000000000000000},
        {"IDIV.2", 0xFED4, 7, 0xFFD6},                   // -300 / 7 = -42
        {"REM.4", 10, 3, 1},
        {"REM.2", 0xFFFF, 0x100, 0xFF},
        {"IREM.4", 0xFFFFFFF9, 2, 0xFFFFFFFF},           // -7 rem 2 = -1
        {"IREM.2", 0xFED4, 7, 0xFFFA},                   // -300 rem 7 = -6
        {"IREM.1", 0xF9, 0xFE, 0xFF},                    // -7 rem -2 = -1
        {"IREM.8", 0xFFFFFFFFFFFFFED4, 7, 0xFFFFFFFFFFFFFFFA},
        {"IREM.8", 0x8000000000000000, 0xFFFFFFFFFFFFFFFF, 0},
        {"IREM.4", 7, 0xFFFFFFFE, 1},                    // 7 rem -2 = 1
        {"SHL.4", 1, 40, 0},                             // bits past the width are lost
        {"SHL.8", 1, 40, 0x10000000000},
        {"SHL.8", 1, 64, 0},
        {"SHL.1", 0xAAAAAAAAAAAAAA01, 64, 0xAAAAAAAAAAAAAA00},
        {"SHL.2", 1, 0x1FF04, 0x10},                     // only byte 0 of s counts
        {"SHL.8", 1, 255, 0},
        {"SHR.8", 0x8000000000000000, 63, 1},
        {"SHR.4", 0xAAAAAAAA80000000, 31, 0xAAAAAAAA00000001},  // logical, from w bytes
        {"SHR.8", 0xFFFFFFFFFFFFFFFF, 64, 0},
        {"OR.1", 0xAAAAAAAAAAAAAA0F, 0xF0, 0xAAAAAAAAAAAAAAFF},
        {"AND.2", 0xAAAAAAAAAAAA0FF0, 0xFFFF00FF, 0xAAAAAAAAAAAA00F0},
        {"XOR.4", 0xAAAAAAAAFFFF0000, 0xFFFFFFFF, 0xAAAAAAAA0000FFFF},
        {"LOR.4", 0xAAAAAAAA00000000, 0, 0xAAAAAAAA00000000},
        {"LOR.4", 0, 0x500000000, 0},                    // only the low w bytes count
        {"LOR.1", 0, 2, 1},
        {"LAND.2", 3, 4, 1},
        {"LAND.2", 3, 0x10000, 0},
        {"LAND.8", 0xFFFFFFFFFFFFFFFF, 0x100000000, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        const ScriptRun run = run_binary(c.instruction, c.a, c.b);
        // A fatal assertion here leaves the whole test, because the registers of a script that did
        // not assemble say nothing about the instruction.
        ASSERT_TRUE(run.assembled);
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS) << c.instruction;
        // Both sides go through hex so that a failing row prints its bytes in the same form as the
        // table.
        EXPECT_EQ(hex(run.reg(1)), hex(c.result))
            << c.instruction << " " << hex(c.a) << ", " << hex(c.b);
        // The source register must keep all eight bytes, including those above the width.
        EXPECT_EQ(run.reg(2), c.b) << c.instruction;
    }
}

// The zero check has to come before the result is written: r1 starts as 7 and must still be 7 in
// all 64 bits after the stop. The two loops give sixteen instructions, so the signed and remainder
// forms are held to the same rule as plain DIV.
TEST(VmInteger, DivisionByZeroStopsWithSixAndLeavesTheDestination) {
    for (const char* family : {"DIV", "IDIV", "REM", "IREM"}) {
        for (const char* width : {".1", ".2", ".4", ".8"}) {
            // The width suffix is also what picks the divisor: its second character is '8' just
            // for the form that reads all eight bytes, where only a full zero counts as zero.
            const std::string instruction = std::string(family) + width;
            // The divisor's low w bytes are zero; its high bytes do not make it non-zero.
            const uint64_t divisor = width[1] == '8' ? 0 : 0xFF00000000000000;
            const ScriptRun run = run_binary(instruction, 7, divisor);
            EXPECT_EQ(run.exit_code, ERROR_INVALID_HANDLE) << instruction;
            EXPECT_EQ(run.reg(1), 7u) << instruction;
        }
    }
}

// Here r1 is both operand and destination, so the bytes above the width must come through
// unchanged in the same register.
TEST(VmInteger, OneRegisterFamilies) {
    struct Case {
        const char* instruction;
        uint64_t a, result;
    };
    // NEG.1 of 0x80 gives 0x80 again, since 256 - 128 = 128. SHL1.1 turns 0x81 into 0x102 and
    // keeps 0x02, with no carry into the next byte. SHR1.2 turns 0x8001 into 0x4000: a zero enters
    // at bit 15, neither a copy of the sign nor a bit from the bytes above. LNOT writes 1 or 0
    // over the whole width, so LNOT.2 of 5 is 0.
    const Case cases[] = {
        {"NEG.2", 1, 0xFFFF},
        {"NEG.8", 1, 0xFFFFFFFFFFFFFFFF},
        {"NEG.1", 0xAAAAAAAAAAAAAA80, 0xAAAAAAAAAAAAAA80},
        {"NOT.1", 0x0F, 0xF0},
        {"NOT.4", 0xAAAAAAAA00000000, 0xAAAAAAAAFFFFFFFF},
        {"LNOT.4", 0xAAAAAAAA00000000, 0xAAAAAAAA00000001},
        {"LNOT.2", 5, 0},
        {"INC.1", 0xAAAAAAAAAAAAAAFF, 0xAAAAAAAAAAAAAA00},
        {"INC.8", 0xFFFFFFFFFFFFFFFF, 0},
        {"DEC.2", 0xAAAAAAAAAAAA0000, 0xAAAAAAAAAAAAFFFF},
        {"DEC.4", 1, 0},
        {"SHL1.1", 0xAAAAAAAAAAAAAA81, 0xAAAAAAAAAAAAAA02},
        {"SHL1.8", 0x8000000000000001, 2},
        {"SHR1.2", 0xAAAAAAAAAAAA8001, 0xAAAAAAAAAAAA4000},
        {"SHR1.4", 0xFFFFFFFF00000002, 0xFFFFFFFF00000001},
    };
    for (const Case& c : cases) {
        // The row needs no second operand, so r2 is not loaded and only r1 is checked.
        const ScriptRun run =
            run_script("LOADI.8 r1, " + std::to_string(c.a) + "\n" + c.instruction + " r1\nRET\n");
        ASSERT_TRUE(run.assembled);
        EXPECT_EQ(hex(run.reg(1)), hex(c.result)) << c.instruction << " " << hex(c.a);
    }
}

// CMP and TEST read their operands as unsigned, ICMP and ITEST as signed. With 0x80 and 0x7F,
// CMP.1 sees 128 against 127 and leaves less clear, while ICMP.1 sees -128 against 127 and sets
// it. The TEST forms compare r1 with zero, so TEST never sets less in these rows and ITEST sets it
// for a negative value.
TEST(VmInteger, ComparisonsSetBothFlagsAndChangeNoRegister) {
    struct Case {
        const char* instruction;  // "X r1, r2" or "X r1"
        uint64_t a, b;
        // No row expects both flags at once, since a value cannot be equal to and less than the
        // same operand.
        bool equal, less;
    };
    const Case cases[] = {
        {"CMP.1 r1, r2", 0x80, 0x7F, false, false},
        {"ICMP.1 r1, r2", 0x80, 0x7F, false, true},
        {"CMP.4 r1, r2", 1, 2, false, true},
        {"CMP.4 r1, r2", 0x500000002, 2, true, false},  // high bytes ignored
        {"ICMP.8 r1, r2", 0xFFFFFFFFFFFFFFFF, 0, false, true},
        {"ICMP.2 r1, r2", 0x7FFF, 0x8000, false, false},
        {"CMP.8 r1, r2", 0xFFFFFFFFFFFFFFFF, 0, false, false},
        {"TEST.2 r1", 0x10000, 0, true, false},
        {"TEST.1 r1", 0x80, 0, false, false},
        {"ITEST.2 r1", 0x8000, 0, false, true},
        {"ITEST.2 r1", 0, 0, true, false},
        {"ITEST.4 r1", 0x7FFFFFFF, 0, false, false},
    };
    for (const Case& c : cases) {
        // Start with the opposite flags so that every flag is seen to be written.
        const ScriptRun run = run_script(
            std::string("LOADI.4 r5, ") + (c.less ? "1" : "0") + "\nLOADI.4 r6, " +
            (c.less ? "0" : "1") + "\nCMP.4 r5, r6\n" + "LOADI.8 r1, " + std::to_string(c.a) +
            "\nLOADI.8 r2, " + std::to_string(c.b) + "\n" + c.instruction + "\nRET\n");
        ASSERT_TRUE(run.assembled);
        // Only RET follows the row's instruction, so the flags kept in the instance after the run
        // are the ones that instruction left.
        EXPECT_EQ(run.instance->flag_equal, c.equal) << c.instruction << " " << hex(c.a);
        EXPECT_EQ(run.instance->flag_less, c.less) << c.instruction << " " << hex(c.a);
        EXPECT_EQ(run.reg(1), c.a);
        EXPECT_EQ(run.reg(2), c.b);
    }
}

// The two numbers are the first bit and the length of the field. GETBITS r1, 4, 8 shifts 0xAB0
// right by 4 and keeps 8 bits, giving 0xAB. IGETBITS also copies the field's top bit up to bit 31,
// so 0xF8 becomes 0xFFFFFFF8 but 0x78 stays as it is. SETBITS takes the low bits of r2: with 0xF5
// and a 4-bit field at 8, only the 5 lands in bits 8 to 11.
TEST(VmInteger, BitFields) {
    struct Case {
        std::string instruction;
        uint64_t r1, r2, result;  // result is r1 after the instruction
    };
    const uint64_t HIGH = 0xAAAAAAAA00000000;  // never touched
    const Case cases[] = {
        {"GETBITS r1, 4, 8", HIGH | 0x00000AB0, 0, HIGH | 0xAB},
        {"IGETBITS r1, 4, 8", HIGH | 0x00000F80, 0, HIGH | 0xFFFFFFF8},
        {"IGETBITS r1, 4, 8", HIGH | 0x00000780, 0, HIGH | 0x78},
        {"GETBITS r1, 0, 32", HIGH | 0x89ABCDEF, 0, HIGH | 0x89ABCDEF},
        {"IGETBITS r1, 31, 1", 0x80000000, 0, 0xFFFFFFFF},
        {"SETBITS r1, r2, 8, 4", HIGH | 0xFFFFFFFF, 0xF5, HIGH | 0xFFFFF5FF},
        {"SETBITS r1, r2, 0, 32", HIGH, 0x1234567812345678, HIGH | 0x12345678},
        {"ISETBITS r1, r2, 8, 4", HIGH, 5, HIGH | 0x500},           // positive: as SETBITS
        {"ISETBITS r1, r2, 8, 4", HIGH, 0xFFFFFFFF, HIGH | 0xE00},  // -1 stores (-1 - 1) mod 16
        {"ISETBITS r1, r2, 0, 8", HIGH, 0xFFFFFF80, HIGH | 0x7F},   // -128 stores 127
        // Fields reaching bits a 32-bit value does not have are clamped to the ones it has.
        {"GETBITS r1, 4, 0", HIGH | 0xFFFFFFFF, 0, HIGH},  // empty field
        {"GETBITS r1, 32, 8", HIGH | 0xFFFFFFFF, 0, HIGH},
        {"GETBITS r1, 255, 255", HIGH | 0xFFFFFFFF, 0, HIGH},
        {"GETBITS r1, 28, 8", HIGH | 0xA0000000, 0, HIGH | 0xA},  // bits 28..31
        {"GETBITS r1, 0, 40", HIGH | 0x89ABCDEF, 0, HIGH | 0x89ABCDEF},
        {"IGETBITS r1, 28, 8", HIGH | 0xA0000000, 0, HIGH | 0xFFFFFFFA},
        {"IGETBITS r1, 8, 0", HIGH | 0xFFFFFFFF, 0, HIGH},
        {"SETBITS r1, r2, 28, 8", HIGH, 0xFF, HIGH | 0xF0000000},
        {"SETBITS r1, r2, 32, 8", HIGH | 0x12345678, 0xFF, HIGH | 0x12345678},
        {"SETBITS r1, r2, 4, 0", HIGH | 0x12345678, 0xFF, HIGH | 0x12345678},
        {"SETBITS r1, r2, 0, 200", HIGH, 0xFFFFFFFFFFFFFFFF, HIGH | 0xFFFFFFFF},
        {"ISETBITS r1, r2, 0, 40", HIGH, 0xFFFFFFFF, HIGH | 0x80FFFFFE},
    };
    for (const Case& c : cases) {
        const ScriptRun run = run_script("LOADI.8 r1, " + std::to_string(c.r1) + "\nLOADI.8 r2, " +
                                         std::to_string(c.r2) + "\n" + c.instruction + "\nRET\n");
        ASSERT_TRUE(run.assembled) << c.instruction;
        // A field that is empty or lies past bit 31 is not an error, so the clamped rows must also
        // finish normally.
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
        EXPECT_EQ(hex(run.reg(1)), hex(c.result)) << c.instruction << " on " << hex(c.r1);
        EXPECT_EQ(run.reg(2), c.r2) << c.instruction;
    }
}

}  // namespace
