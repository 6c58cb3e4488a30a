// One login to the server: its input stream (the world's code routed to the user, executed by
// the session's run), its output stream (what the user does, sent as instruction streams), and
// the login's course from the first connection to the end. A session is driven by a loop
// (client_loop.h) on one thread; it never waits itself.
//
// The login: the input stream opens with the kind byte 1 and the two strings and waits for the
// acknowledgement 1. The world's login event then runs on the server, which either refuses the
// user (its refusal event routes code that prints why, and the server closes the connection)
// or sends the welcome (client events whose code the session executes). The session opens its
// output stream (kind 2, the same strings) once the world's first code has executed and all
// that arrived with it is done with the input stream still open; a world that routes nothing at
// login gets the output stream LOGIN_QUIET_MS after the acknowledgement. The user is logged in
// when the output stream is acknowledged with 2. An input stream that closes before that is a
// refused login.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client_connection.h"
#include "client_run.h"

// How long the server has for each acknowledgement (as long as it gives a program for its
// handshake).
inline constexpr int64_t HANDSHAKE_TIMEOUT_MS = 30000;
// How long a world that routes nothing at login is given before the output stream opens.
inline constexpr int64_t LOGIN_QUIET_MS = 3000;
// How long a session that quits waits for the server to close its output stream (after taking
// everything the session sent).
inline constexpr int64_t CLOSE_WAIT_MS = 2000;

enum SessionPhase {
    PHASE_IDLE,        // not started
    PHASE_CONNECTING,  // the input stream's acknowledgement is awaited
    PHASE_LOGGING_IN,  // acknowledged; the world decides
    PHASE_OPENING,     // the output stream's acknowledgement is awaited
    PHASE_LOGGED_IN,
    PHASE_CLOSING,  // quitting: the output stream is finished, its end is awaited
    PHASE_ENDED,
};

enum SessionEnd {
    END_NONE,
    END_QUIT,              // the user quit (or the session was told to end)
    END_CONNECT_FAILED,    // no connection to the server
    END_NOT_ACKNOWLEDGED,  // a stream was closed, or answered wrongly, instead of acknowledged
    END_REFUSED,           // the input stream closed before the login completed
    END_LOST,              // a stream of a logged-in user closed or failed
    END_TIMED_OUT,         // an acknowledgement did not come in time
};

struct ClientSession;

// What a session tells its owner. Any of the functions may be null.
struct SessionHooks {
    // A line the world's code printed (print_line), made visible.
    void (*text)(void* owner, ClientSession& session, const std::string& line);
    // The output stream was acknowledged.
    void (*logged_in)(void* owner, ClientSession& session);
    // Something the user should know that does not end the session.
    void (*notice)(void* owner, ClientSession& session, const std::string& message);
    // The session has ended; message says why (empty for END_QUIT).
    void (*ended)(void* owner, ClientSession& session, SessionEnd end, const std::string& message);
};

struct ClientSession {
    std::string host;  // for messages
    uint32_t address = 0;
    uint16_t port = 0;
    std::string name;
    std::string password;
    const SessionHooks* hooks = nullptr;
    void* owner = nullptr;

    ClientConnection input;
    ClientConnection output;
    ClientRun run;
    SessionPhase phase = PHASE_IDLE;
    SessionEnd end = END_NONE;
    int64_t phase_since_ms = 0;  // when the current phase began (the loop's clock)
    int64_t started_ms = 0;
    int64_t logged_in_ms = 0;
    bool busy = false;  // the run has executed its budget with work left
};

// Connects the input stream and sends its opening. The session ends at once (END_CONNECT_FAILED)
// when the server cannot be reached.
void session_start(ClientSession& session, int64_t now_ms);

// The descriptors the session waits on: the input stream, the output stream once it is open.
// A stream whose inbox is full is not waited on until the run has taken from it.
struct SessionWaits {
    int input_fd = -1;
    int output_fd = -1;
};
SessionWaits session_waits(const ClientSession& session);

// The stream's descriptor is ready (or the run has work left): receive, execute, move on.
void session_input_ready(ClientSession& session, int64_t now_ms);
void session_output_ready(ClientSession& session, int64_t now_ms);

// The session's next deadline on the loop's clock (INT64_MAX for none); session_timers acts on
// the deadlines that have passed.
int64_t session_deadline(const ClientSession& session);
void session_timers(ClientSession& session, int64_t now_ms);

// Sends an instruction stream on the output stream. False (and the session ends, END_LOST) when
// the stream fails; false without ending when the user is not logged in.
bool session_send(ClientSession& session, const std::vector<uint8_t>& stream, int64_t now_ms);

// Quits: a logged-in session finishes its output stream and ends when the server has closed it
// (everything sent has then been executed) or after CLOSE_WAIT_MS; any other session ends at
// once. Ends with END_QUIT.
void session_quit(ClientSession& session, int64_t now_ms);

// Ends at once without waiting: both streams are closed (used when the process is about to go).
void session_abandon(ClientSession& session);

bool session_ended(const ClientSession& session);
