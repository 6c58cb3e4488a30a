// The account natives and the account table: adding, finding, deleting and trimming rows,
// names, texts and values, the next row in use, binding users to rows (user_login,
// user_set_account) without leaving a row that names a departed user, the avatar of a row's
// user, and the table under several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "natives/accounts.h"
#include "natives/run_context.h"
#include "unit/io_script.h"
#include "unit/world_support.h"
#include "world/entity.h"
#include "world/user.h"
#include "world/user_accounts.h"

namespace {

using Results = std::vector<std::pair<int64_t, int64_t>>;

class AccountNativesTest : public WorldTest {
  protected:
    // Runs the script with the user (null: none) as its run context's user and keeps the run.
    ScriptRun run_as(User* user, const Script& script) {
        const std::unique_ptr<RunContext> context = run_context_create(nullptr);
        context->user = user;
        return run_in_context(script.source(), context.get());
    }

    static void expect_results(const Results& expected) {
        for (const auto& [tag, v] : expected) {
            EXPECT_EQ(probe_value(tag), std::optional<int64_t>(v)) << "tag " << tag;
        }
    }

    // A user whose avatar is a new entity.
    User* user_with_avatar() {
        User* user = add_user();
        const EntityRef avatar = entity_spawn(nullptr, nullptr, nullptr, -1);
        entity_set_user(avatar.get(), user);
        user_set_avatar(user, avatar.get());
        return user;
    }

    static int32_t avatar_id(User* user) { return user_avatar_ref(user)->id; }
};

TEST_F(AccountNativesTest, RowsAreAddedFoundDeletedAndReused) {
    Script script;
    script.text(64, "alice").text(80, "secret").text(96, "bob").text(112, "carol");
    script.check(1, "account_add", {"64", "80", "0"})
        .check(2, "account_add", {"64", "80", "5"})  // the name is in use
        .check(3, "account_add", {"96", "80", "-1"})
        .check(4, "account_add", {"96", "80"})            // too few arguments
        .check(5, "account_add", {"5000000", "80", "0"})  // a bad string
        .check(6, "account_add", {"96", "80", "7"})
        .check(7, "account_find", {"64"})
        .check(8, "account_find", {"112"})
        .check(9, "account_get_value", {"1"})
        .check(10, "account_get_value", {"2"})  // outside the table
        .check(11, "account_delete", {"0"})
        .check(12, "account_delete", {"0"})     // free already
        .check(13, "account_get_value", {"0"})  // free, inside the table: as outside it
        .check(14, "account_find", {"64"})
        .check(15, "account_next", {"-1"})  // 0 even though row 0 is free
        .check(16, "account_next", {"0"})
        .check(17, "account_next", {"1"})
        .check(18, "account_add", {"64", "80", "3"})  // the name again, in the lowest free row
        .check(19, "account_get_value", {"0"})
        .check(20, "account_delete")
        .check(21, "account_delete", {"-1"})
        .check(22, "account_next");
    run_as(nullptr, script);
    expect_results({{1, 0},   {2, -1},  {3, -1}, {4, -1}, {5, -1},  {6, 1},   {7, 0},  {8, -1},
                    {9, 7},   {10, -1}, {11, 0}, {12, 1}, {13, -1}, {14, -1}, {15, 0}, {16, 1},
                    {17, -1}, {18, 0},  {19, 3}, {20, 1}, {21, 1},  {22, -1}});
}

TEST_F(AccountNativesTest, NamesTextsAndValues) {
    ASSERT_EQ(account_add("alice", "one", 1), 0);
    ASSERT_EQ(account_add("bob", "two", 2), 1);
    Script script;
    script.text(64, "alice").text(80, "bob").text(96, "").text(112, "alicia");
    script
        .check(1, "account_get_name", {"1", "200"})    // the place back
        .check(2, "account_get_name", {"1", "10237"})  // 4 bytes needed, 3 there
        .check(3, "account_get_name", {"2", "200"})    // outside the table
        .check(4, "account_get_name", {"1"})           // too few arguments
        .check(5, "account_set_name", {"0", "64"})     // its own name
        .check(6, "account_set_name", {"0", "80"})     // another row's
        .check(7, "account_set_name", {"0", "112"})
        .check(8, "account_find", {"112"})
        .check(9, "account_find", {"64"})  // the old name is free again
        .check(10, "account_set_text", {"1", "96"})
        .check(11, "account_get_text", {"1", "300"})
        .check(12, "account_get_text", {"0", "400"})
        .check(13, "account_set_text", {"5", "96"})
        .check(14, "account_set_value", {"1", "-2"})
        .check(15, "account_set_value", {"1", "9"})
        .check(16, "account_get_value", {"1"})
        .check(17, "account_set_value", {"7", "1"})
        .check(18, "account_set_value", {"1"})
        .check(19, "account_set_name", {"0", "5000000"});
    const ScriptRun run = run_as(nullptr, script);
    expect_results({{1, 200},
                    {2, 0},
                    {3, 0},
                    {4, 0},
                    {5, 0},
                    {6, 1},
                    {7, 0},
                    {8, 0},
                    {9, -1},
                    {10, 0},
                    {11, 300},
                    {12, 400},
                    {13, 1},
                    {14, 1},
                    {15, 0},
                    {16, 9},
                    {17, 1},
                    {18, 1},
                    {19, 1}});
    EXPECT_EQ(heap_text(run, 200), "bob");
    EXPECT_EQ(heap_text(run, 300), "");
    EXPECT_EQ(heap_text(run, 400), "one");
    EXPECT_EQ(account_name(0), std::optional<std::string>("alicia"));
    // A deleted row has no name or text.
    ASSERT_EQ(account_delete(0), 0);
    EXPECT_EQ(account_name(0), std::nullopt);
    EXPECT_EQ(account_set_name(0, "x"), 1);
    EXPECT_EQ(account_set_text(0, "x"), 1);
}

TEST_F(AccountNativesTest, DeletingTheLastRowTrimsTheFreeRowsBeforeIt) {
    for (const char* name : {"a", "b", "c", "d"}) ASSERT_GE(account_add(name, "", 1), 0);
    ASSERT_EQ(account_delete(1), 0);
    ASSERT_EQ(account_delete(2), 0);
    EXPECT_EQ(account_count(), 4);
    ASSERT_EQ(account_delete(3), 0);
    EXPECT_EQ(account_count(), 1);  // just after row 0, the last in use
    EXPECT_EQ(account_value(1), -1);
    // The trimmed rows are appended again, not found free.
    EXPECT_EQ(account_add("e", "", 1), 1);
    EXPECT_EQ(account_add("f", "", 1), 2);
    ASSERT_EQ(account_delete(0), 0);
    ASSERT_EQ(account_delete(2), 0);
    ASSERT_EQ(account_delete(1), 0);
    EXPECT_EQ(account_count(), 0);
    EXPECT_EQ(account_next(-1), 0);
    EXPECT_EQ(account_next(0), -1);
}

TEST_F(AccountNativesTest, LoginBindsTheUserAndItsAvatarToTheRow) {
    User* user = user_with_avatar();
    ASSERT_EQ(account_add("alice", "", 1), 0);
    ASSERT_EQ(account_add("bob", "", 1), 1);
    ASSERT_EQ(account_delete(1), 0);
    ASSERT_EQ(account_add("carol", "", 1), 1);
    ASSERT_EQ(account_add("dave", "", 1), 2);
    ASSERT_EQ(account_delete(1), 0);  // row 1 free, inside the table
    Script script;
    script
        .check(1, "account_get_avatar", {"0"})  // nobody logged in
        .check(2, "user_login", {"1"})          // a free row
        .check(3, "user_login", {"5"})
        .check(4, "user_login")
        .check(5, "user_login", {"0"})
        .check(6, "account_get_avatar", {"0"})
        .check(7, "account_get_avatar", {"9"})
        .check(8, "account_get_avatar");
    run_as(user, script);
    expect_results({{1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 0}, {6, avatar_id(user)}, {7, 0}, {8, 0}});
    EXPECT_EQ(user->account.load(), 0);
    // Without a user, the user natives fail.
    run_as(nullptr, Script().check(9, "user_login", {"0"}).check(10, "user_set_account", {"2"}));
    expect_results({{9, 1}, {10, 1}});
}

TEST_F(AccountNativesTest, NoRowNamesAUserThatSwitchedRows) {
    User* user = user_with_avatar();
    const int32_t avatar = avatar_id(user);
    for (const char* name : {"a", "b", "c"}) ASSERT_GE(account_add(name, "", 1), 0);
    struct Step {
        const char* native;
        int32_t row;
        int32_t account;             // the user's account number afterwards
        std::vector<int32_t> named;  // the rows whose account_get_avatar is the avatar
    };
    const Step steps[] = {
        {"user_login", 0, 0, {0}},
        {"user_login", 1, 1, {1}},        // the old row lets go
        {"user_set_account", 1, 1, {1}},  // the same row keeps its link
        {"user_set_account", 2, 2, {}},   // another row: no row names the user
        {"user_login", 0, 0, {0}},
        {"user_set_account", 7, 0, {0}},  // refused: nothing changes
        {"user_login", 0, 0, {0}},
    };
    for (const Step& step : steps) {
        run_as(user, Script().call(step.native, {std::to_string(step.row)}));
        EXPECT_EQ(user->account.load(), step.account) << step.native << " " << step.row;
        for (int32_t row = 0; row < 3; ++row) {
            const bool named =
                std::find(step.named.begin(), step.named.end(), row) != step.named.end();
            EXPECT_EQ(account_avatar_id(row), named ? avatar : 0)
                << step.native << " " << step.row << ": row " << row;
        }
    }
}

TEST_F(AccountNativesTest, ASecondLoginToTheRowTakesItOver) {
    User* first = user_with_avatar();
    User* second = user_with_avatar();
    ASSERT_EQ(account_add("alice", "", 0), 0);
    ASSERT_EQ(user_account_bind(first, 0, true), 0);
    ASSERT_EQ(user_account_bind(second, 0, true), 0);
    EXPECT_EQ(account_avatar_id(0), avatar_id(second));
    EXPECT_EQ(first->account.load(), 0);  // it keeps its number
    // The first one's departure leaves the row alone: it no longer names that user.
    user_release_links(first);
    EXPECT_EQ(account_value(0), 0);
    EXPECT_EQ(account_avatar_id(0), avatar_id(second));
}

TEST_F(AccountNativesTest, ADepartureDetachesTheRowAndFreesItWhenItsValueIsZero) {
    User* keeps = user_with_avatar();
    User* goes = user_with_avatar();
    ASSERT_EQ(account_add("kept", "", 4), 0);
    ASSERT_EQ(account_add("guest", "", 0), 1);
    ASSERT_EQ(user_account_bind(keeps, 0, true), 0);
    ASSERT_EQ(user_account_bind(goes, 1, true), 0);
    user_release_links(keeps);
    user_release_links(goes);
    EXPECT_EQ(account_value(0), 4);
    EXPECT_EQ(account_avatar_id(0), 0);
    EXPECT_EQ(account_value(1), -1);  // freed, and trimmed
    EXPECT_EQ(account_count(), 1);
    EXPECT_EQ(account_find("guest"), -1);
    // A released user is never linked again.
    EXPECT_EQ(user_account_bind(keeps, 0, true), 1);
    EXPECT_EQ(account_user(0), nullptr);
}

TEST_F(AccountNativesTest, ADeletedRowKeepsItsUserUntilItIsReused) {
    User* user = user_with_avatar();
    ASSERT_EQ(account_add("a", "", 1), 0);
    ASSERT_EQ(account_add("b", "", 1), 1);
    ASSERT_EQ(user_account_bind(user, 0, true), 0);
    ASSERT_EQ(account_delete(0), 0);
    EXPECT_EQ(user->account.load(), 0);
    EXPECT_EQ(account_avatar_id(0), avatar_id(user));  // free rows included
    ASSERT_EQ(account_add("c", "", 1), 0);
    EXPECT_EQ(account_avatar_id(0), 0);
    EXPECT_EQ(account_user(0), nullptr);
    // The user's departure finds no row naming it.
    user_release_links(user);
    EXPECT_EQ(account_value(0), 1);
}

TEST_F(AccountNativesTest, AnEntitysOwnerMustBeAnAccountInUse) {
    entity_spawn(nullptr, nullptr, nullptr, -1);
    entity_spawn(nullptr, nullptr, nullptr, -1);
    ASSERT_EQ(account_add("a", "", 1), 0);
    ASSERT_EQ(account_add("b", "", 1), 1);
    ASSERT_EQ(account_delete(0), 0);
    run_as(nullptr, Script()
                        .call("entity_open", {"1", "0"})
                        .call("entity_select", {"1"})
                        .check(1, "entity_set_owner", {"1"})
                        .check(2, "entity_set_owner", {"0"})  // deleted
                        .check(3, "entity_set_owner", {"2"})
                        .check(4, "entity_get_owner"));
    expect_results({{1, 0}, {2, 1}, {3, 1}, {4, 1}});
}

TEST_F(AccountNativesTest, OfTwoThreadsRegisteringOneNameExactlyOneSucceeds) {
    constexpr int ROUNDS = 500;
    std::barrier start(2);
    std::atomic<int> won[2] = {0, 0};
    auto registrar = [&](int me) {
        for (int round = 0; round < ROUNDS; ++round) {
            start.arrive_and_wait();
            if (account_add("name" + std::to_string(round), "", 1) >= 0) ++won[me];
        }
    };
    std::thread a(registrar, 0);
    std::thread b(registrar, 1);
    a.join();
    b.join();
    EXPECT_EQ(won[0] + won[1], ROUNDS);
    EXPECT_EQ(account_count(), ROUNDS);
    for (int round = 0; round < ROUNDS; ++round) {
        EXPECT_GE(account_find("name" + std::to_string(round)), 0);
    }
}

TEST_F(AccountNativesTest, UsersComeLogInSwitchAndGoWhileOthersReadTheRows) {
    // Under the sanitizers: a row that named a freed user, or a race on the links, fails here.
    constexpr int ROWS = 8;
    for (int row = 0; row < ROWS; ++row) {
        ASSERT_EQ(account_add("row" + std::to_string(row), "", row % 2), row);
    }
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            for (int32_t row = 0; row < ROWS; ++row) account_avatar_id(row);
            account_next(-1);
        }
    });
    for (int round = 0; round < 200; ++round) {
        std::unique_ptr<User> user = user_create();
        ASSERT_NE(user, nullptr);
        user->kind.store(CONNECTION_INPUT);
        user_list_add(user.get());
        const EntityRef avatar = entity_spawn(nullptr, nullptr, nullptr, -1);
        entity_set_user(avatar.get(), user.get());
        user_set_avatar(user.get(), avatar.get());
        user_account_bind(user.get(), round % ROWS, true);
        user_account_bind(user.get(), (round + 1) % ROWS, round % 3 == 0);
        user_release_links(user.get());
        entity_remove(avatar.get());
        user.reset();
        // Rows of value 0 freed by a departure come back.
        for (int row = 0; row < ROWS; ++row) account_add("row" + std::to_string(row), "", 0);
    }
    done.store(true);
    reader.join();
    for (int32_t row = 0; row < ROWS; ++row) EXPECT_EQ(account_user(row), nullptr) << row;
}

}  // namespace
