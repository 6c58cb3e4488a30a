// The world builder's path: scripts/run.sh (what make run WORLD=... runs) assembles a world's
// scripts into a program directory of its own under the build, starts the server there and
// says how it ended; an error in any of the world's scripts starts nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/server_process.h"

namespace {

namespace fs = std::filesystem;

// Prints a line at start-up (event 1) and at shutdown (event 21).
constexpr const char* kCastle = R"(
.string up "castle up\n"
.string down "castle down\n"
        HEAPINIT 63
        POP.4 r0
        LOADI.4 r1, 8
        LOADI.4 r2, up
        LOADI.4 r3, 1
        CMP.4 r0, r3
        JE print
        LOADI.4 r2, down
        LOADI.4 r3, 21
        CMP.4 r0, r3
        JNE done
print:  BLOCKCOPY r1, r2
        ARGR.4 r1
        NATIVE printf
done:   RET
)";

// A build directory of the test's own (the server and the assembler of this build in bin/)
// and a world directory beside it; the script starts the server as make run does.
struct WorldRun {
    ServerProcess process;
    std::string build;
    std::string world;

    WorldRun() : build(process.directory + "build"), world(process.directory + "castle/") {
        const fs::path binaries = fs::path(KESTRANE_SERVER_BINARY).parent_path();
        fs::create_directories(build + "/bin");
        fs::create_directories(world);
        for (const char* program : {"kestrane-server", "xcasm"}) {
            fs::copy_file(binaries / program, fs::path(build) / "bin" / program);
        }
    }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(world + name) << text;
    }

    bool start(const std::string& script) {
        const fs::path run =
            fs::path(__FILE__).parent_path().parent_path().parent_path() / "scripts" / "run.sh";
        return program_launch(process, {"/bin/bash", run.string(), build, world + script});
    }
};

TEST(RunWorld, AWorldRunsFromADirectoryOfItsOwnWithItsModules) {
    WorldRun run;
    run.write("server.xcs", kCastle);
    run.write("door.xcs", "RET\n");
    ASSERT_TRUE(run.start("server.xcs"));
    ASSERT_TRUE(wait_for_output(run.process, "castle up\n")) << run.process.output;
    const std::string directory = run.build + "/worlds/castle/";
    for (const char* file : {"kestrane-server", "server.xc", "door.xc"}) {
        EXPECT_TRUE(fs::is_regular_file(directory + file)) << file;
    }
    // The server's program directory is that one: its log is there.
    EXPECT_TRUE(fs::is_regular_file(directory + "slog"));
    EXPECT_FALSE(fs::exists(run.build + "/bin/server.xc"));

    send_group_signal(run.process, SIGINT);
    ASSERT_TRUE(wait_for_end(run.process)) << run.process.output;
    EXPECT_EQ(exit_code(run.process), 0) << run.process.output;
    const std::vector<std::string> expected = {
        "Starting the Kestrane server on " + run.world + "server.xcs in " + run.build +
            "/worlds/castle (Ctrl+C stops it).",
        "castle up", "castle down", "The server stopped normally (exit code 0)."};
    EXPECT_EQ(output_lines(run.process), expected);
}

TEST(RunWorld, AnErrorInAnyOfTheWorldsScriptsIsShownAndStartsNothing) {
    WorldRun run;
    run.write("server.xcs", kCastle);
    run.write("door.xcs", "RET\nFOO r1\n");
    ASSERT_TRUE(run.start("server.xcs"));
    ASSERT_TRUE(wait_for_end(run.process)) << run.process.output;
    EXPECT_EQ(exit_code(run.process), 1);
    const std::vector<std::string> expected = {
        run.world + "door.xcs:2:1: error: unknown instruction 'FOO'",
        "Nothing was started: " + run.world +
            "door.xcs has an error at the line and column "
            "shown above."};
    EXPECT_EQ(output_lines(run.process), expected);
    EXPECT_FALSE(fs::exists(run.build + "/worlds/castle/kestrane-server"));
}

}  // namespace
