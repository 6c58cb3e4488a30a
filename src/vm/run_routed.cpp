// The routed run loop: module code of an instance with a connection to forward to (a client
// event, whose user's input stream is all three endpoints). The module's code executes or is
// forwarded by the routing selection; after a forwarded hand-over the loop executes what the
// peer sends, until an executed hand-over instruction of the peer's gives control back to the
// module code after the forwarded one.
#include "vm/ops_common.h"
#include "vm/stream_run.h"

namespace {

// One instruction from the cursor in use; false when the run ends.
bool routed_pass(Instance& in, StreamRun& run) {
    if (run.stream_mode) {
        // Without an input connection there is nothing to receive from: the run ends.
        if (!in.input_endpoint || !stream_fill(in, run)) return false;
        return stream_apply(in, run, &in.stream_cursor, in.stream_code.data(), true) != STEP_STOP;
    }
    if (in.cursor == CURSOR_NONE) return false;
    if (in.cursor > static_cast<uint64_t>(in.code_end - in.code)) {
        set_last_error(ERROR_SUCCESS);  // walking off the module code ends the run normally
        return false;
    }
    return stream_apply(in, run, &in.cursor, in.code, false) != STEP_STOP;
}

}  // namespace

void run_routed(Instance& instance) { stream_loop(instance, false, routed_pass); }
