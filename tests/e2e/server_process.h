// The end-to-end harness: a real server binary (or a script of the tree that starts one)
// started in a fresh program directory of its own with a test world, its standard input a pipe
// the test writes, its output captured, signals sent to it, every wait bounded in time, and
// the processes and directory removed when the test is done (or fails).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Generous bounds: the sanitizer build on a loaded two-core machine is slow.
inline constexpr int E2E_WAIT_MS = 20000;

struct ServerProcess {
    std::string directory;  // the program directory, with its trailing '/'
    int port = 0;           // the reserved loopback port passed as KESTRANE_PORT
    int port_holder = -1;   // keeps the port reserved for the test (bound, not listening)
    pid_t pid = -1;
    int output_fd = -1;  // read end of the server's standard output and error
    int input_fd = -1;   // write end of the server's standard input (a pipe), until closed
    int pid_fd = -1;     // becomes readable when the process has ended
    std::string output;  // everything read from the server so far
    bool ended = false;
    int wait_status = 0;     // waitpid status once ended
    bool own_group = false;  // started in a process group of its own (program_launch)
    // NAME=value settings given to the process (set before the launch); they come before the
    // harness's KESTRANE_PORT and KESTRANE_LISTEN, so a test may set those too.
    std::vector<std::string> environment;

    ServerProcess();
    ~ServerProcess();  // kills a server still running and removes the directory
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
};

// The milliseconds left until a deadline, at least 0.
int remaining_ms(std::chrono::steady_clock::time_point deadline);

// Assembles a world script; fails the test (and returns empty) when it does not assemble.
std::vector<uint8_t> assemble_world(std::string_view source);

// Writes bytes as a file of the program directory.
void write_world_file(const ServerProcess& server, const std::string& name,
                      const std::vector<uint8_t>& bytes);

// Copies the modules of the bundled sample world, which the build puts beside the server
// binary, into the program directory.
void install_sample_world(const ServerProcess& server);

// Copies the server binary into the program directory and starts it there with the arguments.
bool server_launch(ServerProcess& server, const std::vector<std::string>& args = {});

// Starts the server again in the same program directory, on the same port, once it has ended:
// its files (what its scripts wrote) stay; its output starts afresh.
bool server_relaunch(ServerProcess& server, const std::vector<std::string>& args = {});

// Starts another program (argv[0], a path) in the program directory, in a process group of
// its own, so that a signal reaches it and the processes it starts, as Ctrl+C would.
bool program_launch(ServerProcess& server, const std::vector<std::string>& argv);

// Reads output until it contains text. False when the deadline passes or the output ends first.
bool wait_for_output(ServerProcess& server, std::string_view text, int timeout_ms = E2E_WAIT_MS);

// Reads output until text occurs count times. False when the deadline passes first.
bool wait_for_count(ServerProcess& server, std::string_view text, size_t count,
                    int timeout_ms = E2E_WAIT_MS);

// Reads the remaining output and reaps the process. False when it is still running at the
// deadline.
bool wait_for_end(ServerProcess& server, int timeout_ms = E2E_WAIT_MS);

// Writes text to the server's standard input. False when it could not all be written (the
// server has gone, or the input is closed).
bool send_input(ServerProcess& server, std::string_view text);

// Closes the server's standard input: the server reads its end.
void close_input(ServerProcess& server);

// True while the process has not ended.
bool server_running(ServerProcess& server);

// Exit code of a process that ended normally, or -1.
int exit_code(const ServerProcess& server);
// Number of the signal that ended the process, or 0.
int end_signal(const ServerProcess& server);

void send_signal(const ServerProcess& server, int signal_number);
// Sends the signal to every process of a program_launch'ed process group.
void send_group_signal(const ServerProcess& server, int signal_number);

// Waits until no signal_number is pending for the process as a whole (a watcher has taken it).
bool wait_until_taken(const ServerProcess& server, int signal_number, int timeout_ms = E2E_WAIT_MS);

// The output cut into lines.
std::vector<std::string> output_lines(const ServerProcess& server);
