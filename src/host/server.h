// The server's frame: the program entry, the start-up order, the process-wide flags, locks and
// wake-up events, the stop that reaches every thread, and the exit clean-up.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/platform.h"

struct Module;

// Process-wide flags, polled without locks.
extern std::atomic<uint8_t> stop_flag;  // set once when the server stops; never cleared
extern std::atomic<uint8_t> frozen;     // while set, the world tick skips motion and collision

// The module loaded from "server.xc"; runs server events.
extern const Module* server_module;

// The shared locks that have no record of their own yet, in creation order. All are recursive
// for their owner. The locks of the entity layer live beside their records: entity_lock and
// motion_lock (world/entity.h), open_lock (world/open_modes.cpp), user_list_lock
// (world/user.h), queued_event_lock (world/queued_events.cpp).
struct ServerLocks {
    RecursiveLock geometry_queue_lock;
    RecursiveLock timer_lock;
    RecursiveLock server_lock;
    RecursiveLock collision_lock;
    RecursiveLock log_lock;
    RecursiveLock piece_lock;
};

// The wake-up events (auto-reset). The queued-event thread's lives with its queue
// (world/queued_events.cpp).
struct ServerEvents {
    WakeupEvent builder_wakeup;
    WakeupEvent shutdown_signal;
};

ServerLocks& server_locks();
ServerEvents& server_events();

// The program entry: returns the process exit code (0 after a normal shutdown, 1 when
// "server.xc" cannot be loaded).
int server_start(int argc, char** argv);

// Registers the natives and creates what every thread shares. Returns 0, or 1 when the server
// entity cannot be created.
int server_init();

// Sets stop_flag, signals the wake-up events and stops the virtual machine. Any thread.
void server_stop();

// Under server_lock: runs server event 21 and stops the server, at most once.
void shutdown_step();

// Runs after server_start returns: closes sockets, waits for every thread, frees everything.
void exit_cleanup();
