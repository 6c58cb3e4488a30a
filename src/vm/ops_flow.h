// Control flow, the value stack and native calls: jumps and conditional jumps, calls and
// returns (the call stack holds offsets from the start of the code in use), PUSH and POP,
// the argument list (ARGI, ARGR) and NATIVE/NATIVER. Jump targets are not validated here; the
// run loop ends a run whose cursor leaves the code.
#pragma once

#include "vm/ops_common.h"

// The condition a jump opcode tests.
template <uint8_t OP>
inline bool jump_taken(const Instance& in) {
    constexpr uint8_t KIND = (OP >= OP_JMPR) ? OP - OP_JMPR : OP - OP_JMP;
    if constexpr (KIND == 0) return true;                // JMP, JMPR
    if constexpr (KIND == 1) return in.flag_equal != 0;  // JE, JER
    if constexpr (KIND == 2) return in.flag_equal == 0;  // JNE, JNER
    if constexpr (KIND == 3) return in.flag_less != 0;   // JL, JLR
    return in.flag_less == 0;                            // JGE, JGER
}

// JMP, JE, JNE, JL, JGE: to code start + the 4-byte offset.
template <uint8_t OP>
inline int op_jump(Instance& in, uint64_t& pc, const uint8_t* p) {
    if (jump_taken<OP>(in)) {
        pc = load_le<4>(p + 1);
        return STEP_CONTINUE;
    }
    return advance<OP>(pc);
}

// JMPR, JER, JNER, JLR, JGER: to code start + the low 4 bytes of B.lo.
template <uint8_t OP>
inline int op_jump_reg(Instance& in, uint64_t& pc, const uint8_t* p) {
    if (jump_taken<OP>(in)) {
        pc = low32(in.registers[reg_lo(p[1])]);
        return STEP_CONTINUE;
    }
    return advance<OP>(pc);
}

// CALL: push the offset after this instruction, then jump.
inline int op_call(Instance& in, uint64_t& pc, const uint8_t* p) {
    const uint64_t back = pc + OpFacts<OP_CALL>::LENGTH;
    if (push_limited(in.call_stack, in.limits->call_stack, back) == STEP_STOP) return STEP_STOP;
    pc = load_le<4>(p + 1);
    return STEP_CONTINUE;
}

// CALLR: as CALL, to the low 4 bytes of B.lo.
inline int op_callr(Instance& in, uint64_t& pc, const uint8_t* p) {
    const uint64_t back = pc + OpFacts<OP_CALLR>::LENGTH;
    if (push_limited(in.call_stack, in.limits->call_stack, back) == STEP_STOP) return STEP_STOP;
    pc = low32(in.registers[reg_lo(p[1])]);
    return STEP_CONTINUE;
}

// RET: back to the newest return offset; with an empty call stack the run ends normally.
inline int op_ret(Instance& in, uint64_t& pc) {
    if (in.call_stack.empty()) return stop_with(ERROR_SUCCESS);
    pc = in.call_stack.back();
    in.call_stack.pop_back();
    return STEP_CONTINUE;
}

// RETV: as RET, pushing the low w bytes of B.lo first; at the outer level nothing is pushed.
template <uint8_t OP>
inline int op_retv(Instance& in, uint64_t& pc, const uint8_t* p) {
    if (in.call_stack.empty()) return stop_with(ERROR_SUCCESS);
    const uint64_t v = read_reg<OpFacts<OP>::K>(in.registers[reg_lo(p[1])]);
    if (push_limited(in.value_stack, in.limits->value_stack, v) == STEP_STOP) return STEP_STOP;
    return op_ret(in, pc);
}

// PUSH: the low w bytes of B.lo, zero-extended.
template <uint8_t OP>
inline int op_push(Instance& in, uint64_t& pc, const uint8_t* p) {
    const uint64_t v = read_reg<OpFacts<OP>::K>(in.registers[reg_lo(p[1])]);
    if (push_limited(in.value_stack, in.limits->value_stack, v) == STEP_STOP) return STEP_STOP;
    return advance<OP>(pc);
}

// POP: low w bytes of B.lo = the top value's; an empty stack stops the run with
// ERROR_NOT_ENOUGH_MEMORY and leaves the register.
template <uint8_t OP>
inline int op_pop(Instance& in, uint64_t& pc, const uint8_t* p) {
    if (in.value_stack.empty()) return stop_with(ERROR_NOT_ENOUGH_MEMORY);
    write_low<OpFacts<OP>::K>(in.registers[reg_lo(p[1])], in.value_stack.back());
    in.value_stack.pop_back();
    return advance<OP>(pc);
}

// ARGI: append the w-byte immediate, zero-extended, to the argument list.
template <uint8_t OP>
inline int op_argi(Instance& in, uint64_t& pc, const uint8_t* p) {
    const uint64_t v = load_le<OpFacts<OP>::W>(p + 1);
    if (push_limited(in.arg_list, in.limits->arg_list, v) == STEP_STOP) return STEP_STOP;
    return advance<OP>(pc);
}

// ARGR: append the low w bytes of B.lo, zero-extended.
template <uint8_t OP>
inline int op_argr(Instance& in, uint64_t& pc, const uint8_t* p) {
    const uint64_t v = read_reg<OpFacts<OP>::K>(in.registers[reg_lo(p[1])]);
    if (push_limited(in.arg_list, in.limits->arg_list, v) == STEP_STOP) return STEP_STOP;
    return advance<OP>(pc);
}

// Calls native number with the argument list (which is handed over and emptied) and pushes its
// result. A number not below the count of registered natives stops the run with
// ERROR_BAD_FORMAT, and a full value stack (no room for the result) with
// ERROR_NOT_ENOUGH_MEMORY; either leaves the argument list as it was and calls nothing.
int call_native(Instance& in, uint32_t number);

// NATIVE: the native number is the 2-byte operand.
inline int op_native(Instance& in, uint64_t& pc, const uint8_t* p) {
    const int result = call_native(in, static_cast<uint32_t>(load_le<2>(p + 1)));
    if (result != STEP_CONTINUE) return result;
    return advance<OP_NATIVE>(pc);
}

// NATIVER: the native number is the low 2 bytes of B.lo.
inline int op_nativer(Instance& in, uint64_t& pc, const uint8_t* p) {
    const int result = call_native(in, in.registers[reg_lo(p[1])] & 0xFFFF);
    if (result != STEP_CONTINUE) return result;
    return advance<OP_NATIVER>(pc);
}
