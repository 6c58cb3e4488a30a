// The forwarding rule shared by the routed and streamed loops: an instruction either executes
// here, with vm_step, or is forwarded to the connection of the routing selection, with the
// bookkeeping that keeps the forwarded code's own selections, hand-overs and register or heap
// deliveries in step with the peer that will execute it.
#include <iterator>

#include "vm/ops_common.h"
#include "vm/stream_run.h"

namespace {

// The connection a forwarded instruction goes to under the current selection.
XnetSocket* route_target(const Instance& in) {
    if (in.route == ROUTE_A) return in.endpoint_a;
    if (in.route == ROUTE_B) return in.endpoint_b;
    return in.input_endpoint;
}

// The peer has control now: what was forwarded goes out before the run waits for its answer.
void hand_over(Instance& in, StreamRun& run) {
    stream_flush(in);
    run.stream_mode = true;
}

// Keeps one flag per call-stack entry saying whether received code pushed it, so that
// compaction moves exactly the return offsets that count from the stream buffer's start.
// An instruction pushes or pops at most one entry.
void track_returns(StreamRun& run, size_t before, size_t after, bool received) {
    std::vector<uint8_t>& flags = run.received_returns;
    if (flags.size() != before) flags.resize(before, received ? 1 : 0);
    if (after == before + 1) {
        flags.push_back(received ? 1 : 0);
    } else if (after + 1 == before) {
        flags.pop_back();
    } else if (after != before) {
        flags.resize(after, received ? 1 : 0);
    }
}

int execute_here(Instance& in, StreamRun& run, uint64_t* cursor, const uint8_t* code,
                 bool received) {
    const uint8_t op = code[*cursor];
    if (received && run.received_steps++ >= in.limits->received_instructions) {
        return stop_with(RECEIVED_LIMIT_CODE);
    }
    const size_t depth = in.call_stack.size();
    in.executing_received = received ? 1 : 0;
    const int result = vm_step(in, cursor, code);
    in.executing_received = 0;
    track_returns(run, depth, in.call_stack.size(), received);
    if (received && (op == OP_RECVREG || op == OP_RECVMEM)) run.raw_data_pending = false;
    if (result == STEP_HANDOVER) run.stream_mode = false;
    return result;
}

// RECVREG or RECVMEM forwarded on ROUTE_INPUT: the value the peer's instruction receives
// follows it, from this instance's register or heap.
int deliver(Instance& in, uint8_t op, uint8_t operand) {
    if (op == OP_RECVREG) {
        uint8_t value[8];
        store_le<8>(value, in.registers[reg_lo(operand)]);
        stream_send(in, in.input_endpoint, value, sizeof value);
        return STEP_CONTINUE;
    }
    const uint32_t addr = low32(in.registers[reg_hi(operand)]);
    const uint32_t len = low32(in.registers[reg_lo(operand)]);
    if (!heap_fits(in, addr, len)) return stop_with(ERROR_ACCESS_DENIED);
    if (len > 0) stream_send(in, in.input_endpoint, in.heap.data() + addr, len);
    return STEP_CONTINUE;
}

int forward(Instance& in, StreamRun& run, uint64_t* cursor, const uint8_t* code, bool received) {
    const uint8_t op = code[*cursor];
    const uint8_t operand = code[*cursor + 1];
    const size_t length = forward_length(op);
    stream_send(in, route_target(in), code + *cursor, length);
    *cursor += length;
    set_last_error(ERROR_SUCCESS);  // a failed send is ignored
    switch (op) {
        case OP_HANDOVER:
            if (in.input_endpoint) hand_over(in, run);
            return STEP_CONTINUE;
        case OP_UNROUTE:
            if (!in.route_stack.empty()) in.route_stack.pop_back();
            if (in.route_stack.empty()) in.route = ROUTE_LOCAL;
            return STEP_CONTINUE;
        case OP_RECVREG:
        case OP_RECVMEM:
            // Forwarded, it never executes here: the raw data after it is not its own.
            if (received) run.raw_data_pending = false;
            if (in.route == ROUTE_INPUT) return deliver(in, op, operand);
            hand_over(in, run);
            return STEP_CONTINUE;
        default:
            // The forwarded code's own selections are tracked so that its UNROUTEs are
            // forwarded too.
            if (op < ROUTE_LOCAL || op > ROUTE_B) return STEP_CONTINUE;
            return push_limited(in.route_stack, in.limits->route_stack, op);
    }
}

// The lengths of the lists an instruction can grow.
struct ListSizes {
    size_t lists[7];
};

ListSizes list_sizes(const Instance& in) {
    return {{in.value_stack.size(), in.call_stack.size(), in.arg_list.size(), in.frame_stack.size(),
             in.route_stack.size(), in.exit_list.size(), in.heap_blocks.size()}};
}

// Whether an instruction made a list longer than limit entries. A list that module code
// filled past the limit before a hand-over does not count against the peer until it grows.
bool grew_past(const ListSizes& before, const ListSizes& after, size_t limit) {
    for (size_t i = 0; i < std::size(after.lists); ++i) {
        if (after.lists[i] > limit && after.lists[i] > before.lists[i]) return true;
    }
    return false;
}

int apply_one(Instance& in, StreamRun& run, uint64_t* cursor, const uint8_t* code, bool received) {
    if (stream_executes_locally(in, run, code[*cursor])) {
        return execute_here(in, run, cursor, code, received);
    }
    return forward(in, run, cursor, code, received);
}

}  // namespace

bool stream_executes_locally(const Instance& in, const StreamRun& run, uint8_t op) {
    if (run.stream_mode) return true;
    switch (in.route) {
        case ROUTE_A:
            if (!in.endpoint_a) return true;
            break;
        case ROUTE_B:
            if (!in.endpoint_b) return true;
            break;
        case ROUTE_INPUT:
            if (!in.input_endpoint) return true;
            break;
        default: return true;
    }
    // The UNROUTE that closes the current selection.
    return op == OP_UNROUTE && !in.route_stack.empty() && in.route_stack.back() == in.route;
}

int stream_apply(Instance& in, StreamRun& run, uint64_t* cursor, const uint8_t* code,
                 bool received) {
    if (!received) return apply_one(in, run, cursor, code, false);
    // The instance's own limits hold for every list; received code has the lower one besides.
    const ListSizes before = list_sizes(in);
    const int result = apply_one(in, run, cursor, code, true);
    if (result != STEP_STOP && grew_past(before, list_sizes(in), in.limits->received_lists)) {
        return stop_with(RECEIVED_LIMIT_CODE);
    }
    return result;
}
