// The world at start-up, seen from outside: the server entity exists before the server script's
// start event, the queued-event thread runs queued events, and the server still shuts down
// cleanly with the thread running.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/server_process.h"

namespace {

// Event 1 prints what entity 0 is, then creates an entity whose queue module is queue.xc.
constexpr const char* kWorld = R"(
.string line "entity %d is %s, global %d\n"
.string queue "queue.xc"
        POP.8 r0
        LOADI.8 r1, 1
        CMP.8 r0, r1
        JNE done
        HEAPINIT 255
        ARGI.4 0
        ARGI.4 0
        NATIVE entity_open
        POP.8 r5
        ARGI.4 0
        NATIVE entity_select
        POP.8 r5
        ARGI.4 64
        NATIVE entity_get_name
        POP.8 r5
        NATIVE entity_get_global
        POP.8 r6
        NATIVE entity_id
        POP.8 r7
        LOADI.4 r2, 128
        LOADI.4 r3, line
        BLOCKCOPY r2, r3
        ARGR.4 r2
        ARGR.4 r7
        ARGI.4 64
        ARGR.4 r6
        NATIVE printf
        POP.8 r5
        LOADI.4 r2, 16
        LOADI.4 r3, queue
        BLOCKCOPY r2, r3
        ARGR.4 r2
        ARGI.4 0
        NATIVE entity_create
        POP.8 r5
done:   RET
)";

// Every queued event prints its number and entity.
constexpr const char* kQueueModule = R"(
.string line "queued event %d for entity #%d\n"
        POP.8 r0
        POP.8 r1
        HEAPINIT 63
        LOADI.4 r2, 8
        LOADI.4 r3, line
        BLOCKCOPY r2, r3
        ARGR.4 r2
        ARGR.8 r0
        ARGR.8 r1
        NATIVE printf
        POP.8 r5
        RET
)";

TEST(WorldStart, TheServerEntityExistsAndQueuedEventsRunOnTheirThread) {
    ServerProcess server;
    write_world_file(server, "server.xc", assemble_world(kWorld));
    write_world_file(server, "queue.xc", assemble_world(kQueueModule));
    ASSERT_TRUE(server_launch(server));
    ASSERT_TRUE(wait_for_output(server, "Free 0x")) << server.output;
    send_signal(server, SIGINT);
    ASSERT_TRUE(wait_for_end(server)) << server.output;
    EXPECT_EQ(exit_code(server), 0) << server.output;
    const std::vector<std::string> lines = output_lines(server);
    ASSERT_EQ(lines.size(), 4u) << server.output;
    EXPECT_EQ(lines[0], "entity 0 is Server, global 1");
    // The trace names the same entry when it is queued and when it has run.
    ASSERT_EQ(lines[1].rfind("Allocate 0x", 0), 0u);
    EXPECT_EQ(lines[2], "queued event 1 for entity #1");
    EXPECT_EQ(lines[3], "Free " + lines[1].substr(9));
}

}  // namespace
