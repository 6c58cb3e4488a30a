// Handler bindings, the deliveries that run them, and the client and queued events that
// entities send. The walks that find handlers hold entity_lock and data_locks and run nothing;
// the runs come after, with no lock held (see handlers.h).
#include "world/handlers.h"

#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/output.h"
#include "vm/module.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/fanout.h"
#include "world/queued_events.h"
#include "world/user.h"
#include "world/zone_grid.h"

namespace {

// What a delivery looks for: a key, a message name or a click.
struct HandlerMatch {
    int32_t kind = HANDLER_KEY;
    int8_t key = 0;
    std::string name;

    bool matches(const Handler& handler) const {
        if (handler.kind != kind) return false;
        if (kind == HANDLER_KEY) return handler.key == key;
        return kind != HANDLER_MESSAGE || handler.name == name;
    }
};

// The event of the entity's binding, or none. The entity's data_lock.
std::optional<int32_t> bound_event(Entity* entity, const HandlerMatch& match) {
    std::lock_guard<std::mutex> guard(entity->data_lock);
    for (const Handler& handler : entity->handlers) {
        if (match.matches(handler)) return handler.event;
    }
    return std::nullopt;
}

// Adds the entity (by ID# and serial) when it has a binding. entity_lock.
void collect(Entity* entity, const HandlerMatch& match, std::vector<EntityKey>& runs) {
    if (bound_event(entity, match)) runs.push_back({entity->id, entity->serial});
}

// The entities near `around` (filed in the cells around its vzone) that have a binding, in the
// order of the offsets and of each cell's list; then, with globals, those of global_list.
std::vector<EntityKey> handlers_near(const Entity* around, const HandlerMatch& match,
                                     bool globals) {
    std::vector<EntityKey> runs;
    std::lock_guard<RecursiveLock> guard(entity_lock);
    const ZoneGrid& grid = zone_grid();
    const ZoneCells cells = zone_cells_around(grid, around->vzone);
    for (int32_t i = 0; i < cells.count; ++i) {
        for (Entity* entity = grid.cells[static_cast<size_t>(cells.cell[i])].entities; entity;
             entity = entity->zone_next) {
            collect(entity, match, runs);
        }
    }
    if (globals) {
        for (Entity* entity = entity_table().global_list; entity; entity = entity->zone_next) {
            collect(entity, match, runs);
        }
    }
    return runs;
}

// Runs the handlers found, each to its end before the next, skipping entities removed and
// bindings gone since the walk. At the nesting limit the first refusal is reported (by
// entity_event) and the rest are not tried: they would be refused as well.
void handlers_run(const std::vector<EntityKey>& runs, const HandlerMatch& match, int32_t a,
                  int32_t b, const char* text) {
    for (const EntityKey& key : runs) {
        const EntityRef entity = entity_lookup_serial(key.id, key.serial);
        if (!entity) continue;
        const std::optional<int32_t> event = bound_event(entity.get(), match);
        if (!event) continue;
        entity_event(entity.get(), *event, a, b, text);
        if (event_nesting() >= EVENT_NESTING_MAX) return;
    }
}

// The walks copy what they match and the text before anything runs: a handler's run must not
// depend on the caller's heap staying as it was.
std::optional<std::string> text_copy(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

const char* text_of(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

bool deliver_around_avatar(User* user, const HandlerMatch& match, int32_t b, const char* text) {
    const EntityRef avatar = user_avatar_ref(user);
    if (!avatar) return false;
    const std::optional<std::string> kept = text_copy(text);
    handlers_run(handlers_near(avatar.get(), match, true), match, avatar->id, b, text_of(kept));
    return true;
}

}  // namespace

int handler_bind(Entity* entity, int32_t kind, int8_t key, const char* name, int32_t event) {
    try {
        HandlerMatch match;
        match.kind = kind;
        match.key = key;
        if (kind == HANDLER_MESSAGE && name) match.name = name;
        std::lock_guard<std::mutex> guard(entity->data_lock);
        for (Handler& handler : entity->handlers) {
            if (match.matches(handler)) {
                handler.event = event;
                return 0;
            }
        }
        if (entity->handlers.size() >= static_cast<size_t>(HANDLER_COUNT_MAX)) return 1;
        Handler handler;
        handler.kind = kind;
        if (kind == HANDLER_KEY) handler.key = key;
        if (kind == HANDLER_MESSAGE) handler.name = std::move(match.name);
        handler.event = event;
        entity->handlers.push_back(std::move(handler));
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

bool user_send_key(User* user, int8_t key) {
    HandlerMatch match;
    match.key = key;
    return deliver_around_avatar(user, match, key, nullptr);
}

bool user_send_message(User* user, const char* name, const char* text) {
    HandlerMatch match;
    match.kind = HANDLER_MESSAGE;
    match.name = name;
    return deliver_around_avatar(user, match, user->account.load(), text);
}

bool user_click(User* user, int32_t id, int32_t value) {
    const EntityRef avatar = user_avatar_ref(user);
    if (!avatar) {
        // Received code may click as often as it likes: the line is said once per connection.
        if (!(user->user_flags.fetch_or(USER_CLICK_REPORTED) & USER_CLICK_REPORTED)) {
            console_line("Click failed because of lame ostream");
        }
        return false;
    }
    const EntityRef entity = entity_lookup(id);
    if (!entity) return true;
    HandlerMatch match;
    match.kind = HANDLER_CLICK;
    handlers_run({{entity->id, entity->serial}}, match, avatar->id, value, nullptr);
    return true;
}

void entity_send_message(Entity* sender, const char* name, const char* text) {
    HandlerMatch match;
    match.kind = HANDLER_MESSAGE;
    match.name = name;
    const std::optional<std::string> kept = text_copy(text);
    handlers_run(handlers_near(sender, match, false), match, sender->id, 0, text_of(kept));
}

void entity_tell_users(Entity* entity, int32_t a, int32_t b) {
    fanout_near(entity, FANOUT_SERVER_MODULE, EVENT_TELL, a, b, false);
}

void entity_notify(Entity* entity, int32_t a) {
    for (const FanoutModule which :
         {FANOUT_SERVER_MODULE, FANOUT_EVENT_MODULE, FANOUT_QUEUE_MODULE}) {
        fanout_near(entity, which, EVENT_NOTIFY, a, 0, false);
    }
}

bool entity_write_user(Entity* entity, const char* text) {
    // The entity's user link is cleared under entity_lock before its user is freed.
    std::lock_guard<RecursiveLock> guard(entity_lock);
    if (!entity->user) return false;
    fanout_to_user(entity->user, EVENT_TEXT, 0, 0, text);
    return true;
}

void entity_say(Entity* entity, const char* text) {
    if (entity->flags.load() & ENTITY_GLOBAL) {
        fanout_to_all_users(EVENT_TEXT, 0, 0, 0, text);
    } else {
        fanout_near(entity, FANOUT_SERVER_MODULE, EVENT_TEXT, 0, 0, true, text);
    }
}

int entity_queue_event(Entity* entity, const char* module_name, int32_t event, int32_t a,
                       int32_t b) {
    if (module_name) return queued_event_named(entity, module_name, event, a, b);
    if (!entity->queue_module) return 1;
    return queued_event_named(entity, entity->queue_module->name, event, a, b);
}
