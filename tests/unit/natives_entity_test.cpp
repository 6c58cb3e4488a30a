// The entity access natives, run from scripts: the open list, selection and closing, the
// open-mode rules between run contexts on one thread and on two, creation and destruction,
// the selected entity's texts, module names, data blocks, flags and owner, and instances
// without a run context.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "natives/run_context.h"
#include "platform/errors.h"
#include "platform/run_state.h"
#include "unit/io_script.h"
#include "unit/stdout_capture.h"
#include "unit/test_dirs.h"
#include "unit/world_support.h"
#include "world/client_queue.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/open_modes.h"
#include "world/user.h"
#include "world/zone_grid.h"

namespace {

class EntityNativesTest : public WorldTest {
  protected:
    // Entities 0 .. count - 1, without modules.
    void spawn(int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_NE(entity_spawn(nullptr, nullptr, nullptr, -1), nullptr);
        }
    }

    // Runs the script as an event (a run context of its own) on this thread.
    void run_event(const Script& script) {
        const std::unique_ptr<Module> module = test_module(script.source());
        ASSERT_NE(module, nullptr);
        event_run(module.get(), {1, 0, 0, 0}, nullptr, nullptr, nullptr, nullptr);
    }

    // Runs the script in the given run context, which stays open afterwards.
    ScriptRun run_in(RunContext* context, const Script& script) {
        return run_in_context(script.source(), context);
    }

    int64_t value(int64_t tag) {
        const std::optional<int64_t> v = probe_value(tag);
        EXPECT_TRUE(v.has_value()) << "no report for " << tag;
        return v.value_or(INT64_MIN);
    }

    static uint32_t open_mode_of(int32_t id) {
        return (entity_lookup(id)->flags.load() & ENTITY_OPEN_MODE) >> ENTITY_OPEN_MODE_SHIFT;
    }
};

// Runs a script as an event on a thread of its own.
struct ScriptThread {
    std::unique_ptr<Module> module;
    std::thread thread;
    explicit ScriptThread(const Script& script) : module(test_module(script.source())) {
        thread = std::thread([m = module.get()] {
            event_run(m, {1, 0, 0, 0}, nullptr, nullptr, nullptr, nullptr);
        });
    }
    ~ScriptThread() {
        if (thread.joinable()) thread.join();
    }
};

TEST_F(EntityNativesTest, AnInstanceWithoutARunContextMayNotOpenCloseSelectOrCreate) {
    spawn(1);
    Script script;
    script.text(64, "m.xc")
        .check(1, "entity_open", {"0", "0"})
        .check(2, "entity_close", {"0"})
        .check(3, "entity_select", {"0"})
        .check(4, "entity_create", {"64", "64"})
        .check(5, "entity_open", {"99", "0"});  // no such entity: no message
    StdoutCapture capture;
    run_in(nullptr, script);
    EXPECT_EQ(capture.text(),
              "Unauthorized instance trying to open an entity\n"
              "Unauthorized instance trying to close an entity\n"
              "Unauthorized instance trying to select an entity\n"
              "Unauthorized instance trying to create an entity\n");
    EXPECT_EQ(probe_args(),
              (std::vector<std::vector<int64_t>>{{1, 1}, {2, 1}, {3, 1}, {4, 0}, {5, 1}}));
    EXPECT_EQ(entity_count(), 1);
}

TEST_F(EntityNativesTest, FiveEntitiesAtMostAndAReopenIsNotANewEntry) {
    spawn(7);
    Script script;
    for (int id = 0; id < 5; ++id) script.check(id, "entity_open", {std::to_string(id), "1"});
    script
        .check(10, "entity_open", {"5", "0"})  // a sixth
        .check(11, "entity_open", {"2", "1"})  // one of the five: the count test comes first
        .check(12, "entity_close", {"4"})
        .check(13, "entity_open", {"4", "1"})  // again one of five
        .check(14, "entity_open", {"4", "1"})  // open already, but the list is full
        .call("entity_close", {"3"})
        .check(17, "entity_open", {"4", "1"})  // open already: 0 without waiting
        .check(15, "entity_open", {"7", "0"})  // no such entity
        .check(16, "entity_open", {"0"});      // too few arguments
    run_event(script);
    for (int id = 0; id < 5; ++id) EXPECT_EQ(value(id), 0) << id;
    const std::vector<std::pair<int64_t, int64_t>> expected = {{10, 1}, {11, 1}, {12, 0}, {13, 0},
                                                               {14, 1}, {17, 0}, {15, 1}, {16, 1}};
    for (const auto& [tag, v] : expected) EXPECT_EQ(value(tag), v) << tag;
    // The run's end cleared every mode it held.
    for (int id = 0; id < 5; ++id) EXPECT_EQ(open_mode_of(id), 0u) << id;
}

TEST_F(EntityNativesTest, SelectionFollowsTheOpenList) {
    spawn(3);
    Script script;
    script
        .check(1, "entity_id")             // nothing selected
        .check(2, "entity_select", {"1"})  // not open
        .call("entity_open", {"1", "0"})
        .call("entity_open", {"2", "0"})
        .check(3, "entity_select", {"1"})
        .check(4, "entity_id")
        .check(5, "entity_select", {"0"})  // not open: the old selection stays
        .check(6, "entity_id")
        .check(7, "entity_close", {"2"})  // not the selected one
        .check(8, "entity_id")
        .check(9, "entity_close", {"1"})  // the selected one
        .check(10, "entity_id")
        .check(11, "entity_get_active")     // nothing selected: 1
        .check(12, "entity_close", {"1"});  // no longer open
    run_event(script);
    const std::vector<std::pair<int64_t, int64_t>> expected = {{1, -1}, {2, 1},   {3, 0},  {4, 1},
                                                               {5, 1},  {6, 1},   {7, 0},  {8, 1},
                                                               {9, 0},  {10, -1}, {11, 1}, {12, 1}};
    for (const auto& [tag, v] : expected) EXPECT_EQ(value(tag), v) << tag;
}

TEST_F(EntityNativesTest, CreateAndDestroy) {
    spawn(1);
    const std::string events = module_file(probe_event_lines(100) + "RET\n");
    Script script;
    script.text(64, "").text(80, events).text(300, "its note");
    script
        .check(1, "entity_create", {"64", "80", "300"})   // no queue module, a note
        .check(2, "entity_create", {"0", "0", "0", "9"})  // a requested ID#
        .check(3, "entity_create", {"0", "0", "0", "9"})  // taken
        .check(4, "entity_create", {"0"})                 // too few arguments
        .check(5, "entity_create", {"5000000", "0"})      // a bad reference: no module
        .call("entity_open", {"9", "0"})
        .call("entity_select", {"9"})
        .check(6, "entity_destroy")
        .check(7, "entity_id")                // gone from the selection
        .check(8, "entity_open", {"9", "0"})  // and from the table
        .check(9, "entity_destroy")           // nothing selected
        .call("entity_open", {"0", "0"})
        .call("entity_select", {"0"})
        .check(10, "entity_destroy");  // the server entity stays
    run_event(script);
    const std::vector<std::pair<int64_t, int64_t>> expected = {
        {1, 1}, {2, 9}, {3, 0}, {4, 0}, {5, 2}, {6, 0}, {7, -1}, {8, 1}, {9, 1}, {10, 1}};
    for (const auto& [tag, v] : expected) EXPECT_EQ(value(tag), v) << tag;
    const EntityRef first = entity_lookup(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->queue_module, nullptr);
    ASSERT_NE(first->event_module, nullptr);
    EXPECT_EQ(entity_note(first.get()), std::optional<std::string>("its note"));
    EXPECT_EQ(entity_note(entity_lookup(2).get()), std::nullopt);
    EXPECT_EQ(entity_lookup(9), nullptr);
    EXPECT_NE(entity_lookup(0), nullptr);
    // The new entity's start event ran inside the creating script, with its ID#.
    EXPECT_EQ(probe_args()[0], (std::vector<int64_t>{100, EVENT_START, 1, 0, 0}));
}

TEST_F(EntityNativesTest, NamesNotesAndModuleNames) {
    spawn(1);
    const std::string long_name = std::string(100, 'q') + ".xc";
    write_test_file(long_name, std::string(4, '\0'));  // an empty module file: no blocks, no code
    const std::string events = module_file("RET\n");
    Script script;
    script.text(600, events).text(700, long_name).text(64, "box").text(900, "");
    script.call("entity_create", {"700", "600", "0"})
        .lines("        MOV.8 r11, r12\n")
        .call("entity_open", {"r11", "0"})
        .call("entity_select", {"r11"})
        .check(1, "entity_get_name", {"100"})  // no name: one NUL
        .check(2, "entity_set_name", {"64"})
        .check(3, "entity_get_name", {"200"})
        .check(4, "entity_get_name", {"10237"})  // room for 3 bytes of 4
        .check(5, "entity_get_note", {"300"})    // no note: the argument back
        .check(6, "entity_get_note", {"10240"})  // no room for the NUL of an empty note
        .check(7, "entity_set_note", {"64"})
        .check(8, "entity_get_note", {"10237"})  // no room for a note that is not empty
        .check(9, "entity_get_note", {"400"})
        .check(10, "entity_set_note", {"900"})  // an empty note
        .check(11, "entity_get_note", {"10239"})
        .check(12, "entity_get_event_module", {"500"})
        .check(13, "entity_get_queue_module", {"800"})
        .check(14, "entity_get_queue_module", {"10200"})  // fewer than 80 bytes
        .check(15, "entity_set_name", {"0"});
    std::unique_ptr<RunContext> context = run_context_create(nullptr);
    StdoutCapture capture;  // the queued start event's trace
    const ScriptRun run = run_in(context.get(), script);
    EXPECT_EQ(value(1), 0);
    EXPECT_EQ(heap_text(run, 100), "");
    EXPECT_EQ(value(2), 0);
    EXPECT_EQ(value(3), 0);
    EXPECT_EQ(heap_text(run, 200), "box");
    EXPECT_EQ(value(4), 1);
    EXPECT_EQ(value(5), 300);
    EXPECT_EQ(value(6), 1);
    EXPECT_EQ(value(7), 0);
    EXPECT_EQ(value(8), 0);
    EXPECT_EQ(value(9), 400);
    EXPECT_EQ(heap_text(run, 400), "box");
    EXPECT_EQ(value(10), 0);
    EXPECT_EQ(value(11), 10239);
    EXPECT_EQ(value(12), 0);
    EXPECT_EQ(heap_text(run, 500), events);
    EXPECT_EQ(value(13), 0);
    EXPECT_EQ(heap_text(run, 800), long_name.substr(0, 79));
    EXPECT_EQ(value(14), 1);
    EXPECT_EQ(value(15), 1);
    run_context_end(std::move(context));
}

TEST_F(EntityNativesTest, DataBlocks) {
    spawn(2);
    Script script;
    script.text(64, "abcdefgh").call("entity_open", {"1", "0"}).call("entity_select", {"1"});
    script.check(1, "entity_data1_resize", {"10241"})
        .check(2, "entity_data1_resize", {"-1"})
        .check(3, "entity_data1_resize", {"8"})
        .check(4, "entity_data1_write", {"64", "0", "8"})
        .check(5, "entity_data1_read", {"100", "0", "9"})  // one byte past the block
        .check(6, "entity_data1_read", {"100", "2", "4"})
        .check(7, "entity_data1_read", {"100", "-1", "1"})
        .check(8, "entity_data1_read", {"100", "4", "-1"})
        .check(9, "entity_data1_read", {"10238", "0", "4"})          // the place is too small
        .check(10, "entity_data1_read", {"100", "0"})                // too few arguments
        .check(11, "entity_data1_write", {"64", "2147483647", "2"})  // wraps in 32 bits
        .check(12, "entity_data2_read", {"200", "0", "1"})           // the other block is empty
        .check(13, "entity_data2_resize", {"10240"})
        .check(14, "entity_data2_read", {"200", "10236", "4"});  // new bytes are zero
    const std::unique_ptr<RunContext> context = run_context_create(nullptr);
    const ScriptRun run = run_in(context.get(), script);
    const std::vector<std::pair<int64_t, int64_t>> expected = {
        {1, 1}, {2, 1}, {3, 0},  {4, 0},  {5, 1},  {6, 0},  {7, 1},
        {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 0}, {14, 0}};
    for (const auto& [tag, v] : expected) EXPECT_EQ(value(tag), v) << tag;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(run.instance->heap.data() + 100), 4),
              "cdef");
    EXPECT_EQ(heap_text(run, 200), "");
    EXPECT_EQ(entity_lookup(1)->data1.size(), 8u);
}

TEST_F(EntityNativesTest, FlagsTakeAnyNonZeroValueAsOne) {
    set_server_module("RET\n");
    ASSERT_EQ(zone_grid_set(100, 100, 100, 10), 0);
    spawn(2);
    User* watcher = add_user();
    {
        // The watcher's avatar stands in the same zone as entity 1 (both at the origin).
        const EntityRef avatar = entity_spawn(nullptr, nullptr, nullptr, -1);
        entity_set_user(avatar.get(), watcher);
        user_set_avatar(watcher, avatar.get());
        entity_flags_set(avatar.get(), ENTITY_ACTIVE | ENTITY_RENDER_ACTIVE, true);
        entity_activate(avatar.get());
        client_queue_discard(watcher);
    }
    Script script;
    script.call("entity_open", {"1", "0"}).call("entity_select", {"1"});
    script.check(1, "entity_set_render_active", {"7"})
        .check(2, "entity_get_render_active")
        .check(3, "entity_set_active", {"-5"})  // both set now: activated once
        .check(4, "entity_set_active", {"1"})   // already set: nothing happens
        .check(5, "entity_get_active")
        .check(6, "entity_set_global", {"2"})
        .check(7, "entity_get_global")
        .check(8, "entity_set_global", {"0"})
        .check(9, "entity_get_global")
        .check(10, "entity_set_stationary", {"3"})
        .check(11, "entity_get_stationary")
        .check(12, "entity_set_stationary", {"6"})  // bit 0 clear, bit 1 set
        .check(13, "entity_get_stationary")
        .check(14, "entity_get_owner")
        .check(15, "entity_set_owner", {"0"})  // no account is in use yet
        .check(16, "entity_set_active", {"0"})
        .check(17, "entity_get_active")
        .check(18, "entity_set_active");  // too few arguments
    run_event(script);
    const std::vector<std::pair<int64_t, int64_t>> expected = {
        {1, 0},  {2, 1},  {3, 0},  {4, 0},  {5, 1},  {6, 0},  {7, 1},  {8, 0},  {9, 0},
        {10, 0}, {11, 3}, {12, 0}, {13, 2}, {14, 0}, {15, 1}, {16, 0}, {17, 0}, {18, 1}};
    for (const auto& [tag, v] : expected) EXPECT_EQ(value(tag), v) << tag;
    EXPECT_EQ(entity_lookup(1)->flags.load() & (ENTITY_ACTIVE | ENTITY_RENDER_ACTIVE),
              ENTITY_RENDER_ACTIVE);
    // One activation: one announcement (the user knows the entity from then on).
    EXPECT_EQ(queued_client_events(watcher),
              (std::vector<std::vector<int32_t>>{{EVENT_ANNOUNCE, 1, 0, 0}}));
    EXPECT_TRUE(known_contains(watcher, 1));
}

TEST_F(EntityNativesTest, OnlyTheHolderClearsTheMode) {
    spawn(8);
    const std::unique_ptr<RunContext> plain = run_context_create(nullptr);
    const std::unique_ptr<RunContext> holder = run_context_create(nullptr);
    run_in(plain.get(), Script().check(1, "entity_open", {"7", "0"}));
    run_in(holder.get(), Script().check(2, "entity_open", {"7", "2"}));
    EXPECT_EQ(open_mode_of(7), 2u);
    run_in(plain.get(), Script().check(3, "entity_close", {"7"}));
    EXPECT_EQ(open_mode_of(7), 2u);
    run_in(holder.get(), Script().check(4, "entity_close", {"7"}));
    EXPECT_EQ(open_mode_of(7), 0u);
    for (int tag = 1; tag <= 4; ++tag) EXPECT_EQ(value(tag), 0) << tag;
}

TEST_F(EntityNativesTest, ANestedRunOnTheHoldersThreadIsAGuest) {
    spawn(8);
    std::unique_ptr<RunContext> outer = run_context_create(nullptr);
    std::unique_ptr<RunContext> inner = run_context_create(nullptr);
    run_in(outer.get(), Script().check(1, "entity_open", {"7", "1"}));
    // Another run context on the same thread (a handler opening its sender) does not wait.
    run_in(inner.get(),
           Script().check(2, "entity_open", {"7", "3"}).check(3, "entity_close", {"7"}));
    EXPECT_EQ(open_mode_of(7), 1u);
    // Nor does the guest's end clear it; the holder's does.
    run_context_end(std::move(inner));
    EXPECT_EQ(open_mode_of(7), 1u);
    run_context_end(std::move(outer));
    EXPECT_EQ(open_mode_of(7), 0u);
    for (int tag = 1; tag <= 3; ++tag) EXPECT_EQ(value(tag), 0) << tag;
}

TEST_F(EntityNativesTest, AnotherThreadWaitsUntilTheHolderCloses) {
    spawn(8);
    ScriptThread holder(Script()
                            .check(10, "entity_open", {"7", "1"})
                            .hold(1)
                            .lines("        ARGI.8 11\n        ARGI.8 0\n        NATIVE 245\n"
                                   "        POP.8 r13\n")
                            .check(12, "entity_close", {"7"})
                            .hold(2));
    ASSERT_TRUE(probe_wait_for(2));  // the open's report and the hold
    ScriptThread waiter(Script().check(20, "entity_open", {"7", "0"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(probe_value(20).has_value()) << "the open did not wait";
    probe_release(1);
    waiter.thread.join();
    EXPECT_EQ(value(20), 0);
    // The waiter's open returned only after the holder was let go towards its close (report 11
    // comes just before the close). The close's own report (12) is made after the close returns,
    // so it may come before or after the waiter's.
    const std::vector<std::vector<int64_t>> calls = probe_args();
    size_t released = 0, opened = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i][0] == 11) released = i;
        if (calls[i][0] == 20) opened = i;
    }
    EXPECT_LT(released, opened);
    probe_release(2);
}

TEST_F(EntityNativesTest, ARunContextsEndLetsTheWaiterIn) {
    spawn(8);
    ScriptThread holder(Script().check(10, "entity_open", {"7", "1"}).hold(1));
    ASSERT_TRUE(probe_wait_for(2));
    ScriptThread waiter(Script().check(20, "entity_open", {"7", "1"}));
    probe_release(1);
    waiter.thread.join();
    EXPECT_EQ(value(20), 0);
}

TEST_F(EntityNativesTest, AWaitForAnEntityThatIsRemovedFails) {
    spawn(8);
    ScriptThread holder(Script()
                            .check(10, "entity_open", {"7", "1"})
                            .hold(1)
                            .call("entity_select", {"7"})
                            .check(11, "entity_destroy"));
    ASSERT_TRUE(probe_wait_for(2));
    ScriptThread waiter(Script().check(20, "entity_open", {"7", "0"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    probe_release(1);
    waiter.thread.join();
    holder.thread.join();
    EXPECT_EQ(value(11), 0);
    EXPECT_EQ(value(20), 1);
    EXPECT_EQ(entity_lookup(7), nullptr);
}

TEST_F(EntityNativesTest, AnEntityRemovedWhileARunWorksOnItStaysValidForThatRun) {
    spawn(8);
    // The run writes the selected entity's block again and again while another thread removes
    // the entity: its natives start failing once the entity is gone, and nothing it uses is
    // freed under it.
    ScriptThread writer(Script()
                            .text(64, "12345678")
                            .call("entity_open", {"7", "0"})
                            .call("entity_select", {"7"})
                            .check(1, "entity_data1_resize", {"8"})
                            .lines("        LOADI.4 r1, 0\n        LOADI.4 r2, 20000\n"
                                   "        LOADI.4 r3, 0\n"
                                   "again:  ARGI.8 64\n        ARGI.8 0\n        ARGI.8 8\n"
                                   "        NATIVE entity_data1_write\n        POP.8 r4\n"
                                   "        ADD.4 r3, r4\n        INC.4 r1\n"
                                   "        CMP.4 r1, r2\n        JL again\n"
                                   "        MOV.8 r12, r3\n")
                            .report(2)
                            .hold(1)
                            .check(3, "entity_id"));
    ASSERT_TRUE(probe_wait_for(1));
    EXPECT_EQ(entity_remove(entity_lookup(7).get()), 0);
    probe_release(1);
    writer.thread.join();
    EXPECT_EQ(value(1), 0);
    EXPECT_LE(value(2), 20000);  // the writes after the removal failed, however many there were
    EXPECT_EQ(value(3), -1);
    EXPECT_EQ(entity_lookup(7), nullptr);
}

TEST_F(EntityNativesTest, AWaitThatWouldCloseACycleFails) {
    spawn(9);
    // A holds 7 and then wants 8; B holds 8 and then wants 7. One of the two waits would never
    // end: that one fails, and the other gets its entity when the failed run ends.
    ScriptThread a(
        Script().check(10, "entity_open", {"7", "1"}).hold(1).check(11, "entity_open", {"8", "0"}));
    ScriptThread b(
        Script().check(20, "entity_open", {"8", "1"}).hold(2).check(21, "entity_open", {"7", "0"}));
    ASSERT_TRUE(probe_wait_for(4));
    probe_release(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    probe_release(2);
    a.thread.join();
    b.thread.join();
    EXPECT_EQ(value(10), 0);
    EXPECT_EQ(value(20), 0);
    EXPECT_EQ(value(11) + value(21), 1) << value(11) << " " << value(21);
    EXPECT_EQ(open_mode_of(7), 0u);
    EXPECT_EQ(open_mode_of(8), 0u);
}

TEST_F(EntityNativesTest, AWaitEndsWhenTheServerStops) {
    // The stop is for good, so it happens in a child process.
    const ChildRun child = run_in_child("", [] {
        entity_spawn(nullptr, nullptr, nullptr, -1);
        entity_spawn(nullptr, nullptr, nullptr, -1);
        const std::unique_ptr<RunContext> holder = run_context_create(nullptr);
        run_in_context(Script().call("entity_open", {"1", "1"}).source(), holder.get());
        std::atomic<int> result{-1};
        std::thread waiter([&] {
            const std::unique_ptr<RunContext> context = run_context_create(nullptr);
            result = entity_open(context.get(), 1, 0);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop_flag.store(1);
        open_waiters_wake();
        waiter.join();
        // A later open on another thread does not wait either.
        int after = -1;
        std::thread late([&] {
            const std::unique_ptr<RunContext> context = run_context_create(nullptr);
            after = entity_open(context.get(), 1, 0);
        });
        late.join();
        return std::to_string(result.load()) + " " + std::to_string(after);
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.report, "1 1");
}

}  // namespace
