// Handlers and deliveries: an entity's bindings of keys, message names and clicks to events of
// its event module, and the deliveries that run them for a user's keys, messages and clicks and
// for messages between entities; with them the client events that entities send users (texts,
// tells, notifications) and the queued events they queue.
//
// A delivery never runs a script under a lock. It finds the handlers to run under entity_lock
// (the zone lists, the global list) and each entity's data_lock (its handlers), keeps them as
// ID#, spawn serial and binding, releases the locks, and then runs them one after another on
// the calling thread. Before each run the entity is looked up again by ID# and serial and its
// binding read again: an entity removed meanwhile, or whose binding went, is skipped, and a
// binding changed meanwhile runs its new event. Runs nest (a handler may deliver again) up to
// EVENT_NESTING_MAX on one thread; a delivery that reaches the limit stops there.
#pragma once

#include <cstdint>

struct Entity;
struct User;

// An entity holds at most this many handlers; binding one more is refused.
inline constexpr int32_t HANDLER_COUNT_MAX = 1024;

// Binds (kind, key or name) of the entity to event, replacing the event of the same binding:
// 0, or 1 when the entity has HANDLER_COUNT_MAX handlers or there is no memory. name is used for
// HANDLER_MESSAGE only, key for HANDLER_KEY only.
int handler_bind(Entity* entity, int32_t kind, int8_t key, const char* name, int32_t event);

// The user's key: for every entity near the user's avatar A and every Global entity, the key's
// handler runs with (event, A's ID#, key). False when the user has no avatar.
bool user_send_key(User* user, int8_t key);

// The user's message: the same walk with the name's handlers, (event, A's ID#, the user's
// account) and text1 = text (may be null).
bool user_send_message(User* user, const char* name, const char* text);

// The user's click on entity id: its click handler runs with (event, A's ID#, value). Without
// an avatar nothing runs and the console says "Click failed because of lame ostream", once per
// connection. False without an avatar.
bool user_click(User* user, int32_t id, int32_t value);

// From an entity to the entities near it, itself included (not the Global ones): the handler
// of the name of each runs with (event, the sender's ID#, 0) and text1 = text.
void entity_send_message(Entity* sender, const char* name, const char* text);

// EVENT_TELL (sender's ID#, a, b) through server_module to the users near the entity except
// its own.
void entity_tell_users(Entity* entity, int32_t a, int32_t b);

// EVENT_NOTIFY (ID#, a, 0) to the users near the entity except its own, through server_module,
// its event_module and its queue_module (each that it has).
void entity_notify(Entity* entity, int32_t a);

// EVENT_TEXT (the user's account, 0, 0) with the text to the entity's user; false when it has
// none.
bool entity_write_user(Entity* entity, const char* text);

// EVENT_TEXT with the text: (0, 0, 0) to every user for a Global entity, else (ID#, 0, 0) to
// the users near it, its own included.
void entity_say(Entity* entity, const char* text);

// Queues (event, ID#, a, b) for the module of that name, or for the entity's queue module when
// module_name is null: 0, or 1 when there is no such module or the queue is full.
int entity_queue_event(Entity* entity, const char* module_name, int32_t event, int32_t a,
                       int32_t b);
