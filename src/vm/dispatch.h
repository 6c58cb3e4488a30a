// The instruction dispatch: execute_op<OP> runs opcode OP's family helper with the width and
// length that the opcode table gives for that opcode at compile time. vm_step calls these
// handlers through a table (step.cpp); the plain run loop threads them (run_plain.cpp).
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
    // The table entry is read as a constant expression, so the choice of family is settled at
    // compile time and one instantiation keeps a single branch. BASE only picks the helper. OP
    // itself is still passed on as a template argument to helpers that serve several forms, which
    // is how op_mul can tell OP_MUL from OP_IMUL and op_recv can tell OP_RECVREG from OP_RECVMEM.
    constexpr uint8_t BASE = OPCODES[OP].base;
    if constexpr (OPCODES[OP].mnemonic == nullptr) return advance<OP>(pc);
    // Data moves
    else if constexpr (BASE == OP_MOV) return op_mov<OP>(in, pc, p);
    else if constexpr (BASE == OP_LOADI) return op_loadi<OP>(in, pc, p);
    else if constexpr (BASE == OP_LOADA) return op_loada<OP>(in, pc, p);
    else if constexpr (BASE == OP_LOADR) return op_loadr<OP>(in, pc, p);
    else if constexpr (BASE == OP_STOREA) return op_storea<OP>(in, pc, p);
    else if constexpr (BASE == OP_STORER) return op_storer<OP>(in, pc, p);
    else if constexpr (BASE == OP_CONVERT) return after<OP>(pc, op_convert(in, p));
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
    else if constexpr (BASE == OP_GETBITS) return after<OP>(pc, op_getbits(in, p, false));
    else if constexpr (BASE == OP_IGETBITS) return after<OP>(pc, op_getbits(in, p, true));
    else if constexpr (BASE == OP_SETBITS) return after<OP>(pc, op_setbits(in, p, false));
    else if constexpr (BASE == OP_ISETBITS) return after<OP>(pc, op_setbits(in, p, true));
    // Reals
    else if constexpr (BASE == OP_FADD) return after<OP>(pc, add_real<OP, false>(in, p));
    else if constexpr (BASE == OP_FSUB) return after<OP>(pc, add_real<OP, true>(in, p));
    else if constexpr (BASE == OP_FMUL) return after<OP>(pc, op_fmul<OP>(in, p));
    else if constexpr (BASE == OP_FDIV) return after<OP>(pc, op_fdiv<OP>(in, p));
    else if constexpr (BASE == OP_FCMP) return after<OP>(pc, op_fcmp<OP>(in, p));
    else if constexpr (BASE == OP_FNEG) return after<OP>(pc, op_fneg<OP>(in, p));
    else if constexpr (BASE == OP_FINC) return after<OP>(pc, step_real<OP, false>(in, p));
    else if constexpr (BASE == OP_FDEC) return after<OP>(pc, step_real<OP, true>(in, p));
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
    else if constexpr (BASE == OP_HEAPINIT) return after<OP>(pc, op_heapinit(in, p));
    else if constexpr (BASE == OP_ALLOC) return after<OP>(pc, op_alloc(in, p));
    else if constexpr (BASE == OP_FREE) return after<OP>(pc, op_free(in, p));
    else if constexpr (BASE == OP_FRAME) return after<OP>(pc, op_frame(in, p));
    else if constexpr (BASE == OP_UNFRAME) return after<OP>(pc, op_unframe(in));
    else if constexpr (BASE == OP_FRAMEADDR) return after<OP>(pc, op_frameaddr(in, p));
    else if constexpr (BASE == OP_MEMCOPY) return after<OP>(pc, op_memcopy(in, p));
    else if constexpr (BASE == OP_STRCOPY) return after<OP>(pc, op_strcopy(in, p));
    else if constexpr (BASE == OP_BLOCKCOPY) return after<OP>(pc, op_blockcopy(in, p));
    else if constexpr (BASE == OP_STRSIZE) return after<OP>(pc, op_strsize(in, p));
    else if constexpr (BASE == OP_MEMZERO) return after<OP>(pc, op_memzero(in, p));
    // Routing and streams
    else if constexpr (BASE == OP_ROUTE) return op_route<OP>(in, pc);
    else if constexpr (BASE == OP_UNROUTE) return op_unroute(in, pc);
    else if constexpr (BASE == OP_HANDOVER) return op_handover(in, pc);
    else if constexpr (BASE == OP_RECVREG) return op_recv<OP>(in, pc, p);
    else if constexpr (BASE == OP_RECVMEM) return op_recv<OP>(in, pc, p);
    else if constexpr (BASE == OP_PONG) return after<OP>(pc, op_pong(in));
    else static_assert(OP != OP, "opcode without a family helper");
}
