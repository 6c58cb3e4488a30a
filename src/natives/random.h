// The pseudo-random generator that rand and srand use: one state per host thread, created with
// the value 1 the first time the thread draws. The host seeds the main thread's state at
// start-up, and the console's "rand" draws from it.
// Received code does not draw from it: its instance keeps a state of its own.
#pragma once

#include <cstdint>

// Sets the calling thread's state.
void random_seed(uint32_t seed);

// Advances the calling thread's state and returns the next number, 0 to 32767.
int32_t random_next();
