// The end-to-end tests' client: raw protocol bytes over loopback with bounded waits, and the
// executing peer that runs a stream module's instance on a connection.
#include "e2e/test_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "assembler.h"
#include "e2e/server_process.h"
#include "natives/native_index.h"
#include "net/vm_connections.h"
#include "platform/errors.h"
#include "vm/instance.h"
#include "vm/module.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the socket is readable (data or its end); false when time runs out.
bool wait_readable(const TestConnection& connection, Clock::time_point deadline) {
    // The time left is worked out anew on each pass, so an interrupted poll is retried without
    // stretching the caller's deadline.
    for (;;) {
        pollfd entry = {connection.socket.handle, POLLIN, 0};
        const int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // A hangup or socket error also makes poll return a positive count, so callers learn of it
        // from the receive that follows rather than from here.
        return ready > 0;
    }
}

// The peer's virtual machine: natives and the connection operations, set up once per process.
void peer_machine_setup() {
    // The initializer of a local static runs once even when several peer threads arrive together;
    // the later ones wait until the natives are registered.
    static const bool ready = [] {
        natives_register_all();
        vm_connections_install();
        return true;
    }();
    (void)ready;
}

}  // namespace

TestConnection::~TestConnection() {
    // A kind of 0 is taken as a socket that was never created, so there is nothing to close.
    if (socket.kind != 0) xnet_close(socket);
}

bool test_connect(TestConnection& connection, int port) {
    // After a failed connect the created socket stays in the connection, and the destructor closes
    // it.
    if (!xnet_create(connection.socket, XNET_STREAM)) return false;
    connection.connected =
        xnet_connect(connection.socket, INADDR_LOOPBACK, static_cast<uint16_t>(port)) == 1;
    return connection.connected;
}

bool wait_listening(int port, int timeout_ms) {
    // The system's table of TCP sockets shows a listener without connecting to it (a probe
    // connection would be a connection of the test's server like any other).
    char wanted[8];
    // The table shows ports as four uppercase hex digits: 8080 becomes ":1F90", five characters
    // that fit the buffer with their NUL.
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        // The table is opened again on each round to get a fresh snapshot; the loop tests its
        // deadline last, so even a timeout of 0 looks once.
        std::ifstream table("/proc/net/tcp");
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is LISTEN. Only the end of the local address is compared, so a listener on
            // whichever IPv4 address matches; the heading row fails the state test.
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < deadline);
    return false;
}

bool test_send(TestConnection& connection, std::string_view bytes) {
    return xnet_send(connection.socket, bytes.data(), bytes.size()) == 1;
}

std::string test_receive(TestConnection& connection, size_t count, int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string bytes;
    while (bytes.size() < count && wait_readable(connection, deadline)) {
        char buffer[4096];
        // Never asks for more than is still missing, so bytes beyond count stay in the socket for
        // the next call. Reading one report after another depends on this.
        const size_t want = std::min(sizeof buffer, count - bytes.size());
        const int64_t got = xnet_receive(connection.socket, buffer, want);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

bool test_wait_closed(TestConnection& connection, int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (wait_readable(connection, deadline)) {
        char buffer[4096];
        // Only a receive of 0 or less counts as closed; received data is overwritten by the next
        // read.
        if (xnet_receive(connection.socket, buffer, sizeof buffer) <= 0) return true;
    }
    return false;
}

bool test_quiet(TestConnection& connection, int quiet_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(quiet_ms);
    // The end of the connection makes the socket readable too, so a close within the time gives
    // false just as data does.
    return !wait_readable(connection, deadline);
}

std::string stream_request(uint8_t kind, std::string_view text1, std::string_view text2) {
    // Kind 1 with "a" and "b" gives the bytes 01 61 00 62 00.
    std::string bytes(1, static_cast<char>(kind));
    bytes.append(text1);
    bytes.push_back('\0');
    bytes.append(text2);
    bytes.push_back('\0');
    return bytes;
}

bool open_stream(TestConnection& connection, int port, uint8_t kind, std::string_view text1,
                 std::string_view text2, int timeout_ms) {
    if (!test_connect(connection, port)) return false;
    if (!test_send(connection, stream_request(kind, text1, text2))) return false;
    // A timeout or an early close gives an empty string, which differs from the one expected byte.
    // The timeout bounds this wait alone, not the connect.
    return test_receive(connection, 1, timeout_ms) == std::string(1, static_cast<char>(kind));
}

std::string download_request(int32_t client_time, std::string_view name) {
    std::string bytes(1, '\x04');
    // The low four of the eight little-endian bytes are the 32-bit time; -1 gives FF FF FF FF.
    bytes.append(value_bytes(static_cast<uint32_t>(client_time)).substr(0, 4));
    bytes.append(name);
    bytes.push_back('\0');
    return bytes;
}

std::string value_bytes(uint64_t value) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

uint64_t value_of(std::string_view bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8 && i < bytes.size(); ++i) {
        // The cast to uint8_t comes first so that a byte of 0x80 or more is not sign-extended over
        // the higher bytes. Input shorter than 8 bytes leaves the upper bytes zero.
        value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
    }
    return value;
}

std::string stream_code(std::string_view source) {
    const AsmOutput out = assemble(source, "stream.xcs");
    if (!out.ok) {
        // Marks the test as failed without stopping it; the caller goes on with empty code.
        ADD_FAILURE() << out.error.text();
        return {};
    }
    // Skip the block list: 4-byte lengths, each followed by its block, ended by a zero length.
    size_t pos = 0;
    // With a single block of 5 bytes, pos goes 0, 4, 9, 13: the zero length is read at 9 and the
    // code starts at 13.
    for (;;) {
        uint32_t length = 0;
        std::memcpy(&length, out.module.data() + pos, 4);
        pos += 4;
        if (length == 0) break;
        pos += length;
    }
    return std::string(out.module.begin() + static_cast<std::ptrdiff_t>(pos), out.module.end());
}

std::vector<uint64_t> receive_reports(TestConnection& connection, size_t count, int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint64_t> values;
    while (values.size() < count) {
        // All reports share one deadline, so each gets only the time the earlier ones left.
        const std::string report = test_receive(connection, 10, remaining_ms(deadline));
        if (report.size() < 10) break;
        // A wrong opcode fails the test, but the value is still collected and reading goes on.
        EXPECT_EQ(static_cast<uint8_t>(report[0]), 208) << "not a RECVREG report";
        values.push_back(value_of(report.substr(2)));
    }
    return values;
}

// The connection is held by reference and used by the thread, so it must outlive the peer. The
// thread starts in the body, not the initializer list, because it writes ended and exit_code,
// which are declared after it and must be initialized first.
ExecutingPeer::ExecutingPeer(TestConnection& c) : connection(c) {
    peer_machine_setup();
    thread = std::thread([this] {
        const std::unique_ptr<Module> module = module_create_stream(1024);
        XnetSocket* socket = &connection.socket;
        instance_run(module.get(), 10240, nullptr, socket, socket, socket, 0, nullptr);
        // Stored before ended is set, so a test that sees ended as true reads the final exit code.
        exit_code.store(last_error());
        ended.store(true);
    });
}

ExecutingPeer::~ExecutingPeer() {
    // The shutdown has to come before the join: it ends the connection the instance runs on, and
    // without it the join could wait forever.
    xnet_shutdown(connection.socket);
    if (thread.joinable()) thread.join();
}
