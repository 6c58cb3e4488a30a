// User connections seen from outside: the kind bytes and their acknowledgements, logins and
// refusals, the login sequence's order, the handshake's and the login strings' limits, the
// idle ping and its answers, hang-ups, downloads, the listener's port setting, and an interrupt
// with connections open. Every test starts a real server on a loopback port of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/server_process.h"
#include "e2e/test_client.h"
#include "e2e/test_world.h"
#include "e2e/world_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WAIT_MS = E2E_WAIT_MS;

// The lines of the server's output that begin with prefix, in order.
std::vector<std::string> lines_with(const ServerProcess& server, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : output_lines(server)) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

using ConnectionTest = WorldServerTest;

// A world that takes every login, prints each event it gets and gives each user an avatar.
TestWorld accepting_world() {
    TestWorld world;
    world.text("login", "login %s\\n").text("event", "event %d %d\\n");
    world.text("lost", "avatar lost %d\\n").text("output", "output login\\n");
    world.on(1, world_setup() + "        RET\n");
    world.on(8, call_native("event_get_text1", {"900"}) + print_text("login", {"900"}) +
                    make_avatar() + "        RET\n");
    world.on(18, print_text("lost", {"r1"}) + "        RET\n");
    world.on(22, print_text("output") + "        RET\n");
    for (int event : {5, 9, 10, 12, 13}) {
        world.on(event, print_text("event", {"r0", "r1"}) + "        RET\n");
    }
    return world;
}

TEST_F(ConnectionTest, KindBytesChooseTheConnectionAndStreamsAreAcknowledged) {
    start(accepting_world());
    std::ofstream(server.directory + "data.txt") << "hello";

    // An unknown kind byte is skipped; 1 opens the input stream, acknowledged before the login.
    TestConnection input;
    ASSERT_TRUE(test_connect(input, server.port));
    ASSERT_TRUE(test_send(input, "\x07" + stream_request(1, "ann", "secret")));
    EXPECT_EQ(test_receive(input, 1, WAIT_MS), "\x01");
    ASSERT_TRUE(wait_for_output(server, "login")) << server.output;

    // Two downloads on one connection, then the same connection becomes the output stream,
    // acknowledged after its login event.
    TestConnection other;
    ASSERT_TRUE(test_connect(other, server.port));
    const std::string file = std::string("\x04\x05\0\0\0hello", 10);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(test_send(other, download_request(0, "data.txt")));
        EXPECT_EQ(test_receive(other, file.size(), WAIT_MS), file);
    }
    ASSERT_TRUE(test_send(other, stream_request(2, "ann", "secret")));
    EXPECT_EQ(test_receive(other, 1, WAIT_MS), "\x02");
    EXPECT_TRUE(wait_for_output(server, "output login")) << server.output;
    EXPECT_EQ(lines_with(server, "Connection").size(), 2u);
    stop();
}

TEST_F(ConnectionTest, ALoginIsTheSequenceOfWelcomeEventsInOrder) {
    for (const char* name : {"ev", "qu"}) {
        TestWorld entity_module;
        entity_module.text("line", std::string(name) + " %d %d\\n");
        entity_module.on(6, print_text("line", {"r0", "r1"}) + "        RET\n");
        module(std::string(name) + ".xc", entity_module);
    }

    TestWorld world = accepting_world();
    world.text("ev_name", "ev.xc").text("qu_name", "qu.xc");
    // Event 1: the world, a Global entity (#1) and an entity near every avatar (#2).
    world.on(1, world_setup() + make_entity("", "", true) + make_entity("qu_name", "ev_name") +
                    "        RET\n");
    start(world);
    TestConnection input;
    ASSERT_TRUE(open_stream(input, server.port, 1, "ann", "", WAIT_MS));
    ASSERT_TRUE(wait_for_output(server, "event 12")) << server.output;
    // The avatar (#3) is the newest entity of its zone, so it is announced before #2.
    const std::vector<std::string> expected = {"event 13 -1", "event 9 -1",  "event 5 1",
                                               "event 5 3",   "event 5 2",   "ev 6 2",
                                               "qu 6 2",      "event 10 -1", "event 12 -1"};
    std::vector<std::string> seen;
    for (const std::string& line : output_lines(server)) {
        if (line.rfind("event ", 0) == 0 || line.rfind("ev ", 0) == 0 ||
            line.rfind("qu ", 0) == 0) {
            seen.push_back(line);
        }
    }
    EXPECT_EQ(seen, expected) << server.output;
    stop();
}

TEST_F(ConnectionTest, ARefusedLoginRunsTheRefusalEventAndCloses) {
    TestWorld world;
    world.text("no", "Go away").text("refused", "refused %d: %s\\n").text("event", "event %d\\n");
    world.text("lost", "avatar lost\\n");
    world.on(8, make_avatar() + refuse_login("no") + "        RET\n");
    // The refusal event's first text is the refusal's.
    world.on(20, call_native("event_get_text1", {"900"}) + print_text("refused", {"r1", "900"}) +
                     "        RET\n");
    world.on(22, refuse_login("no") + "        RET\n");
    world.on(13, print_text("event", {"r0"}) + "        RET\n");
    world.on(18, print_text("lost") + "        RET\n");
    start(world);

    TestConnection input;
    ASSERT_TRUE(open_stream(input, server.port, 1, "ann", "", WAIT_MS));
    EXPECT_TRUE(test_wait_closed(input, WAIT_MS));
    ASSERT_TRUE(wait_for_output(server, "avatar lost")) << server.output;
    EXPECT_EQ(lines_with(server, "refused"), std::vector<std::string>{"refused -1: Go away"});
    EXPECT_TRUE(lines_with(server, "event").empty()) << server.output;

    // A refused output stream is closed without its acknowledgement.
    TestConnection output;
    ASSERT_TRUE(test_connect(output, server.port));
    ASSERT_TRUE(test_send(output, stream_request(2, "ann", "")));
    EXPECT_TRUE(test_wait_closed(output, WAIT_MS));
    EXPECT_EQ(test_receive(output, 1, 100), "");
    stop();
}

TEST_F(ConnectionTest, AHandshakeThatDoesNotCompleteInTimeIsClosed) {
    struct Case {
        const char* what;
        std::string sent;
        const char* line;
    };
    const Case cases[] = {
        {"nothing", "", "Client sent no request in time; closing its connection"},
        {"unknown kinds only", "\x07\x09",
         "Client sent no request in time; closing its connection"},
        {"half a login",
         "\x01"
         "ann",
         "Client sent no login in time; closing its connection"},
        {"one login string",
         std::string("\x02"
                     "ann\0",
                     5),
         "Client sent no login in time; closing its connection"},
    };
    start(accepting_world(), {"KESTRANE_TEST_HANDSHAKE_MS=300"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestConnection connection;
        ASSERT_TRUE(test_connect(connection, server.port));
        ASSERT_TRUE(test_send(connection, c.sent));
        const Clock::time_point start_time = Clock::now();
        EXPECT_TRUE(test_wait_closed(connection, WAIT_MS));
        EXPECT_GE(elapsed_ms(start_time), 250);
        EXPECT_TRUE(wait_for_output(server, c.line)) << server.output;
    }
    EXPECT_TRUE(lines_with(server, "login").empty()) << server.output;
    stop();
}

TEST_F(ConnectionTest, ALoginStringOfMoreThan1023CharactersDisconnectsWithoutTheLoginEvent) {
    start(accepting_world());
    TestConnection longest;
    ASSERT_TRUE(open_stream(longest, server.port, 1, std::string(1023, 'a'), "", WAIT_MS));
    ASSERT_TRUE(wait_for_output(server, "login")) << server.output;
    TestConnection too_long;
    ASSERT_TRUE(test_connect(too_long, server.port));
    ASSERT_TRUE(test_send(too_long, stream_request(1, "ann", std::string(1024, 'b'))));
    EXPECT_TRUE(test_wait_closed(too_long, WAIT_MS));
    EXPECT_EQ(lines_with(server, "login").size(), 1u) << server.output;
    EXPECT_TRUE(wait_for_output(server, "Error receiving from client")) << server.output;
    stop();
}

// An idle input stream is pinged; the right answer keeps it, a wrong one or none ends it.
TEST_F(ConnectionTest, AnIdleInputStreamIsPingedAndMustAnswer) {
    start(accepting_world(), {"KESTRANE_TEST_IDLE_MS=300", "KESTRANE_TEST_PING_MS=600"});
    TestConnection user;
    ASSERT_TRUE(open_stream(user, server.port, 1, "ann", "", WAIT_MS));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(test_receive(user, 1, WAIT_MS), "\xF2");
        ASSERT_TRUE(test_send(user, "\xF3"));
    }
    EXPECT_EQ(test_receive(user, 1, WAIT_MS), "\xF2");
    ASSERT_TRUE(test_send(user, "\x01"));
    EXPECT_TRUE(test_wait_closed(user, WAIT_MS));
    EXPECT_TRUE(wait_for_output(server, "User input stream timed out")) << server.output;

    TestConnection silent;
    ASSERT_TRUE(open_stream(silent, server.port, 1, "bob", "", WAIT_MS));
    EXPECT_EQ(test_receive(silent, 1, WAIT_MS), "\xF2");
    const Clock::time_point pinged = Clock::now();
    EXPECT_TRUE(test_wait_closed(silent, WAIT_MS));
    EXPECT_GE(elapsed_ms(pinged), 500);
    EXPECT_TRUE(wait_for_count(server, "User input stream timed out", 2)) << server.output;
    stop();
    // The log traces each ping and each answered one.
    std::ifstream log(server.directory + "slog");
    int pings = 0, answered = 0;
    for (std::string line; std::getline(log, line);) {
        pings += line.rfind("<ping 0x", 0) == 0;
        answered += line.rfind("</ping 0x", 0) == 0;
    }
    EXPECT_EQ(pings, 4);
    EXPECT_EQ(answered, 2);
}

// A program that closes its input stream is noticed at once, not at the next ping; its avatar
// goes after the avatar-lost event.
TEST_F(ConnectionTest, AHangUpIsNoticedWithinTwoSecondsAndTheAvatarRemoved) {
    start(accepting_world());
    {
        TestConnection user;
        ASSERT_TRUE(open_stream(user, server.port, 1, "ann", "", WAIT_MS));
        ASSERT_TRUE(wait_for_output(server, "event 12")) << server.output;
    }
    const Clock::time_point closed = Clock::now();
    ASSERT_TRUE(wait_for_output(server, "avatar lost", 2000)) << server.output;
    EXPECT_LT(elapsed_ms(closed), 2000);
    const std::vector<std::string> lines = output_lines(server);
    const std::vector<std::string> tail(lines.end() - 3, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Disconnection", "Killing avatar", "avatar lost 1"}));
    stop();
}

TEST_F(ConnectionTest, AnInterruptWithConnectionsOpenExitsCleanlyWithinFiveSeconds) {
    start(accepting_world());
    TestConnection input, output, download, fresh;
    ASSERT_TRUE(open_stream(input, server.port, 1, "ann", "", WAIT_MS));
    ASSERT_TRUE(open_stream(output, server.port, 2, "ann", "", WAIT_MS));
    ASSERT_TRUE(test_connect(download, server.port));
    ASSERT_TRUE(test_send(download, std::string("\x04\x01\x02", 3)));  // half a request
    ASSERT_TRUE(test_connect(fresh, server.port));
    ASSERT_TRUE(wait_for_output(server, "event 12")) << server.output;
    stop(5000);
    for (TestConnection* c : {&input, &output, &download, &fresh}) {
        EXPECT_TRUE(test_wait_closed(*c, 1000));
    }
}

TEST_F(ConnectionTest, DownloadsServeOnlyPlainFilesOfTheProgramDirectory) {
    start(accepting_world());
    std::filesystem::create_directory(server.directory + "dir");
    std::filesystem::create_directory(server.directory + ".private");
    std::ofstream(server.directory + "dir/inner.txt") << "inner";
    std::ofstream(server.directory + ".private/key") << "key";
    std::ofstream(server.directory + ".hidden") << "hidden";
    const std::string outside = server.directory + "../kestrane-e2e-outside.txt";
    std::ofstream(outside) << "outside";
    std::filesystem::create_symlink(outside, server.directory + "out.txt");
    struct Case {
        const char* name;
        std::string reply;
    };
    const std::string failed = "\x05";
    const Case cases[] = {
        {"dir/inner.txt", std::string("\x04\x05\0\0\0inner", 10)},
        {"missing.txt", failed},
        {"../kestrane-e2e-outside.txt", failed},
        {"out.txt", failed},
        {"dir", failed},
        {"slog", failed},
        {".hidden", failed},
        {".private/key", failed},
        {"", failed},
    };
    TestConnection connection;
    ASSERT_TRUE(test_connect(connection, server.port));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test_send(connection, download_request(0, c.name)));
        EXPECT_EQ(test_receive(connection, c.reply.size(), WAIT_MS), c.reply);
    }
    EXPECT_TRUE(wait_for_count(server, "File send failed", 8)) << server.output;
    std::filesystem::remove(outside);
    stop();
}

// The console's netstat lists the connections newest first by their kind; one that has sent
// no kind byte yet is not listed.
TEST_F(ConnectionTest, NetstatListsEachConnectionByItsKind) {
    start(accepting_world(), {}, {"-c"});
    std::ofstream(server.directory + "data.txt") << "hello";
    TestConnection input, output, download, fresh;
    ASSERT_TRUE(open_stream(input, server.port, 1, "ann", "", WAIT_MS));
    ASSERT_TRUE(open_stream(output, server.port, 2, "ann", "", WAIT_MS));
    ASSERT_TRUE(test_connect(download, server.port));
    ASSERT_TRUE(test_send(download, download_request(0, "data.txt")));
    EXPECT_EQ(test_receive(download, 10, WAIT_MS).size(), 10u);
    ASSERT_TRUE(test_connect(fresh, server.port));
    ASSERT_TRUE(wait_for_count(server, "Connection", 4)) << server.output;
    ASSERT_TRUE(send_input(server, "netstat\nquit\n"));
    ASSERT_TRUE(wait_for_end(server)) << server.output;
    EXPECT_EQ(exit_code(server), 0);
    const size_t at = server.output.find("Download\nOutput stream\nInput stream\n");
    EXPECT_NE(at, std::string::npos) << server.output;
}

// Out of descriptors, the listener says so at most once a second and accepts again once
// descriptors are free: running out never ends it. The server inherits a low hard limit of
// descriptors from this test's process (which keeps it: each test runs in a process of its own).
TEST_F(ConnectionTest, RunningOutOfDescriptorsIsRiddenOut) {
    rlimit low = {};
    getrlimit(RLIMIT_NOFILE, &low);
    low.rlim_cur = low.rlim_max = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    start(accepting_world());
    // Each connection takes the server two descriptors (its socket and its queue's eventfd).
    std::vector<std::unique_ptr<TestConnection>> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back(std::make_unique<TestConnection>());
        ASSERT_TRUE(test_connect(*many.back(), server.port));
    }
    // Out of descriptors either for the accept (said at most once a second) or for the new
    // user's record (that connection is closed at once), as the descriptors fall.
    const std::string trouble = "Error accepting connection (Too many open files); trying again";
    const std::string no_record = "Can't make a user record for a connection; closing it";
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (server.output.find(trouble) == std::string::npos &&
           server.output.find(no_record) == std::string::npos && Clock::now() < deadline) {
        wait_for_count(server, trouble, 1, 100);
    }
    ASSERT_TRUE(server.output.find(trouble) != std::string::npos ||
                server.output.find(no_record) != std::string::npos)
        << server.output;
    // Read for 1.5 seconds more (the count asked for never comes): the accept's trouble is said
    // at most twice more.
    EXPECT_FALSE(wait_for_count(server, trouble, 100, 1500));
    EXPECT_LE(lines_with(server, trouble).size(), 3u) << server.output;
    many.clear();
    // With descriptors free again a login is served.
    TestConnection user;
    ASSERT_TRUE(open_stream(user, server.port, 1, "ann", "", WAIT_MS));
    EXPECT_TRUE(wait_for_output(server, "login ann")) << server.output;
    stop();
}

TEST(ConnectionSettings, APortOutsideOneTo65535IsRefusedAtStartUp) {
    const char* values[] = {"0", "65536", "-1", "http", "", "4000x", "99999999999"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        ServerProcess server;
        write_world_file(server, "server.xc", assemble_world(accepting_world().source()));
        // The test's settings come before the harness's port.
        server.environment = {std::string("KESTRANE_PORT=") + value};
        ASSERT_TRUE(server_launch(server));
        ASSERT_TRUE(wait_for_end(server)) << server.output;
        EXPECT_EQ(exit_code(server), 1);
        EXPECT_EQ(output_lines(server),
                  std::vector<std::string>{
                      std::string("KESTRANE_PORT must be a port number from 1 to 65535 (it is \"") +
                      value + "\")"});
    }
}

}  // namespace
