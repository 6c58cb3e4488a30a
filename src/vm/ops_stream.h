// The routing and stream instructions (ROUTE, UNROUTE, HANDOVER, RECVREG, RECVMEM, PONG) as
// vm_step executes them. The routing selection and its stack are kept here; forwarding
// instructions to connections is the business of the routed and streamed run loops.
#pragma once

#include "vm/ops_common.h"

// ROUTE (202..205): the opcode becomes the routing selection and is pushed on the route stack.
template <uint8_t OP>
inline int op_route(Instance& in, uint64_t& pc) {
    if (push_limited(in.route_stack, in.limits->route_stack, OP) == STEP_STOP) return STEP_STOP;
    in.route = OP;
    return advance<OP>(pc);
}

// UNROUTE: pop the route stack; the selection is the new top, or ROUTE_LOCAL when it is empty.
inline int op_unroute(Instance& in, uint64_t& pc) {
    if (!in.route_stack.empty()) in.route_stack.pop_back();
    in.route = in.route_stack.empty() ? ROUTE_LOCAL : in.route_stack.back();
    return advance<OP_UNROUTE>(pc);
}

// HANDOVER: nothing without an input connection; with one, control passes to the peer.
inline int op_handover(Instance& in, uint64_t& pc) {
    pc += OpFacts<OP_HANDOVER>::LENGTH;
    return in.input_endpoint ? STEP_HANDOVER : STEP_CONTINUE;
}

// RECVREG and RECVMEM with an input connection: receive into a register or heap bytes.
int recvreg_connected(Instance& in, const uint8_t* p);
int recvmem_connected(Instance& in, const uint8_t* p);

// RECVREG and RECVMEM take their data from the input connection. Without one they are one-byte
// no-ops: the register byte that follows executes as the next opcode.
template <uint8_t OP>
inline int op_recv(Instance& in, uint64_t& pc, const uint8_t* p) {
    if (!in.input_endpoint) {
        pc += 1;
        return STEP_CONTINUE;
    }
    return after<OP>(pc, OP == OP_RECVREG ? recvreg_connected(in, p) : recvmem_connected(in, p));
}

// PONG: answers a liveness probe on the input connection, if there is one, with PING_REPLY
// (243), and continues.
int op_pong(Instance& in);
