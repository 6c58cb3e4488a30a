// The operations that the server natives reach the world through (natives/world_ops.h): thin
// adapters from the natives' opaque entity to the entity, zone and open-mode operations here.
#include "world/world_ops.h"

#include <mutex>

#include "natives/world_ops.h"
#include "vm/module.h"
#include "world/entity.h"
#include "world/handlers.h"
#include "world/motion_ops.h"
#include "world/open_modes.h"
#include "world/user.h"
#include "world/user_accounts.h"
#include "world/zone_grid.h"

namespace {

// Builds the table of operations through which the natives act on entities, zones and users.
// world_ops_register points each entry either at a world function directly or at a small adapter
// here, which picks a field, turns a reference into an ID# or takes the locks the work needs. The
// motion entries come from motion_ops_fill, and the completed table is then handed to
// world_ops_install.
int32_t create(const char* queue_module, const char* event_module, const char* note,
               int32_t requested_id) {
    const EntityRef entity = entity_spawn(queue_module, event_module, note, requested_id);
    return entity ? entity->id : 0;
}

int destroy(Entity* entity) { return entity_remove(entity); }

int32_t id(const Entity* entity) { return entity->id; }

// Returns a pointer into the module's cache node, not a copy, or null when the entity has no such
// module.
const std::string* module_name(const Entity* entity, EntityModuleKind which) {
    const ModuleCacheNode* node =
        which == ENTITY_MODULE_QUEUE ? entity->queue_module : entity->event_module;
    return node ? &node->name : nullptr;
}

std::optional<std::string> text(Entity* entity, EntityText which) {
    return which == ENTITY_TEXT_NAME ? entity_name(entity) : entity_note(entity);
}

void set_text(Entity* entity, EntityText which, const char* value) {
    if (which == ENTITY_TEXT_NAME) {
        entity_set_name(entity, value);
    } else {
        entity_set_note(entity, value);
    }
}

uint32_t flags(const Entity* entity) { return entity->flags.load(); }

// An entity that gains the second of its two activation flags is activated; clearing a flag
// only clears it (the entity stays filed).
void set_activation_flag(Entity* entity, uint32_t flag, bool on) {
    const uint32_t other = flag == ENTITY_ACTIVE ? ENTITY_RENDER_ACTIVE : ENTITY_ACTIVE;
    // The old flags show whether this call made the change: with ENTITY_ACTIVE set, turning on
    // ENTITY_RENDER_ACTIVE activates the entity, but turning it on again does not.
    const uint32_t old = entity_flags_set(entity, flag, on);
    if (on && !(old & flag) && (old & other)) entity_activate(entity);
}

void set_stationary(Entity* entity, int32_t level) {
    // The motion phase runs under motion_lock too, so it cannot see one flag updated and the other
    // not yet. Level 1 sets ENTITY_STATIONARY alone, 2 ENTITY_FIXED alone, 3 both and 0 clears
    // both; higher bits are ignored.
    std::lock_guard<RecursiveLock> guard(motion_lock);
    entity_flags_set(entity, ENTITY_STATIONARY, (level & 1) != 0);
    entity_flags_set(entity, ENTITY_FIXED, (level & 2) != 0);
}

void set_global(Entity* entity, bool on) { entity_flags_set(entity, ENTITY_GLOBAL, on); }

int32_t owner(const Entity* entity) { return entity->owner.load(); }

void set_owner(Entity* entity, int32_t account) { entity->owner.store(account); }

void world_size(double out[4]) { zone_grid_size(out); }

int rezone(Entity* entity) {
    // Same order as the world tick, motion_lock before entity_lock; taking them the other way
    // round could deadlock with it. Filing reads the entity's location, which motion_lock guards.
    std::lock_guard<RecursiveLock> motion(motion_lock);
    std::lock_guard<RecursiveLock> guard(entity_lock);
    if (entity->flags.load() & ENTITY_GLOBAL) return -1;
    // A removed entity must not go back into a cell's list, yet the call still returns 0. Passing
    // false files the entity without introducing it to the users around its new cell.
    if (!entity->removed.load()) zone_assign(entity, false);
    return 0;
}

void user_refuse(User* user, const char* text) {
    // The text, which must not be null, is stored before USER_REFUSED is set, so the flag is never
    // up without its text.
    user->refusal_text = std::string(text);
    user->user_flags.fetch_or(USER_REFUSED);
}

}  // namespace

void world_ops_register() {
    WorldOps ops = {};
    ops.entity_open = entity_open;
    ops.entity_close = entity_close;
    ops.entity_select = entity_select;
    ops.selected = entity_selected;
    ops.create = create;
    ops.destroy = destroy;
    ops.id = id;
    ops.module_name = module_name;
    ops.text = text;
    ops.set_text = set_text;
    ops.data_resize = entity_data_resize;
    ops.data_read = entity_data_read;
    ops.data_write = entity_data_write;
    ops.flags = flags;
    ops.set_activation_flag = set_activation_flag;
    ops.set_stationary = set_stationary;
    ops.set_global = set_global;
    ops.owner = owner;
    ops.set_owner = set_owner;
    ops.world_setup = zone_grid_set;
    ops.world_size = world_size;
    ops.rezone = rezone;
    ops.user_refuse = user_refuse;
    ops.user_avatar_id = user_avatar_id;
    ops.user_bind_avatar = user_bind_avatar;
    ops.user_take_avatar = user_take_avatar;
    ops.user_avatar_is = user_avatar_is;
    ops.user_account = user_account_bind;
    ops.account_avatar = account_avatar_id;
    ops.handler_bind = handler_bind;
    ops.user_send_key = user_send_key;
    ops.user_send_message = user_send_message;
    ops.user_click = user_click;
    ops.entity_send_message = entity_send_message;
    ops.entity_tell_users = entity_tell_users;
    ops.entity_notify = entity_notify;
    ops.entity_write_user = entity_write_user;
    ops.entity_say = entity_say;
    ops.entity_queue_event = entity_queue_event;
    motion_ops_fill(ops);
    // Installing comes last, once the motion entries are filled in as well.
    world_ops_install(ops);
}
