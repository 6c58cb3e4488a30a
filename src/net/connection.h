// User connections: the listener thread that accepts them, one thread per connection that
// reads its kind byte and becomes an input stream, an output stream or a download, and the
// stop of them all at exit. Each connection thread owns its socket and its User; the User is
// in user_list (user_list_lock) for exactly as long as its socket is open.
#pragma once

#include <cstdint>

// Starts the listener thread on the settings' address and port (connection_settings). False
// when the thread cannot be started.
bool listener_start();

// The exit's first step: wakes the listener (a blocked accept fails and the thread ends,
// closing its socket) and shuts down the socket of every user in user_list, which wakes a
// connection thread wherever it waits on its peer. stop_flag is set by then, so no thread
// waits again; each closes its own socket as it ends.
void connections_stop();

// The port the listener is bound to, or 0 while it is not listening (tests).
uint16_t listener_port();
