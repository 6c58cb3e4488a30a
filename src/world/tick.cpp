// The tick thread and one world tick: the timer pass, then the motion and collision phases.
#include "world/tick.h"

#include <mutex>
#include <vector>

#include "platform/run_state.h"
#include "platform/threads.h"
#include "world/collision_response.h"
#include "world/entity.h"
#include "world/motion.h"
#include "world/pieces.h"
#include "world/timers.h"

namespace {

ServiceThread& tick_thread() {
    static ServiceThread t;
    return t;
}

bool tick_thread_quitting() { return service_thread_quitting(tick_thread()) || stop_flag.load(); }

// The tick thread's list of entities whose objects change level; its storage is reused.
std::vector<Entity*>& restationed_entities() {
    static std::vector<Entity*> entities;
    return entities;
}

void tick_thread_body() {
    ServiceThread& t = tick_thread();
    int64_t last = clock_ms() - TICK_PERIOD_MS;
    for (;;) {
        // A tick that took longer than the period is followed by the next at once.
        int64_t left = TICK_PERIOD_MS - (clock_ms() - last);
        while (left > 0 && !tick_thread_quitting()) {
            event_wait_for(t.wakeup, left);
            left = TICK_PERIOD_MS - (clock_ms() - last);
        }
        if (tick_thread_quitting()) break;
        last = clock_ms();
        std::unique_lock<ServerLock> guard(server_lock());
        if (stop_flag.load()) break;
        world_tick_locked();
    }
}

}  // namespace

void world_tick_locked() {
    timer_pass();
    if (frozen.load()) return;
    std::lock_guard<RecursiveLock> motion(motion_lock);
    std::lock_guard<RecursiveLock> entities(entity_lock);
    std::lock_guard<RecursiveLock> pieces(piece_lock);
    std::vector<Entity*>& restationed = restationed_entities();
    restationed.clear();
    motion_phase(restationed);
    collision_phase(restationed);
}

void world_tick() {
    std::lock_guard<ServerLock> guard(server_lock());
    world_tick_locked();
}

bool tick_thread_start() { return service_thread_start(tick_thread(), tick_thread_body); }

void tick_thread_wake() { event_signal(tick_thread().wakeup); }

void tick_thread_stop() { service_thread_stop(tick_thread()); }
