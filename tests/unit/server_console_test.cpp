// The operator console in-process: the entity dump of entities in every state, netstat's order
// and the connections it leaves out, freeze and unfreeze, rand on the thread's own generator,
// and the line reader's line ends and pieces over a pipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "natives/random.h"
#include "natives/world_ops.h"
#include "platform/run_state.h"
#include "server/console.h"
#include "unit/stdout_capture.h"
#include "unit/world_support.h"
#include "world/entity.h"

namespace {

// Feeds the operator console command lines and compares its exact output. Single lines go through
// answer, which captures standard output around console_command; whole inputs go through
// loop_over, which puts them in a pipe, runs console_loop on it and cuts off the banner. Most
// tests are tables of input and expected text. The frozen flag outlives a single test, so the
// tests that write it save it first and put it back.
class ConsoleTest : public WorldTest {};

// What the console prints for one command line.
std::string answer(const std::string& line) {
    StdoutCapture capture;
    // True means that the console goes on. The lines that quit give false, so their test calls
    // console_command itself.
    EXPECT_TRUE(console_command(line)) << line;
    return capture.text();
}

// A command line and what the console answers.
struct LineCase {
    const char* line;
    const char* text;
};

// The address differs from run to run, so the expected text is built with the same %p; 32 bytes
// hold 0x, sixteen hex digits and the terminator.
std::string address_of(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// The dump of an entity with those fields, as "ent" prints it.
std::string dump_text(int32_t id, const std::string& name, const std::string& flags, int32_t vzone,
                      const std::string& location, const std::string& velocity,
                      const std::string& mass, const std::string& elasticity) {
    // The flags text brings its own leading space for each word, so an entity without flags has a
    // line that ends right after "Flags:".
    return "\n--\nEntity #" + std::to_string(id) + "\nName: " + name + "\nFlags:" + flags +
           "\nVzone: " + std::to_string(vzone) + "\nLocation: " + location +
           "\nVelocity: " + velocity + "\nMass: " + mass + "\nElasticity: " + elasticity +
           "\n--\n\n";
}

TEST_F(ConsoleTest, EntDumpsTheFieldsOfTheEntity) {
    // The rows also fix how flags turn into words: STATIONARY and FIXED both print Stationary,
    // once even when both are set, HALT prints nothing, and the words keep one order whatever the
    // flags. Numbers print in their short form, 1e6 as 1e+06.
    struct Case {
        const char* name;  // null: none
        uint32_t flags;
        int32_t vzone;
        Vec3 location;
        Vec3 velocity;
        double mass;
        double elasticity;
        const char* name_text;
        const char* flags_text;
        const char* location_text;
        const char* velocity_text;
        const char* mass_text;
        const char* elasticity_text;
    };
    // clang-format off
    const Case cases[] = {
        {nullptr, 0, -1, {}, {}, 1.0, 1.0,
         "-", "", "(0, 0, 0)", "(0, 0, 0)", "1", "1"},
        {"door", ENTITY_ACTIVE | ENTITY_RENDER_ACTIVE | ENTITY_GLOBAL | ENTITY_STATIONARY, 7,
         {1.5, -2, 1e6}, {0.25, 0, -3}, 12.5, 0.5,
         "door", " Global Stationary Active RenderActive", "(1.5, -2, 1e+06)", "(0.25, 0, -3)",
         "12.5", "0.5"},
        {"", ENTITY_FIXED | ENTITY_ACTIVE, 0, {}, {}, 0.0, 0.0,
         "", " Stationary Active", "(0, 0, 0)", "(0, 0, 0)", "0", "0"},
        {"a b", ENTITY_STATIONARY | ENTITY_FIXED | ENTITY_RENDER_ACTIVE | ENTITY_HALT, 123, {}, {},
         1.0, 1.0, "a b", " Stationary RenderActive", "(0, 0, 0)", "(0, 0, 0)", "1", "1"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags_text);
        const EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
        ASSERT_NE(entity, nullptr);
        if (c.name) entity_set_name(entity.get(), c.name);
        entity_flags_set(entity.get(), c.flags, true);
        {
            // motion_lock is taken before entity_lock. Both are released at the end of this block,
            // before the console reads the entity.
            std::lock_guard<RecursiveLock> motion(motion_lock);
            std::lock_guard<RecursiveLock> entities(entity_lock);
            entity->vzone = c.vzone;
            entity->root_piece.location = c.location;
            entity->root_piece.velocity = c.velocity;
            entity->mass = c.mass;
            entity->elasticity = c.elasticity;
        }
        // The dump puts the address of the root piece before its location, so the expected line
        // can only be put together once the entity exists.
        const std::string location = address_of(&entity->root_piece) + " " + c.location_text;
        EXPECT_EQ(answer("ent " + std::to_string(entity->id)),
                  dump_text(entity->id, c.name_text, c.flags_text, c.vzone, location,
                            c.velocity_text, c.mass_text, c.elasticity_text));
    }
}

// An ID is plain decimal digits: a sign or a hex prefix is refused, while leading zeros are fine.
// The two largest numbers are 2^32 and 2^64, which would both become 0, a valid ID, if a parse let
// them wrap.
TEST_F(ConsoleTest, EntRefusesWordsThatNameNoEntity) {
    const EntityRef first = entity_spawn(nullptr, nullptr, nullptr, -1);
    const EntityRef second = entity_spawn(nullptr, nullptr, nullptr, -1);
    ASSERT_NE(second, nullptr);
    // This leaves ID# 0 as the one live entity, 1 as an ID that was used and removed, and 2 as one
    // not given out yet.
    ASSERT_EQ(entity_remove(second.get()), 0);
    // The rows that spell 0 in other ways expect this same dump. They keep pointers into the
    // string, so it has to outlive the table.
    const std::string dump = answer("ent 0");
    ASSERT_NE(dump.find("Entity #0\n"), std::string::npos) << dump;
    // clang-format off
    const LineCase cases[] = {
        {"ent",                "Specify an entity ID#\n"},
        {"ent   ",             "Specify an entity ID#\n"},
        {"ent 1",              "Invalid entity ID#\n"},   // removed: never found again
        {"ent 2",              "Invalid entity ID#\n"},   // beyond the table
        {"ent x1",             "Invalid entity ID#\n"},
        {"ent -1",             "Invalid entity ID#\n"},
        {"ent 0x0",            "Invalid entity ID#\n"},
        {"ent +0",             "Invalid entity ID#\n"},
        {"ent 2147483647",     "Invalid entity ID#\n"},
        {"ent 4294967296",     "Invalid entity ID#\n"},   // 0 in the low 32 bits
        {"ent 18446744073709551616", "Invalid entity ID#\n"},
        {"ent 000",            dump.c_str()},
        {"ent  0 and more",    dump.c_str()},
        {"  ent 0",            dump.c_str()},
    };
    // clang-format on
    for (const LineCase& c : cases) EXPECT_EQ(answer(c.line), c.text) << c.line;
}

TEST_F(ConsoleTest, NetstatListsConnectionsNewestFirstThatHaveSentTheirKind) {
    // Without connections the answer is empty: there is no heading line.
    EXPECT_EQ(answer("netstat"), "");
    add_user(CONNECTION_INPUT);
    add_user(0);  // has not sent its kind byte yet
    add_user(CONNECTION_OUTPUT);
    add_user(3);  // no kind the console names
    add_user(CONNECTION_DOWNLOAD);
    EXPECT_EQ(answer("netstat"), "Download\nOutput stream\nInput stream\n");
    EXPECT_EQ(answer("netstat extra words"), "Download\nOutput stream\nInput stream\n");
}

TEST_F(ConsoleTest, FreezeAndUnfreezeWriteTheFrozenFlag) {
    const uint8_t saved = frozen.load();
    frozen.store(0);
    EXPECT_EQ(answer("freeze"), "Frozen\n");
    EXPECT_EQ(frozen.load(), 1);
    // Each command runs twice to show that it writes a fixed value and does not toggle the flag.
    EXPECT_EQ(answer("freeze"), "Frozen\n");
    EXPECT_EQ(frozen.load(), 1);
    EXPECT_EQ(answer("unfreeze"), "Unfrozen\n");
    EXPECT_EQ(frozen.load(), 0);
    EXPECT_EQ(answer("unfreeze"), "Unfrozen\n");
    EXPECT_EQ(frozen.load(), 0);
    frozen.store(saved);
}

TEST_F(ConsoleTest, RandDrawsFromTheThreadsGenerator) {
    // The same seed gives the same sequence. The two numbers drawn here predict what the console
    // draws after the second seeding; that the next draw then equals second shows that the command
    // took exactly one number from this thread's generator.
    random_seed(12345);
    const int32_t first = random_next();
    const int32_t second = random_next();
    random_seed(12345);
    EXPECT_EQ(answer("rand"), "Your random number is: " + std::to_string(first) + "\n");
    EXPECT_EQ(random_next(), second);
}

TEST_F(ConsoleTest, OtherWordsAreNotCommands) {
    // clang-format off
    const LineCase cases[] = {
        {"",             ""},
        {"     ",        ""},
        {"Quit",         "What?\n"},
        {"QUIT",         "What?\n"},
        {"quitting",     "What?\n"},
        {"ent0",         "What?\n"},
        {"freeze\tnow",  "What?\n"},
        {"\t",           "What?\n"},
        {"frozen",       "What?\n"},
        {"net stat",     "What?\n"},
    };
    // clang-format on
    for (const LineCase& c : cases) EXPECT_EQ(answer(c.line), c.text) << c.line;
    // A \r or \n ends the command word here, while a tab does not: "quit\r" quits, but
    // "freeze\tnow" above is unknown. What follows the \n is not run, so "quit\nrand" prints no
    // number.
    for (const char* line : {"quit", "quit whatever", "   quit", "quit\r", "quit\nrand"}) {
        StdoutCapture capture;
        EXPECT_FALSE(console_command(line)) << line;
        EXPECT_EQ(capture.text(), "") << line;
    }
}

// Runs the console loop over a pipe that holds input and then ends; what it printed after its
// banner.
std::string loop_over(const std::string& input) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    // All input is written before anything reads it, so it must fit in the pipe's buffer or this
    // call would block. The longest case is 2 * 1023 + 1 = 2047 bytes. Closing the write end
    // afterwards gives the loop its end of input.
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    StdoutCapture capture;
    console_loop(fds[0]);
    ::close(fds[0]);
    const std::string text = capture.text();
    // The banner's end includes the first prompt, so the expected outputs count only the prompts
    // printed after a line was handled.
    const std::string banner_end = "\n\n> ";
    const size_t after = text.find(banner_end);
    // The text goes into the result, so the caller's comparison fails and shows what was printed
    // instead.
    if (after == std::string::npos) return "no banner: " + text;
    return text.substr(after + banner_end.size());
}

TEST_F(ConsoleTest, LinesEndAtEitherLineEndAndLongOnesComeInPieces) {
    const uint8_t saved = frozen.load();
    const std::string x1023(CONSOLE_LINE_MAX, 'x');
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    // A full piece is handled like a line: 1023 x and then "freeze" give What? for the first piece
    // and Frozen for the second. A line end right after a full piece belongs to that piece, so
    // x1023 with "\r\n" prints one prompt, not two.
    const Case cases[] = {
        {"nothing", "", ""},
        {"an empty line prints the prompt only", "\n", "> "},
        {"a quit leaves without a prompt and reads no further", "quit\nfreeze\n", ""},
        {"\\r, \\r\\n and \\n each end one line", "freeze\runfreeze\r\nfreeze\n\r\n",
         "Frozen\n> Unfrozen\n> Frozen\n> > "},
        {"\\n\\r is two line ends", "freeze\n\runfreeze\n", "Frozen\n> > Unfrozen\n> "},
        {"a last line without its line end is taken", "freeze\nunfreeze", "Frozen\n> Unfrozen\n> "},
        {"a line of 1023 characters is one line", x1023 + "\nfreeze\n", "What?\n> Frozen\n> "},
        {"a line of 1023 characters ending at \\r\\n", x1023 + "\r\n", "What?\n> "},
        {"a longer line comes in pieces", x1023 + "freeze\n", "What?\n> Frozen\n> "},
        {"a piece may be quit", x1023 + "quit\nfreeze\n", "What?\n> "},
        {"two full pieces and nothing more", x1023 + x1023 + "\n", "What?\n> What?\n> "},
        {"a piece cut by the end of input", x1023 + "unfreeze", "What?\n> Unfrozen\n> "},
    };
    // EXPECT_EQ carries on after a mismatch, so the restore below is still reached.
    for (const Case& c : cases) EXPECT_EQ(loop_over(c.input), c.output) << c.name;
    frozen.store(saved);
}

}  // namespace
