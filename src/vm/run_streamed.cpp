// The streamed run loop: an instance of a stream module (a user's output stream) has no code
// of its own and executes, or forwards by its routing selection, every instruction that
// arrives on its input connection, until the connection ends, an instruction stops the run
// or the machine stops. Jumps and calls in received code count from the stream buffer's start.
#include "vm/ops_common.h"
#include "vm/stream_run.h"

namespace {

// One received instruction, once one has arrived; false when the run ends.
bool streamed_pass(Instance& in, StreamRun& run) {
    if (!stream_fill(in, run)) return false;
    return stream_apply(in, run, &in.stream_cursor, in.stream_code.data(), true) != STEP_STOP;
}

}  // namespace

void run_streamed(Instance& instance) {
    if (!instance.input_endpoint) {
        set_last_error(ERROR_SUCCESS);  // a stream module without a connection has nothing to run
        return;
    }
    stream_loop(instance, true, streamed_pass);
}
