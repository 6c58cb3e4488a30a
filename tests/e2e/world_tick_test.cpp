// The world tick in the running server, seen from outside: a timer that sets itself again fires
// tick after tick, and a timer whose event never ends does not keep an interrupt from stopping
// the server within a few seconds, without the shutdown event.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/server_process.h"

namespace {

// Event 1 creates an entity whose event module is ticker.xc; event 21 ends with error code 6,
// so its message shows that it ran.
constexpr const char* kWorld = R"(
.string ticker "ticker.xc"
        POP.8 r0
        LOADI.8 r1, 1
        CMP.8 r0, r1
        JE start
        LOADI.8 r1, 21
        CMP.8 r0, r1
        JNE done
        LOADI.4 r2, 0
        DIV.4 r0, r2
start:  HEAPINIT 63
        LOADI.4 r2, 16
        LOADI.4 r3, ticker
        BLOCKCOPY r2, r3
        ARGI.4 0
        ARGR.4 r2
        NATIVE entity_create
        POP.8 r5
done:   RET
)";

// The ticker's event module: its start event sets a timer of one tick for event 7. Event 7
// prints its argument and, below FOREVER, sets the timer again with the argument plus one; at
// FOREVER it never ends.
constexpr const char* kTicker = R"(
.equ FOREVER, 3
.string line "tick %d\n"
        POP.8 r0
        POP.8 r1
        POP.8 r2
        HEAPINIT 63
        ARGR.4 r1
        ARGI.4 0
        NATIVE entity_open
        POP.8 r5
        ARGR.4 r1
        NATIVE entity_select
        POP.8 r5
        LOADI.8 r3, 7
        CMP.8 r0, r3
        JE fire
        LOADI.4 r2, 0
        JMP again
fire:   LOADI.4 r3, 16
        LOADI.4 r4, line
        BLOCKCOPY r3, r4
        ARGR.4 r3
        ARGR.4 r2
        NATIVE printf
        POP.8 r5
        LOADI.8 r3, FOREVER
        CMP.8 r2, r3
        JE forever
again:  LOADI.4 r6, 1
        ADD.4 r2, r6
        ARGI.4 1
        ARGI.4 7
        ARGR.4 r2
        NATIVE timer_add
        POP.8 r5
        RET
forever:
        JMP forever
)";

constexpr const char* kShutdownMark = "Server event 21 exited with error code 6";
constexpr const char* kStuckTick =
    "The world's tick has not ended within 5 seconds; stopping its scripts. The shutdown event "
    "is not run.";

// Starts the server with the world and a ticker that runs forever at that argument, and waits
// until it has printed the line.
bool launch_ticker(ServerProcess& server, int forever, const std::string& line) {
    std::string ticker = kTicker;
    ticker.replace(ticker.find("FOREVER, 3"), 10, "FOREVER, " + std::to_string(forever));
    write_world_file(server, "server.xc", assemble_world(kWorld));
    write_world_file(server, "ticker.xc", assemble_world(ticker));
    return server_launch(server) && wait_for_output(server, line);
}

TEST(WorldTick, ATimerThatSetsItselfAgainFiresTickAfterTick) {
    ServerProcess server;
    ASSERT_TRUE(launch_ticker(server, 1000000, "tick 3\n")) << server.output;
    send_signal(server, SIGINT);
    ASSERT_TRUE(wait_for_end(server)) << server.output;
    EXPECT_EQ(exit_code(server), 0);
    const std::vector<std::string> lines = output_lines(server);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "tick 1");
    EXPECT_EQ(lines[1], "tick 2");
    EXPECT_EQ(lines[2], "tick 3");
    EXPECT_EQ(lines.back(), kShutdownMark);
}

TEST(WorldTick, ATimerEventThatNeverEndsDoesNotKeepTheServerFromStopping) {
    ServerProcess server;
    ASSERT_TRUE(launch_ticker(server, 2, "tick 2\n")) << server.output;
    const auto asked = std::chrono::steady_clock::now();
    send_signal(server, SIGINT);
    ASSERT_TRUE(wait_for_end(server)) << server.output;
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(exit_code(server), 0) << "signal " << end_signal(server);
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    const std::vector<std::string> expected = {"tick 1", "tick 2", kStuckTick};
    EXPECT_EQ(output_lines(server), expected);
}

}  // namespace
