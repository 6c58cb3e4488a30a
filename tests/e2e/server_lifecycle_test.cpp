// The server's life from start to exit, seen from outside: a missing or broken server.xc, the
// start event before anything else, a start event that stops at a run's limit, the interrupt
// that runs the shutdown event once, and the second interrupt that ends a slow shutdown at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/server_process.h"

namespace {

// Events 1 and 21 end with error code 6 (a division by zero), so the server's messages show
// when each ran; every other event returns.
constexpr const char* kMarkingWorld = R"(
        POP.8 r0
        LOADI.8 r1, 1
        CMP.8 r0, r1
        JE mark
        LOADI.8 r1, 21
        CMP.8 r0, r1
        JE mark
        RET
mark:   LOADI.4 r2, 0
        DIV.4 r0, r2
)";

// Event 1 is marked as above; event 21 never ends.
constexpr const char* kSlowShutdownWorld = R"(
        POP.8 r0
        LOADI.8 r1, 21
        CMP.8 r0, r1
        JE forever
        LOADI.4 r2, 0
        DIV.4 r0, r2
forever:
        JMP forever
)";

// Event 1 pushes without end; event 21 is marked as above.
constexpr const char* kEndlessPushWorld = R"(
        POP.8 r0
        LOADI.8 r1, 1
        CMP.8 r0, r1
        JE push
        LOADI.4 r2, 0
        DIV.4 r0, r2
push:   PUSH.8 r0
        JMP push
)";

constexpr const char* kStartMark = "Server event 1 exited with error code 6";
constexpr const char* kShutdownMark = "Server event 21 exited with error code 6";

TEST(ServerLifecycle, UnloadableServerScriptEndsWithCodeOne) {
    struct Case {
        const char* name;
        bool write;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"no server.xc", false, {}},
        {"server.xc ends inside a block", true, {10, 0, 0, 0, 'a', 'b'}},
        {"server.xc is a directory", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server;
        if (c.write) write_world_file(server, "server.xc", c.bytes);
        if (std::string(c.name).find("directory") != std::string::npos) {
            std::filesystem::create_directory(server.directory + "server.xc");
        }
        ASSERT_TRUE(server_launch(server));
        ASSERT_TRUE(wait_for_end(server)) << server.output;
        EXPECT_EQ(exit_code(server), 1);
        const std::vector<std::string> expected = {"Can't load module server.xc!",
                                                   "Can't load server.xc!"};
        EXPECT_EQ(output_lines(server), expected);
    }
}

TEST(ServerLifecycle, InterruptRunsTheShutdownEventOnceAndExitsWithZero) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int signal_number;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"SIGINT", {}, SIGINT, {kStartMark, kShutdownMark}},
        {"SIGTERM", {}, SIGTERM, {kStartMark, kShutdownMark}},
        {"other arguments are ignored", {"-C", "x"}, SIGINT, {kStartMark, kShutdownMark}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server;
        write_world_file(server, "server.xc", assemble_world(kMarkingWorld));
        ASSERT_TRUE(server_launch(server, c.args));
        // Event 1 runs before anything else: its message is the first output.
        ASSERT_TRUE(wait_for_output(server, kStartMark)) << server.output;
        EXPECT_EQ(server.output.rfind(kStartMark, 0), 0u) << server.output;
        // Interrupt only once the server has said everything it says before waiting.
        ASSERT_TRUE(wait_for_output(server, c.lines[c.lines.size() - 2])) << server.output;
        send_signal(server, c.signal_number);
        ASSERT_TRUE(wait_for_end(server)) << server.output;
        EXPECT_EQ(exit_code(server), 0) << "signal " << end_signal(server);
        EXPECT_EQ(output_lines(server), c.lines);
        // The log is opened for append in the program directory.
        EXPECT_TRUE(std::filesystem::is_regular_file(server.directory + "slog"));
    }
}

TEST(ServerLifecycle, ServerRunsWithoutALogItCannotOpen) {
    ServerProcess server;
    write_world_file(server, "server.xc", assemble_world(kMarkingWorld));
    std::filesystem::create_directory(server.directory + "slog");
    ASSERT_TRUE(server_launch(server));
    ASSERT_TRUE(wait_for_output(server, kStartMark)) << server.output;
    send_signal(server, SIGINT);
    ASSERT_TRUE(wait_for_end(server)) << server.output;
    EXPECT_EQ(exit_code(server), 0);
    const std::vector<std::string> expected = {
        "Can't open the server log " + server.directory + "slog; running without it.", kStartMark,
        kShutdownMark};
    EXPECT_EQ(output_lines(server), expected);
}

TEST(ServerLifecycle, ARunThatPushesWithoutEndStopsAtItsLimitAndTheServerRunsOn) {
    ServerProcess server;
    write_world_file(server, "server.xc", assemble_world(kEndlessPushWorld));
    ASSERT_TRUE(server_launch(server));
    ASSERT_TRUE(wait_for_output(server, "Server event 1 exited with error code 8"))
        << server.output;
    EXPECT_FALSE(wait_for_end(server, 300));
    ASSERT_TRUE(server_running(server));
    send_signal(server, SIGINT);
    ASSERT_TRUE(wait_for_end(server)) << server.output;
    EXPECT_EQ(exit_code(server), 0) << "signal " << end_signal(server);
    const std::vector<std::string> expected = {"Server event 1 exited with error code 8",
                                               kShutdownMark};
    EXPECT_EQ(output_lines(server), expected);
}

TEST(ServerLifecycle, SecondInterruptDuringASlowShutdownEndsTheProcess) {
    ServerProcess server;
    write_world_file(server, "server.xc", assemble_world(kSlowShutdownWorld));
    ASSERT_TRUE(server_launch(server));
    ASSERT_TRUE(wait_for_output(server, kStartMark)) << server.output;

    send_signal(server, SIGINT);
    // Two interrupts pending at once would count as one; send the second after the first
    // was taken.
    ASSERT_TRUE(wait_until_taken(server, SIGINT));
    // The first interrupt alone does not end the server: event 21 runs and never ends.
    EXPECT_FALSE(wait_for_end(server, 300));
    ASSERT_TRUE(server_running(server));

    send_signal(server, SIGINT);
    ASSERT_TRUE(wait_for_end(server)) << server.output;
    EXPECT_EQ(end_signal(server), SIGINT);
    const std::vector<std::string> expected = {kStartMark};
    EXPECT_EQ(output_lines(server), expected);
}

}  // namespace
