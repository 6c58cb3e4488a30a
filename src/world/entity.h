// Entities: the Entity record that every subsystem shares, the entity table that maps an ID# to
// its entity, the entity list and the global list, and the operations that bring an entity into
// the world, activate it and take it out again. Owns entity_lock, and motion_lock beside the
// motion fields of the record.
//
// Lifetime: the table holds one reference (EntityRef) to each entity; whoever uses an entity
// outside entity_lock holds a reference of its own (a run context's open entry, a native
// working on it, entity_spawn during the creation events). entity_remove takes the entity out
// of the world at once (table slot, lists, users' known entities, avatar links) and marks it
// `removed`; the record and its resources are freed when the last reference goes, so no freed
// entity is ever used and a removed one is never found again by its ID#. The spawn serial tells
// a later entity with the same ID# apart (timers and snapshots keep ID# and serial).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "math/vec3.h"
#include "natives/world_ops.h"
#include "platform/threads.h"
#include "world/id_set.h"
#include "world/piece.h"

struct ModuleCacheNode;
struct RunContext;
struct User;

// The flag bits of Entity::flags (ENTITY_ACTIVE ...) are in natives/world_ops.h, which the
// natives share.

// ID#s are below this: a requested ID# at or above it is refused, and the table never grows
// past it (it would otherwise grow to gigabytes on one script's request).
inline constexpr int32_t ENTITY_ID_LIMIT = 1 << 20;

// The largest script data block.
inline constexpr int32_t DATA_BLOCK_MAX = 10240;

// zone_max.x of an entity that has not been filed yet, so that its first check files it.
inline constexpr double ZONE_UNFILED_MAX_X = -999999.0;

// One event binding of an entity (key, message or click; the kinds HANDLER_KEY ... are in
// natives/world_ops.h); the handler natives fill the list.
struct Handler {
    int32_t kind = HANDLER_KEY;
    int8_t key = 0;    // kind HANDLER_KEY
    std::string name;  // kind HANDLER_MESSAGE
    int32_t event = 0;
};

// Which list an entity is linked into through zone_next / zone_prev: exactly one or none.
inline constexpr int32_t ENTITY_UNLINKED = -2;
inline constexpr int32_t ENTITY_IN_GLOBAL_LIST = -1;
// (a value of 0 or more is the zone cell whose entity list holds it)

struct Entity : std::enable_shared_from_this<Entity> {
    Entity* next = nullptr;  // entity_list, newest first (entity_lock)
    Entity* prev = nullptr;
    Entity* zone_next = nullptr;  // global_list or a zone cell's list (entity_lock)
    Entity* zone_prev = nullptr;
    std::optional<std::string> name;  // data_lock
    std::optional<std::string> note;  // data_lock
    int32_t id = 0;                   // fixed at creation
    std::atomic<int32_t> owner{0};    // account number of the owner
    int32_t vzone = -1;               // the zone number last computed (entity_lock)
    Vec3 zone_min;                    // the bounds of that zone's cell (entity_lock)
    Vec3 zone_max = {ZONE_UNFILED_MAX_X, 0, 0};
    User* user = nullptr;  // the user whose avatar this is (entity_lock)
    // The modules are loaded before the entity enters the table and never change afterwards,
    // so every thread reads them without a lock.
    const ModuleCacheNode* event_module = nullptr;
    const ModuleCacheNode* queue_module = nullptr;
    std::vector<uint8_t> data2;  // data_lock; the size is the block's size
    std::vector<uint8_t> data1;
    // Written by different threads under different locks (the open modes under open_lock, the
    // activation bits by natives, the tick's bits under motion_lock): changed atomically.
    std::atomic<uint32_t> flags{0};
    Piece root_piece;  // motion_lock (its links and world placement: piece_lock)
    // The table pieces (world/pieces.h): changed under motion_lock, then piece_lock.
    int32_t piece_count = 0;
    int32_t current_piece = 0;          // 0: the root piece; k: the piece in piece_slots[k - 1]
    std::vector<int32_t> piece_slots;   // in order of creation
    bool collision_stationary = false;  // piece_lock: what the tick last told its objects
    std::vector<Handler> handlers;      // data_lock; newest last
    double mass = 1.0;                  // motion_lock
    double elasticity = 1.0;
    double speed = 0.0;
    Vec3 right_axis;
    Vec3 up_axis;
    Vec3 forward_axis;
    Vec3 force;
    Vec3 bbox_min;
    Vec3 bbox_max;
    Vec3 extent;

    // Life and filing.
    uint64_t serial = 0;  // spawn serial, unique for the process's life
    std::atomic<bool> removed{false};
    int32_t listed_in = ENTITY_UNLINKED;  // entity_lock: see ENTITY_IN_GLOBAL_LIST
    std::mutex data_lock;  // a leaf of the lock order: name, note, data blocks, handlers
    // open_lock: the run context whose open mode the flags show, and its thread.
    const RunContext* open_holder = nullptr;
    uint64_t open_holder_thread = 0;
};

// A reference that keeps an entity's record alive (see the lifetime rule above).
using EntityRef = std::shared_ptr<Entity>;

// The entity table and the two lists, guarded by entity_lock.
struct EntityTable {
    std::vector<EntityRef> slots;   // index = ID#; entity_count = slots.size()
    IdSet free_ids;                 // the empty slots below entity_count
    Entity* entity_list = nullptr;  // every entity, newest first
    Entity* global_list = nullptr;  // the activated Global entities
    uint64_t next_serial = 1;
};

// entity_lock: the entity table, both lists, the zone cells' entity and user lists, entities'
// zone links and vzone, users' known entities and avatar links, the world accelerations.
// motion_lock: entity motion state that natives write (stationary level, mass, elasticity,
// speed, forces, axes, the shape's box and extent, pieces' motion); the tick takes it before
// entity_lock. Their places in the lock order: platform/threads.h.
extern RecursiveLock entity_lock;
extern RecursiveLock motion_lock;

EntityTable& entity_table();  // entity_lock

// The number of table slots.
int32_t entity_count();

// The entity with that ID# (0 <= id < entity_count, slot not empty), or null. Takes entity_lock;
// the reference keeps the record alive after it is released.
EntityRef entity_lookup(int32_t id);

// The same, and only when the entity is still the one of that spawn serial.
EntityRef entity_lookup_serial(int32_t id, uint64_t serial);

// The same for a caller that holds entity_lock, without a reference.
Entity* entity_find(int32_t id);

// A reference to an entity the caller holds entity_lock for (null once it is removed).
EntityRef entity_ref(Entity* entity);

// Creates an entity: loads its modules (absent or empty names mean none; one that cannot be
// loaded leaves its field empty), enters it in the table at the requested ID# (below 0: the
// lowest free one), runs its entity event 1 on this thread and queues its queued event 1.
// Null when the requested ID# is taken or at least ENTITY_ID_LIMIT, when the table is full, or
// when the entity was removed by its own start event (its queued start event is then not
// queued).
EntityRef entity_spawn(const char* queue_module, const char* event_module, const char* note,
                       int32_t requested_id);

// Files a newly activated entity (Global ones in global_list, the others in their zone) and
// announces it to the users near it, except those whose avatar it is; a Global one to every
// user on an input stream. Takes motion_lock and entity_lock; the caller holds no lock.
void entity_activate(Entity* entity);

// Takes an entity out of the world: every user that knows it is told (EVENT_REMOVED), avatar
// and user links to it are cleared, it leaves its lists and its table slot, and open waiters
// are woken; then its pieces are let go (world/pieces.h). Returns 0, or 1 for the server entity
// (ID# 0, which exists until exit) and for an entity already removed. The caller must not hold
// entity_lock, user_list_lock or piece_lock.
int entity_remove(Entity* entity);

// Removes every entity, the server entity included, and empties the table (the exit clean-up,
// and tests between cases). No script may run any more.
void entities_release_all();

// Sets or clears flag bits atomically; returns the flags as they were.
uint32_t entity_flags_set(Entity* entity, uint32_t bits, bool on);

// The data blocks and texts of an entity, under its data_lock (blocks as the natives name
// them, natives/world_ops.h).
// Resizes the block to n bytes (0 <= n <= DATA_BLOCK_MAX): its leading bytes stay and new bytes
// are zero. Returns 0, or 1 for a size outside the range.
int entity_data_resize(Entity* entity, EntityDataBlock block, int64_t n);

// Copies n bytes between the block at offset and place; offset >= 0, n >= 0 and offset + n
// within the block (checked without overflow). Returns 0 or 1.
int entity_data_read(Entity* entity, EntityDataBlock block, int64_t offset, int64_t n,
                     uint8_t* dst);
int entity_data_write(Entity* entity, EntityDataBlock block, int64_t offset, int64_t n,
                      const uint8_t* src);

// The name or note (none when unset), and setting it to a copy of text (null: none).
std::optional<std::string> entity_name(Entity* entity);
std::optional<std::string> entity_note(Entity* entity);
void entity_set_name(Entity* entity, const char* text);
void entity_set_note(Entity* entity, const char* text);
