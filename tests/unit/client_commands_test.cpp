// Typed lines and their instruction streams: what each line means, the native call its stream
// makes when the server executes it, the limits on texts and names, and streams that leave the
// server's stream run as they found it however many of them a session sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_commands.h"
#include "unit/client_support.h"

namespace {

TEST(ClientCommands, EachLineMeansOneThing) {
    struct Case {
        const char* line;
        CommandKind kind;
        const char* error_part;  // for COMMAND_ERROR
    };
    // A slash starts a command only as the very first character, so " /not a command" is said, and
    // so is a line that starts with two slashes. In "/key  " the second space is the argument,
    // while \xc3\xa9 is one character but two bytes and is refused like "ab". 9999999999 lies
    // beyond a 32-bit integer.
    const Case cases[] = {
        {"", COMMAND_NOTHING, ""},
        {"   ", COMMAND_NOTHING, ""},
        {"hello", COMMAND_SAY, ""},
        {" /not a command", COMMAND_SAY, ""},
        {"//key w", COMMAND_SAY, ""},
        {"/quit", COMMAND_QUIT, ""},
        {"/help", COMMAND_HELP, ""},
        {"/key w", COMMAND_KEY, ""},
        {"/key  ", COMMAND_KEY, ""},  // the space bar
        {"/click 127", COMMAND_CLICK, ""},
        {"/msg who", COMMAND_MESSAGE, ""},
        {"/quit now", COMMAND_ERROR, "Unknown command /quit"},
        {"/frob", COMMAND_ERROR, "Unknown command /frob; /help lists the commands"},
        {"/key", COMMAND_ERROR, "Usage: /key C"},
        {"/key ab", COMMAND_ERROR, "Usage: /key C"},
        {"/key \xc3\xa9", COMMAND_ERROR, "Usage: /key C"},
        {"/click", COMMAND_ERROR, "Usage: /click ID"},
        {"/click 128", COMMAND_ERROR, "0 to 127"},
        {"/click -1", COMMAND_ERROR, "0 to 127"},
        {"/click 5x", COMMAND_ERROR, "Usage: /click ID"},
        {"/click 5 9999999999", COMMAND_ERROR, "Usage: /click ID"},
        {"/msg", COMMAND_ERROR, "Usage: /msg NAME"},
    };
    for (const Case& c : cases) {
        const ClientCommand command = command_parse(c.line);
        EXPECT_EQ(command.kind, c.kind) << c.line;
        // An empty error_part is found in every string, so the rows without one check only the
        // kind.
        EXPECT_NE(command.error.find(c.error_part), std::string::npos)
            << c.line << ": " << command.error;
    }
}

TEST(ClientCommands, TheServerRunsTheNativeEachStreamAsksFor) {
    const std::string longest(COMMAND_TEXT_MAX, 'x');
    const std::string long_name(COMMAND_NAME_MAX, 'n');
    struct Case {
        std::string line;
        UserCall call;
    };
    // Each call is the native's name, its strings and its integers. A /msg name ends at the first
    // space and the rest is kept as typed, double spaces included; a /click without a second
    // number sends 0; the byte \xff arrives as 255, not -1.
    const Case cases[] = {
        {"hello, world", {"user_send_message", {"say", "hello, world"}, {}}},
        {"//x", {"user_send_message", {"say", "/x"}, {}}},
        {"caf\xc3\xa9 \x1b[2J", {"user_send_message", {"say", "caf\xc3\xa9 \x1b[2J"}, {}}},
        {longest, {"user_send_message", {"say", longest}, {}}},
        {"/msg who", {"user_send_message", {"who", ""}, {}}},
        {"/msg " + long_name + " a b  c", {"user_send_message", {long_name, "a b  c"}, {}}},
        {"/key d", {"user_send_key", {}, {'d'}}},
        {"/key \xff", {"user_send_key", {}, {255}}},
        {"/click 0", {"user_click", {}, {0, 0}}},
        {"/click 127 -2147483648", {"user_click", {}, {127, INT32_MIN}}},
    };
    for (const Case& c : cases) {
        const ClientCommand command = command_parse(c.line);
        ASSERT_NE(command.kind, COMMAND_ERROR) << c.line << ": " << command.error;
        // Starts at a value no row expects, so the 0 checked below has to come from the execution.
        uint32_t code = 99;
        // Comparing whole vectors also catches a stream that makes a second call.
        EXPECT_EQ(execute_as_server(command_stream(command), &code), std::vector<UserCall>{c.call})
            << command_source(command);
        EXPECT_EQ(code, 0u) << c.line;
    }
}

TEST(ClientCommands, TextsAndNamesBeyondTheirLimitsAreRefused) {
    // The first three rows put a text or a name one byte past its limit. The last passes its
    // length, 15, because a string built from the bare literal would end at the NUL and be an
    // ordinary "with a ".
    const std::string cases[] = {
        std::string(COMMAND_TEXT_MAX + 1, 'x'),
        "/msg " + std::string(COMMAND_NAME_MAX + 1, 'n') + " hi",
        "/msg who " + std::string(COMMAND_TEXT_MAX + 1, 'x'),
        std::string("with a \0 inside", 15),
    };
    for (const std::string& line : cases) {
        const ClientCommand command = command_parse(line);
        EXPECT_EQ(command.kind, COMMAND_ERROR) << line.substr(0, 40);
        EXPECT_TRUE(command_stream(command).empty());
    }
}

TEST(ClientCommands, ALongSessionOfStreamsDoesNotFillTheServersValueStack) {
    // Received code's value stack holds 65,536 entries: a stream that left its native's result
    // there would stop the user's output stream after that many commands.
    const std::vector<uint8_t> one = command_stream(command_parse("/key w"));
    std::vector<uint8_t> session;
    // 70,000 copies exceed the 65,536 entries by 4,464, so even one entry left behind per command
    // would overflow the stack before the end.
    for (int i = 0; i < 70000; ++i) session.insert(session.end(), one.begin(), one.end());
    uint32_t code = 99;
    EXPECT_EQ(execute_as_server(session, &code).size(), 70000u);
    EXPECT_EQ(code, 0u);
}

}  // namespace
