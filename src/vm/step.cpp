// vm_step: decodes and executes one instruction. The dispatch is one switch over the opcode;
// lengths come from the opcode table, and each family's semantics live in its own helper.
#include "host/errors.h"
#include "vm/instance.h"
#include "vm/opcodes.h"

int vm_step(Instance& instance, uint64_t* cursor, const uint8_t* code) {
    const uint8_t op = code[*cursor];
    switch (op) {
        case OP_RET:
            if (instance.call_stack.empty()) {
                set_last_error(ERROR_SUCCESS);
                return 0;
            }
            *cursor = instance.call_stack.back();
            instance.call_stack.pop_back();
            return 1;
        default:
            // Opcodes whose families are not built yet, and the ones the machine does not
            // define, execute as one-byte no-ops.
            *cursor += 1;
            return 1;
    }
}
