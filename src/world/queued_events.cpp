// The queued-event queue and the thread that runs it. queued_event_lock is a leaf lock, held
// only to append or unlink an entry, never during a run.
#include "world/queued_events.h"

#include <cinttypes>
#include <memory>
#include <mutex>
#include <new>

#include "platform/errors.h"
#include "platform/output.h"
#include "platform/run_state.h"
#include "platform/threads.h"
#include "vm/module.h"
#include "world/entity.h"
#include "world/events.h"

namespace {

struct QueuedEvent {
    std::unique_ptr<QueuedEvent> next;
    const Module* module = nullptr;
    int32_t event = 0;
    int32_t entity_id = 0;  // the entity's ID# when the event was queued
    int32_t a = 0;
    int32_t b = 0;
};

struct QueuedEventQueue {
    std::mutex lock;  // queued_event_lock, a leaf of the lock order (platform/threads.h)
    std::unique_ptr<QueuedEvent> head;
    QueuedEvent* tail = nullptr;
    int32_t length = 0;
    bool overflowing = false;  // the queue was full at the last refusal
    WakeupEvent wakeup;        // queued_event_wakeup: work is there, or the server stops
};

QueuedEventQueue& queue() {
    static QueuedEventQueue q;
    return q;
}

// Appends an entry, with the "Allocate" trace when asked for. Returns 0, or 1 when full.
int queue_append(const Module* module, int32_t event, int32_t entity_id, int32_t a, int32_t b,
                 bool trace) {
    std::unique_ptr<QueuedEvent> entry;
    try {
        entry = std::make_unique<QueuedEvent>();
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 1;
    }
    entry->module = module;
    entry->event = event;
    entry->entity_id = entity_id;
    entry->a = a;
    entry->b = b;
    QueuedEventQueue& q = queue();
    {
        std::lock_guard<std::mutex> guard(q.lock);
        if (q.length >= QUEUED_EVENT_MAX) {
            if (!q.overflowing) {
                console_report("Queued event %d for entity #%d refused: %d events are waiting",
                               event, entity_id, QUEUED_EVENT_MAX);
            }
            q.overflowing = true;
            set_last_error(ERROR_NOT_ENOUGH_MEMORY);
            return 1;
        }
        q.overflowing = false;
        // Printed before the entry is visible to the thread, so its "Free" always comes after.
        if (trace) console_report("Allocate 0x%" PRIxPTR, reinterpret_cast<uintptr_t>(entry.get()));
        QueuedEvent* tail = entry.get();
        if (q.tail) q.tail->next = std::move(entry);
        else q.head = std::move(entry);
        q.tail = tail;
        ++q.length;
    }
    event_signal(q.wakeup);
    return 0;
}

std::unique_ptr<QueuedEvent> queue_take() {
    QueuedEventQueue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    std::unique_ptr<QueuedEvent> entry = std::move(q.head);
    if (!entry) return nullptr;
    q.head = std::move(entry->next);
    if (!q.head) q.tail = nullptr;
    --q.length;
    return entry;
}

void queued_event_run(std::unique_ptr<QueuedEvent> entry) {
    const int32_t args[4] = {entry->event, entry->entity_id, entry->a, entry->b};
    // The entry's address names it in the two trace lines; it is kept as a number, since the
    // entry is freed before the second.
    const uintptr_t identity = reinterpret_cast<uintptr_t>(entry.get());
    if (!event_run(entry->module, args, nullptr, nullptr, nullptr, nullptr)) {
        // Reported, and the thread goes on with the next event: it must never die.
        console_report("Can't run queued event %d (%d, %d, %d)", entry->event, entry->entity_id,
                       entry->a, entry->b);
    } else if (const uint32_t code = last_error(); code != ERROR_SUCCESS) {
        console_report("Queued event %d for entity #%d exited with error code %d", entry->event,
                       entry->entity_id, static_cast<int>(code));
    }
    entry.reset();
    console_report("Free 0x%" PRIxPTR, identity);
}

// Runs what is queued; stops early once the server stops.
int drain() {
    int ran = 0;
    while (!stop_flag.load()) {
        std::unique_ptr<QueuedEvent> entry = queue_take();
        if (!entry) break;
        queued_event_run(std::move(entry));
        ++ran;
    }
    return ran;
}

void queued_event_thread() {
    QueuedEventQueue& q = queue();
    while (!stop_flag.load()) {
        event_wait(q.wakeup);
        if (stop_flag.load()) break;
        drain();
    }
}

}  // namespace

int queued_event(const Entity* entity, int32_t event, int32_t a, int32_t b) {
    if (!entity->queue_module) return 1;
    return queue_append(entity->queue_module->module.get(), event, entity->id, a, b, true);
}

int queued_event_named(const Entity* entity, const std::string& module_name, int32_t event,
                       int32_t a, int32_t b) {
    const ModuleCacheNode* node = module_cache_get(module_name);
    if (!node) return 1;
    return queue_append(node->module.get(), event, entity->id, a, b, false);
}

bool queued_event_thread_start() { return thread_start(queued_event_thread); }

void queued_event_wake() { event_signal(queue().wakeup); }

int queued_events_run_pending() { return drain(); }

int queued_events_discard() {
    int count = 0;
    while (queue_take()) ++count;
    return count;
}

int32_t queued_event_count() {
    QueuedEventQueue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    return q.length;
}
