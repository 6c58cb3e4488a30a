// The plain run loop: module code of an instance without connections, from its cursor until
// the code ends, an instruction stops the run or the machine is stopped. This is the hottest
// loop of the server, so it is threaded: every opcode's handler ends with its own copy of the
// pass checks and the jump to the next handler, which the processor predicts per opcode.
//
// The machine's stop is looked at after every native call (a native of this run that stops the
// machine ends the run before its next instruction) and on every THROTTLE_PASSES-th pass (a
// stop from another thread, which no lock orders against this run anyway, is seen within that
// many instructions). Looking at it after every instruction would cost a load and a branch in
// each of them.
#include "platform/errors.h"
#include "platform/threads.h"
#include "vm/dispatch.h"
#include "vm/instance.h"

namespace {

// Every THROTTLE_PASSES passes: sleep 1 ms once the run has been busy for THROTTLE_BUSY_MS.
[[gnu::noinline]] void throttle(int64_t& busy_since) {
    if (clock_ms() - busy_since >= THROTTLE_BUSY_MS) {
        sleep_ms(1);
        busy_since = clock_ms();
    }
}

bool stop_requested() { return vm_stop_requested.load(std::memory_order_relaxed) != 0; }

}  // namespace

// The 256 handlers are generated from two hexadecimal digits, so that label names and opcode
// numbers come from the same tokens.
// clang-format off
#define KESTRANE_ROW(m, h)                                                                     \
    m(h##0) m(h##1) m(h##2) m(h##3) m(h##4) m(h##5) m(h##6) m(h##7) m(h##8) m(h##9) m(h##A) \
        m(h##B) m(h##C) m(h##D) m(h##E) m(h##F)
#define KESTRANE_ALL(m)                                                                    \
    KESTRANE_ROW(m, 0) KESTRANE_ROW(m, 1) KESTRANE_ROW(m, 2) KESTRANE_ROW(m, 3)            \
    KESTRANE_ROW(m, 4) KESTRANE_ROW(m, 5) KESTRANE_ROW(m, 6) KESTRANE_ROW(m, 7)            \
    KESTRANE_ROW(m, 8) KESTRANE_ROW(m, 9) KESTRANE_ROW(m, A) KESTRANE_ROW(m, B)            \
    KESTRANE_ROW(m, C) KESTRANE_ROW(m, D) KESTRANE_ROW(m, E) KESTRANE_ROW(m, F)
// clang-format on

void run_plain(Instance& instance) {
    set_last_error(ERROR_SUCCESS);
    if (stop_requested()) return;
    const uint8_t* const code = instance.code;
    const uint64_t end = static_cast<uint64_t>(instance.code_end - code);
    // The cursor lives in a local so that it stays in a machine register; nothing else reads
    // the instance's cursor while the run is in this loop.
    uint64_t pc = instance.cursor;
    int64_t busy_since = clock_ms();
    uint32_t passes = 0;

#define KESTRANE_ADDRESS(h) &&op_##h,
    static const void* const HANDLERS[256] = {KESTRANE_ALL(KESTRANE_ADDRESS)};
#undef KESTRANE_ADDRESS

    // One pass: count it (and throttle), end the run if the cursor has left the code, else
    // execute the instruction at the cursor.
#define KESTRANE_PASS()                      \
    do {                                     \
        if (++passes == THROTTLE_PASSES) {   \
            passes = 0;                      \
            throttle(busy_since);            \
            if (stop_requested()) goto done; \
        }                                    \
        if (pc > end) goto off_code;         \
        goto* HANDLERS[code[pc]];            \
    } while (0)

    // A result of 0 (stop) or -1 (hand-over) ends a plain run; so does the machine's stop.
#define KESTRANE_HANDLER(h)                                             \
    op_##h : {                                                          \
        if (execute_op<0x##h>(instance, pc, code + pc) <= 0) goto done; \
        if constexpr (0x##h == OP_NATIVE || 0x##h == OP_NATIVER) {      \
            if (stop_requested()) goto done;                            \
        }                                                               \
        KESTRANE_PASS();                                                \
    }

    KESTRANE_PASS();
    KESTRANE_ALL(KESTRANE_HANDLER)

off_code:
    // CURSOR_NONE ends the run as it stands; walking off the code ends it normally.
    if (pc != CURSOR_NONE) set_last_error(ERROR_SUCCESS);
done:
    instance.cursor = pc;

#undef KESTRANE_HANDLER
#undef KESTRANE_PASS
}

#undef KESTRANE_ALL
#undef KESTRANE_ROW
