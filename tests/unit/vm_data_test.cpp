// Data moves: partial-width register writes, immediate loads, heap loads and stores at their
// exact bounds, little-endian layout, CONVERT, and the undefined opcodes as one-byte no-ops.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/errors.h"
#include "unit/script_harness.h"
#include "unit/vm_test_support.h"
#include "vm/opcodes.h"

namespace {

TEST(VmData, MovAndLoadiWriteOnlyTheLowBytesOfTheirWidth) {
    struct Case {
        const char* instruction;
        uint64_t r1;
    };
    // r1 starts as 0x1111111111111111, r2 as 0x8888888888888888.
    const Case cases[] = {
        {"MOV.1 r1, r2", 0x1111111111111188},
        {"MOV.2 r1, r2", 0x1111111111118888},
        {"MOV.4 r1, r2", 0x1111111188888888},
        {"MOV.8 r1, r2", 0x8888888888888888},
        {"LOADI.1 r1, 0xAB", 0x11111111111111AB},
        {"LOADI.2 r1, -2", 0x111111111111FFFE},
        {"LOADI.4 r1, 0x12345678", 0x1111111112345678},
        {"LOADI.8 r1, 0x0102030405060708", 0x0102030405060708},
    };
    for (const Case& c : cases) {
        const ScriptRun run = run_script(std::string("LOADI.8 r1, 0x1111111111111111\n"
                                                     "LOADI.8 r2, 0x8888888888888888\n") +
                                         c.instruction + "\nRET\n");
        ASSERT_TRUE(run.assembled);
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS) << c.instruction;
        EXPECT_EQ(hex(run.reg(1)), hex(c.r1)) << c.instruction;
        EXPECT_EQ(run.reg(2), 0x8888888888888888u) << c.instruction;
    }
}

TEST(VmData, MovAtWidthOneIntoAZeroRegisterLeavesTheOtherBytesZero) {
    const ScriptRun run = run_script(
        "LOADI.8 r2, 0x8888888888888888\n"
        "MOV.1 r1, r2\n"
        "RET\n");
    EXPECT_EQ(run.reg(1), 0x88u);
}

TEST(VmData, HeapStoresAreLittleEndianAndNeedNoAlignment) {
    const ScriptRun run = run_script(
        "LOADI.8 r1, 0x1122334455667788\n"
        "STOREA.8 3, r1\n"  // misaligned
        "LOADA.1 r2, 3\n"   // least significant byte first
        "LOADA.1 r3, 10\n"
        "LOADI.4 r4, 5\n"
        "LOADR.2 r5, r4\n"  // bytes 5 and 6: 0x66, 0x55
        "LOADI.4 r6, 20\n"
        "STORER.4 r6, r1\n"
        "LOADA.8 r7, 20\n"  // only 4 bytes were stored at 20
        "RET\n",
        {}, 64);
    ASSERT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(2), 0x88u);
    EXPECT_EQ(run.reg(3), 0x11u);
    EXPECT_EQ(run.reg(5), 0x5566u);
    EXPECT_EQ(run.instance->heap[20], 0x88);
    EXPECT_EQ(run.instance->heap[23], 0x55);
    EXPECT_EQ(run.reg(7) & 0xFFFFFFFFu, 0x55667788u);
}

TEST(VmData, HeapAccessesAreRefusedOnePastTheEnd) {
    // A 64-byte heap: an access of w bytes at a is allowed when a + w <= 64.
    struct Case {
        std::string code;
        bool allowed;
    };
    const Case cases[] = {
        {"LOADA.8 r1, 56", true},
        {"LOADA.8 r1, 57", false},
        {"LOADA.1 r1, 63", true},
        {"LOADA.1 r1, 64", false},
        {"LOADA.4 r1, 0xFFFFFFFF", false},  // the bound is computed without wrapping
        {"STOREA.2 62, r1", true},
        {"STOREA.2 63, r1", false},
        {"LOADI.4 r2, 60\nLOADR.4 r1, r2", true},
        {"LOADI.4 r2, 61\nLOADR.4 r1, r2", false},
        {"LOADI.4 r2, 0xFFFFFFFC\nLOADR.8 r1, r2", false},
        {"LOADI.4 r2, 56\nSTORER.8 r2, r1", true},
        {"LOADI.4 r2, 57\nSTORER.8 r2, r1", false},
        // Only the low 4 bytes of an address register count.
        {"LOADI.8 r2, 0x100000038\nLOADR.8 r1, r2", true},
    };
    for (const Case& c : cases) {
        const ScriptRun run = run_script(
            "LOADI.8 r1, 0x7777777777777777\n" + c.code + "\nLOADI.4 r9, 1\nRET\n", {}, 64);
        ASSERT_TRUE(run.assembled);
        EXPECT_EQ(run.exit_code, c.allowed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED) << c.code;
        EXPECT_EQ(run.reg(9), c.allowed ? 1u : 0u) << c.code;  // a refusal stops the run
        if (!c.allowed) {
            EXPECT_EQ(run.reg(1), 0x7777777777777777u) << c.code;  // destination unchanged
        }
    }
}

TEST(VmData, ConvertTable) {
    struct Case {
        const char* conversion;
        uint64_t before;
        uint64_t after;
    };
    // clang-format off
    const Case cases[] = {
        // Real to integer: truncation toward minus infinity, 0 for 2^(MB+1) and more.
        {"f4, i4", 0x40200000, 2},                    // 2.5
        {"f4, i4", 0xC0200000, 0xFFFFFFFD},           // -2.5 gives -3; high bytes kept
        {"f4, i4", 0x4E800000, 0},                    // 2^30
        {"f4, i8", 0xBF800000, 0xFFFFFFFFFFFFFFFF},   // -1.0
        {"f8, u4", 0x43B0000000000000, 0x43B0000000000000},  // 2^60: low bytes 0
        {"f8, i2", 0x40C3880000000000, 0x40C3880000002710},  // 10000.0
        // Integer to real: the source is read as signed whatever its kind.
        {"i4, f4", 3, 0x40400000},
        {"u1, f4", 0xFF, 0xBF800000},                 // 0xFF is -1
        {"i4, f8", 0xFFFFFFFF, 0xBFF0000000000000},
        {"i8, f4", 0x1000001, 0x4B800000},            // 2^24 + 1 truncates to 2^24
        // Real to real: the mantissa is shifted by the difference of fraction bits.
        {"f4, f8", 0x3FC00000, 0x3FF8000000000000},   // 1.5
        {"f8, f4", 0x3FF8000000000000, 0x3FF800003FC00000},  // the high half is kept
        {"f8, f4", 0x3FF0000010000000, 0x3FF000003F800000},  // the fraction truncates
        // Integer to integer: sign or zero fill when widening, nothing otherwise.
        {"i1, i4", 0x80, 0xFFFFFF80},
        {"u1, i4", 0x80, 0x80},
        {"x1, i4", 0x80, 0x80},
        {"i2, i8", 0x8000, 0xFFFFFFFFFFFF8000},
        {"i4, i8", 0x7FFFFFFF, 0x7FFFFFFF},
        {"i8, i1", 0x12345678, 0x12345678},
        {"i4, i4", 0xFFFFFFFF, 0xFFFFFFFF},
    };
    // clang-format on
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script("LOADI.8 r1, " + std::to_string(c.before) + "\nPUSH.8 r1\nCONVERT " +
                       c.conversion + "\nPOP.8 r2\nRET\n");
        ASSERT_TRUE(run.assembled) << c.conversion;
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS) << c.conversion;
        EXPECT_EQ(hex(run.reg(2)), hex(c.after)) << c.conversion << " of " << hex(c.before);
    }
}

TEST(VmData, ConvertWithAnEmptyValueStackStopsWithEight) {
    const ScriptRun run = run_script("CONVERT i1, i4\nLOADI.4 r1, 1\nRET\n");
    EXPECT_EQ(run.exit_code, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(run.reg(1), 0u);
}

TEST(VmData, UndefinedOpcodesAreOneByteNoOps) {
    const int undefined[] = {0,   17,  18,  19,  20,  21,  22,  23,  24,  33,  34,  35,
                             36,  37,  38,  39,  40,  196, 197, 198, 225, 226, 227, 243,
                             244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255};
    std::string source;
    for (const int op : undefined) {
        EXPECT_EQ(OPCODES[op].mnemonic, nullptr) << op;
        EXPECT_EQ(OPCODES[op].length, 1) << op;
        // Each undefined byte is followed by an INC: if the byte took any operand with it, the
        // INC would be swallowed or misread.
        source += ".byte " + std::to_string(op) + "\nINC.4 r1\n";
    }
    const ScriptRun run = run_script(source + "RET\n");
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(1), std::size(undefined));
}

TEST(VmData, ByteSeventeenExecutesAloneAndTheNextByteIsAnOpcode) {
    // 17 followed by the bytes of LOADI.4 r1, 5.
    const ScriptRun run = run_script(".byte 17, 7, 1, 5, 0, 0, 0\nRET\n");
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(1), 5u);
}

}  // namespace
