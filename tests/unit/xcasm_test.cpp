// The assembler and disassembler: encodings of the operand layouts, error messages with their
// positions, and listings that assemble back to the same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "assembler.h"
#include "vm/opcodes.h"

namespace {

// The source must declare no .string or .block: only four bytes are dropped, so a block's header
// and data would pass for code. A failed assembly is reported here and gives an empty vector,
// which avoids slicing a module that may be shorter than four bytes.
std::vector<uint8_t> code_of(const std::string& source) {
    const AsmOutput out = assemble(source, "t.xcs");
    EXPECT_TRUE(out.ok) << out.error.text();
    if (!out.ok) return {};
    // No blocks: the four terminator bytes, then the code.
    return std::vector<uint8_t>(out.module.begin() + 4, out.module.end());
}

// Takes a module through text and back; the callers compare the result with what they put in. Its
// checks do not stop the test, so after a failure it still returns whatever module came out. The
// listing is printed with the assembler's error because the error's position refers to that text.
std::vector<uint8_t> reassemble(const std::vector<uint8_t>& module) {
    const DisasmOutput listing = disassemble(module);
    EXPECT_TRUE(listing.ok) << listing.error;
    const AsmOutput again = assemble(listing.text, "listing");
    EXPECT_TRUE(again.ok) << again.error.text() << "\n" << listing.text;
    return again.module;
}

TEST(Assembler, EncodesEveryOperandLayout) {
    struct Case {
        const char* source;
        std::vector<uint8_t> bytes;
    };
    // The first of two registers goes into the high nibble, so ADD.8 r15, r0 gives 0xF0; a lone
    // register goes into the low one. Numbers are little-endian: 300 becomes 0x2C, 0x01, and 1.5
    // as a 4-byte float is 0x3FC00000, stored as 00 00 C0 3F. A CONVERT byte holds, from bit 0 up,
    // two bits each for the first side's kind and width, then the second side's, with the width as
    // a power of two: i1, i4 gives 1 + 0 + 16 + 128 = 0x91.
    const Case cases[] = {
        {"MOV.1 r1, r2", {1, 0x12}},
        {"ADD.8 r15, r0", {44, 0xF0}},
        {"INC.4 r3", {169, 0x03}},
        {"LOADI.2 r1, -2", {6, 0x01, 0xFE, 0xFF}},
        {"LOADI.1 r1, 'A'", {5, 0x01, 65}},
        {"LOADI.1 r1, '\\n'", {5, 0x01, 10}},
        {"LOADI.4 r1, 0x12345678", {7, 0x01, 0x78, 0x56, 0x34, 0x12}},
        {"LOADI.4 r2, 1.5", {7, 0x02, 0x00, 0x00, 0xC0, 0x3F}},
        {"LOADI.8 r2, -2.0", {8, 0x02, 0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
        {"LOADA.4 r1, 0x100", {11, 0x01, 0x00, 0x01, 0, 0}},
        {"STOREA.2 0x100, r1", {26, 0x00, 0x01, 0, 0, 0x01}},
        {"JMP 7", {153, 7, 0, 0, 0}},
        {"NATIVE 300", {165, 0x2C, 0x01}},
        {"NATIVE strlen", {165, 116, 0}},
        {"NATIVE print_line", {165, 196, 0}},
        {"ARGI.1 255", {188, 0xFF}},
        {"ARGI.8 -1", {191, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"MEMCOPY r1, r2, r3", {199, 0x12, 0x03}},
        {"HEAPINIT 100", {210, 100, 0, 0, 0}},
        {"FRAMEADDR -4", {215, 0xFC, 0xFF, 0xFF, 0xFF}},
        {"CONVERT i1, i4", {228, 0x01 | 0 << 2 | 1 << 4 | 2 << 6}},
        {"CONVERT f4, x8", {228, 0x03 | 2 << 2 | 2 << 4 | 3 << 6}},
        {"CONVERT 0x85", {228, 0x85}},
        {"GETBITS r4, 4, 8", {237, 0x04, 4, 8}},
        {"SETBITS r1, r2, 8, 4", {238, 0x12, 8, 4}},
        {"ROUTE LOCAL\nROUTE A\nROUTE input\nROUTE B", {202, 203, 204, 205}},
        {"UNROUTE\nHANDOVER\nPONG\nRET", {206, 207, 242, 160}},
        {".byte 17, 0xF4, \"ab\"", {17, 0xF4, 'a', 'b'}},
        {"add.4 R1, r2 ; case does not matter", {43, 0x12}},
        {".equ BASE, 0x10\n.equ NEXT, BASE + 4\nLOADA.1 r1, NEXT - 1", {9, 0x01, 0x13, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(code_of(c.source), c.bytes) << c.source;
    }
}

TEST(Assembler, LabelsBlocksAndConstantsResolveInBothDirections) {
    // The uses of done and data come before their definitions, while JMP top looks back. Blocks
    // are gathered ahead of the code wherever they stand, so .block data takes no room between the
    // instructions: JMP is 5 bytes and LOADI.1 is 3, which puts done at 8, counted from the start
    // of the code and not of the module.
    const AsmOutput out = assemble(
        ".string hi \"Hi\"\n"
        "top:    JMP done\n"
        "        LOADI.1 r1, data\n"
        ".block data 1, 2, \"xy\"\n"
        "done:   JMP top\n");
    ASSERT_TRUE(out.ok) << out.error.text();
    const std::vector<uint8_t> expected = {
        3,   0,    0, 0, 'H', 'i', 0,         // block 0: the text and its NUL
        4,   0,    0, 0, 1,   2,   'x', 'y',  // block 1
        0,   0,    0, 0,                      // end of the block list
        153, 8,    0, 0, 0,                   // top: JMP done (offset 8)
        5,   0x01, 1,                         // LOADI.1 r1, data (block number 1)
        153, 0,    0, 0, 0,                   // done: JMP top
    };
    EXPECT_EQ(out.module, expected);
}

TEST(Assembler, ErrorsNameLineColumnAndWhatWasExpected) {
    struct Case {
        const char* source;
        int line;
        int column;
        const char* message;
    };
    // Lines and columns count from 1, and an error at the end of a line points just past it: the
    // second source is ten characters long, so its missing comma is at column 11. 256 and -129 are
    // the first values outside the unsigned and the signed range of a byte. A .equ value, unlike a
    // jump target, has to be defined above its use.
    const Case cases[] = {
        {"RET\nADD r1, r2", 2, 1, "ADD needs a width suffix: ADD.1, .2, .4 or .8"},
        {"  ADD.4 r1", 1, 11, "expected ',' but found end of line"},
        {"LOADI.1 r1, 256", 1, 13, "immediate does not fit in 1 byte"},
        {"LOADI.1 r1, -129", 1, 13, "immediate does not fit in 1 byte"},
        {"LOADI.2 r1, 1.5", 1, 13, "a real immediate needs width 4 or 8"},
        {"FROB r1", 1, 1, "unknown instruction 'FROB'"},
        {"RET.4", 1, 1, "RET takes no width suffix"},
        {"JMP nowhere", 1, 5, "unknown name 'nowhere'"},
        {"x: RET\nx: RET", 2, 1, "'x' is already defined"},
        {"INC.4 r16", 1, 7, "expected a register (r0..r15) but found 'r16'"},
        {".equ A, B\n.equ B, 1", 1, 9, "'B' must be defined above this line"},
        {"NATIVE no_such_native", 1, 8, "unknown native 'no_such_native'"},
        {".string s 12", 1, 11, "expected a string but found a number"},
        {"LOADI.1 r1, 'ab'", 1, 13, "unterminated character literal"},
        {".block b \"unterminated", 1, 10, "unterminated string"},
        {"ROUTE C", 1, 7, "expected a routing selection (LOCAL, A, INPUT or B) but found 'C'"},
        {"CONVERT i3, i4", 1, 9,
         "expected a conversion side (u, i, x or f followed by 1, 2, 4 or 8) but found 'i3'"},
        {".frob 1", 1, 1, "unknown directive '.frob' (expected .equ, .string, .block or .byte)"},
        {"RET RET", 1, 5, "expected end of line but found 'RET'"},
        {"r1: RET", 1, 1, "'r1' is a register name"},
    };
    for (const Case& c : cases) {
        const AsmOutput out = assemble(c.source, "w.xcs");
        ASSERT_FALSE(out.ok) << c.source;
        EXPECT_EQ(out.error.line, c.line) << c.source;
        EXPECT_EQ(out.error.column, c.column) << c.source;
        EXPECT_EQ(out.error.message, c.message) << c.source;
        // With a start of 0, rfind can match only at the beginning, so this holds when the text
        // opens with the file name.
        EXPECT_EQ(out.error.text().rfind("w.xcs:", 0), 0u);
    }
}

TEST(Assembler, AStreamIsTheCodeAloneWithItsRawBytes) {
    const StreamAsmOutput out = assemble_stream(
        "LOADI.4 r2, 3\n"
        "RECVMEM r1, r2\n"
        ".byte \"ab\", 0\n"
        "NATIVE print_line\n");
    ASSERT_TRUE(out.ok) << out.error.text();
    EXPECT_EQ(out.code,
              (std::vector<uint8_t>{7, 0x02, 3, 0, 0, 0, 209, 0x12, 'a', 'b', 0, 165, 196, 0}));
    // Both entry points must encode the same source alike. code_of has already dropped the
    // module's four leading bytes, which a stream does not have.
    EXPECT_EQ(code_of("LOADI.4 r2, 3\nRECVMEM r1, r2\n.byte \"ab\", 0\nNATIVE print_line\n"),
              out.code);

    const StreamAsmOutput blocks = assemble_stream(".string s \"x\"\nRET\n", "s.xcs");
    EXPECT_FALSE(blocks.ok);
    EXPECT_EQ(blocks.error.text(),
              "s.xcs:1:1: error: an instruction stream has no data blocks (.string, .block)");
    const StreamAsmOutput bad = assemble_stream("RET\nFROB r1\n", "s.xcs");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error.line, 2);
}

TEST(Disassembler, ListingOfEveryOpcodeAssemblesToTheSameBytes) {
    // Each opcode followed by operand bytes that exercise ignored nibbles and odd values.
    std::vector<uint8_t> module = {0, 0, 0, 0};
    // A length counts the opcode itself, so the operand loop starts at 1. For INC.4, opcode 169,
    // the operand is (1183 + 31) mod 256 = 0xBE: only the E names the register, yet the B has to
    // survive the round trip, so a listing that said just INC.4 r14 would fail.
    for (int op = 0; op < 256; ++op) {
        module.push_back(static_cast<uint8_t>(op));
        for (int i = 1; i < OPCODES[static_cast<size_t>(op)].length; ++i) {
            module.push_back(static_cast<uint8_t>(op * 7 + i * 31));
        }
    }
    EXPECT_EQ(reassemble(module), module);
}

TEST(Disassembler, RandomModulesRoundTrip) {
    // The fixed seed gives the same modules on each run, so the round number in a failure is
    // enough to find the module again.
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> module;
        const int blocks = static_cast<int>(random() % 3);
        for (int b = 0; b < blocks; ++b) {
            // A block has at least one byte, because a size of zero would end the block list early
            // and turn the rest into code.
            const uint32_t size = 1 + static_cast<uint32_t>(random() % 20);
            for (int i = 0; i < 4; ++i) module.push_back(static_cast<uint8_t>(size >> (8 * i)));
            for (uint32_t i = 0; i < size; ++i) module.push_back(static_cast<uint8_t>(random()));
        }
        module.insert(module.end(), 4, 0);
        // The code may stop in the middle of an instruction, and those leftover bytes must come
        // back too.
        const size_t code = random() % 200;
        for (size_t i = 0; i < code; ++i) {
            // Bias towards small offsets so that jump targets land inside the code.
            module.push_back(static_cast<uint8_t>(random() % 4 == 0 ? random() % 64 : random()));
        }
        ASSERT_EQ(reassemble(module), module) << "round " << round;
    }
}

TEST(Disassembler, JumpTargetsGetLabelsEvenInsideMisdecodedBytes) {
    // JMP 6 jumps into what a straight decode would read as LOADI.4's immediate.
    const std::vector<uint8_t> module = {0, 0, 0, 0, 153, 6, 0, 0, 0, 7, 160, 0, 0, 0};
    // Code offset 5 holds 7, the LOADI.4 opcode, and offset 6 holds 160, which is RET. The listing
    // has to start a new line at offset 6 to give the jump its label, and must still keep the lone
    // 7 before it.
    const DisasmOutput listing = disassemble(module);
    ASSERT_TRUE(listing.ok);
    EXPECT_NE(listing.text.find("JMP L6"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find("L6:\n        RET"), std::string::npos) << listing.text;
    EXPECT_EQ(reassemble(module), module);
}

TEST(Disassembler, CodeEndingInAOneByteInstruction) {
    // Nothing may be read past the last byte (the sanitizer build checks it).
    for (uint8_t op : {uint8_t{160}, uint8_t{202}, uint8_t{242}}) {
        const std::vector<uint8_t> module = {0, 0, 0, 0, op};
        // The conversion to int makes the message show the opcode as a number; a uint8_t would be
        // printed as a character.
        EXPECT_EQ(reassemble(module), module) << int{op};
    }
}

TEST(Disassembler, RefusesTruncatedModules) {
    // Three bytes are too few for the size that ends the block list; the second module announces a
    // block of 5 bytes and holds only 2.
    EXPECT_FALSE(disassemble({0, 0, 0}).ok);
    EXPECT_FALSE(disassemble({5, 0, 0, 0, 1, 2}).ok);
}

TEST(Assembler, SampleWorldListingsReassembleIdentically) {
    for (const char* module : {"server.xcs", "controller.xcs"}) {
        std::ifstream in(std::string(KESTRANE_SOURCE_DIR "/worlds/sample/") + module);
        ASSERT_TRUE(in) << module << " not found";
        const std::string source((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        const AsmOutput out = assemble(source, module);
        ASSERT_TRUE(out.ok) << out.error.text();
        // Bytes are compared and not text, since a module does not hold the comments and label
        // names of its source.
        EXPECT_EQ(reassemble(out.module), out.module) << module;
    }
}

}  // namespace
