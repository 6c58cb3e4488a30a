// What a person types, and the instruction streams that carry it to the server: plain text says
// it (the message "say"), and slash commands press a key, click an entity, send a named
// message, show the commands or quit. Each stream is written as assembly and assembled; the
// server's run of the user's output stream executes it, calling the native that delivers it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Longest text and message name a command carries (the server's stream run has a 10240-byte
// heap; both strings go into it).
inline constexpr size_t COMMAND_TEXT_MAX = 4000;
inline constexpr size_t COMMAND_NAME_MAX = 255;

enum CommandKind {
    COMMAND_NOTHING,  // an empty line
    COMMAND_SAY,      // plain text: user_send_message("say", text)
    COMMAND_KEY,      // /key C: user_send_key(C)
    COMMAND_CLICK,    // /click ID [VALUE]: user_click(ID, VALUE)
    COMMAND_MESSAGE,  // /msg NAME [TEXT]: user_send_message(NAME, TEXT)
    COMMAND_HELP,     // /help
    COMMAND_QUIT,     // /quit
    COMMAND_ERROR,    // not a command that can be sent; error says why
};

struct ClientCommand {
    CommandKind kind = COMMAND_NOTHING;
    std::string name;  // the message name (COMMAND_SAY: "say")
    std::string text;  // the message text
    int32_t key = 0;   // the key's character code (0..255)
    int32_t entity = 0;
    int32_t value = 0;
    std::string error;
};

// What the line asks for. A line that starts with "//" says its text without the first '/'.
ClientCommand command_parse(std::string_view line);

// The instruction stream that performs a command of kind SAY, KEY, CLICK or MESSAGE (empty for
// the other kinds).
std::vector<uint8_t> command_stream(const ClientCommand& command);

// The assembly source of that stream, for reading and for tests.
std::string command_source(const ClientCommand& command);

// The lines /help prints.
std::vector<std::string> command_help();
