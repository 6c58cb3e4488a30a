// The opcode table: every opcode 0..255 with its mnemonic, family, width, executed length,
// streamed length and operand layout. It is the one description of the instruction set; the
// VM's decoder, the assembler, the disassembler and the stream cutter all read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// How the operand bytes after the opcode are laid out. "B" is a register byte: high nibble and
// low nibble each name a register.
// clang-format off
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
// clang-format on

struct OpcodeInfo {
    const char* mnemonic;   // nullptr for an opcode the machine does not define
    uint8_t base;           // first opcode of the family
    uint8_t width_index;    // k = opcode - base for families with widths, else 0
    bool has_width;         // a family of four opcodes, one per width 1, 2, 4, 8
    uint8_t length;         // length of the instruction as executed
    uint8_t stream_length;  // length by which received streams are cut; 0 = byte dropped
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

// clang-format off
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
    {199, 1, "MEMCOPY", OPS_REG2_REG, false, 3, 0},    // copy B2.lo bytes from B.lo to B.hi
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
    {228, 1, "CONVERT", OPS_CONVERT, false, 2, 0},     // convert the top of the value stack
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
// clang-format on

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
            table[op] =
                OpcodeInfo{row.mnemonic, row.first, k, row.widths, length, stream, row.layout};
        }
    }
    return table;
}

}  // namespace opcode_detail

inline constexpr std::array<OpcodeInfo, 256> OPCODES = opcode_detail::build();

namespace opcode_detail {

// Received streams are cut by the executed length of every defined opcode (MEMCOPY as 3 bytes,
// CONVERT as 2), so a received instruction neither takes bytes of the next one nor waits for
// bytes of later ones. Only undefined opcodes, one-byte no-ops, are cut longer.
constexpr bool stream_lengths_agree() {
    for (int op = 0; op < FIRST_DROPPED_STREAM_BYTE; ++op) {
        const OpcodeInfo& info = OPCODES[static_cast<size_t>(op)];
        if (info.mnemonic && info.stream_length != info.length) return false;
        if (info.stream_length < info.length) return false;
    }
    return true;
}
static_assert(stream_lengths_agree());

}  // namespace opcode_detail

// Width in bytes of a width index k (0..3).
constexpr int width_of(int k) { return 1 << k; }

// Routing selections, which are also the opcodes of ROUTE.
inline constexpr uint8_t ROUTE_LOCAL = 202;
inline constexpr uint8_t ROUTE_A = 203;
inline constexpr uint8_t ROUTE_INPUT = 204;
inline constexpr uint8_t ROUTE_B = 205;

// Opcodes by name: the first opcode of each family (a family with widths occupies base + k for
// width index k), and the single opcodes. Each is looked up in the table by its mnemonic, so
// the numbers are stated once, in the table.
consteval uint8_t opcode_of(const char* mnemonic) {
    for (int op = 0; op < 256; ++op) {
        const char* a = OPCODES[static_cast<size_t>(op)].mnemonic;
        const char* b = mnemonic;
        if (!a) continue;
        while (*a && *a == *b) ++a, ++b;
        if (*a == *b) return static_cast<uint8_t>(op);
    }
    throw "no such mnemonic";  // reached only at compile time, where it is an error
}

enum Opcode : uint8_t {
    OP_MOV = opcode_of("MOV"),
    OP_LOADI = opcode_of("LOADI"),
    OP_LOADA = opcode_of("LOADA"),
    OP_LOADR = opcode_of("LOADR"),
    OP_STOREA = opcode_of("STOREA"),
    OP_STORER = opcode_of("STORER"),
    OP_ADD = opcode_of("ADD"),
    OP_FADD = opcode_of("FADD"),
    OP_SUB = opcode_of("SUB"),
    OP_FSUB = opcode_of("FSUB"),
    OP_MUL = opcode_of("MUL"),
    OP_IMUL = opcode_of("IMUL"),
    OP_FMUL = opcode_of("FMUL"),
    OP_TEST = opcode_of("TEST"),
    OP_DIV = opcode_of("DIV"),
    OP_IDIV = opcode_of("IDIV"),
    OP_FDIV = opcode_of("FDIV"),
    OP_FCMP = opcode_of("FCMP"),
    OP_REM = opcode_of("REM"),
    OP_IREM = opcode_of("IREM"),
    OP_SHL1 = opcode_of("SHL1"),
    OP_SHL = opcode_of("SHL"),
    OP_SHR1 = opcode_of("SHR1"),
    OP_SHR = opcode_of("SHR"),
    OP_NEG = opcode_of("NEG"),
    OP_FNEG = opcode_of("FNEG"),
    OP_OR = opcode_of("OR"),
    OP_AND = opcode_of("AND"),
    OP_NOT = opcode_of("NOT"),
    OP_XOR = opcode_of("XOR"),
    OP_LOR = opcode_of("LOR"),
    OP_LAND = opcode_of("LAND"),
    OP_LNOT = opcode_of("LNOT"),
    OP_CMP = opcode_of("CMP"),
    OP_JMP = opcode_of("JMP"),
    OP_JE = opcode_of("JE"),
    OP_JNE = opcode_of("JNE"),
    OP_JL = opcode_of("JL"),
    OP_JGE = opcode_of("JGE"),
    OP_CALL = opcode_of("CALL"),
    OP_CALLR = opcode_of("CALLR"),
    OP_RET = opcode_of("RET"),
    OP_RETV = opcode_of("RETV"),
    OP_NATIVE = opcode_of("NATIVE"),
    OP_NATIVER = opcode_of("NATIVER"),
    OP_INC = opcode_of("INC"),
    OP_DEC = opcode_of("DEC"),
    OP_PUSH = opcode_of("PUSH"),
    OP_POP = opcode_of("POP"),
    OP_JMPR = opcode_of("JMPR"),
    OP_JER = opcode_of("JER"),
    OP_JNER = opcode_of("JNER"),
    OP_JLR = opcode_of("JLR"),
    OP_JGER = opcode_of("JGER"),
    OP_ARGI = opcode_of("ARGI"),
    OP_ARGR = opcode_of("ARGR"),
    OP_MEMCOPY = opcode_of("MEMCOPY"),
    OP_STRCOPY = opcode_of("STRCOPY"),
    OP_BLOCKCOPY = opcode_of("BLOCKCOPY"),
    OP_ROUTE = opcode_of("ROUTE"),
    OP_UNROUTE = opcode_of("UNROUTE"),
    OP_HANDOVER = opcode_of("HANDOVER"),
    OP_RECVREG = opcode_of("RECVREG"),
    OP_RECVMEM = opcode_of("RECVMEM"),
    OP_HEAPINIT = opcode_of("HEAPINIT"),
    OP_ALLOC = opcode_of("ALLOC"),
    OP_FREE = opcode_of("FREE"),
    OP_FRAME = opcode_of("FRAME"),
    OP_UNFRAME = opcode_of("UNFRAME"),
    OP_FRAMEADDR = opcode_of("FRAMEADDR"),
    OP_ICMP = opcode_of("ICMP"),
    OP_ITEST = opcode_of("ITEST"),
    OP_STRSIZE = opcode_of("STRSIZE"),
    OP_CONVERT = opcode_of("CONVERT"),
    OP_FINC = opcode_of("FINC"),
    OP_FDEC = opcode_of("FDEC"),
    OP_GETBITS = opcode_of("GETBITS"),
    OP_SETBITS = opcode_of("SETBITS"),
    OP_IGETBITS = opcode_of("IGETBITS"),
    OP_ISETBITS = opcode_of("ISETBITS"),
    OP_MEMZERO = opcode_of("MEMZERO"),
    OP_PONG = opcode_of("PONG"),
    OP_PING_REPLY = 243,  // undefined: executes as a no-op, answers PONG on a connection
};
