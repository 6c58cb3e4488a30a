// The operator console: its line reader over standard input and the console's wake-up, and the
// command table with one function per command. What a command shows of the world is copied
// under the world's locks and printed after they are released, so a terminal that is paused
// (Ctrl+S, a full pipe) never holds up the tick or the connections.
#include "server/console.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "math/vec3.h"
#include "natives/random.h"
#include "natives/stream_table.h"
#include "natives/world_ops.h"
#include "platform/output.h"
#include "platform/poll_event.h"
#include "platform/run_state.h"
#include "world/entity.h"
#include "world/user.h"

namespace {

// Only when the wake-up descriptor could not be had does the console wait for input in periods
// of this length, looking at stop_flag between them.
constexpr int CONSOLE_STOP_PERIOD_MS = 100;

constexpr const char* CONSOLE_BANNER =
    "Kestrane 3D Engine Server Console!\n"
    "By the Kestrane developers. Commands: quit, rand, ent ID#, netstat, freeze, unfreeze.\n"
    "\n";
constexpr const char* CONSOLE_PROMPT = "> ";

// Signalled by server_stop; only the console loop consumes it.
PollEvent& console_wakeup() {
    static PollEvent event;
    return event;
}

// printf into a string of any length (an entity's name has no bound of its own here).
std::string text_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

// ---- The line reader ----

// Standard input as the console reads it: bytes read and not yet taken, and the line being
// gathered from them. Only the console loop's thread uses it.
struct ConsoleInput {
    int fd = -1;
    std::string pending;  // read from fd; bytes before `next` are taken
    size_t next = 0;
    std::string line;       // the line being gathered, without its line end
    bool after_cr = false;  // the last line ended at '\r': a '\n' right after it is that end's
    bool ended = false;     // end of input or a read error: nothing more is read
};

// Moves pending bytes into the line until it is complete. A line ends at '\n', at '\r' or at
// "\r\n" (one end, not two), or is a piece once it holds CONSOLE_LINE_MAX characters and more
// follow without a line end. True when the line is complete.
bool line_from_pending(ConsoleInput& in) {
    while (in.next < in.pending.size()) {
        const char c = in.pending[in.next];
        if (in.after_cr) {
            in.after_cr = false;
            if (c == '\n') {
                ++in.next;
                continue;
            }
        }
        if (c == '\n' || c == '\r') {
            ++in.next;
            in.after_cr = c == '\r';
            return true;
        }
        if (in.line.size() == CONSOLE_LINE_MAX) return true;  // c begins the next piece
        in.line += c;
        ++in.next;
    }
    in.pending.clear();
    in.next = 0;
    return false;
}

enum class InputWait { READABLE, WOKEN, FAILED };

// Waits until the input has something to say (bytes, its end or an error) or the console is
// woken. Never longer than needed: a stop wakes it at once.
InputWait wait_for_input(int fd) {
    PollEvent& wakeup = console_wakeup();
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeup.fd, POLLIN, 0}};
    const int timeout = wakeup.fd >= 0 ? -1 : CONSOLE_STOP_PERIOD_MS;
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0) return errno == EINTR ? InputWait::WOKEN : InputWait::FAILED;
    if (ready == 0) return InputWait::WOKEN;
    if (fds[1].revents & POLLIN) {
        poll_event_clear(wakeup);
        return InputWait::WOKEN;
    }
    if (fds[0].revents & POLLNVAL) return InputWait::FAILED;
    return InputWait::READABLE;  // POLLIN, POLLHUP or POLLERR: the read tells which
}

void read_input(ConsoleInput& in) {
    char chunk[CONSOLE_LINE_MAX + 1];
    const ssize_t n = ::read(in.fd, chunk, sizeof chunk);
    if (n > 0) {
        in.pending.append(chunk, static_cast<size_t>(n));
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    in.ended = true;
}

// Gathers the next line into in.line. False when the console must end: the server stops, or
// the input ended (or failed) with no line begun. A line cut short by the end of input is
// still taken.
bool console_read_line(ConsoleInput& in) {
    in.line.clear();
    for (;;) {
        if (stop_flag.load()) return false;
        if (line_from_pending(in)) return true;
        if (in.ended) return !in.line.empty();
        switch (wait_for_input(in.fd)) {
            case InputWait::READABLE: read_input(in); break;
            case InputWait::WOKEN: break;
            case InputWait::FAILED: in.ended = true; break;
        }
    }
}

// ---- Words ----

// The next word of rest (runs of spaces separate words), and rest moved past it. Empty when
// there is none.
std::string_view next_word(std::string_view& rest) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

// A word of decimal digits only, as an ID#. False for any other character, and for a number
// that does not fit an ID# (32 bits, signed).
bool parse_entity_id(std::string_view word, int32_t* id) {
    if (word.empty()) return false;
    int64_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) return false;
    }
    *id = static_cast<int32_t>(value);
    return true;
}

// ---- The entity dump ----

// What "ent" shows of an entity, copied under the locks.
struct EntityDump {
    int32_t id = 0;
    std::string name;
    uint32_t flags = 0;
    int32_t vzone = -1;
    const void* root_piece = nullptr;  // the root piece's identity: its address in the record
    Vec3 location;
    Vec3 velocity;
    double mass = 0;
    double elasticity = 0;
};

// The flags the dump names, in the order it names them.
struct FlagName {
    uint32_t bits;
    const char* text;
};
// clang-format off
constexpr FlagName DUMP_FLAGS[] = {
    {ENTITY_GLOBAL,                        " Global"},
    {ENTITY_STATIONARY | ENTITY_FIXED,     " Stationary"},  // any stationary level but 0
    {ENTITY_ACTIVE,                        " Active"},
    {ENTITY_RENDER_ACTIVE,                 " RenderActive"},
};
// clang-format on

// Copies the entity's fields: motion_lock for the motion state, entity_lock for the table and
// vzone (in that order, platform/threads.h), and the name under its own data_lock. False when
// there is no entity of that ID#.
bool entity_dump_copy(int32_t id, EntityDump* dump) {
    std::lock_guard<RecursiveLock> motion(motion_lock);
    std::lock_guard<RecursiveLock> entities(entity_lock);
    Entity* entity = entity_find(id);
    if (!entity) return false;
    dump->id = entity->id;
    dump->name = entity_name(entity).value_or("-");
    dump->flags = entity->flags.load();
    dump->vzone = entity->vzone;
    dump->root_piece = &entity->root_piece;
    dump->location = entity->root_piece.location;
    dump->velocity = entity->root_piece.velocity;
    dump->mass = entity->mass;
    dump->elasticity = entity->elasticity;
    return true;
}

std::string entity_dump_text(const EntityDump& dump) {
    std::string text =
        text_format("\n--\nEntity #%d\nName: %s\nFlags:", dump.id, dump.name.c_str());
    for (const FlagName& flag : DUMP_FLAGS) {
        if (dump.flags & flag.bits) text += flag.text;
    }
    text += text_format("\nVzone: %d\n", dump.vzone);
    text += text_format("Location: %p (%g, %g, %g)\n", dump.root_piece, dump.location.x,
                        dump.location.y, dump.location.z);
    text +=
        text_format("Velocity: (%g, %g, %g)\n", dump.velocity.x, dump.velocity.y, dump.velocity.z);
    text += text_format("Mass: %g\nElasticity: %g\n", dump.mass, dump.elasticity);
    text += "--\n\n";
    return text;
}

// ---- The commands ----

enum ConsoleNext { CONSOLE_GO_ON, CONSOLE_END };

// A command gets the words after its own.
using ConsoleFunction = ConsoleNext (*)(std::string_view words);

ConsoleNext command_quit(std::string_view) { return CONSOLE_END; }

ConsoleNext command_rand(std::string_view) {
    console_text(text_format("Your random number is: %d\n", random_next()));
    return CONSOLE_GO_ON;
}

ConsoleNext command_ent(std::string_view words) {
    const std::string_view word = next_word(words);
    if (word.empty()) {
        console_line("Specify an entity ID#");
        return CONSOLE_GO_ON;
    }
    int32_t id = 0;
    EntityDump dump;
    if (!parse_entity_id(word, &id) || !entity_dump_copy(id, &dump)) {
        console_line("Invalid entity ID#");
        return CONSOLE_GO_ON;
    }
    console_text(entity_dump_text(dump));
    return CONSOLE_GO_ON;
}

// The netstat line of a connection kind; null for a connection that has not sent its kind.
const char* connection_kind_text(int32_t kind) {
    switch (kind) {
        case CONNECTION_INPUT: return "Input stream";
        case CONNECTION_OUTPUT: return "Output stream";
        case CONNECTION_DOWNLOAD: return "Download";
        default: return nullptr;
    }
}

ConsoleNext command_netstat(std::string_view) {
    std::vector<const char*> lines;
    {
        std::lock_guard<RecursiveLock> guard(user_list_lock);
        for (const User* user = user_list_head(); user; user = user->next) {
            if (const char* text = connection_kind_text(user->kind.load())) lines.push_back(text);
        }
    }
    for (const char* text : lines) console_line(text);
    return CONSOLE_GO_ON;
}

ConsoleNext command_freeze(std::string_view) {
    frozen.store(1);
    console_line("Frozen");
    return CONSOLE_GO_ON;
}

ConsoleNext command_unfreeze(std::string_view) {
    frozen.store(0);
    console_line("Unfrozen");
    return CONSOLE_GO_ON;
}

struct ConsoleCommand {
    const char* name;  // matched exactly, case and all
    ConsoleFunction run;
};

// clang-format off
constexpr ConsoleCommand CONSOLE_COMMANDS[] = {
    {"quit",      command_quit},       // leaves the console; the server shuts down
    {"rand",      command_rand},       // the main thread's next random number
    {"ent",       command_ent},        // ent ID#: the entity's dump
    {"netstat",   command_netstat},    // the connections, newest first
    {"freeze",    command_freeze},     // the tick stops moving and colliding entities
    {"unfreeze",  command_unfreeze},   // and starts again
};
// clang-format on

}  // namespace

bool console_command(std::string_view line) {
    line = line.substr(0, line.find_first_of("\r\n"));
    const std::string_view word = next_word(line);
    if (word.empty()) return true;
    for (const ConsoleCommand& command : CONSOLE_COMMANDS) {
        if (word == command.name) return command.run(line) == CONSOLE_GO_ON;
    }
    console_line("What?");
    return true;
}

void console_loop(int input_fd) {
    console_text(std::string(CONSOLE_BANNER) + CONSOLE_PROMPT);
    ConsoleInput in;
    in.fd = input_fd;
    while (console_read_line(in)) {
        if (!console_command(in.line)) return;
        console_text(CONSOLE_PROMPT);
    }
}

void console_run() {
    // The console owns standard input from here on; a script's setvbuf must not rebuffer it.
    if (const StreamRef in = stream_get(STREAM_STDIN)) stream_use(*in);
    console_loop(STDIN_FILENO);
}

void console_wake() { poll_event_signal(console_wakeup()); }
