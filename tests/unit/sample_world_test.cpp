// The bundled sample world's scripts, run in-process as the server runs them: the login's rules
// for names and passwords, the accounts file (read at start-up, its bad lines reported and left
// out; written whole for every new account through a temporary name), the output stream's
// login, which gets a user's avatar only with that user's password, and the controller's keys
// and messages: walking and turning, says as plain text cut to their limit, who and where.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "natives/accounts.h"
#include "natives/world_ops.h"
#include "unit/sim_support.h"
#include "unit/stdout_capture.h"
#include "unit/test_dirs.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/user.h"

namespace {

constexpr int32_t EVENT_START = 1;
constexpr int32_t EVENT_LOGIN = 8;
constexpr int32_t EVENT_OUTPUT_LOGIN = 22;
constexpr int32_t EVENT_TEXT = 17;
// The size of the ticket the input stream's login leaves in its avatar's data block 1.
constexpr int32_t TICKET_SIZE = 1024;

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sample_source(const std::string& name) {
    return file_text(std::string(KESTRANE_SOURCE_DIR) + "/worlds/sample/" + name);
}

std::string accounts_path() { return test_program_directory() + ".accounts"; }

// The lines of the accounts file hold the names given, in order, each with a yescrypt hash.
bool accounts_file_names(const std::string& text, const std::vector<std::string>& names) {
    const std::string hash_characters =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz$";
    size_t at = 0;
    for (const std::string& name : names) {
        const std::string start = name + " $y$";
        const size_t end = text.find('\n', at);
        if (end == std::string::npos || text.compare(at, start.size(), start) != 0) return false;
        const std::string hash = text.substr(at + name.size() + 1, end - at - name.size() - 1);
        if (hash.find_first_not_of(hash_characters) != std::string::npos) return false;
        at = end + 1;
    }
    return at == text.size();
}

class SampleWorldScript : public SimulationTest {
  protected:
    void SetUp() override {
        SimulationTest::SetUp();
        std::filesystem::remove(accounts_path());
        std::filesystem::remove(test_program_directory() + ".accounts.new");
        module_file_named("controller.xc", sample_source("controller.xcs"));
        set_server_module(sample_source("server.xcs"));
    }

    // Server event 1; what it printed.
    static std::string start() {
        StdoutCapture capture;
        EXPECT_EQ(server_event(EVENT_START, 0, 0, 0), 0);
        return capture.text();
    }

    // A new connection of the kind whose login event (8 for an input stream, 22 for an output
    // stream) runs with the two texts.
    User* connect(const std::string& name, const std::string& password,
                  int32_t kind = CONNECTION_INPUT) {
        User* user = add_user(kind);
        const int32_t event = kind == CONNECTION_INPUT ? EVENT_LOGIN : EVENT_OUTPUT_LOGIN;
        StdoutCapture quiet;  // the arrivals' console lines
        EXPECT_EQ(server_event_user(user, event, 0, 0, name.c_str(), password.c_str()), 0);
        return user;
    }

    static bool refused(const User* user) { return user->user_flags.load() & USER_REFUSED; }

    static std::string refusal(const User* user) {
        return user->refusal_text ? *user->refusal_text : std::string("(not refused)");
    }

    // The text of the last event 17 in the user's client queue, or "(none)".
    static std::string last_text(User* user) {
        std::string last = "(none)";
        std::lock_guard<std::mutex> guard(user->queue_lock);
        for (const ClientEvent* e = user->queue_head.get(); e; e = e->next.get()) {
            if (e->event == EVENT_TEXT && e->text1) last = *e->text1;
        }
        return last;
    }

    // The first bytes of the avatar's data block 1, or empty when it holds no ticket.
    static std::string ticket_of(Entity* avatar) {
        std::vector<uint8_t> bytes(TICKET_SIZE);
        if (world_ops()->data_read(avatar, ENTITY_BLOCK_1, 0, TICKET_SIZE, bytes.data()) != 0) {
            return std::string();
        }
        return std::string(reinterpret_cast<const char*>(bytes.data()));
    }
};

TEST_F(SampleWorldScript, ANameIsOneToSixteenLettersDigitsOrUnderscores) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const Case cases[] = {
        {"a", true},
        {"Zed_9", true},
        {"sixteen_letters_", true},
        {"", false},
        {"seventeen_letters", false},
        {"al ice", false},
        {"al-ice", false},
        {"\xC3\xA4nne", false},  // a letter, but not one of A to Z
        {"tab\there", false},
        {"%s%n", false},
    };
    for (const Case& c : cases) {
        User* user = connect(c.name, "secret");
        EXPECT_EQ(refused(user), !c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(user->account.load(), account_find(c.name)) << c.name;
            EXPECT_NE(user->avatar, nullptr) << c.name;
        } else {
            EXPECT_EQ(refusal(user), "A name is 1 to 16 letters, digits or _.") << c.name;
            EXPECT_EQ(account_find(c.name), -1) << c.name;
        }
    }
}

TEST_F(SampleWorldScript, ALoginWithoutAPasswordIsRefused) {
    User* user = connect("alice", "");
    EXPECT_EQ(refusal(user), "Give a password after the name.");
    EXPECT_EQ(account_find("alice"), -1);
}

TEST_F(SampleWorldScript, StartReadsTheGoodLinesOfTheAccountsFileAndReportsTheOthers) {
    const std::string lines[] = {
        "alice $y$j9T$first",          // 1: an account
        "",                            // 2: an empty line, passed over
        "bob",                         // 3: no hash
        "carol hash",                  // 4: a hash that does not begin with '$'
        "dave $y$two words",           // 5: a space in the hash
        "alice $y$again",              // 6: a name that came before
        "seventeen_letters $y$x",      // 7: not a name
        std::string(300, 'x'),         // 8: longer than any account line
        std::string("eve $y$\0x", 9),  // 9: a NUL byte
        "frank $y$last",               // 10: an account on a last line without its line end
    };
    std::string file;
    for (const std::string& line : lines) file += line + "\n";
    file.pop_back();
    write_test_file(".accounts", file);
    const char* saved_port = getenv("KESTRANE_PORT");
    const std::string saved = saved_port ? saved_port : "";
    setenv("KESTRANE_PORT", "4321", 1);
    const std::string output = start();
    if (saved_port) {
        setenv("KESTRANE_PORT", saved.c_str(), 1);
    } else {
        unsetenv("KESTRANE_PORT");
    }

    std::string expected;
    for (int bad : {3, 4, 5, 6, 7, 8, 9}) {
        expected += "Line " + std::to_string(bad) +
                    " of .accounts is not a name and a password hash; it is left out.\n";
    }
    expected += "The sample world is ready on port 4321; accounts: 2.\n";
    EXPECT_EQ(output, expected);
    EXPECT_EQ(account_text(account_find("alice")), "$y$j9T$first");
    EXPECT_EQ(account_text(account_find("frank")), "$y$last");
    EXPECT_EQ(account_find("bob"), -1);
    EXPECT_EQ(account_find("eve"), -1);
}

TEST_F(SampleWorldScript, EveryNewAccountIsWrittenToTheAccountsFileThroughATemporaryName) {
    EXPECT_EQ(start(), "The sample world is ready on port " +
                           std::string(getenv("KESTRANE_PORT") ? getenv("KESTRANE_PORT") : "4000") +
                           "; accounts: 0.\n");
    EXPECT_FALSE(std::filesystem::exists(accounts_path()));
    connect("alice", "secret");
    EXPECT_TRUE(accounts_file_names(file_text(accounts_path()), {"alice"}))
        << file_text(accounts_path());
    connect("bob", "other");
    const std::string written = file_text(accounts_path());
    EXPECT_TRUE(accounts_file_names(written, {"alice", "bob"})) << written;
    EXPECT_FALSE(std::filesystem::exists(test_program_directory() + ".accounts.new"));
    // The hashes are the rows' texts; the passwords themselves are nowhere.
    EXPECT_NE(written.find(*account_text(account_find("bob"))), std::string::npos);
    EXPECT_EQ(written.find("secret"), std::string::npos);

    // A world started again reads both back.
    world_reset();
    entity_spawn(nullptr, nullptr, nullptr, -1);
    set_server_module(sample_source("server.xcs"));
    EXPECT_NE(start().find("; accounts: 2."), std::string::npos);
    EXPECT_GE(account_find("bob"), 0);
}

TEST_F(SampleWorldScript, AnOutputStreamGetsTheAvatarOfItsNamesInputStreamOnlyWithItsPassword) {
    User* alice = connect("alice", "secret");
    ASSERT_FALSE(refused(alice)) << refusal(alice);
    ASSERT_NE(alice->avatar, nullptr);
    EXPECT_EQ(ticket_of(alice->avatar), "secret");

    // A wrong password is refused, and takes the ticket with it.
    User* guess = connect("alice", "guess", CONNECTION_OUTPUT);
    EXPECT_EQ(refusal(guess), "Wrong password for alice.");
    EXPECT_EQ(guess->avatar, nullptr);
    EXPECT_EQ(ticket_of(alice->avatar), "");
    // The right one still gets in, checked against the stored hash.
    User* output = connect("alice", "secret", CONNECTION_OUTPUT);
    EXPECT_FALSE(refused(output)) << refusal(output);
    EXPECT_EQ(output->avatar, alice->avatar);
    EXPECT_EQ(output->account.load(), alice->account.load());

    // The first output stream of a login gets in through the ticket, which it wipes.
    User* bob = connect("bob", "other");
    User* bob_output = connect("bob", "other", CONNECTION_OUTPUT);
    EXPECT_FALSE(refused(bob_output)) << refusal(bob_output);
    EXPECT_EQ(bob_output->avatar, bob->avatar);
    EXPECT_EQ(ticket_of(bob->avatar), "");
    // A ticket is the whole password: its beginning is not enough.
    User* carol = connect("carol", "longer");
    EXPECT_EQ(refusal(connect("carol", "long", CONNECTION_OUTPUT)), "Wrong password for carol.");
    EXPECT_EQ(ticket_of(carol->avatar), "");

    EXPECT_EQ(refusal(connect("nobody", "secret", CONNECTION_OUTPUT)),
              "There is no account nobody.");
    EXPECT_EQ(refusal(connect("no body", "secret", CONNECTION_OUTPUT)),
              "A name is 1 to 16 letters, digits or _.");
}

// Two users near each other in a started world, for the controller's tests.
class SampleWorldController : public SampleWorldScript {
  protected:
    void SetUp() override {
        SampleWorldScript::SetUp();
        start();
        alice = connect("alice", "secret");
        bob = connect("bob", "other");
        ASSERT_NE(alice->avatar, nullptr);
        ASSERT_NE(bob->avatar, nullptr);
    }

    static void key(User* user, char c) {
        world_ops()->user_send_key(user, static_cast<int8_t>(c));
    }
    static void message(User* user, const char* name, const std::string& text) {
        world_ops()->user_send_message(user, name, text.c_str());
    }
    // The avatar's location after the ticks.
    static Vec3 after_ticks(User* user, int ticks) {
        tick(ticks);
        return location_of(entity_ref(user->avatar));
    }

    User* alice = nullptr;
    User* bob = nullptr;
};

TEST_F(SampleWorldController, ASayReachesTheUsersNearAsPlainTextCutToItsLimit) {
    const std::string x998(998, 'x'), x999(999, 'x'), x1000(1000, 'x');
    struct Case {
        std::string said;
        std::string heard;
    };
    const Case cases[] = {
        {"hello", "alice: hello"},
        {"a\tb\x01"
         "c\x7f\x1b[0m",
         "alice: a?b?c??[0m"},
        {"100%s%n%d", "alice: 100%s%n%d"},
        {x1000, "alice: " + x1000},
        {x1000 + "y", "alice: " + x1000},
        {x998 + "\xC3\xA9", "alice: " + x998 + "\xC3\xA9"},  // a character that just fits
        {x999 + "\xC3\xA9", "alice: " + x999},               // one the cut would split
    };
    for (const Case& c : cases) {
        message(alice, "say", c.said);
        EXPECT_EQ(last_text(bob), c.heard) << c.said;
        EXPECT_EQ(last_text(alice), c.heard) << c.said;
    }
    message(alice, "say", "");  // nothing to say: nothing is sent
    EXPECT_EQ(last_text(bob), cases[6].heard);
}

TEST_F(SampleWorldController, WhoAndWhereAnswerTheUserWhoAsked) {
    message(bob, "who", "");
    EXPECT_EQ(last_text(bob), "In the world: alice, bob.");
    message(bob, "where", "");
    EXPECT_EQ(last_text(bob), "You are at (3.0, 0.0, 0.0).");
    EXPECT_EQ(last_text(alice), "bob has arrived.");
}

TEST_F(SampleWorldController, KeysWalkStopAndTurnTheSendersAvatar) {
    key(alice, 'w');
    EXPECT_EQ(after_ticks(alice, 1).z, -0.5);  // half a unit a tick along forward, -z
    key(alice, 's');
    const Vec3 stopped = after_ticks(alice, 2);
    EXPECT_EQ(stopped.z, -0.5);
    EXPECT_EQ(after_ticks(bob, 0).x, 3.0);  // only the sender's avatar moved

    key(alice, 'a');  // 15 degrees to the left: forward now leans to -x
    key(alice, 'w');
    const Vec3 left = after_ticks(alice, 2);
    EXPECT_NEAR(left.x, -2 * 0.5 * std::sin(15 * std::numbers::pi / 180), 1e-5);
    EXPECT_NEAR(left.z, -0.5 - 2 * 0.5 * std::cos(15 * std::numbers::pi / 180), 1e-5);
    key(alice, 'd');  // back to -z while walking: the walk turns with it
    const Vec3 straight = after_ticks(alice, 1);
    EXPECT_NEAR(straight.x, left.x, 1e-5);
    EXPECT_NEAR(straight.z, left.z - 0.5, 1e-5);
}

}  // namespace
