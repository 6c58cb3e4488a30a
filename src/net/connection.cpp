// A connection's thread: the User it is listed under, the kind-byte loop with its handshake
// time limit, and the downloads a connection may make before (or instead of) becoming a stream.
#include "net/connection_settings.h"
#include "net/connection_thread.h"
#include "net/fserv.h"
#include "platform/output.h"
#include "platform/run_state.h"
#include "platform/threads.h"
#include "world/user.h"

namespace {

// What the kind-byte loop does next.
enum class Next { READ_KIND, DISCONNECT };

// The time left until a deadline on the process clock, at least 0.
int32_t time_left(int64_t deadline) {
    const int64_t left = deadline - clock_ms();
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

// One download request; the connection then reads a kind byte again, or ends when the reply
// broke off half-way (the client could not tell the rest of the stream from the file).
Next download(Connection& connection) {
    connection.user->kind.store(CONNECTION_DOWNLOAD);
    const int32_t result = fserv_serve(connection.socket);
    if (result == FSERV_BROKEN) return Next::DISCONNECT;
    if (result == FSERV_REFUSED) {
        xnet_send_byte(connection.socket, FSERV_FAILED);
        console_line("File send failed");
    }
    return Next::READ_KIND;
}

// Reads kind bytes until one makes the connection a stream (which then runs to its end) or
// the connection fails. Bytes of no known kind are skipped.
void kind_loop(Connection& connection) {
    const ConnectionSettings& settings = connection_settings();
    int64_t deadline = clock_ms() + settings.handshake_ms;
    while (!stop_flag.load()) {
        uint8_t kind = 0;
        const int32_t got = xnet_receive_byte_within(connection.socket, &kind, time_left(deadline));
        if (got == XNET_TIMED_OUT) {
            console_line("Client sent no request in time; closing its connection");
            break;
        }
        if (got == 0) {
            if (!stop_flag.load()) console_line("Error receiving from client");
            break;
        }
        if (kind == CONNECTION_INPUT) {
            input_stream_run(connection, time_left(deadline));
            return;
        }
        if (kind == CONNECTION_OUTPUT) {
            output_stream_run(connection, time_left(deadline));
            return;
        }
        if (kind == CONNECTION_DOWNLOAD) {
            if (download(connection) == Next::DISCONNECT) break;
            // Each request has the whole time limit again.
            deadline = clock_ms() + settings.handshake_ms;
        }
    }
    user_disconnect(connection);
}

}  // namespace

void connection_run(Connection& connection) {
    console_line("Connection");
    connection.user = user_create();
    if (!connection.user) {
        console_line("Can't make a user record for a connection; closing it");
        return;
    }
    const ConnectionSettings& settings = connection_settings();
    if (settings.send_ms != XNET_SEND_TIMEOUT_MS) {
        xnet_set_send_timeout(connection.socket, settings.send_ms);
    }
    // A download request's own receives (fserv) wait no longer than the handshake for any byte.
    xnet_set_receive_timeout(connection.socket, settings.handshake_ms);
    connection.user->socket = &connection.socket;
    user_list_add(connection.user.get());
    // Listed first, then the stop looked at: connections_stop either found this user (and shut
    // its socket down) or ran before, with stop_flag already set.
    if (stop_flag.load()) {
        user_disconnect(connection);
        return;
    }
    kind_loop(connection);
}

bool login_texts_receive(Connection& connection, int32_t handshake_left_ms, LoginTexts& texts) {
    const int64_t deadline = clock_ms() + handshake_left_ms;
    int32_t got = xnet_receive_string_within(connection.socket, texts.text1, LOGIN_TEXT_SIZE,
                                             handshake_left_ms);
    if (got == 1) {
        got = xnet_receive_string_within(connection.socket, texts.text2, LOGIN_TEXT_SIZE,
                                         time_left(deadline));
    }
    if (got == 1) return true;
    if (got == XNET_TIMED_OUT) {
        console_line("Client sent no login in time; closing its connection");
    } else if (!stop_flag.load()) {
        console_line("Error receiving from client");
    }
    return false;
}
