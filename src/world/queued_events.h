// Queued events: events run later, one at a time and in the order queued, by the server's one
// queued-event thread (entity creation and timers use them, so that an entity's second script
// runs apart from whoever raised it). Owns the queue, queued_event_lock and the thread's
// wake-up.
#pragma once

#include <cstdint>
#include <string>

struct Entity;
struct Module;

// The queue holds at most this many events; beyond it queued_event refuses (one console line
// per overflow) rather than let one script's loop take all memory.
inline constexpr int32_t QUEUED_EVENT_MAX = 100000;

// Queues (event, ID#, a, b) for the entity's queue_module. Returns 0, or 1 when the entity has
// no queue_module or the queue is full.
int queued_event(const Entity* entity, int32_t event, int32_t a, int32_t b);

// The same with the module of that name from the module cache; 1 when it cannot be loaded.
int queued_event_named(const Entity* entity, const std::string& module_name, int32_t event,
                       int32_t a, int32_t b);

// Starts the queued-event thread (a counted server thread). Returns false when it cannot be
// started.
bool queued_event_thread_start();

// Wakes the queued-event thread (after stop_flag is set, it ends).
void queued_event_wake();

// Runs every event queued so far on the calling thread, as the thread would (tests without the
// thread), and returns how many ran.
int queued_events_run_pending();

// Frees the events not yet run (the exit clean-up); returns how many there were.
int queued_events_discard();

// The number of events waiting.
int32_t queued_event_count();
