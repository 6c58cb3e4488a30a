// RECVREG, RECVMEM and PONG with an input connection. Reading received bytes and sending the
// probe's answer need the connection layer: until it exists, the connected forms check their
// heap range and hand over without reading, and PONG sends nothing.
#include "vm/ops_stream.h"

int recvreg_connected(Instance&, const uint8_t*) { return STEP_HANDOVER; }

int recvmem_connected(Instance& in, const uint8_t* p) {
    const uint32_t addr = low32(in.registers[reg_hi(p[1])]);
    const uint32_t len = low32(in.registers[reg_lo(p[1])]);
    if (!heap_fits(in, addr, len)) return stop_with(ERROR_ACCESS_DENIED);
    return STEP_HANDOVER;
}

int op_pong(Instance&) { return STEP_CONTINUE; }
