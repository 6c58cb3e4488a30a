// kestrane-client: the headless client. Logs a person in and runs what they type (or, with
// --bots, many logins at once); see docs/client.md.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "client_bots.h"
#include "client_loop.h"

namespace {

// Turns the command line and KESTRANE_PORT into one Arguments value and hands it to
// client_interactive or client_bots, whose result becomes the exit status. main reads the
// environment first, so a --port parsed afterwards replaces it, and the presence of --bots decides
// which of the two runs. Problems with the arguments end in usage, which prints the problem above
// the help text and gives status 2; a bad KESTRANE_PORT gives 1 instead.
constexpr int USAGE_STATUS = 2;
constexpr size_t LOGIN_TEXT_MAX = 1023;  // the server's limit for each login string

const char* const USAGE[] = {
    "usage: kestrane-client [--host H] [--port P] NAME PASSWORD",
    "       kestrane-client --bots N [--duration S] [--say-every MS] [--rate R] [--threads T]",
    "                       [--prefix TEXT] [--host H] [--port P] [PASSWORD]",
    "The port is 4000, or KESTRANE_PORT when that is set. docs/client.md says more.",
};

int usage(const std::string& problem) {
    const ClientOutput& output = terminal_output();
    if (!problem.empty()) output.notice(output.context, problem);
    for (const char* line : USAGE) output.notice(output.context, line);
    return USAGE_STATUS;
}

// Accepts text only if all of it is a decimal number in low..high, both included. *value is
// written on success alone, so after a failure the field keeps what it had.
bool parse_number(std::string_view text, long low, long high, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const std::string copy(text);
    // strtol stops at the first character it cannot use (for "80x", end points at the x) and
    // clamps a number too large for long to the limits of long, which lie outside the ranges
    // passed here, so the bounds check refuses it.
    const long parsed = std::strtol(copy.c_str(), &end, 10);
    if (*end != '\0' || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

// The numbers are long because NUMBER_OPTIONS points at them as such; they are narrowed in
// run_person and run_bots, once their bounds are known to hold.
struct Arguments {
    std::string host = "127.0.0.1";
    long port = 4000;
    long bots = -1;  // -1: a person's client
    long duration_s = 10;
    long say_every_ms = 5000;
    long rate = 100;
    long threads = 0;
    std::string prefix = "bot";
    std::vector<std::string> positional;
};

// The options that take a value: their name, their bounds and where the value goes.
struct NumberOption {
    const char* name;
    long low;
    long high;
    // A pointer to member: the table is constant and names the field, and parse applies it to its
    // own args.
    long Arguments::*value;
};

// clang-format off
constexpr NumberOption NUMBER_OPTIONS[] = {
    {"--port",      1, 65535,   &Arguments::port},
    {"--bots",      1, 100000,  &Arguments::bots},
    {"--duration",  0, 86400,   &Arguments::duration_s},
    {"--say-every", 0, 3600000, &Arguments::say_every_ms},
    {"--rate",      1, 100000,  &Arguments::rate},
    {"--threads",   1, 64,      &Arguments::threads},
};
// clang-format on

// The port of KESTRANE_PORT, as the server takes it. False, with a message, for a value that
// is not a port.
bool environment_port(Arguments& args) {
    const char* env = std::getenv("KESTRANE_PORT");
    // An unset variable keeps the default port. One that is set but empty is refused, because
    // parse_number takes no empty text.
    if (!env || parse_number(env, 1, 65535, &args.port)) return true;
    const ClientOutput& output = terminal_output();
    output.notice(output.context, "KESTRANE_PORT must be a port number from 1 to 65535, not \"" +
                                      std::string(env) + "\"");
    return false;
}

// Parses the command line into args; an empty result, or the problem.
std::string parse(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A single dash does not make an option, so "-x" is positional, and so is a lone "--".
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            args.positional.emplace_back(arg);
            continue;
        }
        if (i + 1 >= argc) return std::string(arg) + " needs a value";
        // The next argument is the value whatever it looks like: "--prefix --x" sets the prefix to
        // "--x". An option given twice keeps its last value.
        const std::string_view value = argv[++i];
        if (arg == "--host") {
            args.host = value;
            continue;
        }
        if (arg == "--prefix") {
            args.prefix = value;
            continue;
        }
        const NumberOption* option = nullptr;
        for (const NumberOption& candidate : NUMBER_OPTIONS) {
            if (arg == candidate.name) option = &candidate;
        }
        if (!option) return "Unknown option " + std::string(arg);
        if (!parse_number(value, option->low, option->high, &(args.*option->value))) {
            return std::string(arg) + " takes a whole number from " + std::to_string(option->low) +
                   " to " + std::to_string(option->high);
        }
    }
    return std::string();
}

int run_person(const Arguments& args) {
    if (args.positional.size() != 2) return usage("A login needs a NAME and a PASSWORD");
    ClientOptions options;
    options.host = args.host;
    options.port = static_cast<uint16_t>(args.port);
    options.name = args.positional[0];
    options.password = args.positional[1];
    if (options.name.size() > LOGIN_TEXT_MAX || options.password.size() > LOGIN_TEXT_MAX) {
        return usage("NAME and PASSWORD have at most 1023 characters each");
    }
    return client_interactive(options, STDIN_FILENO, terminal_output());
}

int run_bots(const Arguments& args) {
    if (args.positional.size() > 1) return usage("The bots take at most one PASSWORD");
    BotsOptions options;
    options.host = args.host;
    options.port = static_cast<uint16_t>(args.port);
    options.count = static_cast<int>(args.bots);
    options.duration_s = static_cast<int>(args.duration_s);
    options.say_every_ms = static_cast<int>(args.say_every_ms);
    options.rate = static_cast<int>(args.rate);
    options.threads = static_cast<int>(args.threads);
    options.prefix = args.prefix;
    if (!args.positional.empty()) options.password = args.positional[0];
    // With 6 characters held back, the longest prefix accepted is 1017: 1017 + 6 = 1023.
    if (options.prefix.size() + 6 > LOGIN_TEXT_MAX || options.password.size() > LOGIN_TEXT_MAX) {
        return usage("The prefix and the PASSWORD are too long");
    }
    return client_bots(options);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!environment_port(args)) return 1;
    const std::string problem = parse(argc, argv, args);
    if (!problem.empty()) return usage(problem);
    // --bots takes no value below 1, so a negative count means the option was not given.
    return args.bots < 0 ? run_person(args) : run_bots(args);
}
