// The server's frame: the program entry, the start-up order, the stop that reaches every
// thread, the shutdown step and the exit clean-up. The flags and server_lock that every layer
// reads are in platform/run_state.h; the server module is in world/events.h.
#pragma once

// The program entry: returns the process exit code (0 after a normal shutdown, 1 when
// "server.xc" cannot be loaded).
int server_start(int argc, char** argv);

// Registers the natives and creates what every thread shares. Returns 0, or 1 when the server
// entity cannot be created.
int server_init();

// Sets stop_flag, signals the wake-up events and stops the virtual machine. Any thread.
void server_stop();

// How long the shutdown step waits for a world tick to end.
inline constexpr int SHUTDOWN_WAIT_MS = 5000;

// Under server_lock: runs server event 21 and stops the server, at most once. When a tick has
// not ended within SHUTDOWN_WAIT_MS (a timer's script that runs endlessly), the step stops the
// server without event 21 instead.
void shutdown_step();

// Runs after server_start returns: closes sockets, waits for every thread, frees everything.
void exit_cleanup();
