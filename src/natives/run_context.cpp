// Creation of run contexts (the world layer ends them).
#include "natives/run_context.h"

std::unique_ptr<RunContext> run_context_create(const Module* module) {
    auto context = std::make_unique<RunContext>();
    context->module = module;
    return context;
}
