// The operations on entities and the world that the server's own natives call. Entities, users
// and the zone grid live in the world layer above this one, so the natives reach them through
// this table of functions, which the world fills at start-up (world_ops_install, called by the
// server's start-up and by the tests' set-up). To the natives an Entity is an opaque record.
// Until the table is installed no entity can be found or made, and every entity native fails
// as its description says for "nothing selected".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "math/matrix4.h"
#include "math/vec3.h"

struct Entity;
struct Instance;
struct RunContext;
struct User;

// Flag bits of an entity's flag word.
inline constexpr uint32_t ENTITY_ACTIVE = 0x1;
inline constexpr uint32_t ENTITY_RENDER_ACTIVE = 0x2;
inline constexpr uint32_t ENTITY_GLOBAL = 0x4;
inline constexpr uint32_t ENTITY_STATIONARY = 0x8;
inline constexpr uint32_t ENTITY_FIXED = 0x10;
inline constexpr uint32_t ENTITY_OPEN_MODE = 0x60;  // two bits: the mode the entity is held in
inline constexpr int ENTITY_OPEN_MODE_SHIFT = 5;
inline constexpr uint32_t ENTITY_TOUCHED_PREV = 0x80;
inline constexpr uint32_t ENTITY_TOUCHED = 0x100;
inline constexpr uint32_t ENTITY_STEER = 0x200;
inline constexpr uint32_t ENTITY_HALT = 0x400;

enum EntityModuleKind : int { ENTITY_MODULE_QUEUE, ENTITY_MODULE_EVENT };
enum EntityText : int { ENTITY_TEXT_NAME, ENTITY_TEXT_NOTE };
enum EntityDataBlock : int { ENTITY_BLOCK_1 = 1, ENTITY_BLOCK_2 = 2 };
// The current piece's vectors and matrices, and the entity's motion numbers, that the motion
// natives read and set.
enum PieceVector : int { PIECE_LOCATION, PIECE_VELOCITY, PIECE_ANGULAR_SPEED };
enum PieceMatrix : int { PIECE_ORIENTATION, PIECE_SPIN };
enum EntityReal : int { ENTITY_MASS, ENTITY_ELASTICITY, ENTITY_SPEED };

// The kinds of an entity's handlers (its event bindings).
inline constexpr int32_t HANDLER_KEY = 0;
inline constexpr int32_t HANDLER_MESSAGE = 1;
inline constexpr int32_t HANDLER_CLICK = 2;

struct WorldOps {
    // The open-mode protocol of a run context (0 done, 1 refused; the "Unauthorized instance"
    // lines are written there) and its selection (null when none or removed).
    int (*entity_open)(RunContext* context, int32_t id, int32_t mode);
    int (*entity_close)(RunContext* context, int32_t id);
    int (*entity_select)(RunContext* context, int32_t id);
    Entity* (*selected)(RunContext* context);

    // entity_spawn: the new entity's ID#, or 0 when none was made. Null texts mean none.
    int32_t (*create)(const char* queue_module, const char* event_module, const char* note,
                      int32_t requested_id);
    // entity_remove: 0, or 1 when the entity cannot be removed (the server entity).
    int (*destroy)(Entity* entity);

    int32_t (*id)(const Entity* entity);
    // The name the module was loaded under, or null when the entity has none.
    const std::string* (*module_name)(const Entity* entity, EntityModuleKind which);
    std::optional<std::string> (*text)(Entity* entity, EntityText which);
    void (*set_text)(Entity* entity, EntityText which, const char* text);

    // The data blocks, checked in 64 bits: 0 done, 1 refused (size, offset or length outside
    // the block). The copies go straight between the block and the heap place.
    int (*data_resize)(Entity* entity, EntityDataBlock block, int64_t n);
    int (*data_read)(Entity* entity, EntityDataBlock block, int64_t offset, int64_t n,
                     uint8_t* dst);
    int (*data_write)(Entity* entity, EntityDataBlock block, int64_t offset, int64_t n,
                      const uint8_t* src);

    uint32_t (*flags)(const Entity* entity);
    // Sets ENTITY_ACTIVE or ENTITY_RENDER_ACTIVE to on; an entity that thereby has both is
    // activated (filed and announced).
    void (*set_activation_flag)(Entity* entity, uint32_t flag, bool on);
    // The two stationary bits from bits 0 and 1 of level, under motion_lock.
    void (*set_stationary)(Entity* entity, int32_t level);
    void (*set_global)(Entity* entity, bool on);
    int32_t (*owner)(const Entity* entity);
    void (*set_owner)(Entity* entity, int32_t account);

    // zone_grid_set: 0, or 1 keeping the old grid.
    int (*world_setup)(double sx, double sy, double sz, double d);
    // sx, sy, sz and the zone size.
    void (*world_size)(double out[4]);
    // Files a non-Global entity in the zone of its location again: 0, or -1 for a Global one.
    int (*rezone)(Entity* entity);

    // The user natives, on the run context's user. Refusing the login keeps a copy of the text
    // for the connection to hand to the refusal event.
    void (*user_refuse)(User* user, const char* text);
    // The avatar's ID#, or -1 without one.
    int32_t (*user_avatar_id)(User* user);
    // user_set_avatar (link) and user_set_viewpoint: 0, or 1 without an entity of that ID# at
    // least lowest_id.
    int (*user_bind_avatar)(User* user, int32_t id, int32_t lowest_id, bool link);
    // user_take_avatar: 0, or 1 when no user has that entity as its avatar.
    int (*user_take_avatar)(User* user, int32_t id);
    // Whether the entity is the user's avatar, and with own_user also linked to this user (or
    // to another connection of its account).
    bool (*user_avatar_is)(User* user, const Entity* entity, bool own_user);

    // Pieces and shapes. piece_add: the new piece's number, 0 when the table is full, -1 when
    // the entity has been removed. A triangle goes to the current piece's shape and widens the
    // entity's box; shape_end sets the extent from the box, finishes the current piece's shape
    // and hands the entity's placements over. piece_select: 0, or 1 for a number outside
    // 0 .. piece_count.
    int32_t (*piece_add)(Entity* entity, bool shaped);
    void (*shape_add_triangle)(Entity* entity, const Vec3 (&points)[3]);
    void (*shape_end)(Entity* entity);
    int (*piece_select)(Entity* entity, int32_t number);

    // The current piece's vectors and matrices; setting the location, the velocity or the
    // orientation hands the entity's new placements over.
    Vec3 (*piece_vector)(Entity* entity, PieceVector which);
    void (*set_piece_vector)(Entity* entity, PieceVector which, const Vec3& v);
    Matrix4 (*piece_matrix)(Entity* entity, PieceMatrix which);
    void (*set_piece_matrix)(Entity* entity, PieceMatrix which, const Matrix4& m);
    // Mass, elasticity and speed; a speed asks the next tick to steer (non-zero) or halt (0).
    double (*entity_real)(Entity* entity, EntityReal which);
    void (*set_entity_real)(Entity* entity, EntityReal which, double value);

    // A constant acceleration of every free entity, and a timer for the entity (0, or 1 when
    // too many are waiting).
    void (*world_add_acceleration)(double x, double y, double z);
    int (*timer_add)(Entity* entity, int32_t ticks, int32_t event, int32_t argument, bool queued);

    // Users and accounts. Binds the user to account row n in use (user_login with login, else
    // user_set_account; natives/accounts.h says what each leaves linked) and sets the user's
    // account number: 0, or 1 for a row not in use or a user that is departing.
    int (*user_account)(User* user, int32_t n, bool login);
    // The ID# of the avatar of the user logged into row n, or 0 without one.
    int32_t (*account_avatar)(int32_t n);

    // Handlers: binds a key (kind HANDLER_KEY), a message name (HANDLER_MESSAGE) or clicks
    // (HANDLER_CLICK) of the entity to an event of its event module, replacing the event of an
    // existing binding. 0, or 1 when there is no memory for it.
    int (*handler_bind)(Entity* entity, int32_t kind, int8_t key, const char* name, int32_t event);
    // Deliveries: run the matching handlers' entity events on this thread, after the walk
    // that finds them has released every lock. The user's: with its avatar A, the entities
    // near A and the Global ones; false without an avatar (nothing runs). user_click: the
    // click handler of entity id with (event, A's ID#, value); without an avatar the user's
    // connection says "Click failed because of lame ostream" once.
    bool (*user_send_key)(User* user, int8_t key);
    bool (*user_send_message)(User* user, const char* name, const char* text);
    bool (*user_click)(User* user, int32_t id, int32_t value);
    // From an entity to the entities near it (itself included): the first handler of the name
    // of each, with (event, the sender's ID#, 0) and the text.
    void (*entity_send_message)(Entity* sender, const char* name, const char* text);

    // Client events from an entity: EVENT_TELL (a, b) and EVENT_NOTIFY (a) to the users near it
    // except its own; EVENT_TEXT to its user (false when it has none) or to the users near it
    // (to every user for a Global one).
    void (*entity_tell_users)(Entity* entity, int32_t a, int32_t b);
    void (*entity_notify)(Entity* entity, int32_t a);
    bool (*entity_write_user)(Entity* entity, const char* text);
    void (*entity_say)(Entity* entity, const char* text);
    // Queues (event, ID#, a, b) for the module of that name, or the entity's queue module when
    // the name is null: 0, or 1 when the module cannot be had or the queue is full.
    int (*entity_queue_event)(Entity* entity, const char* module_name, int32_t event, int32_t a,
                              int32_t b);
};

// Installs the world's operations (once, before any script runs).
void world_ops_install(const WorldOps& ops);

// The installed operations, or null before world_ops_install.
const WorldOps* world_ops();

// The selected entity of the instance's run context, or null (no operations, no run context,
// nothing selected, or the selection removed): what the natives act on.
Entity* selected_entity(Instance* instance);
