// What a connection's thread owns and the phases it runs: the kind-byte loop (connection.cpp),
// the input stream (input_stream.cpp), the output stream (output_stream.cpp) and the end of
// the connection (disconnect.cpp). Private to the connection layer.
#pragma once

#include <cstdint>
#include <memory>

#include "net/connection_settings.h"
#include "net/xnet.h"

struct User;

// One accepted connection. The thread that runs it owns it and everything in it; the socket
// is closed once, by the record's end, after the User has left user_list.
struct Connection {
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    XnetSocket socket;
    std::unique_ptr<User> user;
};

// The thread of one connection, from its first kind byte to its end.
void connection_run(Connection& connection);

// After the kind byte 1 or 2, with the time left for the handshake (the two login strings).
void input_stream_run(Connection& connection, int32_t handshake_left_ms);
void output_stream_run(Connection& connection, int32_t handshake_left_ms);

// Receives the two login strings of a stream within the time left. False (after saying why on
// the console, unless the server is stopping) when they do not arrive whole in time.
struct LoginTexts {
    char text1[LOGIN_TEXT_SIZE] = {};
    char text2[LOGIN_TEXT_SIZE] = {};
};
bool login_texts_receive(Connection& connection, int32_t handshake_left_ms, LoginTexts& texts);

// Ends the connection: "Disconnection", the User out of the world and the account table (an
// avatar nobody else holds is removed after its avatar-lost event), the users of an output
// stream's account told to end, the socket closed and the User freed.
void user_disconnect(Connection& connection);
