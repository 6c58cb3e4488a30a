// Instance lifecycle: creation with the arguments on the value stack, the choice of run loop,
// teardown, and the process-wide stop. The plain run loop is in run_plain.cpp.
#include "vm/instance.h"

#include <algorithm>
#include <new>

#include "platform/errors.h"
#include "vm/connection.h"
#include "vm/native_table.h"
#include "vm/opcodes.h"

std::atomic<int> vm_stop_requested{0};
std::atomic<int> vm_stop_value{0};

void vm_request_stop(int value) {
    vm_stop_value.store(value);
    vm_stop_requested.store(1);
    // Runs blocked on their peers see the stop now, not when bytes next arrive.
    vm_connection_ops().wake_receivers();
}

namespace {

std::unique_ptr<Instance> instance_build(const Module* module, uint32_t heap_size,
                                         RunContext* context, XnetSocket* endpoint_a,
                                         XnetSocket* endpoint_b, XnetSocket* input_endpoint,
                                         int argc, const Value* argv, const RunLimits* limits) {
    // Heap offsets are signed 32-bit numbers; a larger heap cannot be addressed.
    if (heap_size > static_cast<uint32_t>(INT32_MAX)) {
        set_last_error(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto instance = std::make_unique<Instance>();
    instance->heap.resize(heap_size);
    instance->module = module;
    instance->code = module->code;
    instance->run_context = context;
    if (input_endpoint) {
        instance->stream_size =
            static_cast<int32_t>(module->buffer_size ? module->buffer_size : DEFAULT_STREAM_SIZE);
        instance->stream_code.resize(static_cast<size_t>(instance->stream_size) +
                                     MAX_INSTRUCTION_LENGTH);
        instance->stream_end = 0;
        instance->stream_cursor = CURSOR_NONE;
    }
    if (module->kind != MODULE_KIND_STREAM) instance->cursor = 0;
    instance->heap_size = static_cast<int32_t>(heap_size);
    instance->code_end = module->code_end;
    instance->endpoint_a = endpoint_a;
    instance->endpoint_b = endpoint_b;
    instance->input_endpoint = input_endpoint;
    if (input_endpoint) {
        vm_connection_ops().exchange_state(input_endpoint, CONNECTION_STATE_CONNECTED);
    }
    instance->route = ROUTE_LOCAL;
    instance->input_pending = 0;
    instance->limits = limits;
    // The first argument ends on top; the stack has room for a few pushes more, within its
    // limit.
    const size_t args = static_cast<size_t>(argc);
    const size_t room = std::min<size_t>(args + 16, limits->value_stack);
    instance->value_stack.reserve(std::max(args, room));
    for (int i = argc - 1; i >= 0; --i) instance->value_stack.push_back(argv[i]);
    return instance;
}

}  // namespace

std::unique_ptr<Instance> instance_create(const Module* module, uint32_t heap_size,
                                          RunContext* context, XnetSocket* endpoint_a,
                                          XnetSocket* endpoint_b, XnetSocket* input_endpoint,
                                          int argc, const Value* argv, const RunLimits* limits) {
    if (!module) {
        set_last_error(ERROR_INVALID_DATA);
        return nullptr;
    }
    set_last_error(ERROR_SUCCESS);
    try {
        return instance_build(module, heap_size, context, endpoint_a, endpoint_b, input_endpoint,
                              argc, argv, limits);
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
}

int instance_run(const Module* module, uint32_t heap_size, RunContext* context,
                 XnetSocket* endpoint_a, XnetSocket* endpoint_b, XnetSocket* input_endpoint,
                 int argc, const Value* argv, const RunLimits* limits) {
    std::unique_ptr<Instance> instance = instance_create(
        module, heap_size, context, endpoint_a, endpoint_b, input_endpoint, argc, argv, limits);
    if (!instance) return 0;
    // An input connection alone does not make a routed run: only forwarding does. A run that
    // exhausts the process's memory (a native's or a list's allocation failing below the run's
    // limits) ends with ERROR_NOT_ENOUGH_MEMORY; the instance is torn down as after any run.
    try {
        if (module->kind == MODULE_KIND_STREAM) {
            run_streamed(*instance);
        } else if (endpoint_a || endpoint_b) {
            run_routed(*instance);
        } else {
            run_plain(*instance);
        }
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    }
    const uint32_t exit_code = last_error();
    instance_destroy(std::move(instance));
    set_last_error(exit_code);
    return 1;
}

void instance_destroy(std::unique_ptr<Instance> instance) {
    if (!instance) return;
    while (!instance->exit_list.empty()) {
        const uint32_t offset = instance->exit_list.back();
        instance->exit_list.pop_back();
        if (vm_stop_value.load() == 0) script_callback(instance.get(), offset);
    }
    vm_stop_value.store(0);
    instance.reset();
}
