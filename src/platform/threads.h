// The platform layer: recursive locks, auto-reset wake-up events, server threads with their
// running_threads accounting, a millisecond process clock, sleeping and yielding.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// A recursive lock: the owner may take it again and releases it as often as it took it.
// Take it with std::lock_guard / std::unique_lock.
using RecursiveLock = std::recursive_mutex;

// An auto-reset event: signal() wakes one waiter, or is kept until the next wait() when
// nobody waits; a wait consumes the signal.
struct WakeupEvent {
    std::mutex lock;  // guards signalled
    std::condition_variable changed;
    bool signalled = false;
};

void event_signal(WakeupEvent& event);
void event_wait(WakeupEvent& event);
// Waits at most timeout_ms; returns true if the event was signalled.
bool event_wait_for(WakeupEvent& event, int64_t timeout_ms);

// Number of server threads started and not yet ended.
extern std::atomic<int32_t> running_threads;

// Starts a server thread running body. running_threads is incremented before the thread is
// created and decremented by the thread when body returns (on every path), or again here when
// the thread cannot be created. Returns false (with nothing running) in that case.
bool thread_start(std::function<void()> body);

// Blocks until running_threads is 0.
void wait_for_threads();

// Milliseconds since the process started (a monotonic clock).
int64_t clock_ms();

void sleep_ms(int64_t ms);
void yield_thread();
