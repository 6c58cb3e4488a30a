// The user natives and the authority of received code: refusing a login, avatars, viewpoints and
// taking over another user's avatar (with the links each leaves), what becomes of an avatar
// when its users leave, and which own-avatar natives received code may call on what.
#include <gtest/gtest.h>

#include "natives/native_index.h"
#include "natives/received_authority.h"
#include "natives/run_context.h"
#include "platform/errors.h"
#include "unit/world_support.h"
#include "vm/native_table.h"
#include "world/entity.h"
#include "world/open_modes.h"
#include "world/user.h"

namespace {

class UserNativesTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        for (int i = 0; i < 4; ++i) entities.push_back(entity_spawn(nullptr, nullptr, nullptr, -1));
    }

    // Runs the script with the user in its run context; the probe sees (tag, result) per check.
    void run_as(User* user, const Script& script) {
        std::unique_ptr<RunContext> context = run_context_create(nullptr);
        context->user = user;
        run_in_context(script.source(), context.get());
        run_context_end(std::move(context));
    }

    int64_t value(int64_t tag) {
        const std::optional<int64_t> v = probe_value(tag);
        EXPECT_TRUE(v.has_value()) << "no report for " << tag;
        return v.value_or(INT64_MIN);
    }

    // The results reported under tags 1, 2, ... in order.
    void expect_results(const std::vector<int64_t>& results) {
        for (size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(value(static_cast<int64_t>(i + 1)), results[i]) << "report " << i + 1;
        }
    }

    Entity* entity(int id) { return entities[static_cast<size_t>(id)].get(); }

    std::vector<EntityRef> entities;  // ID# 0 (the server entity's place) to 3
};

TEST_F(UserNativesTest, RefusingKeepsACopyOfTheTextAndNeedsAUserAndAString) {
    User* user = add_user();
    Script script;
    script.text(64, "Go away").check(1, "user_refuse", {"64"}).check(2, "user_refuse", {});
    script.check(3, "user_refuse", {"20000"});
    run_as(user, script);
    expect_results({0, 1, 1});  // done; no text given; a text outside the heap
    EXPECT_TRUE(user->user_flags.load() & USER_REFUSED);
    EXPECT_EQ(user->refusal_text, std::optional<std::string>("Go away"));

    // Without a user in the run context every user native fails.
    Script lone;
    lone.text(64, "x")
        .check(4, "user_refuse", {"64"})
        .check(5, "user_get_avatar")
        .check(6, "user_set_avatar", {"1"})
        .check(7, "user_set_viewpoint", {"1"})
        .check(8, "user_take_avatar", {"1"});
    run_as(nullptr, lone);
    expect_results({0, 1, 1, 1, 0, 1, 1, 1});
}

TEST_F(UserNativesTest, AnAvatarIsAnExistingEntityOtherThanTheServerEntity) {
    User* user = add_user();
    Script script;
    script.check(1, "user_get_avatar")
        .check(2, "user_set_avatar", {"0"})
        .check(3, "user_set_avatar", {"99"})
        .check(4, "user_set_viewpoint", {"0"})
        .check(5, "user_set_avatar", {"2"})
        .check(6, "user_get_avatar");
    run_as(user, script);
    expect_results({0, 1, 1, 1, 0, 2});
    EXPECT_EQ(user->avatar, entity(2));
    EXPECT_EQ(entity(2)->user, user);
}

// Each rebinding drops the link of the entity that stops being this user's avatar; a viewpoint
// leaves the viewed entity's own user alone.
TEST_F(UserNativesTest, RebindingLeavesNoEntityLinkedToAUserWhoseAvatarItIsNot) {
    User* viewer = add_user();
    User* owner = add_user();
    Script own;
    own.check(1, "user_set_avatar", {"3"});
    run_as(owner, own);
    Script script;
    script.check(2, "user_set_avatar", {"1"})
        .check(3, "user_set_avatar", {"2"})
        .check(4, "user_set_viewpoint", {"3"})
        .check(5, "user_get_avatar");
    run_as(viewer, script);
    EXPECT_EQ(value(5), 3);
    EXPECT_EQ(entity(1)->user, nullptr);
    EXPECT_EQ(entity(2)->user, nullptr);
    EXPECT_EQ(entity(3)->user, owner);
    EXPECT_EQ(viewer->avatar, entity(3));
    EXPECT_EQ(owner->avatar, entity(3));
}

TEST_F(UserNativesTest, TakingAnAvatarTakesItsAccountAndLeavesTheEntitysUser) {
    User* first = add_user();
    User* taker = add_user(CONNECTION_OUTPUT);
    first->account.store(7);
    Script own;
    own.check(1, "user_set_avatar", {"2"});
    run_as(first, own);
    Script take;
    take.check(2, "user_take_avatar", {"3"})  // nobody's avatar
        .check(3, "user_take_avatar", {"99"})
        .check(4, "user_take_avatar", {"2"})
        .check(5, "user_get_avatar");
    run_as(taker, take);
    expect_results({0, 1, 1, 0, 2});
    EXPECT_EQ(taker->account.load(), 7);
    EXPECT_EQ(entity(2)->user, first);
}

// What a departing user's avatar becomes, by who else holds it.
TEST_F(UserNativesTest, AnAvatarGoesWithTheLastUserThatHoldsIt) {
    // Alone: an input stream's avatar is removed, another connection's is left.
    User* alone = add_user();
    user_bind_avatar(alone, 1, 1, true);
    EXPECT_EQ(user_depart(alone).get(), entity(1));
    User* output = add_user(CONNECTION_OUTPUT);
    user_bind_avatar(output, 2, 1, true);
    EXPECT_EQ(user_depart(output), nullptr);

    // Shared: the input stream leaves first, its avatar (and link) stays with the output
    // stream that took it over, which removes it when it leaves in turn.
    User* input = add_user();
    User* taker = add_user(CONNECTION_OUTPUT);
    user_bind_avatar(input, 3, 1, true);
    ASSERT_EQ(user_take_avatar(taker, 3), 0);
    EXPECT_EQ(user_depart(input), nullptr);
    EXPECT_EQ(entity(3)->user, taker);
    EXPECT_EQ(user_depart(taker).get(), entity(3));
    EXPECT_FALSE(input->listed);
    EXPECT_EQ(entity(3)->user, nullptr);
}

// Received code on a user's own avatar: the natives that name an entity by ID# must name the
// avatar (and entity_open mode 0); the others must have the avatar selected, whatever the run
// selected before the hand-over. Calls go through native_call as a received NATIVE does.
TEST_F(UserNativesTest, ReceivedCodeActsOnlyOnItsUsersOwnAvatar) {
    User* user = add_user();
    User* other = add_user();
    ASSERT_EQ(user_bind_avatar(user, 2, 1, true), 0);
    ASSERT_EQ(user_bind_avatar(other, 3, 1, true), 0);
    struct Case {
        const char* what;
        const char* native;
        std::vector<Value> args;
        int32_t selected;  // the entity the run has selected (-1 none); 0, 2 and 3 are open
        bool allowed;
    };
    // clang-format off
    const Case cases[] = {
        {"open the avatar in mode 0",       "entity_open",   {2, 0}, -1, true},
        {"open the avatar in mode 1",       "entity_open",   {2, 1}, -1, false},
        {"open the avatar in mode 4",       "entity_open",   {2, 4}, -1, false},
        {"open another entity",             "entity_open",   {3, 0}, -1, false},
        {"open without a mode",             "entity_open",   {2},    -1, false},
        {"select the avatar",               "entity_select", {2},     0, true},
        {"select another entity",           "entity_select", {3},     2, false},
        {"close another entity",            "entity_close",  {0},     2, false},
        {"the avatar's ID#",                "entity_id",     {},      2, true},
        {"an inherited selection's ID#",    "entity_id",     {},      0, false},
        {"another avatar's name",           "entity_get_name", {16},  3, false},
        {"nothing selected",                "entity_get_global", {}, -1, false},
        {"a setter on the avatar",          "entity_set_global", {1}, 2, false},
        {"write to its own user",           "entity_write_user", {16}, 2, true},
        {"write to another's user",         "entity_write_user", {16}, 3, false},
    };
    // clang-format on
    const std::unique_ptr<Module> module = test_module("HEAPINIT 63\nRET\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<RunContext> context = run_context_create(module.get());
        context->user = user;
        for (int32_t id : {0, 2, 3}) ASSERT_EQ(entity_open(context.get(), id, 0), 0);
        if (c.selected >= 0) {
            ASSERT_EQ(entity_select(context.get(), c.selected), 0);
        }
        std::unique_ptr<Instance> instance = instance_create(module.get(), 10240, context.get(),
                                                             nullptr, nullptr, nullptr, 0, nullptr);
        instance->executing_received = 1;
        const int32_t number = native_number(c.native);
        ASSERT_GE(number, 0);
        const Value result =
            native_call(number, instance.get(), static_cast<int32_t>(c.args.size()), c.args.data());
        if (c.allowed) {
            EXPECT_NE(last_error(), ERROR_ACCESS_DENIED);
        } else {
            EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
            EXPECT_EQ(result, NATIVE_INDEX[static_cast<size_t>(number)].refused_result);
        }
        instance.reset();
        run_context_end(std::move(context));
    }
    // Once this user has taken over the other's avatar, the avatar's user is the other: the
    // write reaches it only when it is this user's other connection (the same account).
    ASSERT_EQ(user_take_avatar(user, 3), 0);
    struct Accounts {
        int32_t mine, theirs;
        bool allowed;
    };
    for (const Accounts& a :
         {Accounts{-1, -1, false}, Accounts{5, 6, false}, Accounts{5, 5, true}}) {
        user->account.store(a.mine);
        other->account.store(a.theirs);
        std::unique_ptr<RunContext> context = run_context_create(module.get());
        context->user = user;
        ASSERT_EQ(entity_open(context.get(), 3, 0), 0);
        ASSERT_EQ(entity_select(context.get(), 3), 0);
        std::unique_ptr<Instance> instance = instance_create(module.get(), 10240, context.get(),
                                                             nullptr, nullptr, nullptr, 0, nullptr);
        instance->executing_received = 1;
        const Value text = 16;
        native_call(native_number("entity_write_user"), instance.get(), 1, &text);
        EXPECT_EQ(last_error() != ERROR_ACCESS_DENIED, a.allowed) << a.mine << " " << a.theirs;
        // Reading the avatar is the user's either way, until the avatar is removed.
        native_call(native_number("entity_id"), instance.get(), 0, nullptr);
        EXPECT_NE(last_error(), ERROR_ACCESS_DENIED);
        instance.reset();
        run_context_end(std::move(context));
    }
    entity_remove(entity(3));
    std::unique_ptr<RunContext> context = run_context_create(module.get());
    context->user = user;
    std::unique_ptr<Instance> instance =
        instance_create(module.get(), 10240, context.get(), nullptr, nullptr, nullptr, 0, nullptr);
    instance->executing_received = 1;
    const Value removed = 3;
    native_call(native_number("entity_open"), instance.get(), 1, &removed);
    EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
    instance.reset();
    run_context_end(std::move(context));
}

TEST_F(UserNativesTest, TheOwnAvatarNumbersNameTheirNatives) {
    for (int32_t n : OWN_AVATAR_OPEN) EXPECT_STREQ(native_name(n), "entity_open");
    EXPECT_STREQ(native_name(OWN_AVATAR_BY_ID[0]), "entity_close");
    EXPECT_STREQ(native_name(OWN_AVATAR_BY_ID[1]), "entity_select");
    EXPECT_STREQ(native_name(OWN_AVATAR_BY_ID[2]), "entity_close");
    EXPECT_STREQ(native_name(OWN_AVATAR_BY_ID[3]), "entity_select");
    EXPECT_STREQ(native_name(OWN_AVATAR_WRITE_USER), "entity_write_user");
}

}  // namespace
