// kestrane-client against the real server, both as processes: a tiny world that lets every
// login in (but one) and routes its welcome and texts to the client, whose Global entity hears
// every say, prints it on the server's console and says it back to every user. The client logs
// in, receives the welcome, says something the world hears and echoes, hands the world a value
// it asks for, and quits with 0; a refused login prints the world's reason and ends with 1; and
// the load mode logs bots in and measures their says.
//
// These tests need the server's user connections (the listener, logins, input and output
// streams) and the user natives user_refuse, user_set_avatar and user_take_avatar.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_process.h"
#include "net/xnet.h"

namespace {

constexpr const char* CLIENT_WORLD = R"(
; the client tests' world
.string module "server.xc"
.string say "say"
.string heard "heard: %s\n"
.string asked "client time %d\n"
.string refused "refused"
.string no_entry "No entry for refused."
.string greeting "Welcome to the client test world."
.equ NAME, 16
.equ MODULE, 256
.equ TEXT, 512
        POP.8 r0                  ; the event number
        POP.8 r1                  ; its first argument
        LOADI.8 r4, 1
        CMP.8 r0, r4
        JE start
        LOADI.8 r4, 8
        CMP.8 r0, r4
        JE login
        LOADI.8 r4, 22
        CMP.8 r0, r4
        JE output_login
        LOADI.8 r4, 50
        CMP.8 r0, r4
        JE hear
        LOADI.8 r4, 13
        CMP.8 r0, r4
        JE welcome
        LOADI.8 r4, 12
        CMP.8 r0, r4
        JE ask
        LOADI.8 r4, 17
        CMP.8 r0, r4
        JE text
        LOADI.8 r4, 20
        CMP.8 r0, r4
        JE text
        RET

; server event 1: the world, and a Global hearer whose event module is this script; the
; hearer's own start event (its ID# in r1) does nothing
start:  TEST.8 r1
        JNE done
        ARGI.4 100.0
        ARGI.4 100.0
        ARGI.4 100.0
        ARGI.4 10.0
        NATIVE world_setup
        POP.8 r12
        LOADI.4 r14, MODULE
        LOADI.4 r15, module
        BLOCKCOPY r14, r15
        ARGI.4 0
        ARGI.4 MODULE
        NATIVE entity_create
        POP.8 r5
        ARGR.4 r5
        ARGI.4 0
        NATIVE entity_open
        POP.8 r12
        ARGR.4 r5
        NATIVE entity_select
        POP.8 r12
        LOADI.4 r14, NAME
        LOADI.4 r15, say
        BLOCKCOPY r14, r15
        ARGI.4 NAME
        ARGI.4 50
        NATIVE entity_on_message
        POP.8 r12
        ARGI.4 1
        NATIVE entity_set_global
        POP.8 r12
        ARGI.4 1
        NATIVE entity_set_render_active
        POP.8 r12
        ARGI.4 1
        NATIVE entity_set_active
        POP.8 r12
        RET

; the hearer's entity event 50: (50, its ID#, the avatar's, the account), the say as text 1
hear:   ARGI.4 TEXT
        NATIVE event_get_text1
        POP.8 r12
        LOADI.4 r14, NAME
        LOADI.4 r15, heard
        BLOCKCOPY r14, r15
        ARGI.4 NAME
        ARGI.4 TEXT
        NATIVE printf
        POP.8 r12
        ARGR.4 r1
        ARGI.4 0
        NATIVE entity_open
        POP.8 r12
        ARGR.4 r1
        NATIVE entity_select
        POP.8 r12
        ARGI.4 TEXT
        NATIVE entity_say             ; to every user, as client event 17
        POP.8 r12
        RET

; server event 8: "refused" is refused; every other name has an account and a fresh avatar
login:  ARGI.4 NAME
        NATIVE event_get_text1
        POP.8 r12
        LOADI.4 r14, TEXT
        LOADI.4 r15, refused
        BLOCKCOPY r14, r15
        ARGI.4 NAME
        ARGI.4 TEXT
        NATIVE strcmp
        POP.8 r6
        TEST.4 r6
        JNE accept
        LOADI.4 r15, no_entry
        BLOCKCOPY r14, r15
        ARGI.4 TEXT
        NATIVE user_refuse
        POP.8 r12
        RET
accept: ARGI.4 NAME
        NATIVE account_find
        POP.8 r6
        LOADI.4 r7, -1
        CMP.4 r6, r7
        JNE known
        ARGI.4 NAME
        ARGI.4 NAME
        ARGI.4 1
        NATIVE account_add
        POP.8 r6
known:  ARGR.4 r6
        NATIVE user_login
        POP.8 r12
        ARGI.4 0
        ARGI.4 0
        NATIVE entity_create
        POP.8 r5
        ARGR.4 r5
        NATIVE user_set_avatar
        POP.8 r12
        RET

; server event 22: the output stream takes the avatar (and the account) of its name's user
output_login:
        ARGI.4 NAME
        NATIVE event_get_text1
        POP.8 r12
        ARGI.4 NAME
        NATIVE account_find
        POP.8 r6
        ARGR.4 r6
        NATIVE account_get_avatar
        POP.8 r6
        ARGR.4 r6
        NATIVE user_take_avatar
        POP.8 r12
        RET

; client event 12, the end of the welcome: the client's clock, taken back and printed here
ask:    ROUTE A
        ARGI.4 0
        NATIVE time
        POP.4 r5
        ROUTE INPUT
        RECVREG r5
        UNROUTE
        UNROUTE
        LOADI.4 r14, NAME
        LOADI.4 r15, asked
        BLOCKCOPY r14, r15
        ARGI.4 NAME
        ARGR.4 r5
        NATIVE printf
        POP.8 r12
        RET

; client events 13 (the welcome), 17 (a text) and 20 (a refusal): printed on the client
welcome:
        LOADI.4 r1, TEXT
        LOADI.4 r2, greeting
        BLOCKCOPY r1, r2
        JMP show
text:   ARGI.4 TEXT
        NATIVE event_get_text1
        POP.8 r4
        TEST.8 r4
        JNE done
        LOADI.4 r1, TEXT
show:   STRSIZE r2, r1
        ROUTE INPUT
        RECVREG r1
        RECVREG r2
        RECVMEM r1, r2
        ARGR.4 r1
        NATIVE print_line
        POP.8 r0
        UNROUTE
done:   RET
)";

// Waits until the server's listener takes connections (it starts after the start event).
bool wait_listening(int port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(E2E_WAIT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        XnetSocket probe;
        const bool up = xnet_create(probe, XNET_STREAM) &&
                        xnet_connect(probe, INADDR_LOOPBACK, static_cast<uint16_t>(port));
        xnet_close(probe);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class ClientCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        write_world_file(server, "server.xc", assemble_world(CLIENT_WORLD));
        ASSERT_TRUE(server_launch(server));
        ASSERT_TRUE(wait_listening(server.port)) << server.output;
    }

    void TearDown() override {
        send_signal(server, SIGINT);
        EXPECT_TRUE(wait_for_end(server)) << server.output;
        EXPECT_EQ(exit_code(server), 0) << server.output;
    }

    // Starts kestrane-client with the arguments; KESTRANE_PORT names the server's port.
    void launch(ServerProcess& client, const std::vector<std::string>& args) {
        client.port = server.port;
        std::vector<std::string> argv = {KESTRANE_CLIENT_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(program_launch(client, argv));
    }

    ServerProcess server;
};

TEST_F(ClientCommandTest, LogsInSaysWhatTheWorldHearsAndEchoesAndQuitsWithZero) {
    ServerProcess client;
    launch(client, {"alice", "secret"});
    ASSERT_TRUE(wait_for_output(client, "Welcome to the client test world.")) << client.output;
    ASSERT_TRUE(wait_for_output(client, "Logged in as alice")) << client.output;
    // The end of the welcome asked the client for its clock and printed it on the console.
    ASSERT_TRUE(wait_for_output(server, "client time ")) << server.output;
    const size_t at = server.output.find("client time ") + 12;
    const long client_time = std::stol(server.output.substr(at));
    EXPECT_LE(std::labs(client_time - static_cast<long>(std::time(nullptr))), 600);

    ASSERT_TRUE(send_input(client, "hello, world\n"));
    EXPECT_TRUE(wait_for_output(server, "heard: hello, world")) << server.output;
    EXPECT_TRUE(wait_for_output(client, "\nhello, world\n")) << client.output;
    ASSERT_TRUE(send_input(client, "/quit\n"));
    ASSERT_TRUE(wait_for_end(client)) << client.output;
    EXPECT_EQ(exit_code(client), 0) << client.output;
}

TEST_F(ClientCommandTest, TheEndOfTheInputQuitsAfterTheLinesBeforeItAreSent) {
    ServerProcess client;
    launch(client, {"bob", "secret"});
    ASSERT_TRUE(send_input(client, "typed before the login\n"));
    close_input(client);
    ASSERT_TRUE(wait_for_end(client)) << client.output;
    EXPECT_EQ(exit_code(client), 0) << client.output;
    EXPECT_TRUE(wait_for_output(server, "heard: typed before the login")) << server.output;
}

TEST_F(ClientCommandTest, ARefusedLoginPrintsTheWorldsReasonAndExitsWithOne) {
    ServerProcess client;
    launch(client, {"refused", "secret"});
    ASSERT_TRUE(wait_for_end(client)) << client.output;
    EXPECT_EQ(exit_code(client), 1) << client.output;
    EXPECT_NE(client.output.find("No entry for refused."), std::string::npos) << client.output;
    EXPECT_NE(client.output.find("refused the login"), std::string::npos) << client.output;
    EXPECT_EQ(client.output.find("Logged in"), std::string::npos) << client.output;
}

TEST_F(ClientCommandTest, AServerThatGoesAwayEndsTheClientWithOne) {
    ServerProcess client;
    launch(client, {"carol", "secret"});
    ASSERT_TRUE(wait_for_output(client, "Logged in as carol")) << client.output;
    send_signal(server, SIGINT);
    ASSERT_TRUE(wait_for_end(client)) << client.output;
    EXPECT_EQ(exit_code(client), 1) << client.output;
    EXPECT_NE(client.output.find("Connection lost"), std::string::npos) << client.output;
}

TEST_F(ClientCommandTest, BotsLogInSayAndReceiveEveryonesSays) {
    ServerProcess bots;
    launch(bots, {"--bots", "20", "--duration", "2", "--say-every", "500", "--rate", "200"});
    ASSERT_TRUE(wait_for_end(bots)) << bots.output;
    EXPECT_EQ(exit_code(bots), 0) << bots.output;
    EXPECT_NE(bots.output.find("logins                 20"), std::string::npos) << bots.output;
    EXPECT_NE(bots.output.find("errors                  0"), std::string::npos) << bots.output;
    EXPECT_NE(bots.output.find("disconnects             0"), std::string::npos) << bots.output;
    EXPECT_EQ(bots.output.find("copies                  0"), std::string::npos) << bots.output;
}

}  // namespace
