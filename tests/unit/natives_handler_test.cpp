// The handler, message and event natives: bindings, the deliveries of a user's keys, messages
// and clicks and of messages between entities (which entities, which arguments, a handler that
// removes the next entity or itself, no lock held while handlers run, the nesting bound), the
// client events entities send users, queued events, the event's texts, console lines, the file
// check and the shutdown.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "natives/run_context.h"
#include "natives/server_hooks.h"
#include "unit/io_script.h"
#include "unit/stdout_capture.h"
#include "unit/test_dirs.h"
#include "unit/world_support.h"
#include "world/client_queue.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/handlers.h"
#include "world/queued_events.h"
#include "world/user.h"
#include "world/zone_grid.h"

namespace {

using Calls = std::vector<std::vector<int64_t>>;
using Events = std::vector<std::vector<int32_t>>;

// An event module that leaves its start event alone and reports every other event to the
// probe as (tag, event, ID#, a, b), then runs body (with the event in r0 and its ID# in r1).
std::string handler_module(int64_t tag, const Script& body = Script()) {
    // The four POPs fetch the event's values: event, ID#, a and b. Event 1 is the start event, and
    // its jump to done skips both the report and body, so body runs just for delivered events.
    Script module;
    module.blocks = body.blocks;
    module.lines(
        "        POP.8 r0\n        POP.8 r1\n        POP.8 r2\n        POP.8 r3\n"
        "        LOADI.8 r5, 1\n        CMP.8 r0, r5\n        JE done\n        ARGI.8 " +
        std::to_string(tag) +
        "\n        ARGR.8 r0\n        ARGR.8 r1\n        ARGR.8 r2\n        ARGR.8 r3\n"
        "        NATIVE 245\n        POP.8 r4\n");
    // Body comes after the report, so a handler whose body destroys its own entity or blocks has
    // already recorded its call. r0 and r1 are still unchanged here, while r4 and r5 have been
    // overwritten.
    module.code += body.code;
    module.lines("done:   RET\n");
    return module.source();
}

// Fixture with a server entity and a zone grid in place. Scripts report their results to the probe
// under small tags, while handler modules report under tags from 100, and the helpers below rely
// on that split to tell the two apart.
class HandlerNativesTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        set_server_module("RET\n");
        // Must be the first spawn, because the tests count on the IDs that follow: the next entity
        // is 1, then 2, and so on. Several tests write those numbers into their scripts.
        entity_spawn(nullptr, nullptr, nullptr, -1);  // the server entity, ID# 0
        ASSERT_EQ(zone_grid_set(100, 100, 100, 10), 0);
    }

    // An activated entity whose event module is source (none when empty), at `at`.
    EntityRef place(const std::string& source, const Vec3& at = {0, 0, 0}, bool global = false) {
        const std::string module = source.empty() ? std::string() : module_file(source);
        EntityRef entity =
            entity_spawn(nullptr, module.empty() ? nullptr : module.c_str(), nullptr, -1);
        // The location and the global flag are set before entity_activate, so activation sees the
        // entity where and as the test wants it.
        entity->root_piece.location = at;
        if (global) entity_flags_set(entity.get(), ENTITY_GLOBAL, true);
        entity_flags_set(entity.get(), ENTITY_ACTIVE | ENTITY_RENDER_ACTIVE, true);
        entity_activate(entity.get());
        return entity;
    }

    // A user on an input stream whose avatar stands at `at`, with an empty queue.
    User* user_at(const Vec3& at) {
        User* user = add_user();
        const EntityRef avatar = place("", at);
        entity_set_user(avatar.get(), user);
        user_set_avatar(user, avatar.get());
        // Empties the queues of all users, not just the new one, so that events queued while the
        // avatar was being placed can't show up in a later exact comparison of anyone's queue.
        for (const std::unique_ptr<User>& u : users) client_queue_discard(u.get());
        return user;
    }

    // Needs a user who has an avatar, since the reference is used without a null check.
    static int32_t avatar_of(User* user) { return user_avatar_ref(user)->id; }

    // Runs the script as an event whose run context has the user.
    void run_as(User* user, const Script& script) {
        // A null user gives a run without one. No entity is selected at the start, which the tests
        // use to check that natives refuse to work without a selection. A failed ASSERT here
        // leaves just this helper, not the test that called it.
        const std::unique_ptr<Module> module = test_module(script.source());
        ASSERT_NE(module, nullptr);
        event_run(module.get(), {1, 0, 0, 0}, user, nullptr, nullptr, nullptr);
    }

    // Runs the script with the entity opened and selected.
    void run_on(int32_t id, Script script) {
        // The entity natives act on the selected entity, so the open and select calls must come
        // before the script's own code. The script's blocks are carried over as they are, which
        // keeps its texts at the addresses its calls name.
        Script selecting;
        selecting.blocks = script.blocks;
        selecting.call("entity_open", {std::to_string(id), "0"})
            .call("entity_select", {std::to_string(id)});
        selecting.code += script.code;
        run_as(nullptr, selecting);
    }

    // The probe calls of the handlers' reporters (tags from 100), their start events left out.
    static Calls handler_calls() {
        Calls out;
        for (const std::vector<int64_t>& call : probe_args()) {
            // Results of check() carry tags below 100 and drop out here. The size test comes
            // before call[1] is read, so a shorter report is not indexed past its end.
            if (call[0] >= 100 && call.size() == 5 && call[1] != EVENT_START) out.push_back(call);
        }
        return out;
    }

    // Gives the text that came with each handler's event, in the order of the calls, with nullopt
    // where the event had none. The tag is tested first, so args[1] is read just for tags from
    // 100, which must therefore report at least two values.
    static std::vector<std::optional<std::string>> handler_texts() {
        std::vector<std::optional<std::string>> out;
        for (const ProbeCall& call : probe_calls()) {
            if (call.args[0] >= 100 && call.args[1] != EVENT_START) out.push_back(call.text1);
        }
        return out;
    }

    // Compares each tag's reported value with the expected one. In these tests a native's 0 mostly
    // means done and 1 refused, but the key, message and click senders give 1 even when they
    // deliver, so their effect has to be checked through handler_calls().
    static void expect_results(const std::vector<std::pair<int64_t, int64_t>>& expected) {
        for (const auto& [tag, v] : expected) {
            EXPECT_EQ(probe_value(tag), std::optional<int64_t>(v)) << "tag " << tag;
        }
    }

    static std::vector<std::optional<std::string>> queued_texts(User* user) {
        std::vector<std::optional<std::string>> out;
        // The lock covers the whole walk, as other threads may change the list. The texts are
        // copied, so the result stays valid after the queue is discarded.
        std::lock_guard<std::mutex> guard(user->queue_lock);
        for (const ClientEvent* e = user->queue_head.get(); e; e = e->next.get()) {
            out.push_back(e->text1);
        }
        return out;
    }
};

// Binding the same key, the same message name or a click again must change the event of the
// existing entry instead of adding a second one.
TEST_F(HandlerNativesTest, BindingAgainReplacesTheEvent) {
    const EntityRef entity = place("");
    Script script;
    script.text(64, "hi").text(80, "ho");
    // 321 is 256 + 65, so the second call names key 65 again and event 11 takes the place of 10.
    script.check(1, "entity_on_key", {"65", "10"})
        .check(2, "entity_on_key", {"321", "11"})  // the low byte: key 65 again
        .check(3, "entity_on_message", {"64", "12"})
        .check(4, "entity_on_message", {"64", "13"})
        .check(5, "entity_on_message", {"80", "14"})
        .check(6, "entity_on_click", {"15"})
        .check(7, "entity_on_click", {"16"})
        .check(8, "entity_on_key", {"66"})  // too few arguments
        .check(9, "entity_on_message", {"5000000", "1"})
        .check(10, "entity_on_click");
    run_on(entity->id, script);
    run_as(nullptr, Script().check(11, "entity_on_click", {"1"}));  // nothing selected
    expect_results(
        {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 1}, {9, 1}, {10, 1}, {11, 1}});
    std::lock_guard<std::mutex> guard(entity->data_lock);
    // Seven bindings succeed but four entries remain, in the order of their first binding: key 65,
    // "hi", "ho" and the click. The four refused calls must leave the list as it was.
    ASSERT_EQ(entity->handlers.size(), 4u);
    EXPECT_EQ(entity->handlers[0].key, 65);
    EXPECT_EQ(entity->handlers[0].event, 11);
    EXPECT_EQ(entity->handlers[1].name, "hi");
    EXPECT_EQ(entity->handlers[1].event, 13);
    EXPECT_EQ(entity->handlers[2].event, 14);
    EXPECT_EQ(entity->handlers[3].kind, HANDLER_CLICK);
    EXPECT_EQ(entity->handlers[3].event, 16);
}

TEST_F(HandlerNativesTest, AKeyReachesTheEntitiesNearTheAvatarThenTheGlobalOnes) {
    // This user has no avatar, so the key has no place to start from and reaches nobody, not even
    // the global entity.
    User* nobody = add_user();
    User* user = user_at({0, 0, 0});
    const EntityRef near = place(handler_module(100), {5, 5, 5});
    const EntityRef other_key = place(handler_module(101), {1, 1, 1});
    // far and global stand at the same spot, so the global flag alone explains why one is reached
    // and the other is not.
    const EntityRef far = place(handler_module(102), {-45, -45, -45});
    const EntityRef global = place(handler_module(103), {-45, -45, -45}, true);
    ASSERT_EQ(handler_bind(near.get(), HANDLER_KEY, 'w', nullptr, 20), 0);
    ASSERT_EQ(handler_bind(other_key.get(), HANDLER_KEY, 'x', nullptr, 21), 0);
    ASSERT_EQ(handler_bind(far.get(), HANDLER_KEY, 'w', nullptr, 22), 0);
    ASSERT_EQ(handler_bind(global.get(), HANDLER_KEY, 'w', nullptr, 23), 0);
    run_as(nobody, Script().check(1, "user_send_key", {"119"}));
    EXPECT_EQ(handler_calls(), Calls{});
    // 375 is 256 + 119, and 119 is 'w', so the low byte selects the handlers bound to 'w'. The
    // call without an argument delivers nothing.
    run_as(user, Script().check(2, "user_send_key", {"375"}).check(3, "user_send_key"));
    run_as(nullptr, Script().check(4, "user_send_key", {"119"}));
    expect_results({{1, 1}, {2, 1}, {3, 1}, {4, 1}});
    const int64_t a = avatar_of(user);
    // Calls is an ordered list, so this also checks that the near entity runs before the global
    // one. The last two values are the avatar's ID# and the key reduced to its low byte.
    EXPECT_EQ(handler_calls(), (Calls{{100, 20, near->id, a, 'w'}, {103, 23, global->id, a, 'w'}}));
}

TEST_F(HandlerNativesTest, AMessageCarriesTheUsersAccountAndItsText) {
    User* user = user_at({0, 0, 0});
    user->account.store(7);
    const EntityRef near = place(handler_module(100), {2, 2, 2});
    // Bound to "hit" while the user sends "hi", so a name that merely begins with the sent one
    // must not match.
    const EntityRef other = place(handler_module(101), {2, 2, 2});
    ASSERT_EQ(handler_bind(near.get(), HANDLER_MESSAGE, 0, "hi", 30), 0);
    ASSERT_EQ(handler_bind(other.get(), HANDLER_MESSAGE, 0, "hit", 31), 0);
    Script script;
    script.text(64, "hi").text(80, "hello there");
    // The first three calls each deliver once: with a text, with an unreadable text address, and
    // with no text argument. The last two lack a usable name and deliver nothing.
    script.check(1, "user_send_message", {"64", "80"})
        .check(2, "user_send_message", {"64", "5000000"})  // no text, the message goes
        .check(3, "user_send_message", {"64"})
        .check(4, "user_send_message", {"5000000", "80"})  // no name: nothing
        .check(5, "user_send_message");
    run_as(user, script);
    expect_results({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
    const int64_t a = avatar_of(user);
    EXPECT_EQ(
        handler_calls(),
        (Calls{{100, 30, near->id, a, 7}, {100, 30, near->id, a, 7}, {100, 30, near->id, a, 7}}));
    EXPECT_EQ(handler_texts(),
              (std::vector<std::optional<std::string>>{"hello there", std::nullopt, std::nullopt}));
}

TEST_F(HandlerNativesTest, AClickReachesTheEntityOfTheLowByte) {
    User* user = user_at({0, 0, 0});  // the avatar is entity 1
    // Takes IDs 2 to 4, so that the clicked entity gets 5.
    for (int i = 2; i < 5; ++i) place("");
    const EntityRef clicked = place(handler_module(100), {40, 40, 40});  // entity 5, far away
    ASSERT_EQ(clicked->id, 5);
    ASSERT_EQ(handler_bind(clicked.get(), HANDLER_CLICK, 0, nullptr, 40), 0);
    // The ID is cut to a signed byte: 261 - 256 = 5 finds the entity, while 200 - 256 = -56 finds
    // none. A click without its second argument is dropped, and so is one on 9, which no entity
    // has.
    run_as(user, Script()
                     .check(1, "user_click", {"5", "77"})
                     .check(2, "user_click", {"261", "78"})  // wraps to 5
                     .check(3, "user_click", {"200", "79"})  // reads as -56
                     .check(4, "user_click", {"5"})
                     .check(5, "user_click", {"9", "1"}));
    expect_results({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
    // The handler gets the avatar's ID# 1 and the click's second argument. The entity at 40, 40,
    // 40 is still reached, so distance does not limit clicks as it does keys.
    EXPECT_EQ(handler_calls(), (Calls{{100, 40, 5, 1, 77}, {100, 40, 5, 1, 78}}));
}

TEST_F(HandlerNativesTest, AClickWithoutAnAvatarIsReportedOncePerConnection) {
    User* first = add_user();
    User* second = add_user();
    Script clicks;
    // Nine clicks fail in all, six by the first user and three by the second, yet just two lines
    // may appear. The first user's second run shows that the mark outlasts a single script.
    for (int i = 0; i < 3; ++i) clicks.call("user_click", {"0", "1"});
    StdoutCapture capture;
    run_as(first, clicks);
    run_as(second, clicks);
    run_as(first, clicks);
    EXPECT_EQ(capture.text(),
              "Click failed because of lame ostream\nClick failed because of lame ostream\n");
}

TEST_F(HandlerNativesTest, AnEntitysMessageReachesTheEntitiesNearItselfIncluded) {
    const EntityRef sender = place(handler_module(100));
    const EntityRef near = place(handler_module(101), {3, 3, 3});
    // Stands right beside the sender and is still expected to get nothing: unlike a user's key, an
    // entity's message does not go to global entities.
    const EntityRef global = place(handler_module(102), {0, 0, 0}, true);
    const EntityRef far = place(handler_module(103), {-45, -45, -45});
    for (const EntityRef& e : {sender, near, global, far}) {
        ASSERT_EQ(handler_bind(e.get(), HANDLER_MESSAGE, 0, "hi", 50), 0);
    }
    Script script;
    script.text(64, "hi").text(80, "the text");
    // Here the text is required. A user's message goes out without one, but an entity's message
    // with an unreadable or absent text is dropped.
    script.check(1, "entity_send_message", {"64", "80"})
        .check(2, "entity_send_message", {"64", "5000000"})  // no text: nothing
        .check(3, "entity_send_message", {"64"});
    run_on(sender->id, script);
    run_as(nullptr, Script().text(64, "hi").check(4, "entity_send_message", {"64", "64"}));
    expect_results({{1, 1}, {2, 1}, {3, 1}, {4, 1}});
    const Calls calls = handler_calls();
    // Compared as a set because the order among near entities is not fixed. The size check that
    // follows catches a handler that ran twice, which the set would hide.
    EXPECT_EQ(std::set<std::vector<int64_t>>(calls.begin(), calls.end()),
              (std::set<std::vector<int64_t>>{{100, 50, sender->id, sender->id, 0},
                                              {101, 50, near->id, sender->id, 0}}));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(handler_texts(), (std::vector<std::optional<std::string>>{"the text", "the text"}));
}

TEST_F(HandlerNativesTest, EntitiesRemovedByAnEarlierHandlerAreSkipped) {
    User* user = user_at({0, 0, 0});  // entity 1
    // 2 and 3 each destroy the other: whichever runs first, the other is gone before its turn.
    // 4 destroys itself, and 5 still runs after it.
    auto destroyer = [](int64_t tag, int32_t victim) {
        // The report comes before the destroy calls, so the entity that destroys itself is still
        // counted. The victims' numbers rely on the avatar being 1 and on the entities below being
        // placed in order from 2.
        return handler_module(tag, Script()
                                       .call("entity_open", {std::to_string(victim), "0"})
                                       .call("entity_select", {std::to_string(victim)})
                                       .call("entity_destroy"));
    };
    const EntityRef two = place(destroyer(102, 3));
    const EntityRef three = place(destroyer(103, 2));
    const EntityRef four = place(destroyer(104, 4));
    const EntityRef five = place(handler_module(105));
    for (const EntityRef& e : {two, three, four, five}) {
        ASSERT_EQ(handler_bind(e.get(), HANDLER_KEY, 'k', nullptr, 60), 0);
    }
    run_as(user, Script().call("user_send_key", {"107"}));
    std::multiset<int64_t> tags;
    for (const std::vector<int64_t>& call : handler_calls()) tags.insert(call[0]);
    // If 2 runs first, it removes 3 and tag 103 is absent, and the other way round. The sum must
    // be 1 in either order, and the multiset would show a handler that ran twice.
    EXPECT_EQ(tags.count(102) + tags.count(103), 1u);
    EXPECT_EQ(tags.count(104), 1u);
    EXPECT_EQ(tags.count(105), 1u);
    EXPECT_EQ((entity_lookup(2) == nullptr) + (entity_lookup(3) == nullptr), 1);
    EXPECT_EQ(entity_lookup(4), nullptr);
}

TEST_F(HandlerNativesTest, HandlersRunWithNoLockHeld) {
    User* user = user_at({0, 0, 0});
    const EntityRef held = place(handler_module(100, Script().hold(1)));
    ASSERT_EQ(handler_bind(held.get(), HANDLER_KEY, 'k', nullptr, 60), 0);
    // Delivery needs its own thread because the handler blocks in its hold until probe_release(1).
    std::thread delivery([&] { run_as(user, Script().call("user_send_key", {"107"})); });
    ASSERT_TRUE(probe_wait_for(2));  // the report and the hold
    // While the handler runs, another thread gets entity_lock and user_list_lock at once.
    std::future<int32_t> other = std::async(std::launch::async, [] {
        // The attempt has to come from another thread: both locks are recursive, so a thread that
        // already held them would get them again and prove nothing.
        std::lock_guard<RecursiveLock> entities(entity_lock);
        std::lock_guard<RecursiveLock> listed(user_list_lock);
        return entity_count();
    });
    // A held lock shows up as a timeout, not as a hang. This is an EXPECT, so the test goes on to
    // release the handler and join the thread even when the wait fails.
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    probe_release(1);
    delivery.join();
}

TEST_F(HandlerNativesTest, AHandlerThatSendsItsOwnMessageStopsAtTheNestingLimit) {
    // Each run opens and selects its own entity through r1 and sends "ping" again. The sender is
    // among the receivers, so every send starts one more nested run.
    const std::string echo = handler_module(100, Script()
                                                     .text(64, "ping")
                                                     .text(80, "again")
                                                     .call("entity_open", {"r1", "0"})
                                                     .call("entity_select", {"r1"})
                                                     .call("entity_send_message", {"64", "80"}));
    const EntityRef entity = place(echo);
    ASSERT_EQ(handler_bind(entity.get(), HANDLER_MESSAGE, 0, "ping", 70), 0);
    StdoutCapture capture;
    run_on(entity->id,
           Script().text(64, "ping").text(80, "go").call("entity_send_message", {"64", "80"}));
    // The first run is the script above: its handler nests 31 times, the next is refused.
    EXPECT_EQ(handler_calls().size(), static_cast<size_t>(EVENT_NESTING_MAX - 1));
    EXPECT_EQ(capture.text(), "Can't run entity #" + std::to_string(entity->id) + " event 70 (" +
                                  std::to_string(entity->id) +
                                  ", 0): 32 event runs are active on this thread already\n");
    // The count must return to zero once all the nested runs have ended, or later events on this
    // thread would meet the limit too early.
    EXPECT_EQ(event_nesting(), 0);
}

TEST_F(HandlerNativesTest, TextsTellsAndNotificationsReachTheirUsers) {
    User* own = user_at({0, 0, 0});  // its avatar, entity 1, speaks
    User* near = user_at({5, 5, 5});
    User* far = user_at({-45, -45, -45});
    own->account.store(3);
    const std::string events = module_file("RET\n");
    const std::string queue = module_file("RET\n");
    StdoutCapture capture;  // the queue module's start trace
    const EntityRef object = entity_spawn(queue.c_str(), events.c_str(), nullptr, -1);
    entity_flags_set(object.get(), ENTITY_ACTIVE | ENTITY_RENDER_ACTIVE, true);
    entity_activate(object.get());
    const EntityRef global = place("", {0, 0, 0}, true);
    for (const std::unique_ptr<User>& u : users) client_queue_discard(u.get());
    const int32_t a = avatar_of(own);
    Script speech;
    speech.text(64, "hello")
        .check(1, "entity_say", {"64"})
        .check(2, "entity_tell_users", {"8", "9"});
    // entity_write_user goes to the speaker's own user alone and carries the account, 3, where
    // entity_say carries the entity's ID#. The tell with one argument is refused and queues
    // nothing.
    speech.check(3, "entity_write_user", {"64"}).check(4, "entity_tell_users", {"8"});
    run_on(a, speech);
    EXPECT_EQ(queued_client_events(own), (Events{{EVENT_TEXT, a, 0, 0}, {EVENT_TEXT, 3, 0, 0}}));
    EXPECT_EQ(queued_texts(own), (std::vector<std::optional<std::string>>{"hello", "hello"}));
    // The near user gets the say and the tell. The speaker's own user gets the say but not the
    // tell, and the far user gets neither.
    EXPECT_EQ(queued_client_events(near), (Events{{EVENT_TEXT, a, 0, 0}, {EVENT_TELL, a, 8, 9}}));
    EXPECT_EQ(queued_client_events(far), Events{});
    for (const std::unique_ptr<User>& u : users) client_queue_discard(u.get());

    // The object has no user, so entity_write_user prints the "inanimate object" line and still
    // gives 0.
    run_on(object->id, Script()
                           .text(64, "hi")
                           .check(5, "entity_notify", {"4"})
                           .check(6, "entity_write_user", {"64"})
                           .check(7, "entity_notify"));
    const int32_t o = object->id;
    // Just one call passes 4, yet each near user is expected to hold three equal events. The exact
    // comparison pins that count.
    const Events notified = {
        {EVENT_NOTIFY, o, 4, 0}, {EVENT_NOTIFY, o, 4, 0}, {EVENT_NOTIFY, o, 4, 0}};
    EXPECT_EQ(queued_client_events(own), notified);
    EXPECT_EQ(queued_client_events(near), notified);
    EXPECT_EQ(queued_client_events(far), Events{});
    for (const std::unique_ptr<User>& u : users) client_queue_discard(u.get());

    // A global entity's say reaches the far user too, and its event carries 0 in place of the
    // speaker's ID#.
    run_on(global->id, Script().text(64, "to all").check(8, "entity_say", {"64"}));
    for (User* user : {own, near, far}) {
        EXPECT_EQ(queued_client_events(user), (Events{{EVENT_TEXT, 0, 0, 0}}));
        EXPECT_EQ(queued_texts(user), (std::vector<std::optional<std::string>>{"to all"}));
    }
    EXPECT_NE(capture.text().find("Tried to write to an inanimate object\n"), std::string::npos);
    expect_results({{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 0}, {6, 0}, {7, 1}, {8, 0}});
}

TEST_F(HandlerNativesTest, QueuedEventsGoToTheNamedModuleOrTheQueueModule) {
    const std::string named = module_file("RET\n");
    const std::string queue = module_file("RET\n");
    StdoutCapture capture;
    const EntityRef with_queue = entity_spawn(queue.c_str(), nullptr, nullptr, -1);
    const EntityRef without = entity_spawn(nullptr, nullptr, nullptr, -1);
    // Taken after both spawns, so whatever they queued is already counted and the difference below
    // comes from the scripts alone.
    const int32_t before = queued_event_count();
    Script script;
    script.text(64, named).text(200, "missing.xc");
    // A first argument of 0 means the entity's own queue module, and another value is the address
    // of a module name. 4294967296 is 2 to the power 32, whose low 32 bits are 0, so it also picks
    // the queue module.
    script.check(1, "entity_queue_event", {"0", "30", "1", "2"})
        .check(2, "entity_queue_event", {"64", "31", "3", "4"})
        .check(3, "entity_queue_event", {"200", "32", "0", "0"})
        .check(4, "entity_queue_event", {"0", "33", "0"})
        .check(5, "entity_queue_event", {"4294967296", "34", "0", "0"});  // low bits 0
    run_on(with_queue->id, script);
    run_on(without->id, Script().check(6, "entity_queue_event", {"0", "35", "0", "0"}));
    expect_results({{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 0}, {6, 1}});
    // Tags 1, 2 and 5 each add an event. The missing module, the missing argument and the entity
    // without a queue module add none.
    EXPECT_EQ(queued_event_count(), before + 3);
    EXPECT_NE(capture.text().find("Can't load module missing.xc!"), std::string::npos);
}

TEST_F(HandlerNativesTest, TheEventsTextsAreCopiedOut) {
    std::unique_ptr<RunContext> context = run_context_create(nullptr);
    context->text1 = "first";
    context->text2 = "second text";
    const ScriptRun run = run_in_context(Script()
                                             .check(1, "event_get_text1", {"200"})
                                             .check(2, "event_get_text2", {"300"})
                                             .check(3, "event_get_text1", {"10238"})  // too small
                                             .check(4, "event_get_text2")
                                             .source(),
                                         context.get());
    EXPECT_EQ(heap_text(run, 200), "first");
    EXPECT_EQ(heap_text(run, 300), "second text");
    // A context without the text and a run without any context must both be refused, each giving
    // 1.
    context->text2 = nullptr;
    run_in_context(Script().check(5, "event_get_text2", {"300"}).source(), context.get());
    run_in_context(Script().check(6, "event_get_text1", {"300"}).source(), nullptr);
    expect_results({{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 1}});
}

TEST_F(HandlerNativesTest, PrintLineWritesOneLine) {
    StdoutCapture capture;
    // Tag 2 calls native 197 by its number instead of by name and must print the same line. The
    // unreadable address and the missing argument print nothing, not even an empty line.
    run_as(nullptr, Script()
                        .text(64, "a line")
                        .check(1, "print_line", {"64"})
                        .lines("        ARGI.8 64\n        NATIVE 197\n        POP.8 r12\n")
                        .report(2)
                        .check(3, "print_line", {"5000000"})
                        .check(4, "print_line"));
    EXPECT_EQ(capture.text(), "a line\na line\n");
    expect_results({{1, 0}, {2, 0}, {3, 1}, {4, 1}});
}

TEST_F(HandlerNativesTest, FileCheckFindsRegularFilesOfTheProgramDirectoryOnly) {
    write_test_file("present.txt", "x");
    const std::string directory = test_program_directory();
    ::mkdir((directory + "folder").c_str(), 0700);
    ::mkfifo((directory + "pipe").c_str(), 0600);
    struct Case {
        const char* name;
        int64_t result;
    };
    const Case cases[] = {
        {"present.txt", 0},    {"missing.txt", 1}, {"/etc/hostname", 1},
        {"../present.txt", 1}, {"folder", 1},  // not a file
        {"pipe", 1},  // nor is a pipe, and checking it does not wait for a writer
    };
    for (const Case& c : cases) {
        // Tag 1 is used again in every round, so the check below needs the value of the latest
        // run.
        run_on(0, Script().text(64, c.name).check(1, "file_check", {"64", "0", "0", "0"}));
        EXPECT_EQ(probe_value(1), std::optional<int64_t>(c.result)) << c.name;
    }
    // The native wants all four arguments, a selected entity and a name of acceptable length:
    // leaving one argument out, selecting nothing or passing 1000 characters each gives 1,
    // although present.txt exists.
    run_on(0, Script().text(64, "present.txt").check(2, "file_check", {"64", "0", "0"}));
    run_as(nullptr, Script().text(64, "present.txt").check(3, "file_check", {"64", "0", "0", "0"}));
    run_on(0,
           Script().text(64, std::string(1000, 'a')).check(4, "file_check", {"64", "0", "0", "0"}));
    expect_results({{2, 1}, {3, 1}, {4, 1}});
}

TEST_F(HandlerNativesTest, OnlyTheServerEntityShutsTheServerDown) {
    static int stops = 0;
    // The counter is static so that the hook's lambda can reach it without a capture, and it is
    // reset so that repeating the test in one process starts from 0.
    stops = 0;
    const ServerHooks* installed = server_hooks();
    // The hooks are shared by the whole process, so the installed ones are kept and put back
    // below. Between the two installs there are no ASSERTs in this body that could return early
    // and leave the recorder in place.
    const ServerHooks saved = installed ? *installed : ServerHooks{};
    ServerHooks recorder;
    recorder.stop = [] { ++stops; };
    server_hooks_install(recorder);
    for (int i = 1; i < 4; ++i) place("");
    // Entity 3 is an ordinary entity, and the run after it has nothing selected. Both are refused
    // with 1 and must not reach the stop hook, so the final count of 1 comes from entity 0.
    run_on(3, Script().check(1, "server_shutdown"));
    EXPECT_EQ(stops, 0);
    run_as(nullptr, Script().check(2, "server_shutdown"));
    run_on(0, Script().check(3, "server_shutdown"));
    server_hooks_install(saved);
    EXPECT_EQ(stops, 1);
    expect_results({{1, 1}, {2, 1}, {3, 0}});
}

}  // namespace
