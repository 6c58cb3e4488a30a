// The entity table, the entity list and the global list; creation, activation and removal of
// entities, and the record's data blocks and texts.
#include "world/entity.h"

#include <cstring>
#include <new>

#include "platform/errors.h"
#include "vm/module.h"
#include "world/events.h"
#include "world/fanout.h"
#include "world/open_modes.h"
#include "world/pieces.h"
#include "world/queued_events.h"
#include "world/user.h"
#include "world/zone_grid.h"

RecursiveLock entity_lock;
RecursiveLock motion_lock;

EntityTable& entity_table() {
    static EntityTable table;
    return table;
}

namespace {

const ModuleCacheNode* load_module(const char* name) {
    if (!name || name[0] == '\0') return nullptr;
    return module_cache_get(name);
}

// The ID# for a new entity, or -1 when the request cannot be met. entity_lock.
int32_t choose_id(const EntityTable& table, int32_t requested) {
    const int32_t count = static_cast<int32_t>(table.slots.size());
    if (requested < 0) {
        const int32_t lowest = id_set_lowest(table.free_ids);
        if (lowest >= 0) return lowest;
        return count < ENTITY_ID_LIMIT ? count : -1;
    }
    if (requested >= ENTITY_ID_LIMIT) return -1;
    if (requested < count && table.slots[static_cast<size_t>(requested)]) return -1;
    return requested;
}

// Puts the entity in slot id, growing the table when id lies beyond it (the slots in between
// become free). entity_lock.
void occupy_slot(EntityTable& table, int32_t id, EntityRef entity) {
    const int32_t count = static_cast<int32_t>(table.slots.size());
    if (id >= count) {
        table.slots.resize(static_cast<size_t>(id) + 1);
        for (int32_t free_id = count; free_id < id; ++free_id) {
            id_set_insert(table.free_ids, free_id);
        }
    } else {
        id_set_erase(table.free_ids, id);
    }
    table.slots[static_cast<size_t>(id)] = std::move(entity);
}

void entity_list_link(EntityTable& table, Entity* entity) {
    entity->prev = nullptr;
    entity->next = table.entity_list;
    if (table.entity_list) table.entity_list->prev = entity;
    table.entity_list = entity;
}

void entity_list_unlink(EntityTable& table, Entity* entity) {
    if (entity->prev) entity->prev->next = entity->next;
    else if (table.entity_list == entity) table.entity_list = entity->next;
    if (entity->next) entity->next->prev = entity->prev;
    entity->next = nullptr;
    entity->prev = nullptr;
}

// Enters a new entity in the table and the entity list. Returns false when no ID# can be had.
bool entity_enter(const EntityRef& entity, int32_t requested_id) {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    EntityTable& table = entity_table();
    const int32_t id = choose_id(table, requested_id);
    if (id < 0) return false;
    entity->id = id;
    entity->serial = table.next_serial++;
    occupy_slot(table, id, entity);
    entity_list_link(table, entity.get());
    return true;
}

// Announces a Global entity to every user on an input stream: otherwise users already logged
// in would never hear of it. entity_lock.
void announce_to_all_input_users(Entity* entity) {
    std::lock_guard<RecursiveLock> guard(user_list_lock);
    for (User* user = user_list_head(); user; user = user->next) {
        if (user->avatar == entity) continue;
        if (user->kind.load() == CONNECTION_INPUT) entity_announce_to(user, entity);
    }
}

void announce_to_users_near(Entity* entity) {
    const ZoneGrid& grid = zone_grid();
    const ZoneCells cells = zone_cells_around(grid, entity->vzone);
    for (int32_t i = 0; i < cells.count; ++i) {
        for (User* user = grid.cells[static_cast<size_t>(cells.cell[i])].users; user;
             user = user->zone_next) {
            if (user->avatar != entity) entity_announce_to(user, entity);
        }
    }
}

// Clears what users hold of a removed entity: the entity's own user link and every user's
// avatar link and known-entity bit; told is whether EVENT_REMOVED goes to those that knew it.
// entity_lock.
void users_forget(Entity* entity, bool told) {
    if (entity->user) entity_set_user(entity, nullptr);
    std::lock_guard<RecursiveLock> guard(user_list_lock);
    for (User* user = user_list_head(); user; user = user->next) {
        if (known_contains(user, entity->id)) {
            if (told) fanout_about_entity(user, entity, FANOUT_SERVER_MODULE, EVENT_REMOVED, 0, 0);
            known_drop(user, entity->id);
        }
        if (user->avatar == entity) user->avatar = nullptr;
    }
}

// Takes the entity out of the table and every list and marks it removed; returns the table's
// reference, which the caller drops after releasing entity_lock. entity_lock.
EntityRef entity_take_out(Entity* entity, bool told) {
    EntityTable& table = entity_table();
    users_forget(entity, told);
    entity_list_unlink(table, entity);
    entity_relink(entity, ENTITY_UNLINKED);
    EntityRef ref = std::move(table.slots[static_cast<size_t>(entity->id)]);
    id_set_insert(table.free_ids, entity->id);
    entity->removed.store(true);
    return ref;
}

std::vector<uint8_t>& data_block(Entity* entity, EntityDataBlock block) {
    return block == ENTITY_BLOCK_2 ? entity->data2 : entity->data1;
}

// offset and n describe bytes inside a block of size bytes.
bool block_range_ok(size_t size, int64_t offset, int64_t n) {
    return offset >= 0 && n >= 0 && offset <= static_cast<int64_t>(size) &&
           n <= static_cast<int64_t>(size) - offset;
}

}  // namespace

int32_t entity_count() {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    return static_cast<int32_t>(entity_table().slots.size());
}

Entity* entity_find(int32_t id) {
    const EntityTable& table = entity_table();
    if (id < 0 || static_cast<size_t>(id) >= table.slots.size()) return nullptr;
    return table.slots[static_cast<size_t>(id)].get();
}

EntityRef entity_lookup(int32_t id) {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    if (!entity_find(id)) return nullptr;
    return entity_table().slots[static_cast<size_t>(id)];
}

EntityRef entity_lookup_serial(int32_t id, uint64_t serial) {
    EntityRef entity = entity_lookup(id);
    if (entity && entity->serial != serial) return nullptr;
    return entity;
}

EntityRef entity_ref(Entity* entity) {
    if (!entity || entity->removed.load()) return nullptr;
    return entity->shared_from_this();
}

EntityRef entity_spawn(const char* queue_module, const char* event_module, const char* note,
                       int32_t requested_id) {
    // The modules are loaded before the entity is published, so that no thread ever sees its
    // module fields change.
    const ModuleCacheNode* event_node = load_module(event_module);
    const ModuleCacheNode* queue_node = load_module(queue_module);
    EntityRef entity;
    try {
        entity = std::make_shared<Entity>();
        entity->event_module = event_node;
        entity->queue_module = queue_node;
        if (note) entity->note = note;
        entity->root_piece.owner = entity.get();
        if (!entity_enter(entity, requested_id)) return nullptr;
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The reference held here keeps the record valid even if the start event destroys it.
    entity_event(entity.get(), EVENT_START, 0, 0);
    if (entity->removed.load()) return nullptr;
    queued_event(entity.get(), EVENT_START, 0, 0);
    return entity;
}

void entity_activate(Entity* entity) {
    // Filing reads the location, which motion natives write under motion_lock.
    std::lock_guard<RecursiveLock> motion(motion_lock);
    std::lock_guard<RecursiveLock> guard(entity_lock);
    if (entity->removed.load()) return;
    if (entity->flags.load() & ENTITY_GLOBAL) {
        if (entity->listed_in != ENTITY_IN_GLOBAL_LIST) {
            entity_relink(entity, ENTITY_IN_GLOBAL_LIST);
        }
        announce_to_all_input_users(entity);
    } else {
        zone_assign(entity, false);
        announce_to_users_near(entity);
    }
}

int entity_remove(Entity* entity) {
    EntityRef ref;
    {
        std::lock_guard<RecursiveLock> guard(entity_lock);
        if (!entity || entity->removed.load() || entity->id == 0) return 1;
        ref = entity_take_out(entity, true);
    }
    open_waiters_wake();
    // Its pieces are let go before the record can be freed, since they name it as their owner.
    entity_pieces_release(entity);
    // The table's reference goes last, outside entity_lock: the record is freed here unless a
    // run still holds it.
    ref.reset();
    return 0;
}

void entities_release_all() {
    std::vector<EntityRef> refs;
    {
        std::lock_guard<RecursiveLock> guard(entity_lock);
        EntityTable& table = entity_table();
        while (Entity* entity = table.entity_list) refs.push_back(entity_take_out(entity, false));
        table.slots.clear();
        id_set_clear(table.free_ids);
    }
    open_waiters_wake();
    for (const EntityRef& ref : refs) entity_pieces_release(ref.get());
}

uint32_t entity_flags_set(Entity* entity, uint32_t bits, bool on) {
    return on ? entity->flags.fetch_or(bits) : entity->flags.fetch_and(~bits);
}

int entity_data_resize(Entity* entity, EntityDataBlock block, int64_t n) {
    if (n < 0 || n > DATA_BLOCK_MAX) return 1;
    std::lock_guard<std::mutex> guard(entity->data_lock);
    // resize value-initialises the bytes it adds: a grown block never shows old memory.
    data_block(entity, block).resize(static_cast<size_t>(n));
    return 0;
}

int entity_data_read(Entity* entity, EntityDataBlock block, int64_t offset, int64_t n,
                     uint8_t* dst) {
    std::lock_guard<std::mutex> guard(entity->data_lock);
    const std::vector<uint8_t>& bytes = data_block(entity, block);
    if (!block_range_ok(bytes.size(), offset, n)) return 1;
    if (n > 0) std::memcpy(dst, bytes.data() + offset, static_cast<size_t>(n));
    return 0;
}

int entity_data_write(Entity* entity, EntityDataBlock block, int64_t offset, int64_t n,
                      const uint8_t* src) {
    std::lock_guard<std::mutex> guard(entity->data_lock);
    std::vector<uint8_t>& bytes = data_block(entity, block);
    if (!block_range_ok(bytes.size(), offset, n)) return 1;
    if (n > 0) std::memcpy(bytes.data() + offset, src, static_cast<size_t>(n));
    return 0;
}

std::optional<std::string> entity_name(Entity* entity) {
    std::lock_guard<std::mutex> guard(entity->data_lock);
    return entity->name;
}

std::optional<std::string> entity_note(Entity* entity) {
    std::lock_guard<std::mutex> guard(entity->data_lock);
    return entity->note;
}

void entity_set_name(Entity* entity, const char* text) {
    std::optional<std::string> copy;
    if (text) copy = text;
    std::lock_guard<std::mutex> guard(entity->data_lock);
    entity->name = std::move(copy);
}

void entity_set_note(Entity* entity, const char* text) {
    std::optional<std::string> copy;
    if (text) copy = text;
    std::lock_guard<std::mutex> guard(entity->data_lock);
    entity->note = std::move(copy);
}
