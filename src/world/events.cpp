// The synchronous event runners: a fresh run context and instance per run, the run context
// ended afterwards (open modes cleared), the nesting bound, and the host's messages for runs
// that fail.
#include "world/events.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

#include "natives/run_context.h"
#include "platform/errors.h"
#include "platform/output.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "world/entity.h"
#include "world/geometry.h"
#include "world/open_modes.h"
#include "world/user.h"

const Module* server_module = nullptr;

namespace {

// Event runs active on this thread.
thread_local int active_runs = 0;

struct NestedRun {
    NestedRun() { ++active_runs; }
    ~NestedRun() { --active_runs; }
    NestedRun(const NestedRun&) = delete;
    NestedRun& operator=(const NestedRun&) = delete;
};

// An event argument travels as a 64-bit value holding the sign-extended 32-bit number.
Value event_argument(int32_t number) { return static_cast<Value>(static_cast<int64_t>(number)); }

// Reports a run that did not start: the runner's message, and the reason when the run was
// refused for its depth.
void report_not_run(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report_not_run(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (event_nesting() >= EVENT_NESTING_MAX) {
        console_report("%s: %d event runs are active on this thread already", text,
                       EVENT_NESTING_MAX);
    } else {
        console_line(text);
    }
}

int run_server_module(const int32_t (&args)[4], User* user, const char* text1, const char* text2) {
    if (!event_run(server_module, args, user, text1, text2, nullptr)) {
        report_not_run("Can't run server event %d (%d, %d, %d)", args[0], args[1], args[2],
                       args[3]);
        return 1;
    }
    const uint32_t code = last_error();
    if (code == ERROR_SUCCESS) return 0;
    console_report("Server event %d exited with error code %d", args[0], static_cast<int>(code));
    set_last_error(code);
    return 1;
}

}  // namespace

int event_nesting() { return active_runs; }

int event_run(const Module* module, const int32_t (&args)[4], User* user, const char* text1,
              const char* text2, XnetSocket* endpoint) {
    if (active_runs >= EVENT_NESTING_MAX) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    std::unique_ptr<RunContext> context;
    try {
        context = run_context_create(module);
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    context->user = user;
    context->text1 = text1;
    context->text2 = text2;
    const Value values[4] = {event_argument(args[0]), event_argument(args[1]),
                             event_argument(args[2]), event_argument(args[3])};
    int started;
    {
        NestedRun nested;
        started = instance_run(module, EVENT_HEAP_SIZE, context.get(), endpoint, endpoint, endpoint,
                               4, values);
    }
    const uint32_t exit_code = last_error();
    run_context_end(std::move(context));
    // Geometry the script posted and did not hand over (a shape it left open) goes to the
    // builder now, so no batch stays behind on a thread that may never post again.
    geometry_submit();
    set_last_error(exit_code);
    return started;
}

int server_event(int32_t event, int32_t a, int32_t b, int32_t c) {
    return run_server_module({event, a, b, c}, nullptr, nullptr, nullptr);
}

int server_event_entity(const Entity* entity, int32_t event, int32_t b, int32_t c) {
    return run_server_module({event, entity->id, b, c}, nullptr, nullptr, nullptr);
}

int server_event_user(User* user, int32_t event, int32_t b, int32_t c, const char* text1,
                      const char* text2) {
    return run_server_module({event, user->account.load(), b, c}, user, text1, text2);
}

int entity_event(Entity* entity, int32_t event, int32_t a, int32_t b, const char* text1,
                 const char* text2) {
    if (!entity->event_module) return 1;
    const int32_t args[4] = {event, entity->id, a, b};
    if (!event_run(entity->event_module->module.get(), args, nullptr, text1, text2, nullptr)) {
        report_not_run("Can't run entity #%d event %d (%d, %d)", entity->id, event, a, b);
        return 1;
    }
    const uint32_t code = last_error();
    if (code == ERROR_SUCCESS) return 0;
    console_report("Entity #%d event %d exited with error code %d", entity->id, event,
                   static_cast<int>(code));
    set_last_error(code);
    return 1;
}
