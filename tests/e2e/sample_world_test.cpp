// The bundled sample world, end to end: the real server on the built world's modules and real
// kestrane-client processes. Users log in and register, see each other arrive and leave, talk
// (a say reaches the others once, as plain text), ask who and where they are and walk; wrong
// passwords and names already in the world are refused with the world's text; accounts outlive
// a restart; the accounts file is not served to downloads; an output stream needs its user's
// password. And script output on the console keeps its order with the server's own messages.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_process.h"
#include "e2e/test_client.h"

namespace {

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

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

struct Location {
    double x = 0, y = 0, z = 0;
};

class SampleWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        install_sample_world(server);
        start();
    }

    void TearDown() override { stop(); }

    void start() {
        ASSERT_TRUE(server.ended ? server_relaunch(server) : server_launch(server));
        ASSERT_TRUE(wait_for_output(
            server, "The sample world is ready on port " + std::to_string(server.port)))
            << server.output;
        ASSERT_TRUE(wait_listening(server.port, E2E_WAIT_MS)) << server.output;
    }

    void stop() {
        if (server.ended) return;
        send_signal(server, SIGINT);
        EXPECT_TRUE(wait_for_end(server)) << server.output;
        EXPECT_EQ(exit_code(server), 0) << server.output;
    }

    // A kestrane-client process logging in to the server with the name and password.
    std::unique_ptr<ServerProcess> client(const std::string& name, const std::string& password) {
        auto process = std::make_unique<ServerProcess>();
        process->port = server.port;
        EXPECT_TRUE(program_launch(*process, {KESTRANE_CLIENT_BINARY, name, password}));
        return process;
    }

    // A client that has logged in.
    std::unique_ptr<ServerProcess> logged_in(const std::string& name, const std::string& password) {
        std::unique_ptr<ServerProcess> process = client(name, password);
        EXPECT_TRUE(wait_for_output(*process, "Logged in as " + name)) << process->output;
        return process;
    }

    // A client refused: it ends with 1 after showing the world's text.
    void expect_refused(const std::string& name, const std::string& password,
                        const std::string& text) {
        std::unique_ptr<ServerProcess> process = client(name, password);
        ASSERT_TRUE(wait_for_end(*process)) << process->output;
        EXPECT_EQ(exit_code(*process), 1) << process->output;
        EXPECT_NE(process->output.find(text + "\n"), std::string::npos) << process->output;
        EXPECT_NE(process->output.find("refused the login"), std::string::npos) << process->output;
        EXPECT_EQ(process->output.find("Logged in"), std::string::npos) << process->output;
    }

    // Quits a client and waits until the world has let its user go.
    void quit(ServerProcess& process, const std::string& name) {
        ASSERT_TRUE(send_input(process, "/quit\n"));
        ASSERT_TRUE(wait_for_end(process)) << process.output;
        EXPECT_EQ(exit_code(process), 0) << process.output;
        EXPECT_TRUE(wait_for_count(server, name + " has left.",
                                   count_of(server.output, name + " has left.") + 1))
            << server.output;
    }

    // Asks the world where the client's avatar is.
    static Location where(ServerProcess& process) {
        const std::string answer = "You are at (";
        const size_t seen = count_of(process.output, answer);
        EXPECT_TRUE(send_input(process, "/msg where\n"));
        EXPECT_TRUE(wait_for_count(process, answer, seen + 1)) << process.output;
        Location at;
        const size_t last = process.output.rfind(answer);
        if (last == std::string::npos || std::sscanf(process.output.c_str() + last + answer.size(),
                                                     "%lf, %lf, %lf", &at.x, &at.y, &at.z) != 3) {
            ADD_FAILURE() << process.output;
        }
        return at;
    }

    // Asks where until the avatar has gone past the distance from `from` along x or z (the tick
    // moves it ten times a second), within the harness's time bound.
    static Location walked(ServerProcess& process, const Location& from, double distance) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(E2E_WAIT_MS);
        Location at = where(process);
        while (std::abs(at.x - from.x) < distance && std::abs(at.z - from.z) < distance &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            at = where(process);
        }
        return at;
    }

    ServerProcess server;
};

TEST_F(SampleWorld, TwoUsersSeeEachOtherArriveTalkAndLeave) {
    std::unique_ptr<ServerProcess> alice = logged_in("alice", "secret");
    EXPECT_NE(alice->output.find("Welcome to the Kestrane sample world.\nYou are alice.\n"),
              std::string::npos)
        << alice->output;
    std::unique_ptr<ServerProcess> bob = logged_in("bob", "other");
    ASSERT_TRUE(wait_for_output(*alice, "bob has arrived.\n")) << alice->output;
    EXPECT_TRUE(wait_for_output(server, "New account: bob.\n")) << server.output;
    EXPECT_TRUE(wait_for_output(server, "bob has arrived.\n")) << server.output;

    ASSERT_TRUE(send_input(*bob, "hello, alice\n"));
    ASSERT_TRUE(wait_for_output(*alice, "bob: hello, alice\n")) << alice->output;
    // A say is plain text: control characters arrive as '?', and a % is not a format.
    ASSERT_TRUE(send_input(*bob, "tab\there \x1b[31mred 100%s%n\n"));
    ASSERT_TRUE(wait_for_output(*alice, "bob: tab?here ?[31mred 100%s%n\n")) << alice->output;
    EXPECT_TRUE(wait_for_output(*bob, "bob: tab?here ?[31mred 100%s%n\n")) << bob->output;
    // Everything bob said before has arrived by now, each say once.
    EXPECT_EQ(count_of(alice->output, "bob: hello, alice"), 1u) << alice->output;
    EXPECT_EQ(count_of(bob->output, "bob: hello, alice"), 1u) << bob->output;
    EXPECT_EQ(count_of(alice->output, "has arrived."), 1u) << alice->output;
    EXPECT_EQ(bob->output.find("has arrived."), std::string::npos) << bob->output;

    ASSERT_TRUE(send_input(*alice, "/msg who\n"));
    EXPECT_TRUE(wait_for_output(*alice, "In the world: alice, bob.\n")) << alice->output;

    quit(*bob, "bob");
    EXPECT_TRUE(wait_for_output(*alice, "bob has left.\n")) << alice->output;
    quit(*alice, "alice");
}

TEST_F(SampleWorld, WalkingForwardAndTurningChangeWhereTheAvatarIs) {
    std::unique_ptr<ServerProcess> alice = logged_in("alice", "secret");
    const Location spawn = where(*alice);
    EXPECT_EQ(spawn.x, 0.0);
    EXPECT_EQ(spawn.y, 0.0);
    EXPECT_EQ(spawn.z, 0.0);

    ASSERT_TRUE(send_input(*alice, "/key w\n"));  // forward is -z
    const Location ahead = walked(*alice, spawn, 2.0);
    ASSERT_TRUE(send_input(*alice, "/key s\n"));
    EXPECT_LE(ahead.z, -2.0) << alice->output;
    EXPECT_EQ(ahead.x, 0.0) << alice->output;
    EXPECT_EQ(ahead.y, 0.0) << alice->output;

    // Six turns of 15 degrees to the right face +x; the walk goes that way.
    ASSERT_TRUE(send_input(*alice, "/key d\n/key d\n/key d\n/key d\n/key d\n/key d\n/key w\n"));
    const Location stopped = where(*alice);
    const Location right = walked(*alice, stopped, 2.0);
    ASSERT_TRUE(send_input(*alice, "/key s\n"));
    EXPECT_GE(right.x - stopped.x, 1.9) << alice->output;
    EXPECT_NEAR(right.z, stopped.z, 0.2) << alice->output;
    quit(*alice, "alice");
}

TEST_F(SampleWorld, AWrongPasswordIsRefusedWithTheWorldsText) {
    std::unique_ptr<ServerProcess> alice = logged_in("alice", "secret");
    quit(*alice, "alice");
    expect_refused("alice", "guess", "Wrong password for alice.");
    EXPECT_EQ(server.output.find("Wrong password"), std::string::npos) << server.output;
}

TEST_F(SampleWorld, ANameAlreadyInTheWorldIsRefusedAndTheUserInItStays) {
    std::unique_ptr<ServerProcess> alice = logged_in("alice", "secret");
    expect_refused("alice", "secret", "alice is already in the world.");
    expect_refused("alice", "guess", "alice is already in the world.");
    const Location at = where(*alice);
    EXPECT_EQ(at.z, 0.0);
    quit(*alice, "alice");
}

TEST_F(SampleWorld, ARestartKeepsTheAccounts) {
    std::unique_ptr<ServerProcess> alice = logged_in("alice", "secret");
    quit(*alice, "alice");
    stop();
    start();
    EXPECT_NE(server.output.find("; accounts: 1."), std::string::npos) << server.output;
    expect_refused("alice", "guess", "Wrong password for alice.");
    alice = logged_in("alice", "secret");
    EXPECT_EQ(server.output.find("New account"), std::string::npos) << server.output;
    quit(*alice, "alice");
}

TEST_F(SampleWorld, TheAccountsFileIsServedAsIfItDidNotExist) {
    std::unique_ptr<ServerProcess> alice = logged_in("alice", "secret");
    ASSERT_TRUE(std::filesystem::exists(server.directory + ".accounts"));
    const auto download = [&](const std::string& name) {
        TestConnection connection;
        EXPECT_TRUE(test_connect(connection, server.port));
        EXPECT_TRUE(test_send(connection, download_request(0, name)));
        return test_receive(connection, 1, E2E_WAIT_MS);
    };
    EXPECT_EQ(download("server.xc"), "\x04");
    for (const std::string name : {".accounts", ".accounts.new", "no-such-file"}) {
        EXPECT_EQ(download(name), "\x05") << name;
        EXPECT_TRUE(wait_for_output(
            server, "Fserv client asked for nonexistent file " + server.directory + name))
            << server.output;
    }
    quit(*alice, "alice");
}

TEST_F(SampleWorld, AnOutputStreamNeedsThePasswordOfAUserInTheWorld) {
    const auto output_opens = [&](const std::string& name, const std::string& password) {
        TestConnection connection;
        return open_stream(connection, server.port, 2, name, password, E2E_WAIT_MS);
    };
    EXPECT_FALSE(output_opens("alice", "secret"));  // no such account yet
    std::unique_ptr<ServerProcess> alice = logged_in("alice", "secret");
    EXPECT_FALSE(output_opens("alice", "guess"));
    EXPECT_TRUE(output_opens("alice", "secret"));
    quit(*alice, "alice");
    EXPECT_FALSE(output_opens("alice", "secret"));  // alice is not in the world
}

TEST(ScriptConsoleOutput, ScriptLinesKeepTheirOrderWithTheServersMessages) {
    ServerProcess printing;
    write_world_file(printing, "server.xc", assemble_world(kPrintingWorld));
    ASSERT_TRUE(server_launch(printing));
    ASSERT_TRUE(wait_for_output(printing, "Server event 1 exited with error code 6"))
        << printing.output;
    send_signal(printing, SIGINT);
    ASSERT_TRUE(wait_for_end(printing)) << printing.output;
    const std::vector<std::string> lines = output_lines(printing);
    ASSERT_GE(lines.size(), 2u) << printing.output;
    EXPECT_EQ(lines[0], "printed by event 1");
    EXPECT_EQ(lines[1], "Server event 1 exited with error code 6");
}

}  // namespace
