// Events: the numbers of the events the server raises itself, the server module that runs
// server events, and the synchronous runner that runs it for a server event on the calling
// thread.
#pragma once

#include <cstdint>

struct Module;

// Every event run gets an instance heap of this many bytes.
inline constexpr uint32_t EVENT_HEAP_SIZE = 10240;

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

// Runs server_module with the arguments (event, a, b, c) in a fresh instance on the calling
// thread and waits for its end. Returns 0 when the run ended without error, 1 when it could
// not start or ended with a non-zero exit code (both reported on the console). The thread's
// last error is the run's exit code afterwards.
int server_event(int32_t event, int32_t a, int32_t b, int32_t c);
