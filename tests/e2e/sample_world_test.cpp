// Script output on the server's console, seen from outside: the bundled sample world greets at
// start-up, and a script's printf lines reach a piped console at once and in order with the
// server's own messages.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/server_process.h"

namespace {

constexpr const char* kGreeting = "Kestrane sample world: the server script is running.";

// Event 1 prints a line with printf and then ends with error code 6 (a division by zero).
constexpr const char* kPrintingWorld = R"(
.string line "printed by event %d\n"
        POP.8 r0
        LOADI.8 r1, 1
        CMP.8 r0, r1
        JNE done
        HEAPINIT 63
        LOADI.4 r2, 16
        LOADI.4 r3, line
        BLOCKCOPY r2, r3
        ARGR.4 r2
        ARGR.4 r0
        NATIVE printf
        LOADI.4 r2, 0
        DIV.4 r0, r2
done:   RET
)";

std::vector<uint8_t> sample_world() {
    const std::filesystem::path path =
        std::filesystem::path(KESTRANE_SERVER_BINARY).parent_path() / "server.xc";
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(SampleWorld, GreetsTheConsoleAtStartUp) {
    ServerProcess server;
    const std::vector<uint8_t> world = sample_world();
    ASSERT_FALSE(world.empty());
    write_world_file(server, "server.xc", world);
    ASSERT_TRUE(server_launch(server));
    ASSERT_TRUE(wait_for_output(server, kGreeting)) << server.output;
    send_signal(server, SIGINT);
    ASSERT_TRUE(wait_for_end(server)) << server.output;
    EXPECT_EQ(exit_code(server), 0);
    const std::vector<std::string> lines = output_lines(server);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kGreeting);
}

TEST(SampleWorld, ScriptLinesKeepTheirOrderWithTheServersMessages) {
    ServerProcess server;
    write_world_file(server, "server.xc", assemble_world(kPrintingWorld));
    ASSERT_TRUE(server_launch(server));
    ASSERT_TRUE(wait_for_output(server, "Server event 1 exited with error code 6"))
        << server.output;
    send_signal(server, SIGINT);
    ASSERT_TRUE(wait_for_end(server)) << server.output;
    const std::vector<std::string> lines = output_lines(server);
    ASSERT_GE(lines.size(), 2u) << server.output;
    EXPECT_EQ(lines[0], "printed by event 1");
    EXPECT_EQ(lines[1], "Server event 1 exited with error code 6");
}

}  // namespace
