// Events: the numbers of the events the server raises itself, the server module that runs
// server events, and the synchronous runners that run a script for a server, user or entity
// event on the calling thread. Every run is a fresh instance with a 10240-byte heap and four
// arguments, the event number first, and its own run context, ended after the run.
#pragma once

#include <cstdint>

struct Entity;
struct Module;
struct User;
struct XnetSocket;

// Every event run gets an instance heap of this many bytes.
inline constexpr uint32_t EVENT_HEAP_SIZE = 10240;

// At most this many event runs are active on one thread at a time. Synchronous events nest (a
// handler that sends a message to itself, an entity whose start event creates another of its
// kind); a run that would go deeper is not started.
inline constexpr int EVENT_NESTING_MAX = 32;

// Events the server raises itself; scripts choose every other number.
inline constexpr int32_t EVENT_START = 1;
inline constexpr int32_t EVENT_REMOVED = 2;
inline constexpr int32_t EVENT_ANNOUNCE = 5;
inline constexpr int32_t EVENT_NOTIFY = 6;
inline constexpr int32_t EVENT_LOGIN = 8;
inline constexpr int32_t EVENT_WELCOME_USER = 9;
inline constexpr int32_t EVENT_WELCOME_WORLD = 10;
inline constexpr int32_t EVENT_WELCOME_END = 12;
inline constexpr int32_t EVENT_WELCOME_BEGIN = 13;
inline constexpr int32_t EVENT_TEXT = 17;
inline constexpr int32_t EVENT_AVATAR_LOST = 18;
inline constexpr int32_t EVENT_TELL = 19;
inline constexpr int32_t EVENT_REFUSED = 20;
inline constexpr int32_t EVENT_SHUTDOWN = 21;
inline constexpr int32_t EVENT_OUTPUT_LOGIN = 22;

// The module loaded from "server.xc"; runs server events. Set once at start-up, before any
// thread but the main one runs script code, and cleared at exit after every thread has ended.
extern const Module* server_module;

// The synchronous runners return 0 when the run ended without error and 1 when it could not
// start (no module, no instance, too deeply nested) or ended with a non-zero exit code; both are
// reported on the console. The thread's last error is the run's exit code afterwards. Texts
// stay the caller's.

// server_module with (event, a, b, c).
int server_event(int32_t event, int32_t a, int32_t b, int32_t c);

// server_module with (event, the entity's ID#, b, c).
int server_event_entity(const Entity* entity, int32_t event, int32_t b, int32_t c);

// server_module with (event, the user's account, b, c), the user and the texts in the run
// context.
int server_event_user(User* user, int32_t event, int32_t b, int32_t c, const char* text1,
                      const char* text2);

// The entity's event_module with (event, ID#, a, b); 1 at once, without a message, when the
// entity has none. The caller keeps the entity alive (a reference) for the run.
int entity_event(Entity* entity, int32_t event, int32_t a, int32_t b, const char* text1 = nullptr,
                 const char* text2 = nullptr);

// What the runners above share, for the queued-event thread and the client queues: runs module
// with the four arguments in a fresh instance whose run context has the user and texts, on the
// calling thread, and releases the run context. Returns 1 when the run started (the last error
// is its exit code), 0 when it did not (no module, no instance, or EVENT_NESTING_MAX runs
// active on this thread: the last error says which). Prints nothing.
int event_run(const Module* module, const int32_t (&args)[4], User* user, const char* text1,
              const char* text2, XnetSocket* endpoint);

// The number of event runs active on the calling thread.
int event_nesting();
