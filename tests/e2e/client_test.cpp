// kestrane-client against the real server, both as processes: a tiny world that lets every
// login in (but one) and routes its welcome and texts to the client, whose Global entity hears
// every say, prints it on the server's console and says it back to every user. The client logs
// in, receives the welcome, says something the world hears and echoes, hands the world a value
// it asks for, and quits with 0; a refused login prints the world's reason and ends with 1; and
// the load mode logs bots in and measures their says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "e2e/server_process.h"
#include "e2e/test_world.h"
#include "e2e/world_server.h"

namespace {

// Where the handlers below keep their texts (the test world's static area holds 1024 bytes;
// the login's name is at 16 and printed formats at 512).
constexpr const char* SAID_AT = "600";
constexpr const char* SHOWN_AT = "700";

// Prints the text at SHOWN_AT on the user's client: its address and size go over by RECVREG,
// its bytes by RECVMEM, and print_line shows it (docs/client.md).
std::string show_on_client() {
    return std::string("        LOADI.4 r1, ") + SHOWN_AT +
           "\n"
           "        STRSIZE r2, r1\n"
           "        ROUTE INPUT\n"
           "        RECVREG r1\n"
           "        RECVREG r2\n"
           "        RECVMEM r1, r2\n"
           "        ARGR.4 r1\n"
           "        NATIVE print_line\n"
           "        POP.8 r0\n"
           "        UNROUTE\n"
           "        RET\n";
}

std::string copy(const std::string& block, const std::string& at) {
    return "        LOADI.4 r14, " + at + "\n        LOADI.4 r15, " + block +
           "\n        BLOCKCOPY r14, r15\n";
}

TestWorld client_world() {
    TestWorld world;
    world.text("module", "server.xc")
        .text("say", "say")
        .text("heard", "heard: %s\\n")
        .text("asked", "client time %d\\n")
        .text("refused", "refused")
        .text("no_entry", "No entry for refused.")
        .text("greeting", "Welcome to the client test world.");
    // Start-up: the world and a Global hearer of says, whose event module is this script (its
    // own start event, with its ID# in r1, does nothing).
    world.on(1, "        TEST.8 r1\n        JNE start_done\n" + world_setup() +
                    make_entity("", "module", true) + copy("say", SAID_AT) +
                    call_native("entity_on_message", {SAID_AT, "50"}) +
                    "start_done:\n        RET\n");
    // The hearer's event 50 (50, its ID#, the avatar's, the account), with the say as text 1:
    // printed on the console and said to every user (client event 17).
    world.on(50, call_native("event_get_text1", {SAID_AT}) + print_text("heard", {SAID_AT}) +
                     call_native("entity_open", {"r1", "0"}) +
                     call_native("entity_select", {"r1"}) + call_native("entity_say", {SAID_AT}) +
                     "        RET\n");
    // A login: "refused" is refused, every other name has an account and a fresh avatar.
    world.on(8, call_native("event_get_text1", {"16"}) + copy("refused", SAID_AT) +
                    call_native("strcmp", {"16", SAID_AT}) +
                    "        TEST.4 r12\n        JNE login_accept\n" + refuse_login("no_entry") +
                    "        RET\nlogin_accept:\n" + login_to_account() + "        RET\n");
    // The output stream takes the avatar, and so the account, of its name's user.
    world.on(22, take_account_avatar() + "        RET\n");
    // The end of the welcome asks the client for its clock and prints it on the console.
    world.on(12, "        ROUTE A\n" + call_native("time", {"0"}) +
                     "        MOV.8 r5, r12\n"
                     "        ROUTE INPUT\n"
                     "        RECVREG r5\n"
                     "        UNROUTE\n"
                     "        UNROUTE\n" +
                     print_text("asked", {"r5"}) + "        RET\n");
    // The welcome, texts and refusals are printed on the client.
    world.on(13, copy("greeting", SHOWN_AT) + show_on_client());
    const std::string text = call_native("event_get_text1", {SHOWN_AT}) +
                             "        TEST.8 r12\n        JNE no_text\n" + show_on_client() +
                             "no_text:\n        RET\n";
    world.on(17, text);
    world.on(20, call_native("event_get_text1", {SHOWN_AT}) + show_on_client());
    return world;
}

class ClientCommandTest : public WorldServerTest {
  protected:
    void SetUp() override { start(client_world()); }

    // Starts kestrane-client with the arguments; KESTRANE_PORT names the server's port.
    void launch(ServerProcess& client, const std::vector<std::string>& args) {
        client.port = server.port;
        std::vector<std::string> argv = {KESTRANE_CLIENT_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(program_launch(client, argv));
    }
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
    stop();
}

TEST_F(ClientCommandTest, TheEndOfTheInputQuitsAfterTheLinesBeforeItAreSent) {
    ServerProcess client;
    launch(client, {"bob", "secret"});
    ASSERT_TRUE(send_input(client, "typed before the login\n"));
    close_input(client);
    ASSERT_TRUE(wait_for_end(client)) << client.output;
    EXPECT_EQ(exit_code(client), 0) << client.output;
    EXPECT_TRUE(wait_for_output(server, "heard: typed before the login")) << server.output;
    stop();
}

TEST_F(ClientCommandTest, ARefusedLoginPrintsTheWorldsReasonAndExitsWithOne) {
    ServerProcess client;
    launch(client, {"refused", "secret"});
    ASSERT_TRUE(wait_for_end(client)) << client.output;
    EXPECT_EQ(exit_code(client), 1) << client.output;
    EXPECT_NE(client.output.find("No entry for refused."), std::string::npos) << client.output;
    EXPECT_NE(client.output.find("refused the login"), std::string::npos) << client.output;
    EXPECT_EQ(client.output.find("Logged in"), std::string::npos) << client.output;
    stop();
}

TEST_F(ClientCommandTest, AServerThatGoesAwayEndsTheClientWithOne) {
    ServerProcess client;
    launch(client, {"carol", "secret"});
    ASSERT_TRUE(wait_for_output(client, "Logged in as carol")) << client.output;
    stop();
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
    stop();
}

}  // namespace
