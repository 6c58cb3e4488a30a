// The open-mode protocol: open lists, selections, holders and the waits for held entities.
// open_lock is a leaf lock (nothing else is taken while it is held), so it is a plain mutex
// with a condition variable: a waiter waits on it outside every other lock. Entity references
// that an open list lets go are dropped after open_lock is released, since dropping the last
// one frees the record.
#include "world/open_modes.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "natives/run_context.h"
#include "platform/output.h"
#include "platform/run_state.h"
#include "vm/instance.h"
#include "world/entity.h"

namespace {

struct OpenState {
    std::mutex lock;  // open_lock, a leaf of the lock order: open lists, holders, mode bits
    std::condition_variable changed;  // a mode was cleared, an entity removed, the server stops
    // The entity each waiting thread waits for, to find waits that would never end.
    std::unordered_map<uint64_t, const Entity*> waiting;
};

OpenState& open_state() {
    static OpenState state;
    return state;
}

// A small number per thread that names it as a holder (0 is never one).
uint64_t this_thread_key() {
    static std::atomic<uint64_t> next{1};
    thread_local const uint64_t key = next.fetch_add(1);
    return key;
}

void entry_unlink(RunContext* context, OpenEntry* entry, std::vector<EntityRef>& dropped) {
    dropped.push_back(std::move(entry->entity));
    std::unique_ptr<OpenEntry> rest = std::move(entry->next);
    if (rest) rest->prev = entry->prev;
    if (entry->prev) {
        entry->prev->next = std::move(rest);  // frees entry
    } else {
        context->open_list = std::move(rest);  // frees entry
    }
    --context->open_count;
}

// Clears the entity's mode when the entry is its holder's, and wakes the waiters.
void entry_let_go(OpenState& state, RunContext* context, const OpenEntry* entry) {
    Entity* entity = entry->entity.get();
    if (entry->guest || entity->open_holder != context) return;
    entity->open_holder = nullptr;
    entity->open_holder_thread = 0;
    entity->flags.fetch_and(~ENTITY_OPEN_MODE);
    state.changed.notify_all();
}

// Entries whose entity has been removed count for nothing: they leave the list.
void drop_removed(RunContext* context, std::vector<EntityRef>& dropped) {
    OpenEntry* entry = context->open_list.get();
    while (entry) {
        OpenEntry* next = entry->next.get();
        if (entry->entity->removed.load()) entry_unlink(context, entry, dropped);
        entry = next;
    }
}

OpenEntry* entry_of(RunContext* context, const Entity* entity) {
    for (OpenEntry* entry = context->open_list.get(); entry; entry = entry->next.get()) {
        if (entry->entity.get() == entity) return entry;
    }
    return nullptr;
}

// True when waiting for the entity would never end: the server stops, the entity is gone, or
// its holder's thread waits (through a chain of holders) for this thread.
bool wait_never_ends(const OpenState& state, const Entity* entity, uint64_t me) {
    if (stop_flag.load() || vm_stop_requested.load() || entity->removed.load()) return true;
    const Entity* wanted = entity;
    for (size_t step = 0; step <= state.waiting.size(); ++step) {
        if (!wanted->open_holder) return false;
        const uint64_t holder = wanted->open_holder_thread;
        if (holder == me) return true;
        const auto next = state.waiting.find(holder);
        if (next == state.waiting.end()) return false;
        wanted = next->second;
    }
    return false;
}

// Adds the entry; a mode with low bits makes this run context the holder, unless it is a guest.
void entry_add(RunContext* context, EntityRef entity, int32_t mode, bool guest, uint64_t me) {
    auto entry = std::make_unique<OpenEntry>();
    Entity* target = entity.get();
    entry->entity = std::move(entity);
    entry->mode = mode;
    entry->guest = guest;
    entry->next = std::move(context->open_list);
    if (entry->next) entry->next->prev = entry.get();
    context->open_list = std::move(entry);
    ++context->open_count;
    const uint32_t bits = static_cast<uint32_t>(mode & 3);
    if (guest || bits == 0) return;
    target->open_holder = context;
    target->open_holder_thread = me;
    target->flags.fetch_and(~ENTITY_OPEN_MODE);
    target->flags.fetch_or(bits << ENTITY_OPEN_MODE_SHIFT);
}

}  // namespace

int entity_open(RunContext* context, int32_t id, int32_t mode) {
    EntityRef entity = entity_lookup(id);
    if (!entity) return 1;
    if (!context) {
        console_line("Unauthorized instance trying to open an entity");
        return 1;
    }
    OpenState& state = open_state();
    const uint64_t me = this_thread_key();
    std::vector<EntityRef> dropped;
    std::unique_lock<std::mutex> guard(state.lock);
    for (;;) {
        drop_removed(context, dropped);
        if (entity->removed.load() || context->open_count >= MAX_OPEN_ENTITIES) return 1;
        if (entry_of(context, entity.get())) return 0;
        const bool held = entity->open_holder && entity->open_holder != context;
        const bool guest = held && entity->open_holder_thread == me;
        if (!held || guest) {
            entry_add(context, std::move(entity), mode, guest, me);
            return 0;
        }
        if (wait_never_ends(state, entity.get(), me)) return 1;
        state.waiting[me] = entity.get();
        state.changed.wait(guard);
        state.waiting.erase(me);
    }
}

int entity_close(RunContext* context, int32_t id) {
    EntityRef entity = entity_lookup(id);
    if (!entity) return 1;
    if (!context) {
        console_line("Unauthorized instance trying to close an entity");
        return 1;
    }
    OpenState& state = open_state();
    std::vector<EntityRef> dropped;
    std::lock_guard<std::mutex> guard(state.lock);
    drop_removed(context, dropped);
    OpenEntry* entry = entry_of(context, entity.get());
    if (!entry) return 1;
    if (context->selected == entity.get()) context->selected = nullptr;
    entry_let_go(state, context, entry);
    entry_unlink(context, entry, dropped);
    return 0;
}

int entity_select(RunContext* context, int32_t id) {
    EntityRef entity = entity_lookup(id);
    if (!entity) return 1;
    if (!context) {
        console_line("Unauthorized instance trying to select an entity");
        return 1;
    }
    std::lock_guard<std::mutex> guard(open_state().lock);
    const OpenEntry* entry = entry_of(context, entity.get());
    if (!entry) return 1;
    context->selected = entity.get();
    context->selected_mode = entry->mode;
    return 0;
}

Entity* entity_selected(RunContext* context) {
    // Only the run context's own thread changes its selection; removal only marks the entity.
    if (!context || !context->selected || context->selected->removed.load()) return nullptr;
    return context->selected;
}

void run_context_end(std::unique_ptr<RunContext> context) {
    if (!context) return;
    OpenState& state = open_state();
    std::vector<EntityRef> dropped;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        while (OpenEntry* entry = context->open_list.get()) {
            entry_let_go(state, context.get(), entry);
            entry_unlink(context.get(), entry, dropped);
        }
        context->selected = nullptr;
    }
}

void open_waiters_wake() {
    OpenState& state = open_state();
    std::lock_guard<std::mutex> guard(state.lock);
    state.changed.notify_all();
}
