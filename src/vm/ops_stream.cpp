// RECVREG, RECVMEM and PONG. Reading received bytes and sending the probe's answer need the
// connection layer; an instance without an input connection executes them as the one-byte
// no-op and the plain continue they are then.
#include "vm/ops_stream.h"

int op_recvreg(Instance& in, uint64_t& pc, const uint8_t*) {
    if (!in.input_endpoint) {
        pc += 1;
        return STEP_CONTINUE;
    }
    // The connection read lands with the connection layer; the hand-over result is what the
    // run loops act on.
    pc += OpFacts<OP_RECVREG>::LENGTH;
    return STEP_HANDOVER;
}

int op_recvmem(Instance& in, uint64_t& pc, const uint8_t* p) {
    if (!in.input_endpoint) {
        pc += 1;
        return STEP_CONTINUE;
    }
    const uint32_t addr = low32(in.registers[reg_hi(p[1])]);
    const uint32_t len = low32(in.registers[reg_lo(p[1])]);
    if (!heap_fits(in, addr, len)) return stop_with(ERROR_ACCESS_DENIED);
    pc += OpFacts<OP_RECVMEM>::LENGTH;
    return STEP_HANDOVER;
}

int op_pong(Instance&, uint64_t& pc) { return advance<OP_PONG>(pc); }
