// Users as the world sees them: the User record (zones, fan-outs, known entities, avatar links
// and the client queue), the user list and user_list_lock. The connection layer creates a User
// per accepted connection, owns it, and gives it its socket; the world only observes it, and a
// User is freed (by its owner) only after user_release_links has cleared every list and link
// that names it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/poll_event.h"
#include "platform/threads.h"

struct Entity;
struct Module;
struct XnetSocket;

// The kind of a user's connection, from its first kind byte.
inline constexpr int32_t CONNECTION_INPUT = 1;
inline constexpr int32_t CONNECTION_OUTPUT = 2;
inline constexpr int32_t CONNECTION_DOWNLOAD = 4;

// Bits of User::user_flags.
inline constexpr uint32_t USER_REFUSED = 0x1;  // a script refused the login
inline constexpr uint32_t USER_END = 0x2;      // the input stream must end
// The connection has said "Click failed because of lame ostream" once; it says it no more.
inline constexpr uint32_t USER_CLICK_REPORTED = 0x4;

// A client queue holds at most this many events; the next one ends the user instead.
inline constexpr int32_t CLIENT_QUEUE_MAX = 10000;

// One event waiting in a user's client queue (FIFO).
struct ClientEvent {
    std::unique_ptr<ClientEvent> next;  // owns the rest of the queue
    const Module* module = nullptr;
    int32_t event = 0;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    std::optional<std::string> text1;  // copies made when the event was queued
    std::optional<std::string> text2;
};

// The entities a user has been told about, by ID#: one bit each, growing with the highest ID#
// the user knows, so membership is one word whatever the number of entities.
struct KnownEntities {
    std::vector<uint64_t> bits;
};

struct User {
    User() = default;
    ~User();  // frees a queue still held one entry at a time
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    User* prev = nullptr;  // user_list, newest first (user_list_lock)
    User* next = nullptr;
    User* zone_next = nullptr;  // the user list of its avatar's zone cell (entity_lock)
    User* zone_prev = nullptr;
    std::mutex queue_lock;  // a leaf of the lock order (platform/threads.h): the client queue
    std::unique_ptr<ClientEvent> queue_head;  // queue_lock
    ClientEvent* queue_tail = nullptr;
    int32_t queue_length = 0;
    // Signalled when the queue gains an entry while empty, and when USER_END is set: the
    // input-stream thread polls it together with its socket.
    PollEvent queue_signal;
    std::atomic<int32_t> account{-1};
    int32_t vzone = -1;  // zone cell the user is filed in, -1 when none (entity_lock)
    std::atomic<int32_t> kind{0};
    XnetSocket* socket = nullptr;  // observer: the connection layer owns and closes the socket
    Entity* avatar = nullptr;      // entity_lock
    KnownEntities known_entities;  // entity_lock
    int64_t last_activity = 0;     // the input-stream thread's own
    std::atomic<uint32_t> user_flags{0};
    std::optional<std::string> refusal_text;  // the login's own thread

    // Links the world keeps so that nothing names a freed user (entity_lock): the entities
    // whose `user` is this user, and the one whose filing put it in its zone cell.
    std::vector<Entity*> named_by;
    Entity* zone_entity = nullptr;
    bool listed = false;  // in user_list (user_list_lock)
};

// user_list_lock: the user list. Taken after entity_lock when both are needed (the lock order:
// platform/threads.h).
extern RecursiveLock user_list_lock;

// The newest user of user_list (user_list_lock).
User* user_list_head();

// A fresh record as a connection starts: account -1, vzone -1, kind 0, last_activity now. Null
// when the queue's wake-up descriptor cannot be had.
std::unique_ptr<User> user_create();

// Puts the user at the head of user_list.
void user_list_add(User* user);

// Clears everything in the world that names the user: its zone cell, the `user` link of every
// entity that names it, its avatar link, its place in user_list, the account row that names it
// (freed when its value is 0: accounts_user_gone); sets USER_END (no event is appended any more)
// and discards its client queue.
// Afterwards the owner may free the record. Takes entity_lock, then user_list_lock.
void user_release_links(User* user);

// The entity's user link (its avatar's user) and the user's avatar link, under entity_lock.
// entity_set_user also files the user in the entity's zone cell, as the entity's motion will.
void entity_set_user(Entity* entity, User* user);
void user_set_avatar(User* user, Entity* avatar);

// A reference to the user's avatar (null without one), taken under entity_lock: what a native
// uses when it works on the avatar outside the lock.
std::shared_ptr<Entity> user_avatar_ref(User* user);

// Sets USER_END and wakes the user's input-stream thread.
void user_mark_end(User* user);

// Known entities (entity_lock).
bool known_contains(const User* user, int32_t id);
void known_add(User* user, int32_t id);
void known_drop(User* user, int32_t id);
