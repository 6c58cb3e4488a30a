// The course of one login: the acknowledgements, the run of the world's code, the moment the
// output stream opens, and every way a session ends with the message the user sees.
#include "client_session.h"

#include <climits>

#include "client_natives.h"
#include "world/user.h"

namespace {

// The kind bytes that open a connection, and their acknowledgements.
constexpr uint8_t KIND_INPUT = static_cast<uint8_t>(CONNECTION_INPUT);
constexpr uint8_t KIND_OUTPUT = static_cast<uint8_t>(CONNECTION_OUTPUT);

// Installed as on_print of the input connection, with the session as its owner. The line was
// already made visible by client_print_line, so it passes on unchanged. The session is reached
// through a plain pointer and must stay at its address while its run can print.
void print_from_run(void* owner, const std::string& line) {
    ClientSession& session = *static_cast<ClientSession*>(owner);
    if (session.hooks && session.hooks->text) session.hooks->text(session.owner, session, line);
}

void notify(ClientSession& session, const std::string& message) {
    if (session.hooks && session.hooks->notice) {
        session.hooks->notice(session.owner, session, message);
    }
}

std::string where(const ClientSession& session) {
    return session.host + " port " + std::to_string(session.port);
}

// Restarts the clock together with the phase: session_deadline measures from phase_since_ms, so a
// phase entered here gets its full timeout however long the one before it took.
void enter(ClientSession& session, SessionPhase phase, int64_t now_ms) {
    session.phase = phase;
    session.phase_since_ms = now_ms;
}

// The first call decides the end and its message. Later calls return at once, so the ended hook
// fires at most once. It is called last, when the connections are closed and the phase, end and
// busy fields have their final values.
void finish(ClientSession& session, SessionEnd end, const std::string& message) {
    if (session.phase == PHASE_ENDED) return;
    // The run goes first: what it still holds for the server goes out before the close.
    client_run_end(session.run);
    connection_close(session.input);
    connection_close(session.output);
    session.phase = PHASE_ENDED;
    session.end = end;
    session.busy = false;
    if (session.hooks && session.hooks->ended) {
        session.hooks->ended(session.owner, session, end, message);
    }
}

// Reached in two ways: from pump once the world's first code has run, or from session_timers when
// the world stays silent after the acknowledgement. The output stream is a second connection that
// presents the same name and password under its own kind byte.
void open_output(ClientSession& session, int64_t now_ms) {
    std::string reason;
    if (!connection_open(session.output, session.address, session.port, KIND_OUTPUT, session.name,
                         session.password, &reason)) {
        finish(session, END_CONNECT_FAILED,
               "Cannot open the output stream to " + where(session) + ": " + reason);
        return;
    }
    enter(session, PHASE_OPENING, now_ms);
}

// Everything the input stream brought has executed and it has ended.
void input_ended(ClientSession& session) {
    switch (session.phase) {
        case PHASE_CONNECTING:
            finish(session, END_NOT_ACKNOWLEDGED,
                   "The server closed the connection without acknowledging the login");
            break;
        case PHASE_LOGGING_IN:
        case PHASE_OPENING:
            finish(session, END_REFUSED, "The server refused the login and closed the connection");
            break;
        case PHASE_LOGGED_IN:
            finish(session, END_LOST, "Connection lost: the server closed the input stream");
            break;
        default: break;  // quitting: the server ends the input stream after the output stream
    }
}

// Takes exactly one byte and leaves the rest for the run: of 21 bytes that arrive together, the
// first is the acknowledgement and the other 20 are code, which session_input_ready pumps in the
// same call. An empty inbox on an open connection just means waiting longer.
void take_acknowledgement(ClientSession& session, int64_t now_ms) {
    uint8_t answer = 0;
    if (inbox_take(session.input, &answer, 1) == 0) {
        if (session.input.peer_closed) input_ended(session);
        return;
    }
    if (answer != KIND_INPUT) {
        finish(session, END_NOT_ACKNOWLEDGED,
               "The server answered the login with the byte " + std::to_string(answer) +
                   " instead of its acknowledgement");
        return;
    }
    if (!client_run_start(session.run, session.input, client_native_table())) {
        finish(session, END_LOST, "Out of memory for the client's run");
        return;
    }
    enter(session, PHASE_LOGGING_IN, now_ms);
}

void pump(ClientSession& session, int64_t now_ms) {
    uint32_t code = 0;
    const RunProgress progress =
        client_run_pump(session.run, session.input, CLIENT_PUMP_BUDGET, &code);
    // While busy is set, sessions_wait polls with a timeout of 0 and calls session_input_ready
    // again. Bytes that already sit in the inbox would not wake a poll on the socket.
    session.busy = progress == RUN_BUSY;
    switch (progress) {
        case RUN_STOPPED:
            notify(session, "The world's code stopped the client's run with code " +
                                std::to_string(code) + "; a fresh run goes on");
            if (!client_run_restart(session.run, session.input)) {
                finish(session, END_LOST, "Out of memory for the client's run");
                return;
            }
            session.busy = true;  // the bytes after the stop are still to be executed
            break;
        case RUN_ENDED: input_ended(session); break;
        case RUN_WAITS:
            // The world's first code and everything that came with it have executed, and the
            // connection is still open: the login event has accepted the user.
            if (session.phase == PHASE_LOGGING_IN && session.run.executed > 0) {
                // With nothing executed yet, RUN_WAITS says nothing about the login, and the quiet
                // timer decides instead. The count of executed instructions survives a restart, so
                // first code that stopped its run counts too.
                open_output(session, now_ms);
            }
            break;
        case RUN_BUSY: break;
    }
}

void take_output_acknowledgement(ClientSession& session, int64_t now_ms) {
    uint8_t answer = 0;
    if (inbox_take(session.output, &answer, 1) == 0) {
        if (session.output.peer_closed) {
            finish(session, END_REFUSED, "The server refused the login on the output stream");
        }
        return;
    }
    if (answer != KIND_OUTPUT) {
        finish(session, END_NOT_ACKNOWLEDGED,
               "The server answered the output stream with the byte " + std::to_string(answer) +
                   " instead of its acknowledgement");
        return;
    }
    // The phase changes before the hook runs, so a hook that sends already passes the phase check
    // in session_send.
    enter(session, PHASE_LOGGED_IN, now_ms);
    session.logged_in_ms = now_ms;
    if (session.hooks && session.hooks->logged_in) session.hooks->logged_in(session.owner, session);
}

}  // namespace

// The address, port, name, password and hooks must be set before this call. A failed connection
// ends the session through the ended hook before this returns, so callers check session_ended.
void session_start(ClientSession& session, int64_t now_ms) {
    session.started_ms = now_ms;
    session.input.on_print = print_from_run;
    session.input.owner = &session;
    std::string reason;
    if (!connection_open(session.input, session.address, session.port, KIND_INPUT, session.name,
                         session.password, &reason)) {
        finish(session, END_CONNECT_FAILED, "Cannot connect to " + where(session) + ": " + reason);
        return;
    }
    enter(session, PHASE_CONNECTING, now_ms);
}

SessionWaits session_waits(const ClientSession& session) {
    SessionWaits waits;
    if (session.phase == PHASE_ENDED) return waits;
    const ClientConnection& in = session.input;
    // A full inbox or an ended connection is left out of the poll. Its socket would stay ready
    // without connection_drain being able to take more, and the loop would spin.
    if (connection_is_open(in) && !in.peer_closed && inbox_size(in) < INBOX_LIMIT) {
        waits.input_fd = in.socket.handle;
    }
    const ClientConnection& out = session.output;
    if (connection_is_open(out) && !out.peer_closed) waits.output_fd = out.socket.handle;
    return waits;
}

void session_input_ready(ClientSession& session, int64_t now_ms) {
    if (session.phase == PHASE_ENDED || session.phase == PHASE_IDLE) return;
    connection_drain(session.input);
    if (session.phase == PHASE_CONNECTING) take_acknowledgement(session, now_ms);
    // The phase is read again because take_acknowledgement may have ended the session, or left it
    // connecting when no byte had come. In both cases there is no run to pump.
    if (session.phase != PHASE_ENDED && session.phase != PHASE_CONNECTING) pump(session, now_ms);
}

void session_output_ready(ClientSession& session, int64_t now_ms) {
    if (session.phase == PHASE_ENDED || !connection_is_open(session.output)) return;
    connection_drain(session.output);
    if (session.phase == PHASE_OPENING) take_output_acknowledgement(session, now_ms);
    if (session.phase == PHASE_ENDED) return;
    inbox_discard(session.output);  // nothing else is expected on the output stream
    // Tested after the acknowledgement, so an answer and a close that arrive together first report
    // the login and then the lost connection.
    if (!session.output.peer_closed) return;
    if (session.phase == PHASE_LOGGED_IN) {
        finish(session, END_LOST, "Connection lost: the server closed the output stream");
    } else if (session.phase == PHASE_CLOSING) {
        finish(session, END_QUIT, "");
    }
}

int64_t session_deadline(const ClientSession& session) {
    switch (session.phase) {
        case PHASE_CONNECTING:
        case PHASE_OPENING: return session.phase_since_ms + HANDSHAKE_TIMEOUT_MS;
        case PHASE_LOGGING_IN:
            // Once an instruction has executed there is no deadline here: pump opens the output
            // stream when the run has caught up.
            return session.run.executed == 0 ? session.phase_since_ms + LOGIN_QUIET_MS : INT64_MAX;
        case PHASE_CLOSING: return session.phase_since_ms + CLOSE_WAIT_MS;
        default: return INT64_MAX;
    }
}

void session_timers(ClientSession& session, int64_t now_ms) {
    if (now_ms < session_deadline(session)) return;
    switch (session.phase) {
        case PHASE_CONNECTING:
            finish(session, END_TIMED_OUT,
                   "The server did not acknowledge the login within " +
                       std::to_string(HANDSHAKE_TIMEOUT_MS / 1000) + " seconds");
            break;
        case PHASE_OPENING:
            finish(session, END_TIMED_OUT,
                   "The server did not acknowledge the output stream within " +
                       std::to_string(HANDSHAKE_TIMEOUT_MS / 1000) + " seconds");
            break;
        // Silence is no error in this phase: the server has acknowledged the login and kept the
        // connection open, so the login goes on.
        case PHASE_LOGGING_IN: open_output(session, now_ms); break;
        case PHASE_CLOSING: finish(session, END_QUIT, ""); break;
        default: break;
    }
}

// False has two meanings: before the login completes or after quitting nothing happens, while a
// failed send also ends the session and calls the ended hook.
bool session_send(ClientSession& session, const std::vector<uint8_t>& stream, int64_t) {
    if (session.phase != PHASE_LOGGED_IN) return false;
    if (connection_send(session.output, stream.data(), stream.size())) return true;
    finish(session, END_LOST, "Connection lost: the output stream failed");
    return false;
}

void session_quit(ClientSession& session, int64_t now_ms) {
    // A repeated call must not enter the closing phase again. client_interactive calls this on
    // each pass while a stop is requested, and each entry would push the CLOSE_WAIT_MS deadline
    // back.
    if (session.phase == PHASE_ENDED || session.phase == PHASE_CLOSING) return;
    if (session.phase != PHASE_LOGGED_IN) {
        finish(session, END_QUIT, "");
        return;
    }
    // Only the sending side ends here. Both connections stay open, so the server can read what was
    // sent and the world's last lines still print, until the server closes the output stream or
    // the deadline passes.
    connection_finish_sending(session.output);
    enter(session, PHASE_CLOSING, now_ms);
}

// Ends the session from whatever phase it is in, without the wait for the server that session_quit
// allows after a login.
void session_abandon(ClientSession& session) { finish(session, END_QUIT, ""); }

bool session_ended(const ClientSession& session) { return session.phase == PHASE_ENDED; }
