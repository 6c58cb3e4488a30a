// The server's run state that every layer reads: the stop flag and the frozen flag, polled
// without locks, and server_lock, which keeps one world tick and the shutdown step apart. They
// live in the ground layer because the virtual machine, the world and the network poll them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/threads.h"

// Process-wide flags, polled without locks.
extern std::atomic<uint8_t> stop_flag;  // set once when the server stops; never cleared
extern std::atomic<uint8_t> frozen;     // while set, the world tick skips motion and collision

// server_lock: held for one whole world tick and for the shutdown step, so that the shutdown
// event never runs in the middle of a tick and runs at most once. First in the lock order
// (platform/threads.h). Recursive like the others, and a caller may also wait for it with a
// time limit: the shutdown step gives a tick whose script never ends a bounded time only. (Built
// on a mutex and a condition, which every tool that checks threads understands.)
struct ServerLock {
    void lock();
    void unlock();
    // Takes the lock, waiting at most timeout; false (not taken) when the time has passed.
    bool try_lock_for(std::chrono::milliseconds timeout);

  private:
    std::mutex state_lock_;  // guards owner_ and depth_
    std::condition_variable released_;
    std::thread::id owner_;
    int depth_ = 0;
};

ServerLock& server_lock();
