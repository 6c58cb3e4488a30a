// The fan-outs of events about entities to users, and the introductions of entities that come
// into range. Recipients are walked under entity_lock (or user_list_lock) and their client
// events appended there; nothing here runs a script.
#include "world/fanout.h"

#include "vm/module.h"
#include "world/client_queue.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/user.h"
#include "world/zone_grid.h"

// The result is a borrowed pointer: for the two entity kinds the entity's own module holder keeps
// it, so use it only while the entity is held. FANOUT_SERVER_MODULE gives whatever server_module
// holds, which is null until it is set.
const Module* fanout_module(const Entity* entity, FanoutModule which) {
    switch (which) {
        case FANOUT_SERVER_MODULE: return server_module;
        case FANOUT_EVENT_MODULE:
            return entity->event_module ? entity->event_module->module.get() : nullptr;
        case FANOUT_QUEUE_MODULE:
            return entity->queue_module ? entity->queue_module->module.get() : nullptr;
    }
    // Reached only for a value outside the enumerators; it then counts as an entity without a
    // module.
    return nullptr;
}

void fanout_to_user(User* user, int32_t event, int32_t a, int32_t b, const char* text1) {
    client_event(user, server_module, event, user->account.load(), a, b, text1);
}

// Takes no lock itself. Callers need no module test of their own, since a missing module simply
// drops the event.
void fanout_about_entity(User* user, const Entity* entity, FanoutModule which, int32_t event,
                         int32_t a, int32_t b, const char* text1) {
    const Module* module = fanout_module(entity, which);
    if (module) client_event(user, module, event, entity->id, a, b, text1);
}

// All four arguments are the caller's own; no account or ID# is put in front as in the other
// fan-outs.
void fanout_to_all_users(int32_t event, int32_t a, int32_t b, int32_t c, const char* text1) {
    std::lock_guard<RecursiveLock> guard(user_list_lock);
    for (User* user = user_list_head(); user; user = user->next) {
        client_event(user, server_module, event, a, b, c, text1);
    }
}

void fanout_near(const Entity* entity, FanoutModule which, int32_t event, int32_t a, int32_t b,
                 bool include_own, const char* text1) {
    // The module depends on the entity alone, so one lookup serves every recipient, and without a
    // module neither the lock nor the cells are touched.
    const Module* module = fanout_module(entity, which);
    if (!module) return;
    std::lock_guard<RecursiveLock> guard(entity_lock);
    const ZoneGrid& grid = zone_grid();
    const ZoneCells cells = zone_cells_around(grid, entity->vzone);
    for (int32_t i = 0; i < cells.count; ++i) {
        for (User* user = grid.cells[static_cast<size_t>(cells.cell[i])].users; user;
             user = user->zone_next) {
            // A user without an avatar is not skipped here, because null never equals the entity.
            if (!include_own && user->avatar == entity) continue;
            client_event(user, module, event, entity->id, a, b, text1);
        }
    }
}

void fanout_globals_to_user(User* user, int32_t event, int32_t a, int32_t b) {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    // global_list is linked through zone_next, the same field as the cell lists, so an entity can
    // be in only one of them at a time.
    for (Entity* entity = entity_table().global_list; entity; entity = entity->zone_next) {
        client_event(user, server_module, event, entity->id, a, b);
        known_add(user, entity->id);
    }
}

void fanout_near_avatar_to_user(User* user, FanoutModule which, int32_t event, int32_t a, int32_t b,
                                bool make_known) {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    // Read under the lock, because its vzone picks the cells. The avatar gets no exception below:
    // filed in one of these cells, it is sent to its own user too.
    const Entity* avatar = user->avatar;
    if (!avatar) return;
    const ZoneGrid& grid = zone_grid();
    const ZoneCells cells = zone_cells_around(grid, avatar->vzone);
    for (int32_t i = 0; i < cells.count; ++i) {
        for (Entity* entity = grid.cells[static_cast<size_t>(cells.cell[i])].entities; entity;
             entity = entity->zone_next) {
            fanout_about_entity(user, entity, which, event, a, b);
            // Does not depend on the event: an entity without the chosen module queues nothing but
            // still becomes known.
            if (make_known) known_add(user, entity->id);
        }
    }
}

// Does not look whether the entity is known already, so a second call queues everything again. An
// entity with neither module of its own yields one event, one with both yields three.
void entity_announce_to(User* user, Entity* entity) {
    fanout_about_entity(user, entity, FANOUT_SERVER_MODULE, EVENT_ANNOUNCE, 0, 0);
    fanout_about_entity(user, entity, FANOUT_EVENT_MODULE, EVENT_NOTIFY, 0, 0);
    fanout_about_entity(user, entity, FANOUT_QUEUE_MODULE, EVENT_NOTIFY, 0, 0);
    known_add(user, entity->id);
}

void entity_introduce(User* user, Entity* entity) {
    if (!known_contains(user, entity->id)) {
        entity_announce_to(user, entity);
        return;
    }
    // Already known, so no known_add is needed. The server module comes last here but first in an
    // announcement.
    fanout_about_entity(user, entity, FANOUT_EVENT_MODULE, EVENT_NOTIFY, 0, 0);
    fanout_about_entity(user, entity, FANOUT_QUEUE_MODULE, EVENT_NOTIFY, 0, 0);
    fanout_about_entity(user, entity, FANOUT_SERVER_MODULE, EVENT_NOTIFY, 0, 0);
}

std::vector<EntityKey> entities_near_zone(int32_t zone) {
    std::vector<EntityKey> keys;
    std::lock_guard<RecursiveLock> guard(entity_lock);
    const ZoneGrid& grid = zone_grid();
    const ZoneCells cells = zone_cells_around(grid, zone);
    for (int32_t i = 0; i < cells.count; ++i) {
        for (const Entity* entity = grid.cells[static_cast<size_t>(cells.cell[i])].entities; entity;
             entity = entity->zone_next) {
            // The serial tells apart two entities that held the same ID# one after the other.
            keys.push_back({entity->id, entity->serial});
        }
    }
    return keys;
}

// A walk that needs near and Global entities makes two calls, each with its own hold of the lock;
// an entity that changes lists in between could appear twice or not at all unless the caller holds
// entity_lock, which is recursive, around both.
std::vector<EntityKey> global_entities() {
    std::vector<EntityKey> keys;
    std::lock_guard<RecursiveLock> guard(entity_lock);
    for (const Entity* entity = entity_table().global_list; entity; entity = entity->zone_next) {
        keys.push_back({entity->id, entity->serial});
    }
    return keys;
}
