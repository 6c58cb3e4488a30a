// The input stream: the login event and its refusal, the login sequence, and the loop that runs
// the user's client queue. The loop waits for work without spinning: one poll() on the socket
// (whose hang-up ends the user at once) and the queue's eventfd (a new entry, or USER_END),
// bounded by the idle deadline after which the user is pinged.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

#include "net/connection_settings.h"
#include "net/connection_thread.h"
#include "platform/output.h"
#include "platform/run_state.h"
#include "platform/threads.h"
#include "world/client_queue.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/fanout.h"
#include "world/user.h"

namespace {

// What ended a wait of the input stream.
enum class Woken { QUEUE, HANG_UP, DEADLINE };

// How many stray bytes one look at an idle socket throws away.
constexpr size_t STRAY_CHUNK = 256;

constexpr short HANG_UP_EVENTS = POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;

// Whether the user's program is gone: it closed its side, the connection failed, or a send
// to it failed. One poll() that does not wait.
bool peer_gone(XnetSocket& socket) {
    if (socket.broken) return true;
    pollfd entry = {socket.handle, POLLRDHUP, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready < 0 || (ready > 0 && (entry.revents & HANG_UP_EVENTS));
}

bool must_end(User* user, XnetSocket& socket) {
    return stop_flag.load() || (user->user_flags.load() & USER_END) || socket.broken;
}

// Bytes the program sent while nothing asked for them carry no meaning: they are read and
// dropped. False when the read finds the connection closed.
bool drop_stray_bytes(XnetSocket& socket) {
    uint8_t stray[STRAY_CHUNK];
    ssize_t got;
    do {
        got = ::recv(socket.handle, stray, sizeof stray, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// What one wait on the socket and the queue's signal found.
struct Readiness {
    bool expired = false;  // the deadline passed (or the poll failed)
    bool queue = false;    // the queue's signal is set
    short socket = 0;      // the socket's poll events
};

// Waits until the socket or the queue's signal is ready or the deadline (process clock) passes.
Readiness wait_ready(User* user, XnetSocket& socket, int64_t deadline) {
    Readiness found;
    for (;;) {
        const int64_t left = deadline - clock_ms();
        if (left <= 0) break;
        pollfd waits[2] = {{socket.handle, POLLIN | POLLRDHUP, 0},
                           {user->queue_signal.fd, POLLIN, 0}};
        const int ready = ::poll(waits, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        found.queue = (waits[1].revents & POLLIN) != 0;
        found.socket = waits[0].revents;
        return found;
    }
    found.expired = true;
    return found;
}

// Waits until the queue is signalled, the program hangs up, or the deadline passes.
Woken input_wait(User* user, XnetSocket& socket, int64_t deadline) {
    for (;;) {
        const Readiness ready = wait_ready(user, socket, deadline);
        if (ready.expired) return Woken::DEADLINE;
        if (ready.queue) return Woken::QUEUE;
        if (ready.socket & HANG_UP_EVENTS) return Woken::HANG_UP;
        if ((ready.socket & POLLIN) && !drop_stray_bytes(socket)) return Woken::HANG_UP;
    }
}

// What became of a ping.
enum class Ping { ANSWERED, FAILED, ENDED };

// Sends PING and waits for PING_REPLY within the settings' time. Events queued meanwhile wait
// for the answer; USER_END or the stop end the wait.
Ping ping(User* user, XnetSocket& socket) {
    log_write("<ping %p>\n", static_cast<void*>(user));
    if (!xnet_send_byte(socket, PING)) return Ping::FAILED;
    const int64_t deadline = clock_ms() + connection_settings().ping_ms;
    for (;;) {
        const Readiness ready = wait_ready(user, socket, deadline);
        if (ready.expired) return Ping::FAILED;
        if (ready.socket & (POLLIN | HANG_UP_EVENTS)) break;
        // A new entry waits for the answer; the signal is looked at again by the loop.
        poll_event_clear(user->queue_signal);
        if (must_end(user, socket)) return Ping::ENDED;
    }
    uint8_t answer = 0;
    if (xnet_receive(socket, &answer, 1) != 1 || answer != PING_REPLY) return Ping::FAILED;
    log_write("</ping %p>\n", static_cast<void*>(user));
    return Ping::ANSWERED;
}

// Runs the queue's entries until it is empty. False when the user must end: the stop, USER_END
// and the program's hang-up are looked at between entries, so that a user in a busy zone ends
// as promptly as an idle one.
bool queue_drain(User* user, XnetSocket& socket) {
    while (std::unique_ptr<ClientEvent> entry = client_queue_take(user)) {
        client_event_run(user, std::move(entry));
        if (must_end(user, socket) || peer_gone(socket)) return false;
    }
    return true;
}

// The loop of a logged-in user: runs what its queue receives until it must end.
void input_loop(User* user, XnetSocket& socket) {
    const ConnectionSettings& settings = connection_settings();
    while (!must_end(user, socket)) {
        // Cleared before the queue is looked at: an entry appended after the last take signals
        // again, so the wait below cannot miss it.
        poll_event_clear(user->queue_signal);
        if (!queue_drain(user, socket)) return;
        user->last_activity = clock_ms();
        const Woken woken = input_wait(user, socket, user->last_activity + settings.idle_ms);
        if (woken == Woken::HANG_UP) return;
        if (woken == Woken::DEADLINE) {
            const Ping answer = ping(user, socket);
            if (answer == Ping::ENDED) return;
            if (answer == Ping::FAILED) {
                console_line("User input stream timed out");
                return;
            }
        }
    }
}

// The login sequence, appended to the user's own client queue in its order. It is appended
// under one hold of entity_lock, so the entities near the avatar are the same set for the
// announcements, both notifications and the known entities, and no move of the tick falls
// between them. They become known with their announcement, so a removal that follows is told.
void login_sequence(User* user) {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    fanout_to_user(user, EVENT_WELCOME_BEGIN, 0, 0);
    fanout_to_user(user, EVENT_WELCOME_USER, 0, 0);
    fanout_globals_to_user(user, EVENT_ANNOUNCE, 0, 0);
    fanout_near_avatar_to_user(user, FANOUT_SERVER_MODULE, EVENT_ANNOUNCE, 0, 0, true);
    fanout_near_avatar_to_user(user, FANOUT_EVENT_MODULE, EVENT_NOTIFY, 0, 0, false);
    fanout_near_avatar_to_user(user, FANOUT_QUEUE_MODULE, EVENT_NOTIFY, 0, 0, false);
    fanout_to_user(user, EVENT_WELCOME_WORLD, 0, 0);
    fanout_to_user(user, EVENT_WELCOME_END, 0, 0);
}

// The refusal event runs at once with the refusal text, which the run takes over: the user's
// copy is gone when the run starts, so the text is freed exactly once, by the run.
void refusal_run(User* user) {
    const std::optional<std::string> text = std::move(user->refusal_text);
    user->refusal_text.reset();
    client_event_now(user, EVENT_REFUSED, 0, 0, text ? text->c_str() : nullptr, nullptr);
}

}  // namespace

void input_stream_run(Connection& connection, int32_t handshake_left_ms) {
    User* user = connection.user.get();
    XnetSocket& socket = connection.socket;
    user->kind.store(CONNECTION_INPUT);
    LoginTexts texts;
    if (!login_texts_receive(connection, handshake_left_ms, texts) ||
        !xnet_send_byte(socket, CONNECTION_INPUT)) {
        user_disconnect(connection);
        return;
    }
    server_event_user(user, EVENT_LOGIN, 0, 0, texts.text1, texts.text2);
    if (user->user_flags.load() & USER_REFUSED) {
        refusal_run(user);
    } else if (!must_end(user, socket)) {
        login_sequence(user);
        input_loop(user, socket);
    }
    user_disconnect(connection);
}
