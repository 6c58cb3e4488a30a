// Queued events and client queues: order and traces, events that outlive their entity, the
// queued-event thread, client queues' order, wake-up, cap and copies of texts, which users
// receive events, and running a client event.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include "platform/errors.h"
#include "platform/poll_event.h"
#include "platform/run_state.h"
#include "unit/io_script.h"
#include "unit/stdout_capture.h"
#include "unit/test_dirs.h"
#include "unit/world_support.h"
#include "world/client_queue.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/queued_events.h"

namespace {

// Exercises two kinds of queue: the one shared by entities, whose scripts run when it is drained,
// and the one each user has for client events. The scripts report to the probe, so what ran, in
// which order and with which arguments is read from its record, while messages and traces are read
// from captured output. Except in the test of the queued-event thread, the tests drain the queues
// themselves, so the order is fixed. A capture has to start before the first call whose output is
// compared.
class QueueTest : public WorldTest {};

using Events = std::vector<std::vector<int32_t>>;

bool readable(const PollEvent& event) {
    // The timeout of 0 makes this a look, not a wait, and the signal stays set until
    // poll_event_clear. A timeout (0) and an error (-1) both count as not readable.
    pollfd entry = {event.fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

// "Allocate x" or "Free x": the identity x of every trace line, in order.
std::vector<std::string> traces(const std::string& output, const std::string& word) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = output.find(word + " 0x", at)) != std::string::npos) {
        const size_t end = output.find('\n', at);
        // With "Allocate 0x5f" on the first line, at is 0 and end is 13: the identity starts at 0
        // + 8 + 1 = 9 and is 13 - 0 - 8 - 1 = 4 characters long, "0x5f". A last line without a
        // newline is taken to its end, and the next search then finds nothing.
        out.push_back(output.substr(at + word.size() + 1, end - at - word.size() - 1));
        at = end;
    }
    return out;
}

TEST_F(QueueTest, QueuedEventsRunInOrderWithTheirTraces) {
    // Takes the first ID#, so that the entity under test gets the 1 that the expected calls
    // contain.
    entity_spawn(nullptr, nullptr, nullptr, -1);
    const std::string queue = module_file(probe_event_lines(1) + "RET\n");
    StdoutCapture capture;
    const EntityRef entity = entity_spawn(queue.c_str(), nullptr, nullptr, -1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(queued_event(entity.get(), 100 + i, i, -i), 0);
    // An entity removed after queuing: its events still run with the ID# they were queued for.
    entity_remove(entity.get());
    // The spawn queued a start event of its own before the loop: 1 + 10 = 11. Removing the entity
    // takes none of them out.
    EXPECT_EQ(queued_event_count(), 11);
    EXPECT_EQ(queued_events_run_pending(), 11);
    const std::string output = capture.text();
    std::vector<std::vector<int64_t>> expected = {{1, EVENT_START, 1, 0, 0}};
    for (int i = 0; i < 10; ++i) expected.push_back({1, 100 + i, 1, i, -i});
    EXPECT_EQ(probe_args(), expected);
    const std::vector<std::string> allocated = traces(output, "Allocate");
    EXPECT_EQ(allocated.size(), 11u);
    // Equal lists mean that each event is freed exactly once and in queue order, not just that the
    // counts agree.
    EXPECT_EQ(traces(output, "Free"), allocated);
}

TEST_F(QueueTest, QueuedEventFailuresAreReported) {
    entity_spawn(nullptr, nullptr, nullptr, -1);
    const std::string failing = module_file("LOADI.4 r0, 0\nDIV.4 r0, r0\n");
    StdoutCapture capture;
    const EntityRef without = entity_spawn(nullptr, nullptr, nullptr, -1);
    // This entity has no module for queued events, so there is nothing to run. The refusal prints
    // nothing, as the expected output shows.
    EXPECT_EQ(queued_event(without.get(), 3, 0, 0), 1);
    EXPECT_EQ(queued_event_named(without.get(), "no-such-module.xc", 3, 0, 0), 1);
    EXPECT_EQ(queued_event_named(without.get(), failing, 4, 5, 6), 0);
    // An event whose script ends in an error still counts as run; the division by zero gives the
    // error code 6 expected below.
    EXPECT_EQ(queued_events_run_pending(), 1);
    // The named module's event has no "Allocate" trace, but its "Free" one.
    const std::string output = capture.text();
    // The comparison stops at the first "Free" because the address after it differs between runs.
    // An "Allocate" trace would fall inside the compared part and fail the test.
    EXPECT_EQ(output.substr(0, output.find("Free")),
              "Can't load module no-such-module.xc!\n"
              "Queued event 4 for entity #1 exited with error code 6\n");
}

// Each start event creates another entity of the same modules and then runs the queued events
// waiting: at the deepest level (32 runs active) the newest entity's queued start event cannot
// run; it is reported, and the events after it still run.
TEST_F(QueueTest, AQueuedEventThatCannotRunIsReportedAndTheNextOnesRun) {
    entity_spawn(nullptr, nullptr, nullptr, -1);
    const std::string queue = module_file(probe_event_lines(1) + "RET\n");
    const std::string events = "chain-events.xc";
    const std::string source = ".string q \"" + queue + "\"\n.string e \"" + events + "\"\n" +
                               R"(
        POP.8 r0
        HEAPINIT 255
        LOADI.4 r5, 16
        LOADI.4 r6, q
        BLOCKCOPY r5, r6
        LOADI.4 r7, 128
        LOADI.4 r6, e
        BLOCKCOPY r7, r6
        ARGR.8 r5
        ARGR.8 r7
        NATIVE entity_create
        POP.8 r8
        ARGI.8 9998
        NATIVE 245
        POP.8 r8
        RET
)";
    // The script passes its own file name to entity_create, so the name has to be chosen before
    // the source is assembled; module_file gives its name only afterwards.
    module_file_named(events, source);
    StdoutCapture capture;
    // The join ends the whole nested chain before the output and the probe's record are read.
    std::thread([&] { entity_spawn(queue.c_str(), events.c_str(), nullptr, -1); }).join();
    const std::string output = capture.text();
    // Entity 33's start event was refused, and so was its queued start event at that depth.
    EXPECT_NE(output.find("Can't run queued event 1 (33, 0, 0)\n"), std::string::npos) << output;
    // An entity's queued start event is run by the script of the entity that created it. For
    // entity 32 that is entity 31's script, which leaves one level free; only entity 33's event is
    // tried with all 32 in use.
    EXPECT_EQ(output.find("Can't run queued event 1 (32"), std::string::npos);
    // The queued start events of entities 2 to 32 ran (entity 1's is still waiting).
    int ran = 0;
    // The probe also records the 9998 calls that drain the queue, so only calls with tag 1 are
    // counted: 32 - 2 + 1 = 31.
    for (const std::vector<int64_t>& call : probe_args()) ran += call[0] == 1;
    EXPECT_EQ(ran, 31);
    // Entity 1's queued start event enters the queue only after its first script has returned,
    // when no script is left to drain it.
    EXPECT_EQ(queued_event_count(), 1);
}

TEST_F(QueueTest, TheQueuedEventThreadRunsTheEventsInOrder) {
    // The thread lives until the server stops, which is for good: it runs in a child process.
    const std::string queue = module_file(probe_event_lines(1) + "RET\n");
    const ChildRun child = run_in_child("", [&queue] {
        entity_spawn(nullptr, nullptr, nullptr, -1);
        const EntityRef entity = entity_spawn(queue.c_str(), nullptr, nullptr, -1);
        // The start event is already waiting here, so the thread has to pick up events queued
        // before it began as well as those that follow.
        if (!queued_event_thread_start()) return std::string("no thread");
        for (int i = 0; i < 5; ++i) queued_event(entity.get(), 50 + i, i, 0);
        // Six calls are the start event and the five queued above. Stopping before they are seen
        // could leave some of them unrun.
        if (!probe_wait_for(6)) return std::string("timed out");
        // The flag is set before the wake-up, so the woken thread finds it. The probe records an
        // event during its run, before its "Free" trace, so the wait for the threads is needed for
        // the last trace to be in the output.
        stop_flag.store(1);
        queued_event_wake();
        wait_for_threads();
        std::string report;
        for (const std::vector<int64_t>& call : probe_args()) {
            report += std::to_string(call[1]) + " ";
        }
        return report;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.report, "1 50 51 52 53 54 ");
    EXPECT_EQ(traces(child.output, "Free").size(), 6u);
}

TEST_F(QueueTest, ClientQueuesKeepTheirOrderAndWakeTheirThreadOnce) {
    const std::unique_ptr<Module> module = test_module("RET\n");
    User* user = add_user();
    EXPECT_FALSE(readable(user->queue_signal));
    EXPECT_EQ(client_event(user, module.get(), 1, 2, 3, 4), 0);
    EXPECT_TRUE(readable(user->queue_signal));
    // Resets the signal without taking the event, so the next check shows whether the second event
    // sets it again.
    poll_event_clear(user->queue_signal);
    // The queue was not empty: no further wake-up.
    EXPECT_EQ(client_event(user, module.get(), 5, 6, 7, 8), 0);
    EXPECT_FALSE(readable(user->queue_signal));
    EXPECT_EQ(queued_client_events(user), (Events{{1, 2, 3, 4}, {5, 6, 7, 8}}));
    EXPECT_EQ(client_queue_take(user)->event, 1);
    EXPECT_EQ(client_queue_take(user)->event, 5);
    EXPECT_EQ(client_queue_take(user), nullptr);
    // The takes above emptied the queue, so this event finds it empty and signals again: what
    // counts is an empty queue, not the user's first event.
    EXPECT_EQ(client_event(user, module.get(), 9, 0, 0, 0), 0);
    EXPECT_TRUE(readable(user->queue_signal));
}

TEST_F(QueueTest, OnlyInputStreamsThatAreNotEndingReceiveClientEvents) {
    const std::unique_ptr<Module> module = test_module("RET\n");
    struct Case {
        int32_t kind;
        uint32_t flags;
        int result;
    };
    // The last row repeats the accepted kind with USER_END set, so the flag alone must cause that
    // refusal.
    const Case cases[] = {
        {CONNECTION_INPUT, 0, 0},        {CONNECTION_OUTPUT, 0, 1},
        {CONNECTION_DOWNLOAD, 0, 1},     {0, 0, 1},
        {CONNECTION_INPUT, USER_END, 1},
    };
    for (const Case& c : cases) {
        // A new user for each case keeps the expected length at 0 or 1, with nothing left from the
        // case before.
        User* user = add_user(c.kind);
        user->user_flags.store(c.flags);
        EXPECT_EQ(client_event(user, module.get(), 1, 0, 0, 0), c.result) << c.kind;
        EXPECT_EQ(client_queue_length(user), c.result == 0 ? 1 : 0);
    }
    EXPECT_EQ(client_event(add_user(), nullptr, 1, 0, 0, 0), 1);  // no module
}

TEST_F(QueueTest, AFullClientQueueEndsTheUserAndDropsTheEvent) {
    const std::unique_ptr<Module> module = test_module("RET\n");
    User* user = add_user();
    user->account.store(12);
    for (int i = 0; i < CLIENT_QUEUE_MAX; ++i) {
        // An assertion that ends the test, since a queue that is not full would make the checks
        // below meaningless and the loop could report thousands of failures.
        ASSERT_EQ(client_event(user, module.get(), i, 0, 0, 0), 0);
    }
    // Clears the wake-up of the first event, so the signal checked at the end can come only from
    // the refused events.
    poll_event_clear(user->queue_signal);
    StdoutCapture capture;
    EXPECT_EQ(client_event(user, module.get(), -1, 0, 0, 0), 1);
    EXPECT_EQ(client_event(user, module.get(), -2, 0, 0, 0), 1);
    // Two events are refused but the message appears once, so a client that keeps sending does not
    // flood the output.
    EXPECT_EQ(capture.text(),
              "User #12 has 10000 client events waiting; ending its input stream\n");
    EXPECT_EQ(client_queue_length(user), CLIENT_QUEUE_MAX);
    EXPECT_TRUE(user->user_flags.load() & USER_END);
    EXPECT_TRUE(readable(user->queue_signal));
}

TEST_F(QueueTest, AReleasedUserTakesNoMoreEvents) {
    const std::unique_ptr<Module> module = test_module("RET\n");
    User* user = add_user();
    EXPECT_EQ(client_event(user, module.get(), 1, 0, 0, 0), 0);
    // Drops the waiting event and takes the user out of user_list. The object itself stays alive
    // in the fixture, so the calls below are valid, and TearDown releases its links a second time.
    user_release_links(user);
    EXPECT_EQ(client_queue_length(user), 0);
    EXPECT_EQ(client_event(user, module.get(), 2, 0, 0, 0), 1);
    EXPECT_EQ(client_queue_length(user), 0);
    EXPECT_EQ(user_list_head(), nullptr);
}

TEST_F(QueueTest, MarkingAUserToEndWakesItsThread) {
    User* user = add_user();
    user_mark_end(user);
    EXPECT_TRUE(user->user_flags.load() & USER_END);
    EXPECT_TRUE(poll_event_wait(user->queue_signal, 0));
}

TEST_F(QueueTest, AClientEventRunsWithTheCopiesOfItsTextsAndItsUser) {
    const std::unique_ptr<Module> module = test_module(probe_event_lines(1) + "RET\n");
    User* user = add_user();
    user->account.store(3);
    std::string text = "as queued";
    client_event(user, module.get(), 17, 1, 2, 3, text.c_str(), "second");
    // Changes the caller's string between queuing and running; a queue that kept only the pointer
    // would not deliver "as queued".
    text = "changed since";
    client_event_run(user, client_queue_take(user));
    const std::vector<ProbeCall> calls = probe_calls();
    ASSERT_EQ(calls.size(), 1u);
    // A queued client event passes its a, b and c unchanged: the account number 3 appears as c
    // only because the caller gave it.
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{1, 17, 1, 2, 3}));
    EXPECT_EQ(calls[0].user, user);
    EXPECT_EQ(calls[0].text1, std::optional<std::string>("as queued"));
    EXPECT_EQ(calls[0].text2, std::optional<std::string>("second"));
}

TEST_F(QueueTest, ClientEventErrorsNameTheUsersAccountAtTheRun) {
    const std::unique_ptr<Module> module = test_module("LOADI.4 r0, 0\nDIV.4 r0, r0\n");
    User* user = add_user();
    client_event(user, module.get(), 17, 1, 2, 3);
    StdoutCapture capture;
    // No account has been set yet, so the message names user #-1.
    client_event_run(user, client_queue_take(user));
    user->account.store(9);
    set_server_module("LOADI.4 r0, 0\nDIV.4 r0, r0\n");
    // Runs in the server module, not in one passed by the caller, so set_server_module has to come
    // first.
    client_event_now(user, EVENT_REFUSED, 0, 0, "go away", nullptr);
    EXPECT_EQ(capture.text(),
              "Event #17 from client queue (1, 2, 3) to user #-1 returned error code 6\n"
              "Event #20 from client queue (9, 0, 0) to user #9 returned error code 6\n");
}

TEST_F(QueueTest, ClientEventNowOwnsCopiesOfItsTexts) {
    set_server_module(probe_event_lines(1) + "RET\n");
    User* user = add_user();
    user->account.store(4);
    {
        const std::string refusal = "refused for a reason";
        client_event_now(user, EVENT_REFUSED, 0, 0, refusal.c_str(), nullptr);
    }
    const std::vector<ProbeCall> calls = probe_calls();
    ASSERT_EQ(calls.size(), 1u);
    // The account number, 4, is put in as the first argument after the event, and the caller's two
    // zeros follow it.
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{1, EVENT_REFUSED, 4, 0, 0}));
    EXPECT_EQ(calls[0].text1, std::optional<std::string>("refused for a reason"));
    // It ran at once: nothing waits in the queue.
    EXPECT_EQ(client_queue_length(user), 0);
}

}  // namespace
