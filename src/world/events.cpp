// The synchronous event runners: a fresh run context and instance per run, the run context
// released afterwards, and the host's messages for runs that fail.
#include "world/events.h"

#include <memory>
#include <new>

#include "natives/run_context.h"
#include "platform/errors.h"
#include "platform/output.h"
#include "vm/instance.h"

const Module* server_module = nullptr;

namespace {

// An event argument travels as a 64-bit value holding the sign-extended 32-bit number.
Value event_argument(int32_t number) { return static_cast<Value>(static_cast<int64_t>(number)); }

// Runs module with the four event arguments and releases its run context, whether or not the
// run started. Returns instance_run's result; the last error is the run's exit code.
int run_event(const Module* module, const Value (&args)[4]) {
    std::unique_ptr<RunContext> context;
    try {
        context = run_context_create(module);
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const int started =
        instance_run(module, EVENT_HEAP_SIZE, context.get(), nullptr, nullptr, nullptr, 4, args);
    const uint32_t exit_code = last_error();
    run_context_release(std::move(context));
    set_last_error(exit_code);
    return started;
}

}  // namespace

int server_event(int32_t event, int32_t a, int32_t b, int32_t c) {
    const Value args[4] = {event_argument(event), event_argument(a), event_argument(b),
                           event_argument(c)};
    if (!run_event(server_module, args)) {
        console_report("Can't run server event %d (%d, %d, %d)", event, a, b, c);
        return 1;
    }
    const uint32_t exit_code = last_error();
    if (exit_code != ERROR_SUCCESS) {
        console_report("Server event %d exited with error code %d", event,
                       static_cast<int>(exit_code));
        return 1;
    }
    return 0;
}
