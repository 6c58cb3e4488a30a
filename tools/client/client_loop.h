// The client's loops. sessions_wait is one pass of a poll loop over any number of sessions and
// a few descriptors of the caller's; client_interactive is the client a person uses: one
// session, the lines the person types, and what the world prints.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <poll.h>

#include "client_session.h"
#include "platform/poll_event.h"

// Where the client's output goes: the lines the world prints, and the client's own messages
// (the login, errors, /help).
struct ClientOutput {
    void (*text)(void* context, const std::string& line);
    void (*notice)(void* context, const std::string& line);
    void* context;
};

// The output of the command: the world's lines on standard output, the client's own messages
// on standard error, each line in one write.
const ClientOutput& terminal_output();

// A request, from another thread, that a loop quit. The loop quits as /quit does.
struct ClientStop {
    PollEvent wake;
    std::atomic<bool> requested{false};
};
void client_stop(ClientStop& stop);

// Waits until a session's stream is ready, an extra descriptor is ready (its revents are
// filled in), a session's deadline or deadline_ms passes (INT64_MAX: none), and hands the
// sessions what is ready: their streams, their timers, and another pump to those with work
// left (the wait does not block while one has). A signal that interrupts the wait ends it early.
void sessions_wait(const std::vector<ClientSession*>& sessions, std::vector<pollfd>& extra,
                   int64_t deadline_ms);

struct ClientOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 4000;
    std::string name;
    std::string password;
};

// Lines that wait for the login to complete; while this many wait, no more are read.
inline constexpr size_t QUEUED_LINES_MAX = 256;
// Longest line read; the rest of a longer one is dropped with a message.
inline constexpr size_t INPUT_LINE_MAX = 8192;

// Logs in and runs until the person quits (/quit, or the end of the input once the login has
// completed or failed), the session ends, or stop is requested. Lines are read from input_fd.
// Returns the exit status: 0 after quitting, 1 when the server cannot be reached, refuses the
// login or the connection is lost.
int client_interactive(const ClientOptions& options, int input_fd, const ClientOutput& output,
                       ClientStop* stop = nullptr);
