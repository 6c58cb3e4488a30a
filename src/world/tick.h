// The world tick: a thread of its own that, at most every TICK_PERIOD_MS, fires the due timers
// and, unless the world is frozen, moves every entity with its pieces and resolves the
// collisions, holding server_lock for the whole tick.
#pragma once

#include <cstdint>

inline constexpr int64_t TICK_PERIOD_MS = 100;

// One tick on the calling thread: takes server_lock, runs the timer pass, then (unless frozen)
// the motion and collision phases under motion_lock, entity_lock and piece_lock, and releases
// everything. (The tick thread's body; tests and benchmarks call it directly.)
void world_tick();

// The tick itself for a caller that holds server_lock.
void world_tick_locked();

// Starts the tick thread (a counted server thread): a tick, then a wait for the rest of the
// period on a timed wake-up, so that a stop ends it at once. It ends when stop_flag is set, or
// at tick_thread_stop. False when it cannot be started.
bool tick_thread_start();
// Wakes the tick thread (server_stop, after setting stop_flag).
void tick_thread_wake();
// Ends the tick thread and waits until it has ended (tests; the server ends it by stop_flag).
void tick_thread_stop();
