// The world builder's guide: its example modules assemble, and run as the guide says they do:
// the lamp, the login with accounts and passwords, the bell's handlers, and the bouncing box
// over the ticks of its world.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "natives/accounts.h"
#include "unit/stdout_capture.h"
#include "unit/world_support.h"
#include "world/client_queue.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/geometry.h"
#include "world/tick.h"
#include "world/user.h"
#include "world/zone_grid.h"

namespace {

// The contents of the guide's code blocks fenced as the given language, in order.
std::vector<std::string> code_blocks(const std::string& text, const std::string& language) {
    std::vector<std::string> blocks;
    // The newline belongs to the fence, so the language has to match to the end of its line: a
    // search for "xc" does not find a block fenced as "xcs".
    const std::string fence = "```" + language + "\n";
    size_t at = 0;
    while ((at = text.find(fence, at)) != std::string::npos) {
        const size_t start = at + fence.size();
        // The block starts after the fence's newline and keeps the newline of its own last line,
        // so a text block can be compared with captured output as it stands.
        const size_t end = text.find("```", start);
        blocks.push_back(text.substr(start, end - start));
        at = end + 3;
    }
    return blocks;
}

// The guide's text.
std::string guide() {
    std::ifstream in(std::string(KESTRANE_SOURCE_DIR) + "/docs/world-guide.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The module whose first line names it ("; lamp.xcs - ..."), or an empty text.
std::string module_named(const std::string& file) {
    for (const std::string& block : code_blocks(guide(), "xcs")) {
        // Searching backwards from position 0 can only match at the start, so a block that
        // mentions the file further down is passed over. For lamp.xcs the block must begin with ";
        // lamp.xcs ", and the space after the name rules out longer names.
        if (block.rfind("; " + file + " ", 0) == 0) return block;
    }
    ADD_FAILURE() << "the guide has no module " << file;
    return std::string();
}

// Gives the guide's modules a user to act for: one with an avatar in the world, and a way to run
// source as that user's event.
class WorldGuideTest : public WorldTest {
  protected:
    // A user on an input stream whose avatar is a new entity at the origin.
    User* user_with_avatar() {
        User* user = add_user();
        const EntityRef avatar = entity_spawn(nullptr, nullptr, nullptr, -1);
        // The user and the avatar are linked in both directions before the entity is activated.
        entity_set_user(avatar.get(), user);
        user_set_avatar(user, avatar.get());
        entity_flags_set(avatar.get(), ENTITY_ACTIVE | ENTITY_RENDER_ACTIVE, true);
        entity_activate(avatar.get());
        return user;
    }

    // Runs the script as an event of the user, with the texts.
    static void run_as(User* user, const std::string& source, const char* text1 = nullptr,
                       const char* text2 = nullptr) {
        const std::unique_ptr<Module> module = test_module(source);
        // A failed assertion returns from this helper only; the calling test carries on.
        ASSERT_NE(module, nullptr);
        // The event is EVENT_LOGIN whatever the script does, and its second value is the account
        // the user has when the run starts.
        event_run(module.get(), {EVENT_LOGIN, user->account.load(), 0, 0}, user, text1, text2,
                  nullptr);
    }
};

TEST_F(WorldGuideTest, TheExampleAssemblesAndPrintsWhatTheGuideShows) {
    const std::vector<std::string> output = code_blocks(guide(), "text");
    // The tests pick the guide's outputs by position, the lamp's at 0 and the box's at 1, so a
    // text block added to the guide must fail here first.
    ASSERT_EQ(output.size(), 2u);
    module_file_named("lamp.xc", module_named("lamp.xcs"));
    set_server_module(module_named("server.xcs"));
    entity_spawn(nullptr, nullptr, nullptr, -1);  // the server entity
    StdoutCapture capture;
    EXPECT_EQ(server_event(EVENT_START, 0, 0, 0), 0);
    EXPECT_EQ(capture.text(), output[0]);
    const EntityRef lamp = entity_lookup(1);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->listed_in, lamp->vzone);
    EXPECT_EQ(lamp->flags.load() & ENTITY_OPEN_MODE, 0u);
}

TEST_F(WorldGuideTest, TheLoginRegistersANewNameAndChecksAKnownOnesPassword) {
    set_server_module("RET\n");
    const std::string login = module_named("login.xcs");
    User* first = add_user();
    run_as(first, login, "alice", "open sesame");
    EXPECT_EQ(first->account.load(), 0);
    EXPECT_EQ(account_find("alice"), 0);
    const std::optional<std::string> hash = account_text(0);
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(hash->rfind("$y$", 0), 0u);  // the hash is kept, not the password
    User* again = add_user();
    run_as(again, login, "alice", "open sesame");
    EXPECT_EQ(again->account.load(), 0);
    User* wrong = add_user();
    // One extra character is enough to be refused, and the user is left with account -1.
    run_as(wrong, login, "alice", "open sesame!");
    EXPECT_EQ(wrong->account.load(), -1);
    User* second = add_user();
    run_as(second, login, "bob", "");
    // Bob gets number 1, directly after alice's 0, so neither her second login nor the refused one
    // used up an account number. His empty password is accepted.
    EXPECT_EQ(second->account.load(), 1);
    EXPECT_EQ(account_value(1), 1);
}

TEST_F(WorldGuideTest, TheBellRingsForAClickAndForItsMessage) {
    set_server_module("RET\n");
    ASSERT_EQ(zone_grid_set(100, 100, 100, 10), 0);
    entity_spawn(nullptr, nullptr, nullptr, -1);  // the server entity
    module_file_named("bell.xc", module_named("bell.xcs"));
    User* user = user_with_avatar();
    const EntityRef bell = entity_spawn(nullptr, "bell.xc", nullptr, -1);
    entity_flags_set(bell.get(), ENTITY_ACTIVE | ENTITY_RENDER_ACTIVE, true);
    entity_activate(bell.get());
    // Drops whatever the set-up queued, so that the comparison below sees only what the click and
    // the message cause.
    client_queue_discard(user);
    run_as(user, "        ARGI.4 " + std::to_string(bell->id) +
                     "\n        ARGI.4 0\n        NATIVE user_click\n        RET\n");
    // The text is copied from its block to heap offset 16, and that offset, held in r1, is the
    // first argument of the native.
    run_as(user,
           ".string ring \"ring\"\n        HEAPINIT 63\n        LOADI.4 r1, 16\n"
           "        LOADI.4 r2, ring\n        BLOCKCOPY r1, r2\n        ARGR.4 r1\n"
           "        ARGI.4 0\n        NATIVE user_send_message\n        RET\n");
    const std::vector<int32_t> text = {EVENT_TEXT, bell->id, 0, 0};
    // Both ways of ringing must queue the same event, one entry each, naming the bell as its
    // source.
    EXPECT_EQ(queued_client_events(user), (std::vector<std::vector<int32_t>>{text, text}));
    std::lock_guard<std::mutex> guard(user->queue_lock);
    // The numbers compared above leave out the text, so it is read from the entry at the queue's
    // head, under the queue's lock.
    EXPECT_EQ(user->queue_head->text1, std::optional<std::string>("Ding!"));
}

TEST_F(WorldGuideTest, TheBoxBouncesThreeTimesAndComesToRestOnTheFloor) {
    const std::vector<std::string> output = code_blocks(guide(), "text");
    ASSERT_EQ(output.size(), 2u);
    module_file_named("floor.xc", module_named("floor.xcs"));
    module_file_named("box.xc", module_named("box.xcs"));
    set_server_module(module_named("bounce-server.xcs"));
    entity_spawn(nullptr, nullptr, nullptr, -1);  // the server entity
    StdoutCapture capture;
    EXPECT_EQ(server_event(EVENT_START, 0, 0, 0), 0);
    for (int i = 0; i < 200; ++i) {
        // Pending geometry work is run before each tick, on this thread, so the ticks do not
        // depend on another thread's timing.
        geometry_run_pending();
        world_tick();
    }
    EXPECT_EQ(capture.text(), output[1]);
    const EntityRef box = entity_lookup(2);
    ASSERT_NE(box, nullptr);
    std::lock_guard<RecursiveLock> guard(motion_lock);
    // The location is taken as the box's centre, half a unit above its bottom: at y = 0.5 the
    // bottom is at 0, level with the floor. The checks allow a gap smaller than NEAR_DISTANCE but
    // no sinking below 0.
    const double bottom = box->root_piece.location.y - 0.5;
    EXPECT_GE(bottom, 0.0);
    EXPECT_LT(bottom, NEAR_DISTANCE);
}

}  // namespace
