// The routed and streamed run loops' shared parts: the state of one run beside its instance
// (mode, cutter flag, buffers of forwarded bytes, the count of received instructions), and the
// steps both loops are made of: receive-and-cut, the forwarding rule, sends, flushes and raw
// reads for RECVREG/RECVMEM. The loops themselves are in run_routed.cpp and run_streamed.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/errors.h"
#include "vm/instance.h"
#include "vm/opcodes.h"

// Forwarded bytes wait in a buffer per connection and are sent when the run is about to wait
// (a receive, the throttle's sleep), at a hand-over, at the end of the run, and when a buffer
// reaches OUTGOING_FLUSH_SIZE: the bytes on the wire are those of one send per instruction.
inline constexpr size_t OUTGOING_FLUSH_SIZE = 64 * 1024;
inline constexpr int OUTGOING_CONNECTIONS = 3;  // endpoint_a, endpoint_b, input_endpoint

// The exit code of a run whose received code passed one of its limits (RECEIVED_LIST_LIMIT,
// RECEIVED_INSTRUCTION_LIMIT), as when a list of the server's own scripts is full.
inline constexpr uint32_t RECEIVED_LIMIT_CODE = ERROR_NOT_ENOUGH_MEMORY;

// Exit code of a run whose peer, handed control, sent nothing for the connection layer's
// answer_timeout_ms (the code of a failed receive).
inline constexpr uint32_t STREAM_ANSWER_TIMEOUT_CODE = ERROR_BAD_ENVIRONMENT;

// A return offset into received bytes that compaction discarded: at or beyond every stream
// buffer's size, so a return to it ends the run with ERROR_ACCESS_DENIED.
inline constexpr uint64_t RETURN_DISCARDED = UINT64_MAX - 1;

// stream_receive's results besides a byte count (> 0) and 0 (the connection closed or failed).
inline constexpr int32_t RECEIVE_STOPPED = -1;    // the machine's stop
inline constexpr int32_t RECEIVE_TIMED_OUT = -2;  // the answer timeout ran out

struct OutgoingBytes {
    XnetSocket* connection = nullptr;
    std::vector<uint8_t> bytes;
};

// One routed or streamed run. Local to the loop; the instance observes it through stream_run
// while the loop runs, so that instructions executed by vm_step (PONG, RECVREG, RECVMEM) send
// and receive through the same buffers.
struct StreamRun {
    bool streamed = false;  // run_streamed: every instruction was received
    // executing_stream of the routed loop (executing the peer's instructions instead of module
    // code) or local_only of the streamed loop (executing instead of forwarding): the peer has
    // been handed control.
    bool stream_mode = false;
    // A RECVREG or RECVMEM has been cut and has not executed: its raw data follows in the
    // input buffer, so the cutter leaves those bytes alone.
    bool raw_data_pending = false;
    uint64_t received_steps = 0;            // received instructions since the last receive
    std::vector<uint8_t> received_returns;  // per call_stack entry: 1 if received code pushed it
    OutgoingBytes outgoing[OUTGOING_CONNECTIONS];
    int64_t busy_since = 0;  // for the throttle: last start, sleep or receive
};

// Makes a StreamRun the instance's for the life of the object; at the end the forwarded bytes
// still buffered are sent (the exit code is kept).
struct StreamRunScope {
    Instance& instance;
    StreamRun run;

    StreamRunScope(Instance& in, bool streamed);
    ~StreamRunScope();
    StreamRunScope(const StreamRunScope&) = delete;
    StreamRunScope& operator=(const StreamRunScope&) = delete;
};

// Sends bytes to a connection: buffered during a routed or streamed run, at once otherwise.
// A failed send is ignored; the last error is 0 afterwards.
void stream_send(Instance& in, XnetSocket* connection, const uint8_t* bytes, size_t count);

// Sends every buffered byte. The last error is kept.
void stream_flush(Instance& in);

// Runs a routed or streamed loop: pass executes one instruction (false ends the run). Every
// THROTTLE_PASSES-th pass sleeps 1 ms (after flushing) once the run has been busy for
// THROTTLE_BUSY_MS, as the plain loop does; the machine's stop ends the run after any pass.
void stream_loop(Instance& in, bool streamed, bool (*pass)(Instance&, StreamRun&));

// Flushes, then waits for at most count bytes from the input connection. Returns the number
// received, 0 when the connection closed or failed (its code is the last error),
// RECEIVE_STOPPED or RECEIVE_TIMED_OUT.
int32_t stream_receive(Instance& in, uint8_t* buffer, int32_t count);

// RECVREG's and RECVMEM's read of count raw bytes into dest: first the oldest bytes of the
// input buffer, then from the input connection. A failed receive abandons the read with dest
// partly filled. Returns STEP_HANDOVER, or STEP_STOP when the answer timeout ran out.
int stream_read_raw(Instance& in, uint8_t* dest, uint32_t count);

// Receive and cut: makes sure a complete instruction waits at the stream cursor, cutting the
// pending received bytes and receiving only when they hold none. True when one waits; false
// when the run ends (the peer closed: exit code 0; the machine stopped; or an error: a cursor
// at or beyond the stream buffer's size 5, an instruction that cannot fit the buffer 8, the
// answer timeout).
bool stream_fill(Instance& in, StreamRun& run);

// Moves the not yet executed received bytes to the start of the stream buffer, with the
// cursor and the return offsets that received code pushed; returns into the discarded bytes
// become RETURN_DISCARDED. With the cursor beyond the bytes held (a jump past them), all of
// them are discarded.
void stream_compact(Instance& in, StreamRun& run);

// Whether the instruction with opcode op at the cursor in use executes here (true) or is
// forwarded to a connection: the first half of the forwarding rule.
bool stream_executes_locally(const Instance& in, const StreamRun& run, uint8_t op);

// Bytes a forwarded instruction takes: its streamed length (a byte of 244 or more, which a
// receiver drops, goes as one byte).
inline size_t forward_length(uint8_t op) {
    return OPCODES[op].stream_length ? OPCODES[op].stream_length : 1;
}

// The forwarding rule for the instruction at *cursor in code (module code, or stream_code for
// received instructions): executes it locally with vm_step or forwards it to the connection of
// the routing selection. Returns vm_step's result (STEP_STOP ends the run).
int stream_apply(Instance& in, StreamRun& run, uint64_t* cursor, const uint8_t* code,
                 bool received);
