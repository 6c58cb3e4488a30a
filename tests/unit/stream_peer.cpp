// Test connection operations over socketpair descriptors, the peers that use them and the
// time-bounded runs of the stream tests.
#include "unit/stream_peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "assembler.h"
#include "platform/errors.h"

namespace {

// The connection layer's codes for a peer that closed and a receive or send that failed.
constexpr uint32_t TEST_ERROR_CLOSED = 12;
constexpr uint32_t TEST_ERROR_RECEIVE = 10;
constexpr uint32_t TEST_ERROR_SEND = 9;

// Undoes the cast in StreamPeer::endpoint, so only pointers that came from there may be passed in.
TestConnection& connection_of(XnetSocket* endpoint) {
    return *reinterpret_cast<TestConnection*>(endpoint);
}

// Signalled by wake_receivers; read by a receive that finds it set without a stop.
int wake_fd() {
    // One descriptor serves all connections and is made on first use. It is non-blocking, so a
    // read that finds no wake-up returns at once.
    static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void record(TestConnection& c, std::string event) {
    std::lock_guard<std::mutex> guard(c.lock);
    c.events.push_back(std::move(event));
    // The event was moved into the list, so it is looked at there. The count saves
    // wait_for_receives from searching the list.
    if (c.events.back() == "receive") ++c.receives;
    c.changed.notify_all();
}

int32_t test_send(XnetSocket* endpoint, const uint8_t* bytes, size_t count) {
    TestConnection& c = connection_of(endpoint);
    // Recorded once with the full count, however many pieces the socket takes.
    record(c, "send " + std::to_string(count));
    size_t sent = 0;
    while (sent < count) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
        // test program.
        const ssize_t n = ::send(c.fd, bytes + sent, count - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            set_last_error(TEST_ERROR_SEND);
            return 0;
        }
        sent += static_cast<size_t>(n);
    }
    set_last_error(ERROR_SUCCESS);
    return 1;
}

int32_t test_receive(XnetSocket* endpoint, uint8_t* buffer, int32_t count, int32_t timeout_ms) {
    TestConnection& c = connection_of(endpoint);
    record(c, "receive");
    for (;;) {
        pollfd fds[2] = {{c.fd, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
        // Each pass waits the full timeout again, so an interruption or a stray wake-up lengthens
        // the total wait.
        const int ready = ::poll(fds, 2, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return CONNECTION_NOTHING;
        // The wake-up is checked before the data, so a requested stop wins over bytes that are
        // already waiting.
        if (fds[1].revents & POLLIN) {
            // On a stop the wake-up stays unread, so that it reaches other receivers too.
            if (vm_stop_requested.load() != 0) return CONNECTION_NOTHING;
            uint64_t ignored;
            // Reading resets the counter to 0. Without that, poll would report it again at once
            // and the loop would spin.
            if (::read(wake_fd(), &ignored, sizeof ignored) < 0) ignored = 0;
            continue;
        }
        const ssize_t n = ::recv(c.fd, buffer, static_cast<size_t>(count), 0);
        if (n > 0) {
            set_last_error(ERROR_SUCCESS);
            return static_cast<int32_t>(n);
        }
        if (n < 0 && errno == EINTR) continue;
        // A closed peer and a failed receive both return 0 and set the state to 0; only the last
        // error tells them apart.
        std::lock_guard<std::mutex> guard(c.lock);
        c.state = 0;
        set_last_error(n == 0 ? TEST_ERROR_CLOSED : TEST_ERROR_RECEIVE);
        return 0;
    }
}

int32_t test_exchange_state(XnetSocket* endpoint, int32_t state) {
    TestConnection& c = connection_of(endpoint);
    std::lock_guard<std::mutex> guard(c.lock);
    const int32_t previous = c.state;
    c.state = state;
    c.states.push_back(state);
    return previous;
}

void test_wake_receivers() {
    const uint64_t one = 1;
    if (::write(wake_fd(), &one, sizeof one) < 0) return;
}

}  // namespace

TestConnectionOps::TestConnectionOps(int32_t answer_timeout_ms) {
    ops = {test_send, test_receive, test_exchange_state, test_wake_receivers, answer_timeout_ms};
    vm_connection_ops_install(&ops);
}

TestConnectionOps::~TestConnectionOps() {
    vm_connection_ops_install(nullptr);
    // The wake descriptor outlives this object, so a count left by a stop would reach the next
    // test's receive.
    uint64_t ignored;
    if (::read(wake_fd(), &ignored, sizeof ignored) < 0) ignored = 0;  // a stale wake-up
}

StreamPeer::StreamPeer() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        ADD_FAILURE() << "socketpair failed";
        return;
    }
    connection.fd = fds[0];
    peer = fds[1];
}

StreamPeer::~StreamPeer() {
    if (connection.fd >= 0) ::close(connection.fd);
    if (peer >= 0) ::close(peer);
}

XnetSocket* StreamPeer::endpoint() { return reinterpret_cast<XnetSocket*>(&connection); }

void StreamPeer::send(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ADD_FAILURE() << "the peer could not send";
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

// Shuts only the sending side: the connection still gets the bytes sent before, then the end of
// the stream, and received goes on working.
void StreamPeer::close() { ::shutdown(peer, SHUT_WR); }

std::vector<uint8_t> StreamPeer::received() {
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    for (;;) {
        // MSG_DONTWAIT takes what has arrived so far and never waits for more; a second call
        // returns only newer bytes.
        const ssize_t n = ::recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) return bytes;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

// n counts receives since the peer was made. A receive is recorded before it waits for bytes, so
// true means that the nth has begun, not that it returned. After five seconds the result is false.
bool StreamPeer::wait_for_receives(int n) {
    std::unique_lock<std::mutex> guard(connection.lock);
    return connection.changed.wait_for(guard, std::chrono::seconds(5),
                                       [&] { return connection.receives >= n; });
}

std::vector<std::string> StreamPeer::events() {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.events;
}

std::vector<int32_t> StreamPeer::states() {
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.states;
}

BackgroundRun::BackgroundRun(std::initializer_list<StreamPeer*> list, std::function<void()> body)
    : peers(list) {
    thread = std::thread([this, body = std::move(body)] {
        body();
        // Setting done under the lock keeps finish from missing the notification between its check
        // and its wait.
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        changed.notify_all();
    });
}

BackgroundRun::BackgroundRun(StreamPeer& peer, Instance& instance, void (*loop)(Instance&))
    : BackgroundRun({&peer}, [this, &instance, loop] {
          loop(instance);
          // The last error belongs to the thread, so it is saved here, before the run's thread
          // ends.
          exit_code = last_error();
      }) {}

BackgroundRun::~BackgroundRun() {
    // After an explicit finish the thread is no longer joinable, and nothing is left to do.
    if (thread.joinable()) finish();
}

void BackgroundRun::finish(int timeout_ms) {
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return done; })) {
            ADD_FAILURE() << "the run did not end in time";
            // Shutting the connections down makes a receive blocked on one see the end of its
            // stream, which lets the loop return so that the join below can end.
            for (StreamPeer* peer : peers) ::shutdown(peer->connection.fd, SHUT_RDWR);
        }
    }
    // Joined after the block has released the lock, which the thread needs to set done.
    thread.join();
}

void run_bounded(std::initializer_list<StreamPeer*> peers, std::function<void()> body) {
    BackgroundRun run(peers, std::move(body));
    run.finish();
}

std::vector<uint8_t> assemble_code(std::string_view source) {
    const AsmOutput out = assemble(source, "<test>");
    if (!out.ok) {
        ADD_FAILURE() << out.error.text();
        return {};
    }
    // Skip the data blocks: each is a 4-byte little-endian length and its bytes; 0 ends them.
    size_t pos = 0;
    // With the bytes 3 0 0 0, three data bytes and 0 0 0 0, pos goes 0, 4, 7, 11, and the code
    // starts at 11.
    for (;;) {
        const uint32_t length = static_cast<uint32_t>(out.module[pos]) |
                                static_cast<uint32_t>(out.module[pos + 1]) << 8 |
                                static_cast<uint32_t>(out.module[pos + 2]) << 16 |
                                static_cast<uint32_t>(out.module[pos + 3]) << 24;
        pos += 4;
        if (length == 0) break;
        pos += length;
    }
    return std::vector<uint8_t>(out.module.begin() + static_cast<std::ptrdiff_t>(pos),
                                out.module.end());
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}
