// The ground's concurrency: recursive locks and the lock order, auto-reset wake-up events,
// server threads with their running_threads accounting, a millisecond process clock, sleeping
// and yielding.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// A recursive lock: the owner may take it again and releases it as often as it took it.
// Take it with std::lock_guard / std::unique_lock.
using RecursiveLock = std::recursive_mutex;

// The lock order: the one place where the server's locks are ranked. A thread that holds a
// lock takes only locks further down this list (taking again a lock it already holds is
// allowed: the locks are recursive). Each lock is defined beside the record it guards and
// names its place here; a lock added later takes its place in this list.
//
//    1 server_lock          one whole world tick; the shutdown step     platform/run_state.h
//    2 motion_lock          entity motion state written by natives      world/entity.h
//    3 entity_lock          the entity table, the entity and global     world/entity.h
//                           lists, the zone cells' entity and user lists, entities' zone
//                           links and zones, users' known entities and avatar links, the
//                           world accelerations
//    4 user_list_lock       the user list                               world/user.h
//    5 piece_lock           the PieceTable, piece hierarchies, entities' world/pieces.h
//                           piece lists and pieces' world placements
//    6 collision_lock       the collision world, and pieces' shapes      world/geometry.h
//                           under construction and triangle copies
//    7 geometry_queue_lock  the geometry request queue                  world/geometry.cpp
//   leaf locks: nothing else is taken while one of them is held (plain mutexes, since none is
//   ever taken twice)
//    - open_lock            entities' holders and open-mode bits, run   world/open_modes.cpp
//                           contexts' open lists, the open waits
//    - queued_event_lock    the queued-event queue                      world/queued_events.cpp
//    - queue_lock           one per user: that user's client queue      world/user.h
//    - data_lock            one per entity: its name, note, data        world/entity.h
//                           blocks and handlers
//    - timer_lock           the pending timers                          world/timers.cpp
//    - world_data_lock      the scripts' world data block               natives/world_data.cpp
//    - log_lock             writes to the server log                    platform/output.cpp
//    - account_lock         the account table: rows, the name index,    natives/accounts.cpp
//                           the free and used rows, the rows' user links (user_list_lock is
//                           held around it wherever a row is linked to a user or a linked
//                           user is used)
//    - listener lock        the listener's socket against the exit's    net/listener.cpp
//                           shutdown of it
//   and in the headless client (tools/client/, a program of its own):
//    - report lock          one per load-mode loop: its share of the    client_bots.cpp
//                           report, which the main thread reads
//
// The order follows from the nestings the server uses:
//  - the tick: server_lock; the timer pass takes timer_lock only to take the due timers off
//    the list and fires them after releasing it, so their events may call any native under
//    server_lock: create or remove entities (entity_lock, user_list_lock), change motion
//    (motion_lock, piece_lock), add timers (timer_lock again, alone). Then, unless frozen,
//    motion_lock, entity_lock, piece_lock, and collision_lock inside them for each call into
//    the collision world;
//  - entity removal and activation, and the fan-outs: entity_lock, then user_list_lock, then
//    users' queue_lock. No script runs under entity_lock: a walk that runs entity events
//    keeps the entities' ID#s and serials and runs the events after releasing it. A removed
//    entity's pieces are let go afterwards, under motion_lock and piece_lock;
//  - motion natives: motion_lock, then piece_lock; placements they post take
//    geometry_queue_lock inside piece_lock;
//  - carrying out geometry batches (the builder thread, and every thread that waits for its
//    own batch): collision_lock, then geometry_queue_lock to take the next batch off the
//    queue, so that batches are carried out in queue order;
//  - a delivery (keys, messages, clicks) walks the zone lists under entity_lock and reads each
//    entity's handlers under its data_lock; it runs the handlers' events after releasing both;
//  - binding a user to an account row: user_list_lock, then account_lock; the avatar of a
//    row's user: entity_lock, user_list_lock, account_lock.
// Code that holds user_list_lock and must run a server event or remove an entity releases
// user_list_lock first. Nobody hands geometry over with a wait while holding
// geometry_queue_lock or collision_lock, since carrying the batch out takes them.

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

// The same with a stack of stack_bytes (rounded up to the host's minimum and page size), for
// the many threads of one kind whose deepest use of the stack is known (a connection each).
bool thread_start_with_stack(std::function<void()> body, size_t stack_bytes);

// A server thread that serves on wake-ups (the geometry builder, the world tick) and that a
// caller can also end and wait for: the server ends it through stop_flag, tests between cases
// through service_thread_stop. It is counted in running_threads like every server thread, and
// service_thread_stop also joins it, so that nothing of it outlives the call.
struct ServiceThread {
    WakeupEvent wakeup;  // wakes the thread to serve, or to see that it is to end
    std::mutex lock;     // guards running and quit
    std::condition_variable ended;
    bool running = false;
    bool quit = false;
    std::thread thread;  // the starter's and the stopper's (one at a time)
};

// Starts body as a counted server thread unless it runs already. False when it cannot be
// started.
bool service_thread_start(ServiceThread& thread, std::function<void()> body);
// True once service_thread_stop has asked the thread to end.
bool service_thread_quitting(ServiceThread& thread);
// Asks the thread to end, wakes it and waits until it has ended (also when it has ended by
// itself already).
void service_thread_stop(ServiceThread& thread);

// Blocks until running_threads is 0.
void wait_for_threads();

// Milliseconds since the process started (a monotonic clock).
int64_t clock_ms();

void sleep_ms(int64_t ms);
void yield_thread();
