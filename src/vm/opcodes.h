// The opcode table: every opcode 0..255 with its mnemonic, family, width, executed length,
// streamed length and operand layout. It is the one description of the instruction set; the
// VM's decoder, the assembler, the disassembler and the stream cutter all read it.
#pragma once

#include <array>
#include <cstdint>

// How the operand bytes after the opcode are laid out. "B" is a register byte: high nibble and
// low nibble each name a register.
enum OperandLayout : uint8_t {
    OPS_NONE,        // op
    OPS_REG,         // op, B             one register: B.lo
    OPS_REG2,        // op, B             two registers: B.hi, B.lo
    OPS_REG_IMM,     // op, B, imm(w)     register B.lo and a w-byte immediate
    OPS_REG_ADDR,    // op, B, addr(4)    register B.lo and a heap address
    OPS_ADDR_REG,    // op, addr(4), B    a heap address and register B.lo
    OPS_OFFSET,      // op, offset(4)     a code offset
    OPS_NATIVE,      // op, number(2)     a native number
    OPS_IMM,         // op, imm(w)        a w-byte immediate
    OPS_REG2_REG,    // op, B, B2         registers B.hi, B.lo and B2.lo
    OPS_U32,         // op, n(4)          an unsigned 32-bit number (size or offset)
    OPS_CONVERT,     // op, C             a conversion byte
    OPS_BITS1,       // op, B, S, N       register B.lo, start bit, bit count
    OPS_BITS2,       // op, B, S, N       registers B.hi, B.lo, start bit, bit count
    OPS_ROUTE,       // op                the routing selection is the opcode itself
};

struct OpcodeInfo {
    const char* mnemonic;      // nullptr for an opcode the machine does not define
    uint8_t base;              // first opcode of the family
    uint8_t width_index;       // k = opcode - base for families with widths, else 0
    bool has_width;            // a family of four opcodes, one per width 1, 2, 4, 8
    uint8_t length;            // length of the instruction as executed
    uint8_t stream_length;     // length by which received streams are cut; 0 = byte dropped
    OperandLayout layout;
};

inline constexpr int FIRST_DROPPED_STREAM_BYTE = 244;
inline constexpr int MAX_INSTRUCTION_LENGTH = 10;  // LOADI.8

namespace opcode_detail {

// One row per family or run of opcodes; the per-opcode table below is derived from it.
// length 0 in a row means "1 + operand width" (ARGI) and 255 means "2 + operand width" (LOADI).
struct Row {
    uint8_t first;
    uint8_t count;
    const char* mnemonic;
    OperandLayout layout;
    bool widths;
    uint8_t length;
    uint8_t stream_length;  // 0 = same as length
};

inline constexpr uint8_t W1 = 0;    // length 1 + w
inline constexpr uint8_t W2 = 255;  // length 2 + w

inline constexpr Row ROWS[] = {
    //  first cnt mnemonic     layout        widths len stream
    {0, 1, nullptr, OPS_NONE, false, 1, 0},            // no-op
    {1, 4, "MOV", OPS_REG2, true, 2, 0},               // B.hi = B.lo
    {5, 4, "LOADI", OPS_REG_IMM, true, W2, 0},         // B.lo = immediate
    {9, 4, "LOADA", OPS_REG_ADDR, true, 6, 0},         // B.lo = heap[addr]
    {13, 4, "LOADR", OPS_REG2, true, 2, 0},            // B.hi = heap[B.lo]
    {17, 4, nullptr, OPS_NONE, false, 1, 4},           // no-op; streamed as 4 bytes
    {21, 4, nullptr, OPS_NONE, false, 1, 2},           // no-op; streamed as 2 bytes
    {25, 4, "STOREA", OPS_ADDR_REG, true, 6, 0},       // heap[addr] = B.lo
    {29, 4, "STORER", OPS_REG2, true, 2, 0},           // heap[B.hi] = B.lo
    {33, 4, nullptr, OPS_NONE, false, 1, 4},           // no-op; streamed as 4 bytes
    {37, 4, nullptr, OPS_NONE, false, 1, 2},           // no-op; streamed as 2 bytes
    {41, 4, "ADD", OPS_REG2, true, 2, 0},              // d = d + s
    {45, 4, "FADD", OPS_REG2, true, 2, 0},             // d = d + s (reals)
    {49, 4, "SUB", OPS_REG2, true, 2, 0},              // d = d - s
    {53, 4, "FSUB", OPS_REG2, true, 2, 0},             // d = d - s (reals)
    {57, 4, "MUL", OPS_REG2, true, 2, 0},              // d = d * s
    {61, 4, "IMUL", OPS_REG2, true, 2, 0},             // d = d * s, signed
    {65, 4, "FMUL", OPS_REG2, true, 2, 0},             // d = d * s (reals)
    {69, 4, "TEST", OPS_REG, true, 2, 0},              // flags from r == 0
    {73, 4, "DIV", OPS_REG2, true, 2, 0},              // d = d / s, unsigned
    {77, 4, "IDIV", OPS_REG2, true, 2, 0},             // d = d / s, signed
    {81, 4, "FDIV", OPS_REG2, true, 2, 0},             // d = d / s (reals)
    {85, 4, "FCMP", OPS_REG2, true, 2, 0},             // flags from d ? s (reals)
    {89, 4, "REM", OPS_REG2, true, 2, 0},              // d = d mod s, unsigned
    {93, 4, "IREM", OPS_REG2, true, 2, 0},             // d = d rem s, signed
    {97, 4, "SHL1", OPS_REG, true, 2, 0},              // r = r << 1
    {101, 4, "SHL", OPS_REG2, true, 2, 0},             // d = d << s
    {105, 4, "SHR1", OPS_REG, true, 2, 0},             // r = r >> 1
    {109, 4, "SHR", OPS_REG2, true, 2, 0},             // d = d >> s
    {113, 4, "NEG", OPS_REG, true, 2, 0},              // r = -r
    {117, 4, "FNEG", OPS_REG, true, 2, 0},             // r = -r (reals)
    {121, 4, "OR", OPS_REG2, true, 2, 0},              // d = d | s
    {125, 4, "AND", OPS_REG2, true, 2, 0},             // d = d & s
    {129, 4, "NOT", OPS_REG, true, 2, 0},              // r = ~r
    {133, 4, "XOR", OPS_REG2, true, 2, 0},             // d = d ^ s
    {137, 4, "LOR", OPS_REG2, true, 2, 0},             // d = d || s
    {141, 4, "LAND", OPS_REG2, true, 2, 0},            // d = d && s
    {145, 4, "LNOT", OPS_REG, true, 2, 0},             // r = !r
    {149, 4, "CMP", OPS_REG2, true, 2, 0},             // flags from d ? s, unsigned
    {153, 1, "JMP", OPS_OFFSET, false, 5, 0},          // jump
    {154, 1, "JE", OPS_OFFSET, false, 5, 0},           // jump if equal
    {155, 1, "JNE", OPS_OFFSET, false, 5, 0},          // jump if not equal
    {156, 1, "JL", OPS_OFFSET, false, 5, 0},           // jump if less
    {157, 1, "JGE", OPS_OFFSET, false, 5, 0},          // jump if not less
    {158, 1, "CALL", OPS_OFFSET, false, 5, 0},         // call
    {159, 1, "CALLR", OPS_REG, false, 2, 0},           // call the offset in B.lo
    {160, 1, "RET", OPS_NONE, false, 1, 0},            // return; ends the run at the outer level
    {161, 4, "RETV", OPS_REG, true, 2, 0},             // return with B.lo pushed
    {165, 1, "NATIVE", OPS_NATIVE, false, 3, 0},       // call a native
    {166, 1, "NATIVER", OPS_REG, false, 2, 0},         // call the native numbered in B.lo
    {167, 4, "INC", OPS_REG, true, 2, 0},              // r = r + 1
    {171, 4, "DEC", OPS_REG, true, 2, 0},              // r = r - 1
    {175, 4, "PUSH", OPS_REG, true, 2, 0},             // push B.lo
    {179, 4, "POP", OPS_REG, true, 2, 0},              // pop into B.lo
    {183, 1, "JMPR", OPS_REG, false, 2, 0},            // jump to the offset in B.lo
    {184, 1, "JER", OPS_REG, false, 2, 0},             // ... if equal
    {185, 1, "JNER", OPS_REG, false, 2, 0},            // ... if not equal
    {186, 1, "JLR", OPS_REG, false, 2, 0},             // ... if less
    {187, 1, "JGER", OPS_REG, false, 2, 0},            // ... if not less
    {188, 4, "ARGI", OPS_IMM, true, W1, 0},            // append an immediate native argument
    {192, 4, "ARGR", OPS_REG, true, 2, 0},             // append B.lo as a native argument
    {196, 3, nullptr, OPS_NONE, false, 1, 2},          // no-op; streamed as 2 bytes
    {199, 1, "MEMCOPY", OPS_REG2_REG, false, 3, 2},    // copy B2.lo bytes from B.lo to B.hi
    {200, 1, "STRCOPY", OPS_REG2, false, 2, 0},        // copy the string at B.lo to B.hi
    {201, 1, "BLOCKCOPY", OPS_REG2, false, 2, 0},      // copy module block B.lo to B.hi
    {202, 4, "ROUTE", OPS_ROUTE, false, 1, 0},         // select where instructions go
    {206, 1, "UNROUTE", OPS_NONE, false, 1, 0},        // end the current selection
    {207, 1, "HANDOVER", OPS_NONE, false, 1, 0},       // hand control to the peer
    {208, 1, "RECVREG", OPS_REG, false, 2, 0},         // receive 8 bytes into B.lo
    {209, 1, "RECVMEM", OPS_REG2, false, 2, 0},        // receive B.lo bytes to heap[B.hi]
    {210, 1, "HEAPINIT", OPS_U32, false, 5, 0},        // reserve the static area
    {211, 1, "ALLOC", OPS_REG2, false, 2, 0},          // B.hi = new block of B.lo bytes
    {212, 1, "FREE", OPS_REG, false, 2, 0},            // free the block holding B.lo
    {213, 1, "FRAME", OPS_U32, false, 5, 0},           // push a heap frame
    {214, 1, "UNFRAME", OPS_NONE, false, 1, 0},        // pop a heap frame
    {215, 1, "FRAMEADDR", OPS_U32, false, 5, 0},       // push frame offset + K
    {216, 4, "ICMP", OPS_REG2, true, 2, 0},            // flags from d ? s, signed
    {220, 4, "ITEST", OPS_REG, true, 2, 0},            // flags from r ? 0, signed
    {224, 1, "STRSIZE", OPS_REG2, false, 2, 0},        // B.hi = size of the string at B.lo
    {225, 3, nullptr, OPS_NONE, false, 1, 2},          // no-op; streamed as 2 bytes
    {228, 1, "CONVERT", OPS_CONVERT, false, 2, 5},     // convert the top of the value stack
    {229, 4, "FINC", OPS_REG, true, 2, 0},             // r = r + 1.0
    {233, 4, "FDEC", OPS_REG, true, 2, 0},             // r = r - 1.0
    {237, 1, "GETBITS", OPS_BITS1, false, 4, 0},       // B.lo = bit field of B.lo
    {238, 1, "SETBITS", OPS_BITS2, false, 4, 0},       // bit field of B.hi = B.lo
    {239, 1, "IGETBITS", OPS_BITS1, false, 4, 0},      // B.lo = signed bit field of B.lo
    {240, 1, "ISETBITS", OPS_BITS2, false, 4, 0},      // signed bit field of B.hi = B.lo
    {241, 1, "MEMZERO", OPS_REG2, false, 2, 0},        // zero B.lo bytes at B.hi
    {242, 1, "PONG", OPS_NONE, false, 1, 0},           // answer a liveness probe
    {243, 1, nullptr, OPS_NONE, false, 1, 0},          // no-op (the probe's answer)
    {244, 12, nullptr, OPS_NONE, false, 1, 0},         // no-op; dropped from received streams
};

constexpr std::array<OpcodeInfo, 256> build() {
    std::array<OpcodeInfo, 256> table{};
    for (const Row& row : ROWS) {
        for (int i = 0; i < row.count; ++i) {
            const int op = row.first + i;
            const uint8_t k = row.widths ? static_cast<uint8_t>(i) : 0;
            const uint8_t w = static_cast<uint8_t>(1u << k);
            uint8_t length = row.length;
            if (length == W1) length = static_cast<uint8_t>(1 + w);
            if (length == W2) length = static_cast<uint8_t>(2 + w);
            uint8_t stream = row.stream_length ? row.stream_length : length;
            if (op >= FIRST_DROPPED_STREAM_BYTE) stream = 0;
            table[op] = OpcodeInfo{row.mnemonic, row.first, k, row.widths, length, stream, row.layout};
        }
    }
    return table;
}

}  // namespace opcode_detail

inline constexpr std::array<OpcodeInfo, 256> OPCODES = opcode_detail::build();

// Width in bytes of a width index k (0..3).
constexpr int width_of(int k) { return 1 << k; }

// Routing selections, which are also the opcodes of ROUTE.
inline constexpr uint8_t ROUTE_LOCAL = 202;
inline constexpr uint8_t ROUTE_A = 203;
inline constexpr uint8_t ROUTE_INPUT = 204;
inline constexpr uint8_t ROUTE_B = 205;

// Opcodes by name: the first opcode of each family (a family with widths occupies base + k for
// width index k), and the single opcodes.
enum Opcode : uint8_t {
    OP_MOV = 1,
    OP_LOADI = 5,
    OP_LOADA = 9,
    OP_LOADR = 13,
    OP_STOREA = 25,
    OP_STORER = 29,
    OP_ADD = 41,
    OP_FADD = 45,
    OP_SUB = 49,
    OP_FSUB = 53,
    OP_MUL = 57,
    OP_IMUL = 61,
    OP_FMUL = 65,
    OP_TEST = 69,
    OP_DIV = 73,
    OP_IDIV = 77,
    OP_FDIV = 81,
    OP_FCMP = 85,
    OP_REM = 89,
    OP_IREM = 93,
    OP_SHL1 = 97,
    OP_SHL = 101,
    OP_SHR1 = 105,
    OP_SHR = 109,
    OP_NEG = 113,
    OP_FNEG = 117,
    OP_OR = 121,
    OP_AND = 125,
    OP_NOT = 129,
    OP_XOR = 133,
    OP_LOR = 137,
    OP_LAND = 141,
    OP_LNOT = 145,
    OP_CMP = 149,
    OP_JMP = 153,
    OP_JE = 154,
    OP_JNE = 155,
    OP_JL = 156,
    OP_JGE = 157,
    OP_CALL = 158,
    OP_CALLR = 159,
    OP_RET = 160,
    OP_RETV = 161,
    OP_NATIVE = 165,
    OP_NATIVER = 166,
    OP_INC = 167,
    OP_DEC = 171,
    OP_PUSH = 175,
    OP_POP = 179,
    OP_JMPR = 183,
    OP_JER = 184,
    OP_JNER = 185,
    OP_JLR = 186,
    OP_JGER = 187,
    OP_ARGI = 188,
    OP_ARGR = 192,
    OP_MEMCOPY = 199,
    OP_STRCOPY = 200,
    OP_BLOCKCOPY = 201,
    OP_ROUTE = 202,
    OP_UNROUTE = 206,
    OP_HANDOVER = 207,
    OP_RECVREG = 208,
    OP_RECVMEM = 209,
    OP_HEAPINIT = 210,
    OP_ALLOC = 211,
    OP_FREE = 212,
    OP_FRAME = 213,
    OP_UNFRAME = 214,
    OP_FRAMEADDR = 215,
    OP_ICMP = 216,
    OP_ITEST = 220,
    OP_STRSIZE = 224,
    OP_CONVERT = 228,
    OP_FINC = 229,
    OP_FDEC = 233,
    OP_GETBITS = 237,
    OP_SETBITS = 238,
    OP_IGETBITS = 239,
    OP_ISETBITS = 240,
    OP_MEMZERO = 241,
    OP_PONG = 242,
    OP_PING_REPLY = 243,
};
