// The instruction dispatch: one switch over all 256 opcodes, each case executing its family's
// helper with the width, length and layout that the opcode table gives for that opcode at
// compile time. vm_step and the run loops inline it, so the hot loop keeps the cursor in a
// machine register and pays one indirect branch per instruction.
#pragma once

#include "vm/ops_common.h"
#include "vm/ops_data.h"
#include "vm/ops_flow.h"
#include "vm/ops_integer.h"
#include "vm/ops_memory.h"
#include "vm/ops_real.h"
#include "vm/ops_stream.h"

// Executes opcode OP at code + pc. The family is found from the opcode table's base opcode;
// an opcode the machine does not define is a one-byte no-op.
template <uint8_t OP>
[[gnu::always_inline]] inline int execute_op(Instance& in, uint64_t& pc, const uint8_t* p) {
    constexpr uint8_t BASE = OPCODES[OP].base;
    if constexpr (OPCODES[OP].mnemonic == nullptr) return advance<OP>(pc);
    // Data moves
    else if constexpr (BASE == OP_MOV) return op_mov<OP>(in, pc, p);
    else if constexpr (BASE == OP_LOADI) return op_loadi<OP>(in, pc, p);
    else if constexpr (BASE == OP_LOADA) return op_loada<OP>(in, pc, p);
    else if constexpr (BASE == OP_LOADR) return op_loadr<OP>(in, pc, p);
    else if constexpr (BASE == OP_STOREA) return op_storea<OP>(in, pc, p);
    else if constexpr (BASE == OP_STORER) return op_storer<OP>(in, pc, p);
    else if constexpr (BASE == OP_CONVERT) return op_convert(in, pc, p);
    // Integer arithmetic and logic
    else if constexpr (BASE == OP_ADD) return op_add<OP>(in, pc, p);
    else if constexpr (BASE == OP_SUB) return op_sub<OP>(in, pc, p);
    else if constexpr (BASE == OP_MUL || BASE == OP_IMUL) return op_mul<OP>(in, pc, p);
    else if constexpr (BASE == OP_DIV) return divide_op<OP, false, false>(in, pc, p);
    else if constexpr (BASE == OP_IDIV) return divide_op<OP, true, false>(in, pc, p);
    else if constexpr (BASE == OP_REM) return divide_op<OP, false, true>(in, pc, p);
    else if constexpr (BASE == OP_IREM) return divide_op<OP, true, true>(in, pc, p);
    else if constexpr (BASE == OP_SHL1) return op_shl1<OP>(in, pc, p);
    else if constexpr (BASE == OP_SHL) return op_shl<OP>(in, pc, p);
    else if constexpr (BASE == OP_SHR1) return op_shr1<OP>(in, pc, p);
    else if constexpr (BASE == OP_SHR) return op_shr<OP>(in, pc, p);
    else if constexpr (BASE == OP_NEG) return op_neg<OP>(in, pc, p);
    else if constexpr (BASE == OP_OR) return op_or<OP>(in, pc, p);
    else if constexpr (BASE == OP_AND) return op_and<OP>(in, pc, p);
    else if constexpr (BASE == OP_NOT) return op_not<OP>(in, pc, p);
    else if constexpr (BASE == OP_XOR) return op_xor<OP>(in, pc, p);
    else if constexpr (BASE == OP_LOR) return op_lor<OP>(in, pc, p);
    else if constexpr (BASE == OP_LAND) return op_land<OP>(in, pc, p);
    else if constexpr (BASE == OP_LNOT) return op_lnot<OP>(in, pc, p);
    else if constexpr (BASE == OP_INC) return op_inc<OP>(in, pc, p);
    else if constexpr (BASE == OP_DEC) return op_dec<OP>(in, pc, p);
    // Comparison and bit fields
    else if constexpr (BASE == OP_CMP) return compare_op<OP, false>(in, pc, p);
    else if constexpr (BASE == OP_ICMP) return compare_op<OP, true>(in, pc, p);
    else if constexpr (BASE == OP_TEST) return test_op<OP, false>(in, pc, p);
    else if constexpr (BASE == OP_ITEST) return test_op<OP, true>(in, pc, p);
    else if constexpr (BASE == OP_GETBITS) return op_getbits(in, pc, p, false);
    else if constexpr (BASE == OP_IGETBITS) return op_getbits(in, pc, p, true);
    else if constexpr (BASE == OP_SETBITS) return op_setbits(in, pc, p, false);
    else if constexpr (BASE == OP_ISETBITS) return op_setbits(in, pc, p, true);
    // Reals
    else if constexpr (BASE == OP_FADD) return add_real<OP, false>(in, pc, p);
    else if constexpr (BASE == OP_FSUB) return add_real<OP, true>(in, pc, p);
    else if constexpr (BASE == OP_FMUL) return op_fmul<OP>(in, pc, p);
    else if constexpr (BASE == OP_FDIV) return op_fdiv<OP>(in, pc, p);
    else if constexpr (BASE == OP_FCMP) return op_fcmp<OP>(in, pc, p);
    else if constexpr (BASE == OP_FNEG) return op_fneg<OP>(in, pc, p);
    else if constexpr (BASE == OP_FINC) return step_real<OP, false>(in, pc, p);
    else if constexpr (BASE == OP_FDEC) return step_real<OP, true>(in, pc, p);
    // Control flow, the value stack and natives
    else if constexpr (BASE >= OP_JMP && BASE <= OP_JGE) return op_jump<OP>(in, pc, p);
    else if constexpr (BASE >= OP_JMPR && BASE <= OP_JGER) return op_jump_reg<OP>(in, pc, p);
    else if constexpr (BASE == OP_CALL) return op_call(in, pc, p);
    else if constexpr (BASE == OP_CALLR) return op_callr(in, pc, p);
    else if constexpr (BASE == OP_RET) return op_ret(in, pc);
    else if constexpr (BASE == OP_RETV) return op_retv<OP>(in, pc, p);
    else if constexpr (BASE == OP_PUSH) return op_push<OP>(in, pc, p);
    else if constexpr (BASE == OP_POP) return op_pop<OP>(in, pc, p);
    else if constexpr (BASE == OP_ARGI) return op_argi<OP>(in, pc, p);
    else if constexpr (BASE == OP_ARGR) return op_argr<OP>(in, pc, p);
    else if constexpr (BASE == OP_NATIVE) return op_native(in, pc, p);
    else if constexpr (BASE == OP_NATIVER) return op_nativer(in, pc, p);
    // The heap
    else if constexpr (BASE == OP_HEAPINIT) return op_heapinit(in, pc, p);
    else if constexpr (BASE == OP_ALLOC) return op_alloc(in, pc, p);
    else if constexpr (BASE == OP_FREE) return op_free(in, pc, p);
    else if constexpr (BASE == OP_FRAME) return op_frame(in, pc, p);
    else if constexpr (BASE == OP_UNFRAME) return op_unframe(in, pc);
    else if constexpr (BASE == OP_FRAMEADDR) return op_frameaddr(in, pc, p);
    else if constexpr (BASE == OP_MEMCOPY) return op_memcopy(in, pc, p);
    else if constexpr (BASE == OP_STRCOPY) return op_strcopy(in, pc, p);
    else if constexpr (BASE == OP_BLOCKCOPY) return op_blockcopy(in, pc, p);
    else if constexpr (BASE == OP_STRSIZE) return op_strsize(in, pc, p);
    else if constexpr (BASE == OP_MEMZERO) return op_memzero(in, pc, p);
    // Routing and streams
    else if constexpr (BASE == OP_ROUTE) return op_route<OP>(in, pc);
    else if constexpr (BASE == OP_UNROUTE) return op_unroute(in, pc);
    else if constexpr (BASE == OP_HANDOVER) return op_handover(in, pc);
    else if constexpr (BASE == OP_RECVREG) return op_recvreg(in, pc, p);
    else if constexpr (BASE == OP_RECVMEM) return op_recvmem(in, pc, p);
    else if constexpr (BASE == OP_PONG) return op_pong(in, pc);
    else static_assert(OP != OP, "opcode without a family helper");
}

// Executes the instruction at code + pc (see vm_step).
[[gnu::always_inline]] inline int vm_execute(Instance& in, uint64_t& pc, const uint8_t* code) {
    const uint8_t* p = code + pc;
#define KESTRANE_OP1(n) \
    case (n):           \
        return execute_op<(n)>(in, pc, p);
#define KESTRANE_OP4(n) KESTRANE_OP1(n) KESTRANE_OP1(n + 1) KESTRANE_OP1(n + 2) KESTRANE_OP1(n + 3)
#define KESTRANE_OP16(n) KESTRANE_OP4(n) KESTRANE_OP4(n + 4) KESTRANE_OP4(n + 8) KESTRANE_OP4(n + 12)
#define KESTRANE_OP64(n) \
    KESTRANE_OP16(n) KESTRANE_OP16(n + 16) KESTRANE_OP16(n + 32) KESTRANE_OP16(n + 48)
    switch (p[0]) {
        KESTRANE_OP64(0)
        KESTRANE_OP64(64)
        KESTRANE_OP64(128)
        KESTRANE_OP64(192)
    }
#undef KESTRANE_OP64
#undef KESTRANE_OP16
#undef KESTRANE_OP4
#undef KESTRANE_OP1
    return STEP_CONTINUE;  // not reached: every byte value has a case
}
