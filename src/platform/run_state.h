// The server's run state that every layer reads: the stop flag and the frozen flag, polled
// without locks, and server_lock, which keeps one world tick and the shutdown step apart. They
// live in the ground layer because the virtual machine, the world and the network poll them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/threads.h"

// Process-wide flags, polled without locks.
extern std::atomic<uint8_t> stop_flag;  // set once when the server stops; never cleared
extern std::atomic<uint8_t> frozen;     // while set, the world tick skips motion and collision

// server_lock: held for one whole world tick and for the shutdown step, so that the shutdown
// event never runs in the middle of a tick and runs at most once. First in the lock order
// (platform/threads.h). Recursive like the others, and timed: the shutdown step gives a tick
// whose script never ends a bounded time only.
using ServerLock = std::recursive_timed_mutex;
ServerLock& server_lock();
