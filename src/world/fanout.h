// The fan-outs: which users receive an event about an entity, and the client events they get.
// Every recipient is found under entity_lock (the zone cells' user lists, global_list) or
// user_list_lock (all users), and its event is appended under its queue_lock there; appending
// runs no script, so no script ever runs under these locks. Users on connections other than an
// input stream receive nothing (their queues are never run).
#pragma once

#include <cstdint>
#include <vector>

struct Entity;
struct Module;
struct User;

// The module that runs an event about an entity.
enum FanoutModule : int {
    FANOUT_SERVER_MODULE,  // server_module
    FANOUT_EVENT_MODULE,   // the entity's event_module (skipped when it has none)
    FANOUT_QUEUE_MODULE,   // the entity's queue_module (skipped when it has none)
};

// The module a fan-out uses for an entity, or null when the entity has none of that kind.
const Module* fanout_module(const Entity* entity, FanoutModule which);

// To the user itself: (event, the user's account, a, b) through server_module.
void fanout_to_user(User* user, int32_t event, int32_t a, int32_t b, const char* text1 = nullptr);

// About an entity to one user: (event, ID#, a, b) through the chosen module.
void fanout_about_entity(User* user, const Entity* entity, FanoutModule which, int32_t event,
                         int32_t a, int32_t b, const char* text1 = nullptr);

// To every user in user_list: (event, a, b, c) through server_module. Takes user_list_lock.
void fanout_to_all_users(int32_t event, int32_t a, int32_t b, int32_t c,
                         const char* text1 = nullptr);

// To the users near an entity (those filed in the cells around its vzone), each once:
// (event, ID#, a, b) through the chosen module. Without include_own, users whose avatar is the
// entity are left out. Takes entity_lock.
void fanout_near(const Entity* entity, FanoutModule which, int32_t event, int32_t a, int32_t b,
                 bool include_own, const char* text1 = nullptr);

// The Global entities to one user: (event, ID# of each entity of global_list, a, b) through
// server_module; each enters the user's known entities, so its removal is told. entity_lock.
void fanout_globals_to_user(User* user, int32_t event, int32_t a, int32_t b);

// The entities near the user's avatar to one user (nothing without an avatar): (event, ID# of
// each, a, b) through the chosen module of each entity. With make_known they also enter the
// user's known entities. Takes entity_lock.
void fanout_near_avatar_to_user(User* user, FanoutModule which, int32_t event, int32_t a, int32_t b,
                                bool make_known);

// An entity named by ID# and spawn serial: what a walk that runs scripts keeps of the entities
// it found under entity_lock, so that it runs their events after releasing the lock. An entity
// removed meanwhile is not found again (entity_lookup_serial), and is skipped.
struct EntityKey {
    int32_t id = 0;
    uint64_t serial = 0;
};

// The entities filed in the cells around a zone, in the order of the offsets and of each
// cell's list; and the entities of global_list, newest first. Take entity_lock.
std::vector<EntityKey> entities_near_zone(int32_t zone);
std::vector<EntityKey> global_entities();

// A moving entity and a user's avatar came into range: a known entity is notified again
// (EVENT_NOTIFY through its event_module, its queue_module, then server_module); an unknown one
// is announced (EVENT_ANNOUNCE through server_module, EVENT_NOTIFY through its event_module and
// queue_module) and enters the user's known entities. The caller holds entity_lock.
void entity_introduce(User* user, Entity* entity);

// Announces an activated entity to one user (EVENT_ANNOUNCE through server_module, then
// EVENT_NOTIFY through its event_module and queue_module) and adds it to the user's known
// entities. The caller holds entity_lock.
void entity_announce_to(User* user, Entity* entity);
