// The poll pass over sessions and the interactive client. The client waits only in poll(): on
// its sessions' sockets, the person's input and a wake-up for stop requests, with a timeout
// from the earliest deadline (none while nothing is pending: an idle client takes no time).
#include "client_loop.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <memory>

#include "client_commands.h"
#include "platform/output.h"
#include "platform/threads.h"

namespace {

void terminal_text(void*, const std::string& line) { console_line(line); }

void terminal_notice(void*, const std::string& line) { console_error_line(line); }

constexpr ClientOutput TERMINAL = {terminal_text, terminal_notice, nullptr};

int poll_timeout(int64_t deadline_ms) {
    if (deadline_ms == INT64_MAX) return -1;
    return static_cast<int>(std::clamp<int64_t>(deadline_ms - clock_ms(), 0, INT_MAX));
}

// The person's input, cut into lines.
struct LineReader {
    std::string partial;
    bool overlong = false;  // the line being read is past INPUT_LINE_MAX: the rest is dropped
    bool ended = false;
};

void end_line(LineReader& reader, std::deque<std::string>& lines, const ClientOutput& output) {
    if (reader.overlong) {
        output.notice(output.context, "A line of more than " + std::to_string(INPUT_LINE_MAX) +
                                          " characters was not sent");
    } else {
        if (!reader.partial.empty() && reader.partial.back() == '\r') reader.partial.pop_back();
        lines.push_back(std::move(reader.partial));
    }
    reader.partial.clear();
    reader.overlong = false;
}

// Reads what fd has and appends its complete lines; a last line without a line end counts at
// the end of the input.
void read_lines(int fd, LineReader& reader, std::deque<std::string>& lines,
                const ClientOutput& output) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        if (!reader.partial.empty() || reader.overlong) end_line(reader, lines, output);
        reader.ended = true;
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') {
            end_line(reader, lines, output);
        } else if (reader.partial.size() < INPUT_LINE_MAX) {
            reader.partial += buffer[i];
        } else {
            reader.overlong = true;
        }
    }
}

// One person's client.
struct Interactive {
    ClientSession session;
    const ClientOutput* output = nullptr;
    std::deque<std::string> lines;  // typed, not yet handled
    LineReader reader;
    int status = 0;
};

void say_notice(Interactive& client, const std::string& line) {
    client.output->notice(client.output->context, line);
}

void on_text(void* owner, ClientSession&, const std::string& line) {
    const Interactive& client = *static_cast<Interactive*>(owner);
    client.output->text(client.output->context, line);
}

void on_logged_in(void* owner, ClientSession& session) {
    say_notice(*static_cast<Interactive*>(owner),
               "Logged in as " + session.name + " at " + session.host + " port " +
                   std::to_string(session.port) + ". /help lists the commands.");
}

void on_notice(void* owner, ClientSession&, const std::string& message) {
    say_notice(*static_cast<Interactive*>(owner), message);
}

void on_ended(void* owner, ClientSession&, SessionEnd end, const std::string& message) {
    Interactive& client = *static_cast<Interactive*>(owner);
    if (!message.empty()) say_notice(client, message);
    client.status = end == END_QUIT ? 0 : 1;
}

constexpr SessionHooks INTERACTIVE_HOOKS = {on_text, on_logged_in, on_notice, on_ended};

// Handles the typed lines in order, as far as the login allows: a line that has to be sent
// waits until the user is logged in, and the lines after it wait with it.
void handle_lines(Interactive& client, int64_t now_ms) {
    ClientSession& session = client.session;
    while (!client.lines.empty() && !session_ended(session)) {
        const ClientCommand command = command_parse(client.lines.front());
        switch (command.kind) {
            case COMMAND_SAY:
            case COMMAND_KEY:
            case COMMAND_CLICK:
            case COMMAND_MESSAGE:
                if (session.phase != PHASE_LOGGED_IN) return;
                session_send(session, command_stream(command), now_ms);
                break;
            case COMMAND_QUIT: session_quit(session, now_ms); break;
            case COMMAND_HELP:
                for (const std::string& line : command_help()) say_notice(client, line);
                break;
            case COMMAND_ERROR: say_notice(client, command.error); break;
            case COMMAND_NOTHING: break;
        }
        client.lines.pop_front();
    }
    // The end of the input quits once the lines before it are handled and the login is done.
    if (client.reader.ended && client.lines.empty() && session.phase == PHASE_LOGGED_IN) {
        session_quit(session, now_ms);
    }
}

}  // namespace

const ClientOutput& terminal_output() { return TERMINAL; }

void client_stop(ClientStop& stop) {
    stop.requested.store(true);
    poll_event_signal(stop.wake);
}

void sessions_wait(const std::vector<ClientSession*>& sessions, std::vector<pollfd>& extra,
                   int64_t deadline_ms) {
    struct Stream {
        ClientSession* session;
        bool input;
    };
    std::vector<pollfd> fds(extra);
    std::vector<Stream> streams;
    bool busy = false;
    int64_t deadline = deadline_ms;
    for (ClientSession* session : sessions) {
        if (session_ended(*session)) continue;
        busy = busy || session->busy;
        deadline = std::min(deadline, session_deadline(*session));
        const SessionWaits waits = session_waits(*session);
        if (waits.input_fd >= 0) {
            fds.push_back({waits.input_fd, POLLIN | POLLRDHUP, 0});
            streams.push_back({session, true});
        }
        if (waits.output_fd >= 0) {
            fds.push_back({waits.output_fd, POLLIN | POLLRDHUP, 0});
            streams.push_back({session, false});
        }
    }
    const int ready = ::poll(fds.data(), fds.size(), busy ? 0 : poll_timeout(deadline));
    for (size_t i = 0; i < extra.size(); ++i) extra[i].revents = ready > 0 ? fds[i].revents : 0;
    const int64_t now = clock_ms();
    for (size_t j = 0; ready > 0 && j < streams.size(); ++j) {
        if (fds[extra.size() + j].revents == 0) continue;
        if (streams[j].input) {
            session_input_ready(*streams[j].session, now);
        } else {
            session_output_ready(*streams[j].session, now);
        }
    }
    for (ClientSession* session : sessions) {
        if (session->busy) session_input_ready(*session, now);
        session_timers(*session, now);
    }
}

int client_interactive(const ClientOptions& options, int input_fd, const ClientOutput& output,
                       ClientStop* stop) {
    // The session's connections are known to its run by address: the record never moves.
    auto client = std::make_unique<Interactive>();
    client->output = &output;
    ClientSession& session = client->session;
    session.host = options.host;
    session.port = options.port;
    session.name = options.name;
    session.password = options.password;
    session.hooks = &INTERACTIVE_HOOKS;
    session.owner = client.get();
    std::string error;
    if (!client_resolve(options.host, &session.address, &error)) {
        say_notice(*client, error);
        return 1;
    }
    client_connections_install();
    session_start(session, clock_ms());
    const std::vector<ClientSession*> sessions = {&session};
    while (!session_ended(session)) {
        if (stop && stop->requested.load()) session_quit(session, clock_ms());
        handle_lines(*client, clock_ms());
        if (session_ended(session)) break;
        const bool reading = !client->reader.ended && client->lines.size() < QUEUED_LINES_MAX;
        std::vector<pollfd> extra = {{stop ? stop->wake.fd : -1, POLLIN, 0},
                                     {reading ? input_fd : -1, POLLIN, 0}};
        sessions_wait(sessions, extra, INT64_MAX);
        if (extra[0].revents) poll_event_clear(stop->wake);
        if (extra[1].revents) read_lines(input_fd, client->reader, client->lines, output);
    }
    return client->status;
}
