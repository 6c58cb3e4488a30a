// Timers: events that an entity asked for a number of ticks ahead, counted down by the world
// tick's timer pass, which fires those that are due. Owns the pending timers and timer_lock.
//
// The pending timers are a heap ordered by the tick they fire at, so a tick touches only the
// timers that are due. Timers due at the same tick fire newest first, as from a list that
// takes new timers at its head. A timer keeps its entity's ID# and spawn serial: one whose entity has
// been removed does not fire (not even for a later entity with the same ID#).
#pragma once

#include <cstdint>

struct Entity;

// At most this many timers wait at a time; timer_add refuses more.
inline constexpr int32_t TIMER_MAX = 1 << 20;

// Schedules event (with argument) for the entity at the tick ticks from now (1 or less: the
// next tick). Queued timers queue the entity's queued event (event, argument, 0); the others
// run its entity event (event, argument, 0) on the tick thread. Returns 0, or 1 when TIMER_MAX
// timers wait already or memory runs out. Takes timer_lock (a leaf).
int timer_add(const Entity* entity, int32_t ticks, int32_t event, int32_t argument, bool queued);

// Counts one tick: takes the timers now due off the heap under timer_lock and fires them after
// releasing it, in order. Timers added by the events it fires are first counted at the next
// pass. The tick thread calls it under server_lock; it takes no other lock itself.
void timer_pass();

// The number of timers waiting.
int32_t timer_count();

// Frees every timer (the exit clean-up, and tests between cases).
void timers_discard();
