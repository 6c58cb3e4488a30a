// Receive and cut: received bytes wait in the instance's input buffer until they make whole
// instructions, which are copied once into the stream buffer that received code executes
// from. The stream buffer is compacted only when an instruction would not fit after its end.
//
// Bytes are received only when no complete instruction waits at the stream cursor, so a run
// never blocks on its peer while it still holds work, and an instruction executes only when
// all the bytes it executes are held (an undefined opcode is cut longer than the one byte it
// executes as, and a jump may land inside an instruction).
#include <cstring>

#include "vm/ops_common.h"
#include "vm/stream_run.h"

namespace {

enum CutStop {
    CUT_NEEDS_BYTES,  // the pending bytes end inside an instruction (or are all cut)
    CUT_RAW_DATA,     // a RECVREG/RECVMEM was cut: its raw data follows
    CUT_NO_ROOM,      // the next instruction does not fit even after compaction
    CUT_TOO_LONG,     // the next instruction is longer than the whole stream buffer
};

enum CursorState { CURSOR_READY, CURSOR_WAITS, CURSOR_OUTSIDE };

// Ends the run with code as its exit code.
bool end_run(uint32_t code) {
    set_last_error(code);
    return false;
}

uint64_t buffer_size(const Instance& in) { return static_cast<uint64_t>(in.stream_size); }

CursorState cursor_state(const Instance& in, const StreamRun& run) {
    const uint64_t at = in.stream_cursor;
    if (at == CURSOR_NONE) return CURSOR_WAITS;  // nothing has arrived yet
    // A cursor just past a full buffer's last byte waits for compaction like any other
    // cursor at the end; beyond that, the buffer's size bounds every jump and return.
    if (at >= buffer_size(in) && at != in.stream_end) return CURSOR_OUTSIDE;
    if (at >= in.stream_end) return CURSOR_WAITS;
    const uint8_t op = in.stream_code[at];
    const uint64_t needed =
        stream_executes_locally(in, run, op) ? OPCODES[op].length : forward_length(op);
    return at + needed <= in.stream_end ? CURSOR_READY : CURSOR_WAITS;
}

// Makes room for n bytes after stream_end, compacting if they do not fit.
bool make_room(Instance& in, StreamRun& run, uint64_t n) {
    if (in.stream_end + n <= buffer_size(in)) return true;
    stream_compact(in, run);
    return in.stream_end + n <= buffer_size(in);
}

// Cuts whole instructions from the start of the input buffer into the stream buffer; bytes of
// 244 or more where an instruction would begin are dropped. The bytes not cut move to the
// start of the input buffer.
CutStop cut(Instance& in, StreamRun& run) {
    CutStop stop = CUT_NEEDS_BYTES;
    int32_t p = 0;
    while (p < in.input_pending) {
        const uint8_t op = in.input_buffer[p];
        const int32_t length = OPCODES[op].stream_length;
        if (length == 0) {
            ++p;
            continue;
        }
        if (in.input_pending - p < length) break;
        if (static_cast<uint64_t>(length) > buffer_size(in)) {
            stop = CUT_TOO_LONG;
            break;
        }
        if (!make_room(in, run, static_cast<uint64_t>(length))) {
            stop = CUT_NO_ROOM;
            break;
        }
        std::memcpy(in.stream_code.data() + in.stream_end, in.input_buffer + p,
                    static_cast<size_t>(length));
        in.stream_end += static_cast<uint64_t>(length);
        if (in.stream_cursor == CURSOR_NONE) in.stream_cursor = 0;
        p += length;
        if (op == OP_RECVREG || op == OP_RECVMEM) {
            run.raw_data_pending = true;
            stop = CUT_RAW_DATA;
            break;
        }
    }
    std::memmove(in.input_buffer, in.input_buffer + p, static_cast<size_t>(in.input_pending - p));
    in.input_pending -= p;
    return stop;
}

}  // namespace

void stream_compact(Instance& in, StreamRun& run) {
    if (in.stream_cursor == CURSOR_NONE) return;
    const uint64_t keep_from = in.stream_cursor < in.stream_end ? in.stream_cursor : in.stream_end;
    if (keep_from == 0) return;
    uint8_t* code = in.stream_code.data();
    std::memmove(code, code + keep_from, in.stream_end - keep_from);
    in.stream_end -= keep_from;
    in.stream_cursor -= keep_from;
    run.received_returns.resize(in.call_stack.size(), run.streamed ? 1 : 0);
    for (size_t i = 0; i < in.call_stack.size(); ++i) {
        uint64_t& offset = in.call_stack[i];
        if (!run.received_returns[i] || offset == RETURN_DISCARDED) continue;
        offset = offset < keep_from ? RETURN_DISCARDED : offset - keep_from;
    }
}

bool stream_fill(Instance& in, StreamRun& run) {
    for (;;) {
        CursorState state = cursor_state(in, run);
        if (state == CURSOR_OUTSIDE) return end_run(ERROR_ACCESS_DENIED);
        if (state == CURSOR_READY) return true;
        // Nothing to execute: a RECVREG/RECVMEM that was cut but skipped does not keep the
        // bytes after it from being cut as instructions.
        run.raw_data_pending = false;
        const CutStop stop = cut(in, run);
        if (stop == CUT_TOO_LONG) return end_run(ERROR_NOT_ENOUGH_MEMORY);
        state = cursor_state(in, run);
        if (state != CURSOR_WAITS || stop == CUT_RAW_DATA) continue;
        // The instruction at the cursor needs bytes that cannot fit after the ones it waits on.
        if (stop == CUT_NO_ROOM) return end_run(ERROR_NOT_ENOUGH_MEMORY);
        const int32_t got = stream_receive(in, in.input_buffer + in.input_pending,
                                           INPUT_BUFFER_SIZE - in.input_pending);
        if (got == RECEIVE_TIMED_OUT) return end_run(STREAM_ANSWER_TIMEOUT_CODE);
        if (got == RECEIVE_STOPPED) return false;
        if (got == 0) return end_run(ERROR_SUCCESS);  // the peer closed, or the connection failed
        in.input_pending += got;
    }
}
