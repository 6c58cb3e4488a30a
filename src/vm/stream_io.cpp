// Sends and receives of routed and streamed runs: the per-connection buffers of forwarded
// bytes and their flushes, the passes of both loops with their throttle, the wait for received
// bytes with its stop and answer timeout, and the raw reads of RECVREG and RECVMEM.
#include <algorithm>
#include <cstring>

#include "platform/threads.h"
#include "vm/connection.h"
#include "vm/ops_common.h"
#include "vm/stream_run.h"

namespace {

bool stop_requested() { return vm_stop_requested.load(std::memory_order_relaxed) != 0; }

void send_now(XnetSocket* connection, const uint8_t* bytes, size_t count) {
    if (count > 0) vm_connection_ops().send(connection, bytes, count);
}

void flush_one(OutgoingBytes& out) {
    send_now(out.connection, out.bytes.data(), out.bytes.size());
    out.bytes.clear();
}

// The buffer of a connection: its own, else a free one. A run has at most three connections,
// so a free one exists; should none, the oldest is flushed and taken over.
OutgoingBytes& outgoing_for(StreamRun& run, XnetSocket* connection) {
    for (OutgoingBytes& out : run.outgoing) {
        if (out.connection == connection) return out;
    }
    for (OutgoingBytes& out : run.outgoing) {
        if (out.bytes.empty()) {
            out.connection = connection;
            return out;
        }
    }
    flush_one(run.outgoing[0]);
    run.outgoing[0].connection = connection;
    return run.outgoing[0];
}

// The answer timeout applies while the peer has been handed control, and to every wait of a
// routed run (its module code waits only for what it asked the peer for). A streamed run
// otherwise waits for as long as its user's program is quiet.
int32_t wait_limit(const Instance& in) {
    const StreamRun* run = in.stream_run;
    if (!run || (run->streamed && !run->stream_mode)) return CONNECTION_WAIT_FOREVER;
    return vm_connection_ops().answer_timeout_ms;
}

// Moves up to count of the oldest pending input bytes to dest; the rest move down.
uint32_t take_pending(Instance& in, uint8_t* dest, uint32_t count) {
    const uint32_t n = std::min(count, static_cast<uint32_t>(in.input_pending));
    if (n == 0) return 0;
    std::memcpy(dest, in.input_buffer, n);
    std::memmove(in.input_buffer, in.input_buffer + n, static_cast<size_t>(in.input_pending) - n);
    in.input_pending -= static_cast<int32_t>(n);
    return n;
}

}  // namespace

StreamRunScope::StreamRunScope(Instance& in, bool streamed) : instance(in) {
    run.streamed = streamed;
    run.busy_since = clock_ms();
    instance.stream_run = &run;
}

StreamRunScope::~StreamRunScope() {
    stream_flush(instance);
    instance.stream_run = nullptr;
}

void stream_send(Instance& in, XnetSocket* connection, const uint8_t* bytes, size_t count) {
    StreamRun* run = in.stream_run;
    if (!run) {
        send_now(connection, bytes, count);
    } else {
        OutgoingBytes& out = outgoing_for(*run, connection);
        if (out.bytes.size() + count > OUTGOING_FLUSH_SIZE) flush_one(out);
        if (count >= OUTGOING_FLUSH_SIZE) {
            send_now(connection, bytes, count);  // a large heap range goes as it is
        } else {
            out.bytes.insert(out.bytes.end(), bytes, bytes + count);
            if (out.bytes.size() >= OUTGOING_FLUSH_SIZE) flush_one(out);
        }
    }
    set_last_error(ERROR_SUCCESS);
}

void stream_flush(Instance& in) {
    StreamRun* run = in.stream_run;
    if (!run) return;
    const uint32_t code = last_error();
    for (OutgoingBytes& out : run->outgoing) {
        if (!out.bytes.empty()) flush_one(out);
    }
    set_last_error(code);
}

void stream_loop(Instance& in, bool streamed, bool (*pass)(Instance&, StreamRun&)) {
    set_last_error(ERROR_SUCCESS);
    if (stop_requested()) return;
    StreamRunScope scope(in, streamed);
    StreamRun& run = scope.run;
    for (uint32_t passes = 0;;) {
        if (++passes == THROTTLE_PASSES) {
            passes = 0;
            if (clock_ms() - run.busy_since >= THROTTLE_BUSY_MS) {
                stream_flush(in);
                sleep_ms(1);
                run.busy_since = clock_ms();
            }
        }
        if (!pass(in, run) || stop_requested()) return;
    }
}

int32_t stream_receive(Instance& in, uint8_t* buffer, int32_t count) {
    stream_flush(in);
    const VmConnectionOps& ops = vm_connection_ops();
    const int32_t limit = wait_limit(in);
    const int64_t deadline = clock_ms() + limit;
    for (;;) {
        if (stop_requested()) return RECEIVE_STOPPED;
        int32_t timeout = CONNECTION_WAIT_FOREVER;
        if (limit != CONNECTION_WAIT_FOREVER) {
            const int64_t left = deadline - clock_ms();
            if (left <= 0) return RECEIVE_TIMED_OUT;
            timeout = static_cast<int32_t>(left);
        }
        const int32_t got = ops.receive(in.input_endpoint, buffer, count, timeout);
        if (got == CONNECTION_NOTHING) continue;  // woken or timed out: look at stop and time
        if (got > count || got < 0) {
            set_last_error(ERROR_INVALID_DATA);  // a receive that broke its contract
            return 0;
        }
        if (got > 0 && in.stream_run) {
            in.stream_run->received_steps = 0;
            in.stream_run->busy_since = clock_ms();
        }
        return got;
    }
}

int stream_read_raw(Instance& in, uint8_t* dest, uint32_t count) {
    if (count == 0) return STEP_HANDOVER;
    const VmConnectionOps& ops = vm_connection_ops();
    const int32_t previous = ops.exchange_state(in.input_endpoint, CONNECTION_STATE_RECEIVING);
    in.recv_dest = dest;
    in.recv_remaining = static_cast<int32_t>(count);  // count <= heap_size <= INT32_MAX
    const uint32_t taken = take_pending(in, in.recv_dest, count);
    in.recv_dest += taken;
    in.recv_remaining -= static_cast<int32_t>(taken);
    int result = STEP_HANDOVER;
    while (in.recv_remaining > 0) {
        const int32_t got = stream_receive(in, in.recv_dest, in.recv_remaining);
        if (got <= 0) {
            if (got == RECEIVE_TIMED_OUT) result = stop_with(STREAM_ANSWER_TIMEOUT_CODE);
            break;  // closed, failed or stopped: the read is abandoned
        }
        in.recv_dest += got;
        in.recv_remaining -= got;
    }
    // The state before the read comes back, unless the connection changed it meanwhile (the
    // peer closed it): that state is kept.
    const int32_t during = ops.exchange_state(in.input_endpoint, previous);
    if (during != CONNECTION_STATE_RECEIVING) ops.exchange_state(in.input_endpoint, during);
    in.recv_dest = nullptr;
    in.recv_remaining = 0;
    return result;
}
