// rand and srand on the calling thread's generator state: a linear congruential generator
// (state * 214013 + 2531011 modulo 2^32) whose numbers are bits 16 to 30 of the state.
#include "natives/random.h"

#include "natives/families.h"
#include "natives/support.h"

namespace {

thread_local uint32_t random_state = 1;

}  // namespace

void random_seed(uint32_t seed) { random_state = seed; }

int32_t random_next() {
    random_state = random_state * 214013u + 2531011u;
    return static_cast<int32_t>((random_state >> 16) & 0x7FFF);
}

Value native_rand(Instance*, int32_t, const Value*) { return int_to_value(random_next()); }

Value native_srand(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    random_seed(static_cast<uint32_t>(value_to_int(argv[0])));
    return 0;
}
