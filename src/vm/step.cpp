// vm_step: executes exactly one instruction through the shared dispatch. The run loops inline
// the same dispatch; this entry serves the routed and streamed loops, tests and tools.
#include "vm/dispatch.h"

int vm_step(Instance& instance, uint64_t* cursor, const uint8_t* code) {
    return vm_execute(instance, *cursor, code);
}
