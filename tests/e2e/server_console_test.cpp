// The operator console of the real server, through a pipe to its standard input: the banner
// and the prompt, every command, the end of input, and a stop (Ctrl+C, SIGTERM) while the
// console waits for a line that never comes, or a script's stop then. Then once in a real
// terminal, under tmux.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_process.h"
#include "e2e/test_client.h"

namespace {

// Event 21 ends with error code 6 (a division by zero), so the server's message shows that the
// shutdown event ran, and how often; every other event returns quietly.
constexpr const char* kWorld = R"(
        POP.8 r0
        LOADI.8 r1, 21
        CMP.8 r0, r1
        JE mark
        RET
mark:   LOADI.4 r2, 0
        DIV.4 r0, r2
)";

constexpr const char* kShutdownMark = "Server event 21 exited with error code 6\n";

const std::string kBanner =
    "Kestrane 3D Engine Server Console!\n"
    "By the Kestrane developers. Commands: quit, rand, ent ID#, netstat, freeze, unfreeze.\n"
    "\n"
    "> ";

// The server entity's dump, its root piece's identity written as P.
const std::string kServerDump =
    "\n--\nEntity #0\nName: Server\nFlags: Global\nVzone: -1\nLocation: P (0, 0, 0)\n"
    "Velocity: (0, 0, 0)\nMass: 0\nElasticity: 1\n--\n\n";

bool start_console(ServerProcess& server) {
    write_world_file(server, "server.xc", assemble_world(kWorld));
    return server_launch(server, {"-c"}) && wait_for_output(server, kBanner);
}

// Replaces, after each mark in text, the run of characters of the set by replacement, and
// returns the runs replaced.
std::vector<std::string> replace_after(std::string& text, const std::string& mark, const char* set,
                                       const std::string& replacement) {
    std::vector<std::string> runs;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        at += mark.size();
        const size_t length = text.find_first_not_of(set, at) - at;
        runs.push_back(text.substr(at, length));
        text.replace(at, length, replacement);
    }
    return runs;
}

// The output with what differs from run to run replaced: every random number by N (after
// checking that it is one rand can give) and every root piece's identity by P (after checking
// that it is the same in every dump of the run).
std::string normalised(std::string output) {
    for (const std::string& number :
         replace_after(output, "Your random number is: ", "0123456789", "N")) {
        EXPECT_TRUE(!number.empty() && number.size() <= 5 && std::stol(number) <= 32767) << number;
    }
    const std::vector<std::string> identities =
        replace_after(output, "Location: ", "0123456789abcdefx", "P");
    for (const std::string& identity : identities) {
        EXPECT_EQ(identity.rfind("0x", 0), 0u) << identity;
        EXPECT_EQ(identity, identities[0]);
    }
    return output;
}

TEST(ServerConsole, AnswersEveryCommandThroughAPipe) {
    ServerProcess server;
    ASSERT_TRUE(start_console(server)) << server.output;
    // The input stays open: "quit" alone ends the console, and nothing after it is read.
    ASSERT_TRUE(send_input(server,
                           "rand\n"
                           "rand\n"
                           "ent\n"
                           "ent x1\n"
                           "ent -1\n"
                           "ent 0\n"
                           "ent  0\n"
                           "ent 1\n"
                           "ent 4294967296\n"
                           "ent 99999999999999999999\n"
                           "netstat\n"
                           "freeze\n"
                           "freeze\n"
                           "unfreeze\n"
                           "Quit\n"
                           "\n"
                           "   \n"
                           "  rand   more words\n"
                           "quit whatever\n"
                           "freeze\n"));
    ASSERT_TRUE(wait_for_end(server)) << server.output;
    EXPECT_EQ(exit_code(server), 0) << "signal " << end_signal(server);
    const std::string expected = kBanner +
                                 "Your random number is: N\n> "
                                 "Your random number is: N\n> "
                                 "Specify an entity ID#\n> "
                                 "Invalid entity ID#\n> "
                                 "Invalid entity ID#\n> " +
                                 kServerDump + "> " + kServerDump +
                                 "> "
                                 "Invalid entity ID#\n> "
                                 "Invalid entity ID#\n> "
                                 "Invalid entity ID#\n> "
                                 "> "  // netstat: nothing is connected
                                 "Frozen\n> "
                                 "Frozen\n> "
                                 "Unfrozen\n> "
                                 "What?\n> "
                                 "> "
                                 "> "
                                 "Your random number is: N\n> " +
                                 kShutdownMark;
    EXPECT_EQ(normalised(server.output), expected);
}

TEST(ServerConsole, EndOfInputEndsTheServerLikeQuit) {
    struct Case {
        const char* name;
        const char* input;
        std::string output;
    };
    const Case cases[] = {
        {"nothing typed", "", kBanner},
        {"after a command", "freeze\n", kBanner + "Frozen\n> "},
        {"in the middle of a line", "ent 0", kBanner + kServerDump + "> "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server;
        ASSERT_TRUE(start_console(server)) << server.output;
        ASSERT_TRUE(send_input(server, c.input));
        close_input(server);
        ASSERT_TRUE(wait_for_end(server)) << server.output;
        EXPECT_EQ(exit_code(server), 0) << "signal " << end_signal(server);
        EXPECT_EQ(normalised(server.output), c.output + kShutdownMark);
    }
}

TEST(ServerConsole, AStopEndsTheConsoleWhileItWaitsForInput) {
    struct Case {
        const char* name;
        const char* input;  // typed before the stop, without its line end
        int signal_number;
    };
    const Case cases[] = {
        {"Ctrl+C", "", SIGINT},
        {"SIGTERM", "", SIGTERM},
        {"Ctrl+C in the middle of a line", "unfree", SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server;
        ASSERT_TRUE(start_console(server)) << server.output;
        ASSERT_TRUE(send_input(server, c.input));
        // The input stays open and no line end comes: only the stop can end the console.
        const auto sent = std::chrono::steady_clock::now();
        send_signal(server, c.signal_number);
        ASSERT_TRUE(wait_for_end(server)) << server.output;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - sent);
        RecordProperty(std::string(c.name) + " ms", static_cast<int>(took.count()));
        EXPECT_EQ(exit_code(server), 0) << "signal " << end_signal(server);
        // The shutdown event ran once, on the interrupt's path; the main thread's own step
        // found the server stopped.
        EXPECT_EQ(server.output, kBanner + kShutdownMark);
    }
}

TEST(ServerConsole, QuitAndAnInterruptRightAfterItRunTheShutdownEventOnce) {
    ServerProcess server;
    ASSERT_TRUE(start_console(server)) << server.output;
    ASSERT_TRUE(send_input(server, "quit\nquit\n"));
    send_signal(server, SIGINT);
    ASSERT_TRUE(wait_for_end(server)) << server.output;
    // An interrupt that arrives after the clean-up has ended its watcher ends the process at
    // once; either way the shutdown event ran exactly once.
    EXPECT_EQ(server.output, kBanner + kShutdownMark);
}

// The start event creates an entity whose queue module is waiter.xc.
constexpr const char* kWaitingWorld = R"(
.string waiter "waiter.xc"
        POP.8 r0
        LOADI.8 r1, 1
        CMP.8 r0, r1
        JNE done
        HEAPINIT 63
        LOADI.4 r2, 16
        LOADI.4 r3, waiter
        BLOCKCOPY r2, r3
        ARGR.4 r2
        ARGI.4 0
        NATIVE entity_create
        POP.8 r5
done:   RET
)";

// The entity's queued start event, on the queued-event thread, selects the server entity, waits
// until the program directory has a file "go" (looking every few thousand instructions: the run
// loop sleeps 1 ms every 1000), then stops the server.
constexpr const char* kWaiterModule = R"(
.string go "go"
        POP.8 r0
        LOADI.8 r1, 1
        CMP.8 r0, r1
        JNE done
        HEAPINIT 63
        ARGI.4 0
        ARGI.4 0
        NATIVE entity_open
        POP.8 r5
        ARGI.4 0
        NATIVE entity_select
        POP.8 r5
        LOADI.4 r2, 16
        LOADI.4 r3, go
        BLOCKCOPY r2, r3
look:   ARGR.4 r2
        ARGI.4 0
        ARGI.4 0
        ARGI.4 0
        NATIVE file_check
        POP.8 r5
        LOADI.8 r6, 0
        CMP.8 r5, r6
        JE stop
        LOADI.8 r7, 3000
        LOADI.8 r8, 0
pause:  DEC.8 r7
        CMP.8 r7, r8
        JNE pause
        JMP look
stop:   NATIVE server_shutdown
        POP.8 r5
done:   RET
)";

TEST(ServerConsole, AScriptsShutdownEndsTheConsoleWhileItWaitsForInput) {
    ServerProcess server;
    write_world_file(server, "server.xc", assemble_world(kWaitingWorld));
    write_world_file(server, "waiter.xc", assemble_world(kWaiterModule));
    ASSERT_TRUE(server_launch(server, {"-c"}));
    ASSERT_TRUE(wait_for_output(server, kBanner)) << server.output;
    // The console waits; the input stays open and nothing is typed.
    write_world_file(server, "go", {});
    ASSERT_TRUE(wait_for_end(server)) << server.output;
    EXPECT_EQ(exit_code(server), 0) << "signal " << end_signal(server);
    // A stop a script asked for does not run the shutdown event.
    EXPECT_NE(server.output.find(kBanner), std::string::npos);
    EXPECT_EQ(server.output.find("Server event 21"), std::string::npos) << server.output;
}

// ---- In a real terminal ----

// A tmux server of the test's own (its own socket), killed when the test ends.
struct Tmux {
    std::string socket = "kestrane-e2e-" + std::to_string(::getpid());
    ~Tmux() { run("kill-server"); }

    // Runs a tmux command; its standard output, or nullopt when it failed.
    std::optional<std::string> run(const std::string& arguments) const {
        const std::string command =
            "env -u TMUX tmux -L " + socket + " -f /dev/null " + arguments + " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return std::nullopt;
        std::string out;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        if (::pclose(pipe) != 0) return std::nullopt;
        return out;
    }

    std::string screen() const { return run("capture-pane -p -N -t console").value_or(""); }

    // Waits until the screen shows text. There is no notification of a screen change, so the
    // screen is looked at every 20 ms, within the usual bound.
    bool wait_for_screen(const std::string& text) const {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(E2E_WAIT_MS);
        while (screen().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
};

bool tmux_available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

TEST(ServerConsole, WorksInARealTerminal) {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh test)";
    ServerProcess server;  // its program directory and port; the terminal starts the server
    write_world_file(server, "server.xc", assemble_world(kWorld));
    const std::string binary = server.directory + "kestrane-server";
    std::filesystem::copy_file(KESTRANE_SERVER_BINARY, binary);
    Tmux tmux;
    // The shell stays after the server so that the screen can still be read; it ends by itself.
    const std::string command = "cd " + server.directory +
                                " && KESTRANE_PORT=" + std::to_string(server.port) +
                                " ./kestrane-server -c; echo \"exit code $?\"; exec sleep 60";
    ASSERT_TRUE(tmux.run("new-session -d -s console -x 100 -y 40 '" + command + "'"));
    ASSERT_TRUE(tmux.wait_for_screen("> ")) << tmux.screen();
    EXPECT_EQ(tmux.screen().rfind(
                  "Kestrane 3D Engine Server Console!\n"
                  "By the Kestrane developers. Commands: quit, rand, ent ID#, netstat, freeze, "
                  "unfreeze.\n\n> ",
                  0),
              0u)
        << tmux.screen();

    ASSERT_TRUE(tmux.run("send-keys -t console 'ent 0' Enter"));
    ASSERT_TRUE(tmux.wait_for_screen("Elasticity: 1\n--\n\n> ")) << tmux.screen();
    const std::string dump = tmux.screen();
    EXPECT_NE(dump.find("> ent 0\n\n--\nEntity #0\nName: Server\nFlags: Global\nVzone: -1\n"),
              std::string::npos)
        << dump;

    ASSERT_TRUE(tmux.run("send-keys -t console 'netstat' Enter"));
    ASSERT_TRUE(tmux.wait_for_screen("> netstat\n> ")) << tmux.screen();
    // A client's input stream shows in the list.
    TestConnection client;
    ASSERT_TRUE(wait_listening(server.port, E2E_WAIT_MS));
    ASSERT_TRUE(open_stream(client, server.port, 1, "ann", "", E2E_WAIT_MS));
    // The server says "Connection" on a line of its own, after the prompt it had printed.
    ASSERT_TRUE(tmux.wait_for_screen("> Connection\n")) << tmux.screen();
    ASSERT_TRUE(tmux.run("send-keys -t console 'netstat' Enter"));
    ASSERT_TRUE(tmux.wait_for_screen("Connection\nnetstat\nInput stream\n> ")) << tmux.screen();

    ASSERT_TRUE(tmux.run("send-keys -t console 'quit' Enter"));
    ASSERT_TRUE(tmux.wait_for_screen("exit code 0")) << tmux.screen();
    // The shutdown event runs, the client's connection ends, and the server exits with 0.
    const std::string end = tmux.screen();
    const size_t quit = end.find("> quit\n" + std::string(kShutdownMark));
    EXPECT_NE(quit, std::string::npos) << end;
    EXPECT_NE(end.find("Disconnection\nexit code 0", quit), std::string::npos) << end;
}

}  // namespace
