// The connection layer's settings: the address and port the listener binds, the protocol's
// bytes and sizes, and how long the protocol waits. The port comes from KESTRANE_PORT (4000
// when unset) and the address from KESTRANE_LISTEN (every interface when unset). The 30-second
// waits can be shortened for tests, and only shortened, through the KESTRANE_TEST_*_MS
// variables that docs/connections.md lists; a server run without them waits as designed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint16_t SERVER_PORT = 4000;

// The liveness probe on an input stream and its answer (the PONG instruction and what PONG
// sends back).
inline constexpr uint8_t PING = 0xF2;
inline constexpr uint8_t PING_REPLY = 0xF3;

// A login string has at most 1023 characters and its NUL.
inline constexpr size_t LOGIN_TEXT_SIZE = 1024;

// A stream module's buffer of received instructions.
inline constexpr uint32_t OUTPUT_STREAM_BUFFER = 1024;

// Every wait of the protocol gives up after this long unless a test shortens it.
inline constexpr int32_t CONNECTION_WAIT_MS = 30000;

// The stack of a connection's thread. Its deepest use is EVENT_NESTING_MAX event runs nested
// inside a client event or a received native call; measured (tests/unit/net_stack_test.cpp)
// far below 256 KiB in an optimised build. The sanitizers' instrumented frames are many times
// larger, so their builds give a connection a larger stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t CONNECTION_STACK_SIZE = size_t{4} << 20;
#else
inline constexpr size_t CONNECTION_STACK_SIZE = size_t{256} << 10;
#endif

struct ConnectionSettings {
    uint32_t address = 0;  // host byte order; 0 is every interface
    uint16_t port = SERVER_PORT;
    int32_t handshake_ms = CONNECTION_WAIT_MS;  // kind byte and login strings after connecting
    int32_t idle_ms = CONNECTION_WAIT_MS;       // an input stream idle this long is pinged
    int32_t ping_ms = CONNECTION_WAIT_MS;       // for the ping's answer
    int32_t answer_ms = CONNECTION_WAIT_MS;     // for the answer to a hand-over
    int32_t send_ms = CONNECTION_WAIT_MS;       // a send that makes no progress fails
};

// Reads the settings from the environment (at start-up, before any connection). False, with
// the line to print in *error, when a variable holds no valid value.
bool connection_settings_load(std::string* error);

// The settings in use (the defaults until connection_settings_load succeeds).
const ConnectionSettings& connection_settings();
