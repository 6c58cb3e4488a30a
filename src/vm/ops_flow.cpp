// Native calls from scripts: the argument list is handed to the native in the order it was
// appended and emptied, and the native's 8-byte result is pushed on the value stack. A
// native's failure never stops the run; its code stays the last error.
#include "vm/ops_flow.h"

#include <utility>

#include "vm/native_table.h"

int call_native(Instance& in, uint32_t number) {
    const NativeTable& table = *in.natives;
    if (number >= static_cast<uint32_t>(table.count)) return stop_with(ERROR_BAD_FORMAT);
    if (list_full(in.value_stack, in.limits->value_stack)) return stop_list_full();
    // The two vectors trade buffers, so a call allocates nothing once both have grown.
    std::swap(in.native_args, in.arg_list);
    in.arg_list.clear();
    const Value result =
        native_call(table, static_cast<int32_t>(number), &in,
                    static_cast<int32_t>(in.native_args.size()), in.native_args.data());
    in.native_args.clear();
    // There is room (tested above); pushing within the limit keeps the stack's growth there.
    return push_limited(in.value_stack, in.limits->value_stack, result);
}
