// The client's streamed run, one pump at a time. A pump repeats the streamed loop's pass
// (receive and cut, then the forwarding rule on the instruction at the stream cursor) until the
// inbox runs dry. The one read that cannot be resumed is the raw data of a RECVREG or RECVMEM
// (an abandoned read keeps what it got and goes on), so a pump starts such an instruction only
// when all its bytes are held; every other receive that finds the inbox empty leaves the run
// exactly where it was (client_connection.cpp).
#include "client_run.h"

#include <utility>
#include <vector>

#include "vm/ops_common.h"

namespace {

// Whether the instruction at the stream cursor, if it reads raw data here, has all of it
// received. A connection that has ended gives nothing more, so the read may start and be
// abandoned as on the server.
bool raw_data_held(const Instance& in, const StreamRun& stream, const ClientConnection& input) {
    const uint8_t op = in.stream_code[in.stream_cursor];
    if (op != OP_RECVREG && op != OP_RECVMEM) return true;
    if (input.peer_closed || !stream_executes_locally(in, stream, op)) return true;
    uint64_t needed = 8;
    if (op == OP_RECVMEM) {
        const uint8_t b = in.stream_code[in.stream_cursor + 1];
        const uint32_t addr = low32(in.registers[reg_hi(b)]);
        const uint32_t len = low32(in.registers[reg_lo(b)]);
        needed = heap_fits(in, addr, len) ? len : 0;  // outside the heap it stops at once
    }
    return static_cast<uint64_t>(in.input_pending) + inbox_size(input) >= needed;
}

}  // namespace

bool client_run_start(ClientRun& run, ClientConnection& input, const NativeTable& natives) {
    run.natives = &natives;
    run.module = module_create_stream(CLIENT_STREAM_SIZE);
    if (!run.module) return false;
    run.instance = instance_create(run.module.get(), CLIENT_HEAP_SIZE, nullptr, nullptr, nullptr,
                                   client_endpoint(input), 0, nullptr);
    if (!run.instance) {
        run.module.reset();
        return false;
    }
    run.instance->natives = &natives;
    run.scope = std::make_unique<StreamRunScope>(*run.instance, true);
    run.resume_at = 0;
    return true;
}

RunProgress client_run_pump(ClientRun& run, ClientConnection& input, uint32_t budget,
                            uint32_t* code) {
    Instance& in = *run.instance;
    StreamRun& stream = run.scope->run;
    for (uint32_t i = 0; i < budget; ++i) {
        input.would_block = false;
        if (!stream_fill(in, stream)) {
            if (input.would_block) return RUN_WAITS;  // the receive flushed what was sent
            *code = last_error();
            return *code == ERROR_SUCCESS ? RUN_ENDED : RUN_STOPPED;
        }
        if (!raw_data_held(in, stream, input)) {
            stream_flush(in);
            return RUN_WAITS;
        }
        run.resume_at = in.stream_cursor + forward_length(in.stream_code[in.stream_cursor]);
        const int result = stream_apply(in, stream, &in.stream_cursor, in.stream_code.data(), true);
        ++run.executed;
        if (result == STEP_STOP) {
            *code = last_error();
            stream_flush(in);
            return RUN_STOPPED;
        }
    }
    stream_flush(in);
    return RUN_BUSY;
}

bool client_run_restart(ClientRun& run, ClientConnection& input) {
    Instance& in = *run.instance;
    // The bytes not yet executed: those cut after the stop, then those not yet cut.
    std::vector<uint8_t> rest(in.input_buffer, in.input_buffer + in.input_pending);
    if (run.resume_at < in.stream_end) {
        const auto from = in.stream_code.begin() + static_cast<std::ptrdiff_t>(run.resume_at);
        const auto to = in.stream_code.begin() + static_cast<std::ptrdiff_t>(in.stream_end);
        rest.insert(rest.begin(), from, to);
    }
    inbox_put_back(input, rest.data(), rest.size());
    in.input_pending = 0;
    const uint64_t executed = run.executed;
    const NativeTable& natives = *run.natives;
    client_run_end(run);
    const bool started = client_run_start(run, input, natives);
    run.executed = executed;
    return started;
}

void client_run_end(ClientRun& run) {
    run.scope.reset();
    if (run.instance) instance_destroy(std::move(run.instance));
    run.module.reset();
}

bool client_run_active(const ClientRun& run) { return run.instance != nullptr; }
