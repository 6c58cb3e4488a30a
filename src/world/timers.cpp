// The pending timers: a heap under timer_lock, the pass that takes the due ones and fires them.
#include "world/timers.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "world/entity.h"
#include "world/events.h"
#include "world/queued_events.h"

namespace {

struct Timer {
    int64_t due = 0;     // the pass at which it fires
    uint64_t order = 0;  // creation order: among timers due together, the newest fires first
    int32_t entity_id = 0;
    uint64_t entity_serial = 0;
    int32_t event = 0;
    int32_t argument = 0;
    bool queued = false;  // TIMER_QUEUED
};

// std::push_heap keeps the greatest element on top: here, the timer to fire first.
bool fires_later(const Timer& a, const Timer& b) {
    return a.due != b.due ? a.due > b.due : a.order < b.order;
}

struct TimerList {
    std::mutex lock;  // timer_lock, a leaf of the lock order
    std::vector<Timer> heap;
    int64_t passes = 0;  // timer passes so far
    uint64_t next_order = 1;
};

TimerList& timers() {
    static TimerList list;
    return list;
}

void fire(const Timer& timer) {
    const EntityRef entity = entity_lookup_serial(timer.entity_id, timer.entity_serial);
    if (!entity) return;
    if (timer.queued) {
        queued_event(entity.get(), timer.event, timer.argument, 0);
    } else {
        entity_event(entity.get(), timer.event, timer.argument, 0);
    }
}

}  // namespace

int timer_add(const Entity* entity, int32_t ticks, int32_t event, int32_t argument, bool queued) {
    TimerList& list = timers();
    std::lock_guard<std::mutex> guard(list.lock);
    if (list.heap.size() >= static_cast<size_t>(TIMER_MAX)) return 1;
    Timer timer;
    // A pass counts every timer down by one and fires those at 0 or below, so a timer of n
    // ticks fires at the n-th pass from now, and one of 1 tick or less at the next.
    timer.due = list.passes + std::max<int64_t>(ticks, 1);
    timer.order = list.next_order++;
    timer.entity_id = entity->id;
    timer.entity_serial = entity->serial;
    timer.event = event;
    timer.argument = argument;
    timer.queued = queued;
    try {
        list.heap.push_back(timer);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    std::push_heap(list.heap.begin(), list.heap.end(), fires_later);
    return 0;
}

void timer_pass() {
    std::vector<Timer> due;
    {
        TimerList& list = timers();
        std::lock_guard<std::mutex> guard(list.lock);
        ++list.passes;
        while (!list.heap.empty() && list.heap.front().due <= list.passes) {
            std::pop_heap(list.heap.begin(), list.heap.end(), fires_later);
            try {
                due.push_back(list.heap.back());
            } catch (const std::bad_alloc&) {
                // Without room to keep it, the timer is dropped rather than fired late.
            }
            list.heap.pop_back();
        }
    }
    for (const Timer& timer : due) fire(timer);
}

int32_t timer_count() {
    TimerList& list = timers();
    std::lock_guard<std::mutex> guard(list.lock);
    return static_cast<int32_t>(list.heap.size());
}

void timers_discard() {
    TimerList& list = timers();
    std::lock_guard<std::mutex> guard(list.lock);
    list.heap.clear();
    list.heap.shrink_to_fit();
    list.passes = 0;
    list.next_order = 1;
}
