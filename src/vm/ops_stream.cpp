// RECVREG, RECVMEM and PONG with an input connection: the reads take the bytes that follow
// the instruction on the connection (those already received first), and PONG answers a
// liveness probe. Both go through the run's buffers when a routed or streamed loop runs.
#include "vm/ops_stream.h"

#include "vm/stream_run.h"

int recvreg_connected(Instance& in, const uint8_t* p) {
    // The 8 bytes are little-endian whatever the host's order; a read abandoned part way
    // leaves the register partly filled.
    uint64_t& reg = in.registers[reg_lo(p[1])];
    uint8_t bytes[8];
    store_le<8>(bytes, reg);
    const int result = stream_read_raw(in, bytes, sizeof bytes);
    reg = load_le<8>(bytes);
    return result;
}

int recvmem_connected(Instance& in, const uint8_t* p) {
    const uint32_t addr = low32(in.registers[reg_hi(p[1])]);
    const uint32_t len = low32(in.registers[reg_lo(p[1])]);
    if (!heap_fits(in, addr, len)) return stop_with(ERROR_ACCESS_DENIED);
    if (len == 0) return STEP_HANDOVER;
    return stream_read_raw(in, in.heap.data() + addr, len);
}

int op_pong(Instance& in) {
    if (in.input_endpoint) {
        const uint8_t reply = OP_PING_REPLY;
        stream_send(in, in.input_endpoint, &reply, 1);
    }
    return STEP_CONTINUE;
}
