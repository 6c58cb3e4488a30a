// A small client for the end-to-end tests: loopback connections to a test server that send and
// receive raw protocol bytes with a time bound on every wait, the handshake of the three kinds
// of connection, and a peer that executes what the server routes to it in a virtual machine of
// its own (the way a user's program does), in a thread of the test.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/xnet.h"

struct TestConnection {
    TestConnection() = default;
    ~TestConnection();  // closes the socket
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;

    XnetSocket socket;
    bool connected = false;
};

// Connects to the loopback port.
bool test_connect(TestConnection& connection, int port);

// Waits (bounded) until a server started moments ago listens on the port: its listener binds
// after the start event.
bool wait_listening(int port, int timeout_ms);

// Sends the bytes; false when the connection fails.
bool test_send(TestConnection& connection, std::string_view bytes);

// Receives until count bytes have arrived, the connection ends or timeout_ms pass; returns
// what arrived.
std::string test_receive(TestConnection& connection, size_t count, int timeout_ms);

// Waits until the server closes the connection (everything it sends meanwhile is read and
// dropped). False when it is still open after timeout_ms.
bool test_wait_closed(TestConnection& connection, int timeout_ms);

// Whether nothing arrives (and the connection stays open) for quiet_ms.
bool test_quiet(TestConnection& connection, int quiet_ms);

// The kind byte and the two login strings, each NUL-terminated.
std::string stream_request(uint8_t kind, std::string_view text1, std::string_view text2);

// Connects and opens a stream of the kind with the two strings; true when the server answered
// with the kind byte.
bool open_stream(TestConnection& connection, int port, uint8_t kind, std::string_view text1,
                 std::string_view text2, int timeout_ms);

// A download request: the kind byte 4, the client's time (little-endian) and the name.
std::string download_request(int32_t client_time, std::string_view name);

// A little-endian value of 8 bytes, as RECVREG carries it.
std::string value_bytes(uint64_t value);
uint64_t value_of(std::string_view bytes);  // the first 8 bytes, little-endian

// Assembles instructions for a stream (a module whose blocks are dropped: just its code).
std::string stream_code(std::string_view source);

// What a server reports with RECVREG under ROUTE INPUT: the register's value, after the two
// instruction bytes. Reads `count` of them; fewer when the connection ends or time runs out.
std::vector<uint64_t> receive_reports(TestConnection& connection, size_t count, int timeout_ms);

// A user's program in miniature: a stream module's instance on a connection, executing what
// arrives and forwarding what its routing selects, on a thread of its own until the
// connection ends.
struct ExecutingPeer {
    explicit ExecutingPeer(TestConnection& connection);
    ~ExecutingPeer();  // shuts the connection down and waits for the thread
    ExecutingPeer(const ExecutingPeer&) = delete;
    ExecutingPeer& operator=(const ExecutingPeer&) = delete;

    TestConnection& connection;
    std::thread thread;
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> exit_code{0};
};
