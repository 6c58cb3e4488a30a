// vm_step: executes exactly one instruction. Each opcode's handler is a function of its own,
// generated from the opcode table, and vm_step makes one indirect call through a table of
// them; the plain run loop threads the same handlers instead (run_plain.cpp).
#include <array>
#include <utility>

#include "vm/dispatch.h"

namespace {

using StepFn = int (*)(Instance&, uint64_t&, const uint8_t*);

template <uint8_t OP>
int step_op(Instance& in, uint64_t& pc, const uint8_t* code) {
    return execute_op<OP>(in, pc, code + pc);
}

template <size_t... OPS>
constexpr std::array<StepFn, 256> step_table(std::index_sequence<OPS...>) {
    return {&step_op<static_cast<uint8_t>(OPS)>...};
}

constexpr std::array<StepFn, 256> STEPS = step_table(std::make_index_sequence<256>());

}  // namespace

int vm_step(Instance& instance, uint64_t* cursor, const uint8_t* code) {
    return STEPS[code[*cursor]](instance, *cursor, code);
}
