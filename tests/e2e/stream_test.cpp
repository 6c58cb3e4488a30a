// Instruction streams on real connections: code a client event routes to the user's program
// runs there and its values come back; instructions a program sends on its output stream run
// in the server, their raw data split across sends and more of them than the stream buffer
// holds; received code has its user's authority only, on an output stream and after a
// hand-over that inherits the event's selection; and the limits that keep a program from
// holding its connection's thread (a program that stops reading, a hand-over never answered,
// a hang-up while the queue is busy).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_process.h"
#include "e2e/test_client.h"
#include "e2e/test_world.h"
#include "e2e/world_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WAIT_MS = E2E_WAIT_MS;

// The fixture, and the check that the server still runs scripts after a program's attempts:
// a new login is served, and its avatar is entity 2 (the received code made no entity).
class StreamTest : public WorldServerTest {
  protected:
    // Logs a user in on both streams: the input stream first, whose login prints its avatar
    // (entity 1 for the first user), then the output stream.
    void open_user(TestConnection& input, TestConnection& output) {
        ASSERT_TRUE(open_stream(input, server.port, 1, "ann", "", E2E_WAIT_MS));
        ASSERT_TRUE(wait_for_output(server, "login avatar 1")) << server.output;
        ASSERT_TRUE(open_stream(output, server.port, 2, "ann", "", E2E_WAIT_MS));
    }

    void expect_scripts_still_run() {
        TestConnection next;
        ASSERT_TRUE(open_stream(next, server.port, 1, "bob", "", E2E_WAIT_MS));
        EXPECT_TRUE(wait_for_output(server, "login avatar 2")) << server.output;
    }
};

// A world whose logins get an avatar (printing its ID#) and whose output streams take over
// the avatar of entity 1, the first user's.
TestWorld avatar_world() {
    TestWorld world;
    world.text("login", "login avatar %d\\n");
    world.on(1, world_setup() + "        RET\n");
    world.on(8, make_avatar() + print_text("login", {"r5"}) + "        RET\n");
    world.on(22, call_native("user_take_avatar", {"1"}) + "        RET\n");
    return world;
}

// Received code that calls native with the arguments and sends its result back to the
// program, as RECVREG under ROUTE INPUT: a report the program reads.
std::string echo_call(const std::string& native, const std::vector<std::string>& args = {}) {
    return call_native(native, args) +
           "        ROUTE INPUT\n        RECVREG r12\n        UNROUTE\n";
}

TEST_F(StreamTest, RoutedCodeRunsInTheProgramAndItsValuesComeBack) {
    TestWorld world = avatar_world();
    world.text("value", "value %d\\n");
    // The welcome's last event hands the program code to run: it doubles a number and sends
    // the result back under its own ROUTE INPUT, which hands control back to the event.
    world.on(12,
             "        ROUTE A\n        LOADI.4 r6, 1234\n        ADD.4 r6, r6\n"
             "        ROUTE INPUT\n        RECVREG r6\n        UNROUTE\n        UNROUTE\n" +
                 print_text("value", {"r6"}) + "        RET\n");
    start(world);
    TestConnection input;
    ASSERT_TRUE(open_stream(input, server.port, 1, "ann", "", WAIT_MS));
    {
        ExecutingPeer program(input);
        EXPECT_TRUE(wait_for_output(server, "value 2468")) << server.output;
    }
    stop();
}

// The connections guide's example world: the program receives its avatar's ID# in r5.
TEST_F(StreamTest, TheConnectionsGuidesExampleTellsTheProgramItsAvatar) {
    std::ifstream guide(std::string(KESTRANE_SOURCE_DIR) + "/docs/connections.md");
    std::stringstream text;
    text << guide.rdbuf();
    const std::string fence = "```asm\n";
    const size_t start_at = text.str().find(fence);
    ASSERT_NE(start_at, std::string::npos);
    const size_t end_at = text.str().find("```", start_at + fence.size());
    const std::string example =
        text.str().substr(start_at + fence.size(), end_at - start_at - fence.size());
    write_world_file(server, "server.xc", assemble_world(example));
    ASSERT_TRUE(server_launch(server));
    ASSERT_TRUE(wait_listening(server.port, WAIT_MS)) << server.output;
    TestConnection input;
    ASSERT_TRUE(open_stream(input, server.port, 1, "ann", "", WAIT_MS));
    const std::string report = test_receive(input, 10, WAIT_MS);
    ASSERT_EQ(report.size(), 10u);
    EXPECT_EQ(report.substr(0, 2), "\xD0\x05");
    EXPECT_EQ(value_of(report.substr(2)), 1u);
    stop();
}

TEST_F(StreamTest, TheServerRunsWhatAnOutputStreamSendsWithSplitDataAndAFullBuffer) {
    start(avatar_world());
    TestConnection output;
    ASSERT_TRUE(open_stream(output, server.port, 2, "ann", "", WAIT_MS));
    // RECVMEM takes 5 raw bytes into the heap at 100; they come in two sends, apart.
    ASSERT_TRUE(test_send(output, stream_code("LOADI.4 r1, 5\nLOADI.4 r2, 100\n"
                                              "RECVMEM r2, r1\n")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(test_send(output, "\x11\x22"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(test_send(output, std::string("\x33\x44\x55", 3) +
                                      stream_code("LOADR.8 r12, r2\nROUTE INPUT\nRECVREG r12\n"
                                                  "UNROUTE\n")));
    std::vector<uint64_t> reports = receive_reports(output, 1, WAIT_MS);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], 0x5544332211u);
    // 700 two-byte instructions, more than the 1024-byte stream buffer holds at once.
    std::string counting;
    for (int i = 0; i < 700; ++i) counting += "INC.4 r12\n";
    ASSERT_TRUE(test_send(output, stream_code("LOADI.8 r12, 0\n" + counting +
                                              "ROUTE INPUT\nRECVREG r12\nUNROUTE\n")));
    reports = receive_reports(output, 1, WAIT_MS);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], 700u);
    stop();
}

// What received code from an output stream may do: act as its user on its user's avatar, and
// nothing more. Each result comes back as a report; the refused ones are their natives'
// failure values.
TEST_F(StreamTest, AnOutputStreamActsWithItsUsersAuthorityOnly) {
    start(avatar_world());
    TestConnection input, output;
    open_user(input, output);
    struct Call {
        const char* what;
        std::string code;
        int64_t result;
    };
    const Call calls[] = {
        {"its avatar", echo_call("user_get_avatar"), 1},
        {"exit", echo_call("exit"), 0},
        {"server_shutdown", echo_call("server_shutdown"), 1},
        {"entity_create", echo_call("entity_create", {"0", "0"}), 0},
        {"account_add", echo_call("account_add", {"0", "0", "0"}), -1},
        {"user_login", echo_call("user_login", {"0"}), 1},
        {"open the server entity", echo_call("entity_open", {"0", "0"}), 1},
        {"open its avatar in mode 1", echo_call("entity_open", {"1", "1"}), 1},
        {"open its avatar in mode 0", echo_call("entity_open", {"1", "0"}), 0},
        {"select it", echo_call("entity_select", {"1"}), 0},
        {"its ID#", echo_call("entity_id"), 1},
        {"a setter on it", echo_call("entity_set_global", {"1"}), 1},
        {"destroy it", echo_call("entity_destroy"), 1},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(test_send(output, stream_code(c.code)));
        const std::vector<uint64_t> reports = receive_reports(output, 1, WAIT_MS);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(static_cast<int32_t>(reports[0]), c.result);
    }
    expect_scripts_still_run();
    stop();
}

// After a hand-over the program's code runs in the client event, which had selected the
// server entity: that selection lends it nothing. The event prints what the code left in
// its registers when the code hands control back.
TEST_F(StreamTest, CodeHandedControlInAClientEventHasItsUsersAuthorityOnly) {
    TestWorld world = avatar_world();
    world.text("after", "after %d %d %d %d %d %d %d %d %d %d %d\\n");
    world.on(12, call_native("entity_open", {"0", "0"}) + call_native("entity_select", {"0"}) +
                     "        ROUTE A\n        HANDOVER\n        UNROUTE\n" +
                     print_text("after", {"r1", "r2", "r3", "r5", "r6", "r7", "r8", "r9", "r10",
                                          "r11", "r13"}) +
                     "        RET\n");
    start(world);
    TestConnection input;
    ASSERT_TRUE(open_stream(input, server.port, 1, "ann", "", WAIT_MS));
    ASSERT_EQ(test_receive(input, 1, WAIT_MS), "\xCF");  // the forwarded HANDOVER
    const std::string code = stream_code(R"(
        NATIVE entity_id                ; the inherited selection: refused
        POP.8 r1
        ARGI.4 1
        NATIVE entity_set_global
        POP.8 r2
        NATIVE exit
        POP.8 r3
        NATIVE server_shutdown
        POP.8 r5
        ARGI.4 0
        ARGI.4 0
        NATIVE entity_create
        POP.8 r6
        ARGI.4 0
        ARGI.4 0
        ARGI.4 0
        NATIVE account_add
        POP.8 r7
        ARGI.4 0
        NATIVE user_login
        POP.8 r8
        NATIVE user_get_avatar
        POP.8 r4
        ARGR.4 r4
        ARGI.4 1
        NATIVE entity_open              ; the avatar, in mode 1: refused
        POP.8 r9
        ARGR.4 r4
        ARGI.4 0
        NATIVE entity_open              ; the avatar, in mode 0
        POP.8 r10
        ARGR.4 r4
        NATIVE entity_select
        POP.8 r11
        NATIVE entity_id                ; now the avatar's
        POP.8 r13
        HANDOVER
)");
    ASSERT_TRUE(test_send(input, code));
    EXPECT_TRUE(wait_for_output(server, "after -1 1 0 1 0 -1 1 1 0 0 1")) << server.output;
    expect_scripts_still_run();
    stop();
}

// A world of accounts: a login is its name's account with a fresh avatar, an output stream
// takes over that account's avatar, a text to a user (event 17) is reported to its program,
// and the avatar's loss is printed.
TestWorld account_world() {
    TestWorld world;
    world.text("login", "login avatar %d\\n").text("lost", "avatar lost %d\\n");
    world.on(1, world_setup() + "        RET\n");
    world.on(8, login_to_account() + print_text("login", {"r5"}) + "        RET\n");
    world.on(22, take_account_avatar() + "        RET\n");
    world.on(17, report_event() + "        RET\n");
    world.on(18, print_text("lost", {"r1"}) + "        RET\n");
    return world;
}

// When a user's output stream ends, its input stream (the same account) ends too, and the
// avatar goes with it.
TEST_F(StreamTest, AnOutputStreamsEndEndsTheInputStreamOfItsAccount) {
    start(account_world());
    TestConnection input, other;
    ASSERT_TRUE(open_stream(input, server.port, 1, "ann", "", WAIT_MS));
    ASSERT_TRUE(open_stream(other, server.port, 1, "bob", "", WAIT_MS));
    ASSERT_TRUE(wait_for_count(server, "login avatar", 2)) << server.output;
    {
        TestConnection output;
        ASSERT_TRUE(open_stream(output, server.port, 2, "ann", "", WAIT_MS));
    }
    const Clock::time_point closed = Clock::now();
    EXPECT_TRUE(test_wait_closed(input, WAIT_MS));
    EXPECT_LT(elapsed_ms(closed), 2000);
    EXPECT_TRUE(wait_for_output(server, "avatar lost 1")) << server.output;
    // Another account's input stream stays.
    EXPECT_TRUE(test_quiet(other, 200));
    stop();
}

// Received code writes to its own user: the input stream of its account, through the avatar
// its output stream took over.
TEST_F(StreamTest, AnOutputStreamWritesToItsOwnUserThroughItsAvatar) {
    start(account_world());
    TestConnection input, output;
    open_user(input, output);
    ASSERT_TRUE(test_send(output, stream_code(R"(
        LOADI.8 r1, 0x6968              ; "hi"
        STOREA.8 100, r1
        NATIVE user_get_avatar
        POP.8 r2
        ARGR.4 r2
        ARGI.4 0
        NATIVE entity_open
        POP.8 r3
        ARGR.4 r2
        NATIVE entity_select
        POP.8 r3
        ARGI.4 100
        NATIVE entity_write_user
        POP.8 r3
)")));
    const std::vector<uint64_t> reports = receive_reports(input, 2, WAIT_MS);
    EXPECT_EQ(reports, (std::vector<uint64_t>{17, 0}));  // event 17 for account 0
    stop();
}

// A program that stops reading: the first send that makes no progress in time fails, the
// connection counts as broken, and the user ends instead of waiting again at every send.
TEST_F(StreamTest, AProgramThatStopsReadingIsDisconnected) {
    TestWorld world = avatar_world();
    // The welcome sends the program 2,000 times 10,000 heap bytes under ROUTE INPUT: more than
    // the connection's buffers hold.
    world.on(12, R"(
        LOADI.4 r6, 0
        LOADI.4 r7, 2000
        LOADI.4 r8, 10000
        LOADI.4 r9, 16
more:   ROUTE INPUT
        RECVMEM r9, r8
        UNROUTE
        INC.4 r6
        CMP.4 r6, r7
        JL more
        RET
)");
    start(world, {"KESTRANE_TEST_SEND_MS=500"});
    TestConnection input;
    ASSERT_TRUE(open_stream(input, server.port, 1, "ann", "", WAIT_MS));
    ASSERT_TRUE(wait_for_output(server, "login avatar 1")) << server.output;
    const Clock::time_point start_time = Clock::now();
    EXPECT_TRUE(wait_for_output(server, "Disconnection")) << server.output;
    EXPECT_LT(elapsed_ms(start_time), 5000);
    stop();
}

// An output stream that hands control to its program, which never answers, is closed after
// the answer time.
TEST_F(StreamTest, AnOutputStreamsHandOverThatIsNeverAnsweredIsClosed) {
    start(avatar_world(), {"KESTRANE_TEST_ANSWER_MS=300"});
    TestConnection output;
    ASSERT_TRUE(open_stream(output, server.port, 2, "ann", "", WAIT_MS));
    ASSERT_TRUE(test_send(output, stream_code("ROUTE INPUT\nHANDOVER\n")));
    EXPECT_EQ(test_receive(output, 1, WAIT_MS), "\xCF");
    const Clock::time_point handed = Clock::now();
    EXPECT_TRUE(test_wait_closed(output, WAIT_MS));
    EXPECT_GE(elapsed_ms(handed), 250);
    EXPECT_TRUE(wait_for_output(server, "Output stream of user #-1 ended with error code 10"))
        << server.output;
    stop();
}

// With hundreds of events queued, each busy for a while, a program that hangs up is still
// noticed within about a second: between two entries, not once the queue is empty.
TEST_F(StreamTest, AHangUpIsNoticedBetweenTheEventsOfABusyQueue) {
    TestWorld world = avatar_world();
    world.on(1, world_setup() + make_entities(400) + "        RET\n");
    // Each announcement computes for a few milliseconds and sends nothing.
    world.text("announced", "announced %d\\n");
    world.on(5, R"(
        LOADI.4 r6, 0
        LOADI.4 r7, 300000
spin:   INC.4 r6
        CMP.4 r6, r7
        JL spin
)" + print_text("announced", {"r1"}) +
                    "        RET\n");
    start(world);
    {
        TestConnection input;
        ASSERT_TRUE(open_stream(input, server.port, 1, "ann", "", WAIT_MS));
        ASSERT_TRUE(wait_for_output(server, "login avatar 401")) << server.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const Clock::time_point closed = Clock::now();
    EXPECT_TRUE(wait_for_output(server, "Disconnection", 2000)) << server.output;
    EXPECT_LT(elapsed_ms(closed), 2000);
    // The queue was still busy: most announcements never ran.
    size_t announced = 0;
    for (const std::string& line : output_lines(server))
        announced += line.rfind("announced", 0) == 0;
    EXPECT_LT(announced, 300u);
    stop();
}

}  // namespace
