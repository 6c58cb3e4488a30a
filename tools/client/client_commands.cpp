// Typed lines and their instruction streams. A message's strings travel as the raw data of
// RECVMEM instructions, which put them into the heap of the server's stream run at fixed
// addresses; the native call follows, and its result is popped so that the run's value stack
// does not grow with every command the user gives.
#include "client_commands.h"

#include <charconv>

#include "assembler.h"

namespace {

// Where the server's stream run receives the two strings of a message.
constexpr uint32_t NAME_AT = 16;
constexpr uint32_t TEXT_AT = NAME_AT + COMMAND_NAME_MAX + 1;

ClientCommand of_kind(CommandKind kind) {
    ClientCommand command;
    command.kind = kind;
    return command;
}

ClientCommand error(std::string message) {
    ClientCommand command = of_kind(COMMAND_ERROR);
    command.error = std::move(message);
    return command;
}

// The first word of text (up to a space) and the rest after that space.
std::string_view first_word(std::string_view text, std::string_view* rest) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) {
        *rest = {};
        return text;
    }
    *rest = text.substr(space + 1);
    return text.substr(0, space);
}

bool parse_int(std::string_view text, int64_t low, int64_t high, int32_t* value) {
    int64_t parsed = 0;
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, parsed);
    if (text.empty() || failure != std::errc() || stop != end) return false;
    if (parsed < low || parsed > high) return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

ClientCommand message(std::string name, std::string_view text) {
    if (name.empty()) return error("Usage: /msg NAME [TEXT]");
    if (name.size() > COMMAND_NAME_MAX) {
        return error("A message name has at most " + std::to_string(COMMAND_NAME_MAX) +
                     " characters");
    }
    if (text.size() > COMMAND_TEXT_MAX) {
        return error("A text has at most " + std::to_string(COMMAND_TEXT_MAX) + " characters");
    }
    if (text.find('\0') != std::string_view::npos || name.find('\0') != std::string::npos) {
        return error("A text cannot hold a NUL character");
    }
    ClientCommand command;
    command.kind = COMMAND_MESSAGE;
    command.name = std::move(name);
    command.text = std::string(text);
    return command;
}

ClientCommand say(std::string_view text) {
    ClientCommand command = message("say", text);
    if (command.kind == COMMAND_MESSAGE) command.kind = COMMAND_SAY;
    return command;
}

ClientCommand key(std::string_view rest) {
    if (rest.size() != 1) return error("Usage: /key C (one character, such as /key w)");
    ClientCommand command;
    command.kind = COMMAND_KEY;
    command.key = static_cast<uint8_t>(rest[0]);
    return command;
}

ClientCommand click(std::string_view rest) {
    std::string_view value_text;
    const std::string_view id_text = first_word(rest, &value_text);
    ClientCommand command;
    command.kind = COMMAND_CLICK;
    // The server reads the entity number as a signed byte: entities 0 to 127 can be clicked.
    if (!parse_int(id_text, 0, 127, &command.entity) ||
        (!value_text.empty() && !parse_int(value_text, INT32_MIN, INT32_MAX, &command.value))) {
        return error("Usage: /click ID [VALUE] (an entity ID# from 0 to 127, a whole number)");
    }
    return command;
}

// The bytes of a string and its NUL as .byte lines, sixteen to a line.
std::string byte_lines(std::string_view text) {
    std::string out;
    for (size_t i = 0; i <= text.size(); ++i) {
        out += i % 16 == 0 ? "        .byte " : ", ";
        out += std::to_string(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
        if (i % 16 == 15 || i == text.size()) out += '\n';
    }
    return out;
}

// RECVMEM of a string into the heap at addr.
std::string receive_string(uint32_t addr, std::string_view text) {
    return "        LOADI.4 r1, " + std::to_string(addr) + "\n        LOADI.4 r2, " +
           std::to_string(text.size() + 1) + "\n        RECVMEM r1, r2\n" + byte_lines(text);
}

// The call and the pop of its result.
std::string call(const char* native) {
    return std::string("        NATIVE ") + native + "\n        POP.8 r0\n";
}

std::string arg(int64_t value) { return "        ARGI.4 " + std::to_string(value) + "\n"; }

}  // namespace

ClientCommand command_parse(std::string_view line) {
    if (line.find_first_not_of(' ') == std::string_view::npos) return ClientCommand{};
    if (line.rfind("//", 0) == 0) return say(line.substr(1));
    if (line[0] != '/') return say(line);
    std::string_view rest;
    const std::string_view word = first_word(line, &rest);
    if (word == "/quit" && rest.empty()) return of_kind(COMMAND_QUIT);
    if (word == "/help" && rest.empty()) return of_kind(COMMAND_HELP);
    if (word == "/key") return key(rest);
    if (word == "/click") return click(rest);
    if (word == "/msg") {
        std::string_view text;
        const std::string_view name = first_word(rest, &text);
        return message(std::string(name), text);
    }
    return error("Unknown command " + std::string(word) + "; /help lists the commands");
}

std::string command_source(const ClientCommand& command) {
    switch (command.kind) {
        case COMMAND_SAY:
        case COMMAND_MESSAGE:
            return "; user_send_message(name, text)\n" + receive_string(NAME_AT, command.name) +
                   receive_string(TEXT_AT, command.text) + arg(NAME_AT) + arg(TEXT_AT) +
                   call("user_send_message");
        case COMMAND_KEY:
            return "; user_send_key(key)\n" + arg(command.key) + call("user_send_key");
        case COMMAND_CLICK:
            return "; user_click(entity, value)\n" + arg(command.entity) + arg(command.value) +
                   call("user_click");
        default: return std::string();
    }
}

std::vector<uint8_t> command_stream(const ClientCommand& command) {
    const std::string source = command_source(command);
    if (source.empty()) return {};
    // The source is made of numbers the client formats itself: it always assembles.
    StreamAsmOutput out = assemble_stream(source, "command");
    return out.ok ? std::move(out.code) : std::vector<uint8_t>();
}

std::vector<std::string> command_help() {
    return {
        "TEXT             say TEXT to the users near you",
        "//TEXT           say a text that begins with /",
        "/key C           press the key C (the sample world walks with w, s, a and d)",
        "/click ID [N]    click the entity with ID# ID (0 to 127), with the value N (0)",
        "/msg NAME [TEXT] send the message NAME with TEXT (the sample world knows who, where)",
        "/help            show these commands",
        "/quit            leave (so does the end of the input)",
    };
}
