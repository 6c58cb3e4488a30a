// The client against a fake server over loopback: the login's kind bytes, strings and
// acknowledgements, the world's routed code executed by the client (prints, pings, values taken
// back), the lines a person types sent as instruction streams, quitting, and every way a login
// fails or a connection is lost, with the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_session.h"
#include "unit/client_support.h"

namespace {

// The server's side of a login: both streams accepted and acknowledged, with the world's
// welcome printed in between (the client opens its output stream once that has executed).
struct LoggedIn {
    FakeServer server;
    XnetSocket input;
    XnetSocket output;
    std::unique_ptr<ClientThread> client;
    bool ready = false;

    explicit LoggedIn(const std::string& welcome = "Welcome!") {
        client = std::make_unique<ClientThread>(test_login(server.port));
        if (!accept_stream(server, input, 1, "alice", "secret")) return;
        send_bytes(input, print_stream(welcome));
        if (!accept_stream(server, output, 2, "alice", "secret")) return;
        ready = client->captured.wait_notice("Logged in as alice");
    }
    // The server goes first, so that a client still running ends at once.
    ~LoggedIn() {
        close_socket(input);
        close_socket(output);
        client.reset();
    }

    // The instruction stream the client sends next on its output stream, executed as the
    // server would. Waits until count calls have arrived.
    std::vector<UserCall> calls(size_t count) {
        std::vector<uint8_t> bytes;
        std::vector<UserCall> seen;
        while (seen.size() < count) {
            const std::vector<uint8_t> more = receive_bytes(output, 1, CLIENT_TEST_WAIT_MS);
            if (more.empty()) break;
            bytes.insert(bytes.end(), more.begin(), more.end());
            seen = execute_as_server(bytes);
        }
        return seen;
    }
};

UserCall say(const std::string& text) { return {"user_send_message", {"say", text}, {}}; }

TEST(ClientSession, LogsInPrintsTheWelcomeSaysWhatIsTypedAndQuits) {
    LoggedIn login("Welcome, alice\x1b[2J!");
    ASSERT_TRUE(login.ready);
    // The world's text is shown with its control characters made visible.
    EXPECT_TRUE(login.client->captured.wait_text("Welcome, alice^[[2J!"));

    login.client->type("hello there");
    login.client->type("/quit");
    EXPECT_EQ(login.calls(1), std::vector<UserCall>{say("hello there")});
    // Quitting finishes the output stream: the server reads its end after the say.
    EXPECT_TRUE(receive_until_end(login.output, nullptr));
    close_socket(login.output);
    EXPECT_EQ(login.client->wait(), 0);
}

TEST(ClientSession, EveryCommandBecomesItsNativeCall) {
    LoggedIn login;
    ASSERT_TRUE(login.ready);
    for (const char* line : {"/key w", "/click 5", "/click 7 -3", "/msg who", "/msg bob hi you",
                             "//slash", "/nope", "/key", ""}) {
        login.client->type(line);
    }
    const std::vector<UserCall> expected = {
        {"user_send_key", {}, {'w'}},
        {"user_click", {}, {5, 0}},
        {"user_click", {}, {7, -3}},
        {"user_send_message", {"who", ""}, {}},
        {"user_send_message", {"bob", "hi you"}, {}},
        say("/slash"),
    };
    EXPECT_EQ(login.calls(expected.size()), expected);
    EXPECT_TRUE(login.client->captured.wait_notice("Unknown command /nope"));
    EXPECT_TRUE(login.client->captured.wait_notice("Usage: /key C"));
}

TEST(ClientSession, AnswersPingsAndHandsRegisterValuesBack) {
    LoggedIn login;
    ASSERT_TRUE(login.ready);
    send_bytes(login.input, {0xF2});
    EXPECT_EQ(receive_bytes(login.input, 1), std::vector<uint8_t>{0xF3});

    // The world's code sets r5 on the client and has the client send RECVREG r5 with it back.
    send_bytes(login.input, stream_of("LOADI.8 r5, 0x1122334455667788\n"
                                      "ROUTE INPUT\nRECVREG r5\nUNROUTE\n"));
    EXPECT_EQ(receive_bytes(login.input, 10),
              (std::vector<uint8_t>{208, 5, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));

    // Routed code keeps its registers and heap between deliveries: the client's run lasts.
    send_bytes(login.input, stream_of("ROUTE INPUT\nRECVREG r5\nUNROUTE\n"));
    EXPECT_EQ(receive_bytes(login.input, 10),
              (std::vector<uint8_t>{208, 5, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
}

TEST(ClientSession, ATextSplitAcrossDeliveriesIsPrintedWhenItIsComplete) {
    LoggedIn login;
    ASSERT_TRUE(login.ready);
    // Two LOADI.4 and the RECVMEM take 14 bytes: the cuts fall into an instruction and into
    // the text that RECVMEM receives.
    const std::vector<uint8_t> bytes = print_stream("split in three");
    for (const auto& [from, to] : {std::pair<size_t, size_t>{0, 9}, {9, 17}, {17, bytes.size()}}) {
        send_bytes(login.input,
                   std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(to)));
    }
    send_bytes(login.input, print_stream("and the next"));
    EXPECT_TRUE(login.client->captured.wait_text("and the next"));
    EXPECT_EQ(login.client->captured.text_lines(),
              (std::vector<std::string>{"Welcome!", "split in three", "and the next"}));
}

TEST(ClientSession, WorldCodeThatStopsTheRunIsReportedAndTheNextCodeRuns) {
    LoggedIn login;
    ASSERT_TRUE(login.ready);
    // A heap access outside the heap stops the run with code 5; a fresh run takes the rest,
    // which arrives with it in one delivery.
    std::vector<uint8_t> bytes = stream_of("LOADI.4 r1, 0x7FFFFFFF\nLOADR.4 r2, r1\n");
    const std::vector<uint8_t> print = print_stream("still here");
    bytes.insert(bytes.end(), print.begin(), print.end());
    send_bytes(login.input, bytes);
    EXPECT_TRUE(login.client->captured.wait_notice("stopped the client's run with code 5"));
    EXPECT_TRUE(login.client->captured.wait_text("still here"));
}

TEST(ClientSession, LinesTypedBeforeTheLoginWaitAndTheEndOfInputQuitsAfterThem) {
    FakeServer server;
    ClientThread client(test_login(server.port));
    client.type("early");
    client.end_input();
    XnetSocket input;
    XnetSocket output;
    ASSERT_TRUE(accept_stream(server, input, 1, "alice", "secret"));
    send_bytes(input, print_stream("Welcome!"));
    ASSERT_TRUE(accept_stream(server, output, 2, "alice", "secret"));
    std::vector<uint8_t> sent;
    EXPECT_TRUE(receive_until_end(output, &sent));
    EXPECT_EQ(execute_as_server(sent), std::vector<UserCall>{say("early")});
    close_socket(output);
    EXPECT_EQ(client.wait(), 0);
    close_socket(input);
}

TEST(ClientSession, ARefusedLoginShowsTheWorldsTextAndEndsWithStatusOne) {
    FakeServer server;
    ClientThread client(test_login(server.port, "mallory", "guess"));
    XnetSocket input;
    ASSERT_TRUE(accept_stream(server, input, 1, "mallory", "guess"));
    // The refusal event routes its text, then the server closes the connection.
    send_bytes(input, print_stream("Wrong password for mallory."));
    close_socket(input);
    EXPECT_EQ(client.wait(), 1);
    EXPECT_EQ(client.captured.text_lines(),
              std::vector<std::string>{"Wrong password for mallory."});
    EXPECT_TRUE(client.captured.wait_notice("refused the login"));
    EXPECT_FALSE(client.captured.wait_notice("Logged in", 0));
}

TEST(ClientSession, ALoginRefusedOnTheOutputStreamEndsWithStatusOne) {
    FakeServer server;
    ClientThread client(test_login(server.port));
    XnetSocket input;
    XnetSocket output;
    ASSERT_TRUE(accept_stream(server, input, 1, "alice", "secret"));
    send_bytes(input, print_stream("Welcome!"));
    ASSERT_TRUE(server.accept(output));
    EXPECT_EQ(read_opening(output).kind, 2);
    close_socket(output);  // no acknowledgement
    EXPECT_EQ(client.wait(), 1);
    EXPECT_TRUE(client.captured.wait_notice("refused the login on the output stream"));
    close_socket(input);
}

TEST(ClientSession, ALostConnectionEndsWithStatusOne) {
    for (const bool lose_input : {true, false}) {
        LoggedIn login;
        ASSERT_TRUE(login.ready);
        close_socket(lose_input ? login.input : login.output);
        EXPECT_EQ(login.client->wait(), 1) << lose_input;
        EXPECT_TRUE(login.client->captured.wait_notice(lose_input ? "closed the input stream"
                                                                  : "closed the output stream"))
            << lose_input;
    }
}

TEST(ClientSession, AWorldThatRoutesNothingAtLoginStillGetsTheOutputStream) {
    FakeServer server;
    ClientThread client(test_login(server.port));
    XnetSocket input;
    XnetSocket output;
    ASSERT_TRUE(accept_stream(server, input, 1, "alice", "secret"));
    ASSERT_TRUE(server.accept(output, static_cast<int>(LOGIN_QUIET_MS) + CLIENT_TEST_WAIT_MS));
    EXPECT_EQ(read_opening(output).kind, 2);
    send_bytes(output, {2});
    EXPECT_TRUE(client.captured.wait_notice("Logged in as alice"));
    close_socket(output);
    close_socket(input);
}

TEST(ClientSession, HandshakesThatGoWrongEndWithStatusOne) {
    struct Case {
        std::vector<uint8_t> answer;  // what the server sends on the input stream, then closes
        const char* notice;
    };
    const Case cases[] = {
        {{}, "closed the connection without acknowledging the login"},
        {{7}, "answered the login with the byte 7"},
    };
    for (const Case& c : cases) {
        FakeServer server;
        ClientThread client(test_login(server.port));
        XnetSocket input;
        ASSERT_TRUE(server.accept(input));
        EXPECT_EQ(read_opening(input).kind, 1);
        if (!c.answer.empty()) send_bytes(input, c.answer);
        close_socket(input);
        EXPECT_EQ(client.wait(), 1) << c.notice;
        EXPECT_TRUE(client.captured.wait_notice(c.notice)) << c.notice;
    }
}

TEST(ClientSession, NoServerEndsWithStatusOne) {
    RefusingPort nobody;
    ClientThread client(test_login(nobody.port));
    EXPECT_EQ(client.wait(), 1);
    EXPECT_TRUE(client.captured.wait_notice("Cannot connect to 127.0.0.1 port"));
}

}  // namespace
