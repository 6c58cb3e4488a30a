// The xnet socket layer over real loopback sockets: the kind checks and their codes, listening
// and accepting (one host socket per connection), the two receive helpers, peers that close,
// sends that must go on after a partial send or a signal, the send time limit, and the ways a
// blocked thread is woken (shutdown, stop_flag).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "net/xnet.h"
#include "platform/errors.h"
#include "platform/run_state.h"
#include "unit/net_pair.h"

namespace {

// Exercises the xnet socket records against the real kernel, largely through a LoopbackPair whose
// server end is the side under test. Table cases compare the result of a call with the code it
// leaves in last_error and, where it matters, the state of the record. Calls that block run on a
// second thread while the test thread sends, signals or shuts down, and joining that thread is
// what makes its plain result variables readable. The stop flag, the SIGUSR1 action and the
// descriptor limit belong to the whole process, so tests that change them put them back.
uint16_t port_of(const XnetSocket& socket) { return ntohs(socket.local_address.sin_port); }

// A pattern in which a lost, repeated or misplaced block shows.
std::string pattern_bytes(size_t count) {
    std::string bytes(count, '\0');
    // i * 7 alone repeats every 256 bytes, so a lost block of 4096 would go unseen. The second
    // term shifts the pattern by one every 4093 bytes: byte 0 is 0, but byte 4096 is (28672 + 1) &
    // 0xFF = 1.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
    return bytes;
}

// Shrinks both kernel buffers so that a large send soon fills them and has to block. The size is a
// request, not an exact value: Linux doubles it.
void set_buffer_sizes(int handle, int bytes) {
    ::setsockopt(handle, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// While it lives, SIGUSR1 interrupts blocking calls (no SA_RESTART) of the thread it is sent to.
struct InterruptingSignal {
    struct sigaction saved = {};
    // Runs in the middle of whatever the thread was doing, so it does nothing but bump an atomic.
    static void count(int) { ++delivered; }
    static inline std::atomic<int> delivered{0};
    InterruptingSignal() {
        struct sigaction action = {};
        action.sa_handler = count;
        sigemptyset(&action.sa_mask);
        // A blocked call then comes back with EINTR once the handler has run, so going on is left
        // to the xnet code.
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &saved);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &saved, nullptr); }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;
};

// Sends SIGUSR1 to `thread` every millisecond until `done` is set.
void interrupt_until(std::thread& thread, const std::atomic<bool>& done) {
    // A single signal could land before the thread has blocked; repeating it makes hits inside the
    // call all but certain.
    while (!done.load()) {
        pthread_kill(thread.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Sets the soft limit of open descriptors for the life of the record, then restores it.
struct DescriptorLimit {
    rlimit saved = {};
    // Descriptors already open at or above the new limit stay usable; only new ones are refused.
    explicit DescriptorLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        // Only the soft limit moves. An unprivileged process could not raise a lowered hard limit
        // again, and the restore would then fail.
        lowered.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
};

// Blocking waits of the pair's server side, for the tests of what ends them.
int32_t receive_three(LoopbackPair& pair) {
    // The interruption test ends this wait with the three bytes "abc"; the shutdown test sends
    // nothing, so there the shutdown has to end it.
    char bytes[3];
    return receive_exact(bytes, sizeof bytes, pair.server);
}

// The pair has already accepted its own peer, so the listener's queue is empty and the accept
// blocks. The shutdown test reads last_error after this returns, so it also relies on the
// successful xnet_close leaving the accept's code in place.
int32_t accept_one(LoopbackPair& pair) {
    XnetSocket connection;
    xnet_create(connection, XNET_STREAM);
    const int32_t result = xnet_accept(pair.listener, connection);
    xnet_close(connection);
    return result;
}

TEST(XnetSocket, CreateTakesKindsOneToThree) {
    struct Case {
        int32_t kind;
        int32_t result;
        uint32_t code;
    };
    const Case cases[] = {{XNET_STREAM_NONBLOCKING, 1, ERROR_SUCCESS},
                          {XNET_DATAGRAM, 1, ERROR_SUCCESS},
                          {XNET_STREAM, 1, ERROR_SUCCESS},
                          {0, 0, ERROR_INVALID_FUNCTION},
                          {4, 0, ERROR_INVALID_FUNCTION},
                          {-1, 0, ERROR_INVALID_FUNCTION}};
    for (const Case& c : cases) {
        XnetSocket socket;
        // Cleared first, so that a success shows it left no error behind and a refusal shows it
        // set its own code.
        set_last_error(ERROR_SUCCESS);
        EXPECT_EQ(xnet_create(socket, c.kind), c.result) << "kind " << c.kind;
        EXPECT_EQ(last_error(), c.code) << "kind " << c.kind;
        // A refused kind must not leave a host socket open: the handle is valid exactly when the
        // result is 1.
        EXPECT_EQ(socket.handle >= 0, c.result == 1) << "kind " << c.kind;
        EXPECT_EQ(socket.state, XNET_CLOSED);
        if (c.result) xnet_close(socket);
    }
}

TEST(XnetSocket, OperationsRefuseRecordsOfTheWrongKind) {
    XnetSocket unprepared;  // kind 0
    XnetSocket datagram;
    XnetSocket stream;
    ASSERT_EQ(xnet_create(datagram, XNET_DATAGRAM), 1);
    ASSERT_EQ(xnet_create(stream, XNET_STREAM), 1);
    char byte = 0;
    struct Case {
        const char* what;
        // The records come in the order unprepared, datagram, stream. Lambdas without captures
        // convert to this plain pointer and leave unnamed the arguments they do not use.
        int64_t (*operation)(XnetSocket&, XnetSocket&, XnetSocket&, char*);
        uint32_t code;
    };
    const Case cases[] = {
        {"listen on a datagram record",
         [](XnetSocket&, XnetSocket& d, XnetSocket&, char*) -> int64_t {
             return xnet_listen_on(d, INADDR_LOOPBACK, 0, 1);
         },
         ERROR_INVALID_HANDLE},
        {"accept on a datagram listener",
         [](XnetSocket&, XnetSocket& d, XnetSocket& s, char*) -> int64_t {
             return xnet_accept(d, s);
         },
         ERROR_INVALID_HANDLE},
        {"accept into a datagram record",
         [](XnetSocket&, XnetSocket& d, XnetSocket& s, char*) -> int64_t {
             // The stream record was never set to listen, yet the expected code is the one for a
             // bad target: the kinds are checked before a host accept could fail.
             return xnet_accept(s, d);
         },
         ERROR_ARENA_TRASHED},
        {"accept into an unprepared record",
         [](XnetSocket& u, XnetSocket&, XnetSocket& s, char*) -> int64_t {
             return xnet_accept(s, u);
         },
         ERROR_ARENA_TRASHED},
        {"close an unprepared record",
         [](XnetSocket& u, XnetSocket&, XnetSocket&, char*) -> int64_t { return xnet_close(u); },
         ERROR_INVALID_HANDLE},
        {"shut down an unprepared record",
         [](XnetSocket& u, XnetSocket&, XnetSocket&, char*) -> int64_t { return xnet_shutdown(u); },
         ERROR_INVALID_HANDLE},
        {"send on an unprepared record",
         [](XnetSocket& u, XnetSocket&, XnetSocket&, char* b) -> int64_t {
             return xnet_send(u, b, 1);
         },
         ERROR_INVALID_HANDLE},
        {"receive on an unprepared record",
         [](XnetSocket& u, XnetSocket&, XnetSocket&, char* b) -> int64_t {
             return xnet_receive(u, b, 1);
         },
         ERROR_INVALID_HANDLE},
        {"receive into no room",
         [](XnetSocket&, XnetSocket&, XnetSocket& s, char* b) -> int64_t {
             // A host receive of 0 bytes would return 0 and look like the end of the connection,
             // so an empty buffer gets a code of its own.
             return xnet_receive(s, b, 0);
         },
         ERROR_BAD_ENVIRONMENT},
    };
    for (const Case& c : cases) {
        set_last_error(ERROR_SUCCESS);
        // The cases share one set of records, so the table relies on a refused operation leaving
        // them unchanged.
        EXPECT_EQ(c.operation(unprepared, datagram, stream, &byte), 0) << c.what;
        EXPECT_EQ(last_error(), c.code) << c.what;
    }
    // An unprepared record answers 0 here; -1 is the answer for one that was prepared and then
    // closed.
    EXPECT_EQ(xnet_readable(unprepared), 0);
    xnet_close(datagram);
    xnet_close(stream);
}

TEST(XnetSocket, ListenNamesItsPortAndABusyPortFailsTheBind) {
    XnetSocket first;
    XnetSocket second;
    ASSERT_EQ(xnet_create(first, XNET_STREAM), 1);
    ASSERT_EQ(xnet_listen_on(first, INADDR_LOOPBACK, 0, XNET_LISTEN_BACKLOG), 1);
    EXPECT_EQ(first.state, XNET_LISTENING);
    // Port 0 was asked for, so a nonzero port shows that the record took its address from the
    // bound socket. The second bind below depends on that.
    EXPECT_NE(port_of(first), 0);
    ASSERT_EQ(xnet_create(second, XNET_STREAM), 1);
    EXPECT_EQ(xnet_listen_on(second, INADDR_LOOPBACK, port_of(first), 5), 0);
    // The name does not describe the cause: no descriptor has run out, this is the code for a bind
    // that found its port taken.
    EXPECT_EQ(last_error(), ERROR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(second.state, XNET_CLOSED);
    xnet_close(first);
    xnet_close(second);
}

TEST(XnetSocket, AcceptNamesThePeerAndConfiguresTheConnection) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    EXPECT_EQ(pair.server.state, XNET_CONNECTED);
    EXPECT_EQ(pair.peer.state, XNET_CONNECTED);
    EXPECT_EQ(ntohl(pair.server.peer_address.sin_addr.s_addr), INADDR_LOOPBACK);
    // The peer's own view of its address is what the server side must have recorded. Both ports
    // are in network order, so they are compared without ntohs.
    sockaddr_in peer_local = {};
    socklen_t length = sizeof peer_local;
    getsockname(pair.peer.handle, reinterpret_cast<sockaddr*>(&peer_local), &length);
    EXPECT_EQ(pair.server.peer_address.sin_port, peer_local.sin_port);

    // LoopbackPair itself sets receive limits only, so the two options read back here come from
    // the xnet calls.
    int nodelay = 0;
    length = sizeof nodelay;
    getsockopt(pair.server.handle, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length);
    EXPECT_NE(nodelay, 0);
    timeval timeout = {};
    length = sizeof timeout;
    getsockopt(pair.server.handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, &length);
    EXPECT_EQ(timeout.tv_sec * 1000 + timeout.tv_usec / 1000, XNET_SEND_TIMEOUT_MS);
}

TEST(XnetSocket, EachAcceptedConnectionHoldsOneHostSocketUntilClosed) {
    XnetSocket listener;
    ASSERT_EQ(xnet_create(listener, XNET_STREAM), 1);
    ASSERT_EQ(xnet_listen_on(listener, INADDR_LOOPBACK, 0, XNET_LISTEN_BACKLOG), 1);
    // Taken with the listener open, so base includes it and every round has to come back to the
    // same number.
    const size_t base = open_descriptor_count();
    for (int round = 0; round < 3; ++round) {
        XnetSocket connection;
        XnetSocket peer;
        ASSERT_EQ(xnet_create(connection, XNET_STREAM), 1);
        EXPECT_EQ(open_descriptor_count(), base + 1);
        ASSERT_EQ(xnet_create(peer, XNET_STREAM), 1);
        ASSERT_EQ(xnet_connect(peer, INADDR_LOOPBACK, port_of(listener)), 1);
        // If the accept kept the prepared socket beside the new one, the count below would be base
        // + 3, and a server would lose one descriptor with each connection.
        ASSERT_EQ(xnet_accept(listener, connection), 1);
        // The prepared socket was given up for the accepted one.
        EXPECT_EQ(open_descriptor_count(), base + 2);
        EXPECT_EQ(xnet_close(connection), 1);
        EXPECT_EQ(connection.state, XNET_CLOSED);
        EXPECT_EQ(xnet_close(peer), 1);
        EXPECT_EQ(open_descriptor_count(), base);
    }
    xnet_close(listener);
}

TEST(XnetSocket, ClosingTwiceLeavesALaterDescriptorAlone) {
    XnetSocket socket;
    ASSERT_EQ(xnet_create(socket, XNET_STREAM), 1);
    ASSERT_EQ(xnet_close(socket), 1);
    // The lowest free number is reused, so this pipe most likely takes the old handle's number.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // The second close reports success but must not pass the old number to the host again, since
    // that number may now belong to the pipe.
    EXPECT_EQ(xnet_close(socket), 1);
    // F_GETFD changes nothing and gives -1 only for a number that is not open.
    EXPECT_NE(fcntl(pipe_fds[0], F_GETFD), -1);
    EXPECT_NE(fcntl(pipe_fds[1], F_GETFD), -1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST(XnetSocket, ReceiveStringTakesAtMostSizeMinusOneCharacters) {
    struct Case {
        std::string sent;
        int32_t result;
        std::string stored;  // when the result is 1
        std::string left;    // what the next receive finds
    };
    const std::string longest(1023, 'a');
    // 1023 characters and the NUL fill the buffer of 1024 exactly; one more character leaves no
    // place for the NUL. The failing call has still taken all 1024 characters, which is why only
    // "z" is left.
    const std::string too_long(1024, 'b');
    const Case cases[] = {
        {std::string("\0z", 2), 1, "", "z"},
        {"name" + std::string(1, '\0') + "z", 1, "name", "z"},
        {longest + std::string(1, '\0') + "z", 1, longest, "z"},
        {too_long + "z", 0, "", "z"},
    };
    for (const Case& c : cases) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ready);
        peer_send(pair.peer, c.sent);
        char buffer[1024];
        EXPECT_EQ(receive_string(buffer, sizeof buffer, pair.server), c.result) << c.sent.size();
        if (c.result == 1) {
            EXPECT_EQ(std::string(buffer), c.stored);
        }
        // peer_receive reads from the server's record here. What follows the string must still be
        // in the socket, so the helper may not read ahead.
        EXPECT_EQ(peer_receive(pair.server, c.left.size()), c.left) << c.sent.size();
    }
}

// The handshake's receives: the same strings within a time limit, which also counts the waits
// between the pieces of a string that comes slowly.
TEST(XnetSocket, ReceiveStringWithinTakesTheStringAloneOrTimesOut) {
    struct Case {
        std::string sent;
        int32_t result;
        std::string stored;
        std::string left;
    };
    const std::string longest(1023, 'a');
    const Case cases[] = {
        {"name" + std::string(1, '\0') + "z", 1, "name", "z"},
        {longest + std::string(1, '\0') + "z", 1, longest, "z"},
        {std::string(1024, 'b') + "z", 0, "", "z"},
        {"no end", XNET_TIMED_OUT, "", ""},
    };
    for (const Case& c : cases) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ready);
        peer_send(pair.peer, c.sent);
        char buffer[1024];
        // 200 ms is far below the pair's receive limit of 5000 ms, so a timeout here is this
        // call's own.
        EXPECT_EQ(xnet_receive_string_within(pair.server, buffer, sizeof buffer, 200), c.result)
            << c.sent.size();
        if (c.result == 1) {
            EXPECT_EQ(std::string(buffer), c.stored);
        }
        EXPECT_EQ(peer_receive(pair.server, c.left.size()), c.left) << c.sent.size();
    }
    // A string that trickles in a byte at a time is timed as a whole.
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        // Forty bytes 20 ms apart keep coming for about 800 ms. A limit that restarted with each
        // byte would run out only after the last one, well past the 700 ms allowed below; a limit
        // on the whole string ends near 300 ms.
        for (int i = 0; i < 40 && !done.load(); ++i) {
            peer_send(pair.peer, "x");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    char buffer[1024];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(xnet_receive_string_within(pair.server, buffer, sizeof buffer, 300), XNET_TIMED_OUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    // Stops the trickle early, and the join makes sure that no new byte arrives during the checks
    // that follow.
    done.store(true);
    trickle.join();
    // A byte that never comes times out; after the peer's close the receive fails.
    uint8_t byte = 0;
    // Takes the bytes that came after the string had timed out; otherwise the next check would
    // receive one of them instead of timing out.
    while (xnet_receive_byte_within(pair.server, &byte, 50) == 1) {
    }
    EXPECT_EQ(xnet_receive_byte_within(pair.server, &byte, 50), XNET_TIMED_OUT);
    xnet_close(pair.peer);
    // The loop itself ends at the first failure, so the check after it asks once more: the failure
    // has to last.
    while (xnet_receive_byte_within(pair.server, &byte, 1000) == 1) {
    }
    EXPECT_EQ(xnet_receive_byte_within(pair.server, &byte, 1000), 0);
}

TEST(XnetSocket, ReceiveStringIntoNoRoomReceivesNothing) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    peer_send(pair.peer, std::string(1, '\0'));
    // With a size of 0 there is no room even for the NUL, so the call must fail before it
    // receives. The 'x' shows that nothing was written, and the byte still readable shows that
    // nothing was taken.
    char buffer[1] = {'x'};
    EXPECT_EQ(receive_string(buffer, 0, pair.server), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(xnet_readable(pair.server), 1);
}

TEST(XnetSocket, ReceiveExactCollectsBytesThatArriveInPieces) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    std::thread sender([&] {
        peer_send(pair.peer, "\x01");
        // The pause lets the first receive return one byte of the four, so receive_exact has to go
        // back for the rest.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer_send(pair.peer, "\x02\x03\x04");
    });
    uint8_t bytes[4] = {};
    EXPECT_EQ(receive_exact(bytes, sizeof bytes, pair.server), 1);
    sender.join();
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
    // Nothing is left to receive, so a count of 0 must succeed at once; waiting for data here
    // would end in the time limit and fail.
    EXPECT_EQ(receive_exact(bytes, 0, pair.server), 1);
}

TEST(XnetSocket, APeerThatClosesEndsEveryReceive) {
    struct Case {
        const char* what;
        std::string sent;  // before the peer closes
        int32_t (*receive)(XnetSocket&);
    };
    const Case cases[] = {
        {"xnet_receive", "",
         [](XnetSocket& s) -> int32_t {
             char b[8];
             return static_cast<int32_t>(xnet_receive(s, b, sizeof b));
         }},
        {"receive_exact short of its count", "abc",
         [](XnetSocket& s) -> int32_t {
             char b[8];
             return receive_exact(b, sizeof b, s);
         }},
        {"receive_string without its NUL", "abc",
         [](XnetSocket& s) -> int32_t {
             char b[8];
             return receive_string(b, sizeof b, s);
         }},
    };
    for (const Case& c : cases) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ready);
        if (!c.sent.empty()) peer_send(pair.peer, c.sent);
        // The bytes already sent arrive before the end of the stream, so the helpers take "abc"
        // and then meet the close with their work unfinished.
        xnet_close(pair.peer);
        EXPECT_EQ(c.receive(pair.server), 0) << c.what;
        EXPECT_EQ(last_error(), ERROR_INVALID_ACCESS) << c.what;
        // Nobody has closed this side: the failing receive itself marks the record closed.
        EXPECT_EQ(pair.server.state, XNET_CLOSED) << c.what;
    }
}

TEST(XnetSocket, ReadableAnswersAtOnceAndWaitingIsBounded) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    EXPECT_EQ(xnet_readable(pair.server), 0);
    EXPECT_EQ(xnet_wait_readable(pair.server, 20), 0);
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        peer_send(pair.peer, "x");
    });
    EXPECT_EQ(xnet_wait_readable(pair.server, NET_TEST_TIMEOUT_MS), 1);
    sender.join();
    EXPECT_EQ(xnet_readable(pair.server), 1);
    char byte = 0;
    ASSERT_EQ(xnet_receive(pair.server, &byte, 1), 1);
    EXPECT_EQ(xnet_readable(pair.server), 0);
    // The end of the connection is readable too: the next receive reports it.
    xnet_close(pair.peer);
    EXPECT_EQ(xnet_wait_readable(pair.server, NET_TEST_TIMEOUT_MS), 1);
    xnet_close(pair.server);
    // -1 sets a closed record apart from an open one that has nothing to read, which gives 0.
    EXPECT_EQ(xnet_readable(pair.server), -1);
}

TEST(XnetSocket, ALargeSendToASlowReaderArrivesWhole) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    // 512 KiB through buffers of about 16 KiB makes the send block many times over.
    set_buffer_sizes(pair.server.handle, 16384);
    set_buffer_sizes(pair.peer.handle, 16384);
    const std::string sent = pattern_bytes(512 << 10);
    std::string received;
    std::thread reader([&] {
        char chunk[1500];
        while (received.size() < sent.size()) {
            const int64_t n = xnet_receive(pair.peer, chunk, sizeof chunk);
            if (n <= 0) return;
            received.append(chunk, static_cast<size_t>(n));
            // Slows the reader so that the signals have time to strike: 524288 bytes take at least
            // 350 reads of 1500, or 35 ms of pauses, against one signal each millisecond.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // Signals interrupt the send again and again: each interrupted or partial send must be
    // continued where it stopped.
    InterruptingSignal signal;
    std::atomic<bool> done{false};
    int32_t result = 0;
    std::thread sender([&] {
        result = xnet_send(pair.server, sent.data(), sent.size());
        done.store(true);
    });
    // Runs on the test thread and ends before the join, so the sender's handle is still valid for
    // every signal.
    interrupt_until(sender, done);
    sender.join();
    reader.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(last_error(), ERROR_SUCCESS);
    EXPECT_GT(InterruptingSignal::delivered.load(), 0);
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the bytes arrived changed";
}

TEST(XnetSocket, InterruptedWaitsGoOnWaiting) {
    InterruptingSignal signal;
    struct Case {
        const char* what;
        int32_t (*wait)(LoopbackPair&);
        void (*finish)(LoopbackPair&);
    };
    const Case cases[] = {
        {"receive_exact", receive_three, [](LoopbackPair& p) { peer_send(p.peer, "abc"); }},
        {"receive_string",
         [](LoopbackPair& p) -> int32_t {
             char b[8];
             return receive_string(b, sizeof b, p.server);
         },
         [](LoopbackPair& p) { peer_send(p.peer, std::string("ab\0", 3)); }},
        {"accept", accept_one,
         [](LoopbackPair& p) {
             // The kernel completes the connect from the backlog, so this client can close at once
             // and the waiting accept still gets its connection.
             XnetSocket other;
             xnet_create(other, XNET_STREAM);
             xnet_connect(other, INADDR_LOOPBACK, port_of(p.listener));
             xnet_close(other);
         }},
    };
    for (const Case& c : cases) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ready);
        std::atomic<bool> done{false};
        int32_t result = 0;
        std::thread waiter([&] {
            result = c.wait(pair);
            done.store(true);
        });
        // A thread of its own, because the test thread has to go on to finish while the signals
        // keep coming.
        std::thread interrupter([&] { interrupt_until(waiter, done); });
        // Gives the waiter time to block and be interrupted some thirty times with nothing to
        // receive. A wait that gave up on a signal would have returned by now without a 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        c.finish(pair);
        waiter.join();
        interrupter.join();
        EXPECT_EQ(result, 1) << c.what;
    }
}

TEST(XnetSocket, ASendThatMakesNoProgressTimesOut) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    // Replaces the limit the connection was set up with, so that the test waits 100 ms instead of
    // XNET_SEND_TIMEOUT_MS.
    timeval timeout = {};
    timeout.tv_usec = 100 * 1000;
    setsockopt(pair.server.handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const std::string sent(16 << 20, 'x');  // far more than the buffers hold; nobody reads
    EXPECT_EQ(xnet_send(pair.server, sent.data(), sent.size()), 0);
    EXPECT_EQ(last_error(), ERROR_INVALID_BLOCK);
}

// After a failed send part of a message may be on the wire: the record is broken and every
// later send fails at once rather than waiting out the time limit again.
TEST(XnetSocket, AFailedSendBreaksTheRecord) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    ASSERT_EQ(xnet_set_send_timeout(pair.server, 100), 1);
    const std::string sent(16 << 20, 'x');
    EXPECT_EQ(xnet_send(pair.server, sent.data(), sent.size()), 0);
    EXPECT_TRUE(pair.server.broken);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(xnet_send_byte(pair.server, 1), 0);
    EXPECT_EQ(last_error(), ERROR_INVALID_BLOCK);
    // The bound is half the 100 ms send limit, so a second send that waited on the full socket
    // would overrun it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(XnetSocket, SendingToAClosedPeerFailsWithoutASignal) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    xnet_close(pair.peer);
    const std::string block(65536, 'x');
    int32_t result = 1;
    // The first sends may still succeed, because the peer's reset comes only in answer to data.
    // The loop goes on until the failure shows, for at most 100 blocks.
    for (int attempt = 0; attempt < 100 && result == 1; ++attempt) {
        result = xnet_send(pair.server, block.data(), block.size());
    }
    // By default a write on a reset connection raises SIGPIPE, which would end the process, so
    // reaching this line is part of the test.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(last_error(), ERROR_INVALID_BLOCK);
}

TEST(XnetSocket, ShutdownWakesBlockedThreads) {
    struct Case {
        const char* what;
        int32_t (*wait)(LoopbackPair&);
        // A pointer to member, because the table is built before any pair exists; each case
        // applies it to its own pair.
        XnetSocket LoopbackPair::*woken;
        uint32_t code;  // not the code of the receive time limit, which would end it too
    };
    const Case cases[] = {
        {"receive_exact", receive_three, &LoopbackPair::server, ERROR_INVALID_ACCESS},
        {"accept", accept_one, &LoopbackPair::listener, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ready);
        int32_t result = 1;
        uint32_t code = ERROR_SUCCESS;
        std::thread waiter([&] {
            result = c.wait(pair);
            // Read in the waiting thread, right after the call that set it.
            code = last_error();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // A shutdown wakes a thread blocked on the socket. Closing the descriptor from another
        // thread does not do so reliably and would free its number for reuse while the call still
        // uses it.
        EXPECT_EQ(xnet_shutdown(pair.*c.woken), 1) << c.what;
        waiter.join();
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
    }
}

TEST(XnetSocket, StopFlagEndsTheReceiveHelpers) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    // Enough data for both helpers is already there, so a result of 0 comes from the flag and not
    // from waiting in vain.
    peer_send(pair.peer, "abcdef");
    char buffer[8];
    stop_flag.store(1);
    const int32_t exact = receive_exact(buffer, 4, pair.server);
    const int32_t string = receive_string(buffer, sizeof buffer, pair.server);
    // Put back before the checks: the flag holds for the whole process, and the receive helpers of
    // later tests would fail while it is set.
    stop_flag.store(0);
    EXPECT_EQ(exact, 0);
    EXPECT_EQ(string, 0);
}

TEST(XnetSocket, ANonBlockingRecordReportsNoDataAndItsHelpersWaitForIt) {
    XnetSocket listener;
    ASSERT_EQ(xnet_create(listener, XNET_STREAM_NONBLOCKING), 1);
    ASSERT_EQ(xnet_listen_on(listener, INADDR_LOOPBACK, 0, 5), 1);
    XnetSocket connection;
    ASSERT_EQ(xnet_create(connection, XNET_STREAM_NONBLOCKING), 1);
    // Nobody has connected yet. A non-blocking listener says so at once, and the prepared record
    // stays fit for the accept further down.
    EXPECT_EQ(xnet_accept(listener, connection), XNET_ACCEPT_NOTHING);

    XnetSocket peer;
    ASSERT_EQ(xnet_create(peer, XNET_STREAM), 1);
    ASSERT_EQ(xnet_connect(peer, INADDR_LOOPBACK, port_of(listener)), 1);
    // The accept will not wait by itself, so the connection has to be in the queue first.
    ASSERT_EQ(xnet_wait_readable(listener, NET_TEST_TIMEOUT_MS), 1);
    ASSERT_EQ(xnet_accept(listener, connection), 1);
    char buffer[4];
    // No data yet is -1, kept apart from the 0 that a closed connection gives.
    EXPECT_EQ(xnet_receive(connection, buffer, sizeof buffer), -1);
    EXPECT_EQ(last_error(), ERROR_CURRENT_DIRECTORY);
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        peer_send(peer, "ab");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        peer_send(peer, std::string("cd\0", 3));
    });
    // Both helpers start before their data is sent. This one takes "ab", and the string helper
    // then takes "cd" and its NUL, three of the buffer's four bytes.
    EXPECT_EQ(receive_exact(buffer, 2, connection), 1);
    EXPECT_EQ(receive_string(buffer, sizeof buffer, connection), 1);
    sender.join();
    EXPECT_EQ(std::string(buffer), "cd");
    xnet_close(peer);
    xnet_close(connection);
    xnet_close(listener);
}

TEST(XnetSocket, RunningOutOfDescriptorsIsATransientAcceptFailure) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    XnetSocket waiting;
    ASSERT_EQ(xnet_create(waiting, XNET_STREAM), 1);
    // Leaves a connection in the queue, so the accept fails for want of a descriptor and not for
    // want of a client.
    ASSERT_EQ(xnet_connect(waiting, INADDR_LOOPBACK, port_of(pair.listener)), 1);
    XnetSocket connection;
    ASSERT_EQ(xnet_create(connection, XNET_STREAM), 1);
    // The accepted socket takes the lowest free number, which is at most the prepared
    // socket's (closed by the accept): a limit at that number leaves it no room.
    const int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    int32_t starved = 0;
    {
        // The limit is one above the highest number allowed. If the prepared socket is 8 and the
        // probe got 9, the limit is 8: only 0 to 7 may be given out, and all of them are taken.
        DescriptorLimit limit(static_cast<rlim_t>(std::min(probe, connection.handle)));
        // The inner scope restores the limit as soon as this returns, so the second accept has
        // room again.
        starved = xnet_accept(pair.listener, connection);
    }
    EXPECT_EQ(starved, XNET_ACCEPT_TRANSIENT);
    EXPECT_EQ(last_error(), ERROR_NOT_ENOUGH_MEMORY);
    // The connection still waits, and the same record takes it.
    EXPECT_EQ(xnet_accept(pair.listener, connection), 1);
    EXPECT_EQ(connection.state, XNET_CONNECTED);
    xnet_close(connection);
    xnet_close(waiting);
}

TEST(XnetSocket, RaisingTheDescriptorLimitReachesTheHardLimit) {
    rlimit before = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // Lowers the soft limit to 256, or to the hard limit where that is smaller, so that the raise
    // normally has something to do.
    DescriptorLimit lowered(before.rlim_max > 256 ? 256 : before.rlim_max);
    EXPECT_EQ(xnet_raise_open_file_limit(), 1);
    rlimit after = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
}

TEST(XnetSocket, ConnectingToAPortNobodyListensOnFails) {
    XnetSocket listener;
    ASSERT_EQ(xnet_create(listener, XNET_STREAM), 1);
    ASSERT_EQ(xnet_listen_on(listener, INADDR_LOOPBACK, 0, 1), 1);
    // Copied before the close. The listener serves only to find a port that was free a moment ago
    // and that nobody listens on now.
    const uint16_t port = port_of(listener);
    xnet_close(listener);
    XnetSocket peer;
    ASSERT_EQ(xnet_create(peer, XNET_STREAM), 1);
    EXPECT_EQ(xnet_connect(peer, INADDR_LOOPBACK, port), 0);
    // Memory has nothing to do with it: a refused connect shares this code with the failed accepts
    // above.
    EXPECT_EQ(last_error(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(peer.state, XNET_CLOSED);
    xnet_close(peer);
}

}  // namespace
