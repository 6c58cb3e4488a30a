// Creation and release of run contexts.
#include "natives/run_context.h"

std::unique_ptr<RunContext> run_context_create(const Module* module) {
    auto context = std::make_unique<RunContext>();
    context->module = module;
    return context;
}

void run_context_release(std::unique_ptr<RunContext> context) {
    if (!context) return;
    // Entities do not exist yet in this build, so there is no open mode to clear; the entries
    // are freed one by one (the list holds at most MAX_OPEN_ENTITIES).
    std::unique_ptr<OpenEntry> entry = std::move(context->open_list);
    while (entry) entry = std::move(entry->next);
}
