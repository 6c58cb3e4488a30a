// rand and srand on the calling thread's generator state: a linear congruential generator
// (state * 214013 + 2531011 modulo 2^32) whose numbers are bits 16 to 30 of the state.
// Received code draws from its instance's own state instead, so that a connected program can
// neither predict nor reseed the draws of the world's scripts on the same thread.
#include "natives/random.h"

#include "natives/families.h"
#include "natives/support.h"

namespace {

thread_local uint32_t random_state = 1;

int32_t advance(uint32_t& state) {
    state = state * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7FFF);
}

// The generator a native call draws from.
uint32_t& state_for(Instance* instance) {
    if (instance && instance->executing_received) return instance->received_random_state;
    return random_state;
}

}  // namespace

void random_seed(uint32_t seed) { random_state = seed; }

int32_t random_next() { return advance(random_state); }

Value native_rand(Instance* instance, int32_t, const Value*) {
    return int_to_value(advance(state_for(instance)));
}

Value native_srand(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    state_for(instance) = static_cast<uint32_t>(value_to_int(argv[0]));
    return 0;
}
