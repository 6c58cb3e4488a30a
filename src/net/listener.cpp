// The listener thread: binds the server's port, accepts connections and gives each a thread
// of its own, riding out transient accept failures; and the stop of every connection at exit.
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "net/connection.h"
#include "net/connection_settings.h"
#include "net/connection_thread.h"
#include "platform/output.h"
#include "platform/run_state.h"
#include "platform/threads.h"
#include "world/user.h"

namespace {

// After a transient accept failure the listener waits this long before it accepts again, and
// says so at most once per report interval.
constexpr int64_t ACCEPT_RETRY_MS = 100;
constexpr int64_t ACCEPT_REPORT_INTERVAL_MS = 1000;

struct Listener {
    std::mutex lock;  // a leaf: guards `socket` between its thread and connections_stop
    XnetSocket socket;
    bool listening = false;
};

Listener& listener() {
    static Listener state;
    return state;
}

// Publishes the bound socket; false when the server is stopping already (connections_stop may
// have passed), in which case the thread closes it and ends.
bool listener_publish(const XnetSocket& socket) {
    Listener& state = listener();
    std::lock_guard<std::mutex> guard(state.lock);
    state.socket = socket;
    state.listening = true;
    return !stop_flag.load();
}

void listener_close() {
    Listener& state = listener();
    std::lock_guard<std::mutex> guard(state.lock);
    xnet_close(state.socket);
    state.listening = false;
}

// A record for xnet_accept to fill: the accepted connection brings its own socket, so none is
// made beforehand (one made per accept would be closed unused, and could not be made at all
// while descriptors run out, which must not end the listener).
XnetSocket accept_record() {
    XnetSocket record;
    record.kind = XNET_STREAM;
    return record;
}

// Gives the accepted connection a thread of its own, which owns the record from then on.
void connection_start(const XnetSocket& accepted) {
    std::shared_ptr<Connection> connection;
    try {
        connection = std::make_shared<Connection>();
    } catch (const std::bad_alloc&) {
        XnetSocket unserved = accepted;
        xnet_close(unserved);
        return;
    }
    connection->socket = accepted;
    const bool started = thread_start_with_stack([connection] { connection_run(*connection); },
                                                 CONNECTION_STACK_SIZE);
    // Without a thread nobody serves the connection: the record's end closes it.
    if (!started) console_line("Can't start a thread for a connection; closing it");
}

// Reports a transient failure at most once per interval.
void accept_trouble(int error, int64_t* last_report) {
    const int64_t now = clock_ms();
    if (*last_report != 0 && now - *last_report < ACCEPT_REPORT_INTERVAL_MS) return;
    *last_report = now;
    console_report("Error accepting connection (%s); trying again", std::strerror(error));
}

// Accepts on the published socket; only this thread changes it until listener_close.
void accept_loop(XnetSocket& socket) {
    XnetSocket accepted = accept_record();
    int64_t last_report = 0;
    while (!stop_flag.load()) {
        const int32_t result = xnet_accept(socket, accepted);
        const int error = errno;
        if (result == 1) {
            connection_start(accepted);
            accepted = accept_record();
        } else if (result == XNET_ACCEPT_TRANSIENT) {
            accept_trouble(error, &last_report);
            sleep_ms(ACCEPT_RETRY_MS);
        } else if (result == XNET_ACCEPT_NOTHING) {
            yield_thread();
        } else {
            if (!stop_flag.load()) console_line("Error accepting connection");
            return;
        }
    }
}

void listener_body() {
    const ConnectionSettings& settings = connection_settings();
    XnetSocket socket;
    if (!xnet_create(socket, XNET_STREAM)) {
        console_line("Error creating xnet listener");
        return;
    }
    if (!xnet_listen_on(socket, settings.address, settings.port, XNET_LISTEN_BACKLOG)) {
        console_line("Error listening");
        xnet_close(socket);
        return;
    }
    if (listener_publish(socket)) accept_loop(listener().socket);
    listener_close();
}

}  // namespace

Connection::~Connection() {
    if (socket.kind != 0) xnet_close(socket);
}

bool listener_start() { return thread_start(listener_body); }

void connections_stop() {
    {
        Listener& state = listener();
        std::lock_guard<std::mutex> guard(state.lock);
        if (state.listening) xnet_shutdown(state.socket);
    }
    std::lock_guard<RecursiveLock> guard(user_list_lock);
    for (User* user = user_list_head(); user; user = user->next) {
        if (user->socket) xnet_shutdown(*user->socket);
    }
}

uint16_t listener_port() {
    Listener& state = listener();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.listening ? ntohs(state.socket.local_address.sin_port) : 0;
}
