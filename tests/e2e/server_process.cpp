// Starting, watching and stopping a real server process for the end-to-end tests.
#include "e2e/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "assembler.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string make_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrane-e2e-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::string();
    return pattern + "/";
}

// Reserves a loopback port for the test's server: a socket bound to port 0 (the system chooses)
// with SO_REUSEADDR, kept bound but not listening for the whole test. While it is bound, the
// system hands the port to no other bind of port 0 and to no outgoing connection, so tests
// running side by side cannot take it between the choice and the server's own bind; the server
// (which binds with SO_REUSEADDR too) can still bind and listen on it, and bind it again after a
// restart. Returns the socket, or -1 with port 0.
int reserve_loopback_port(int& port) {
    port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Reads what is available; false at the end of the output.
bool read_some(ServerProcess& server) {
    char buffer[4096];
    const ssize_t n = ::read(server.output_fd, buffer, sizeof buffer);
    if (n > 0) {
        server.output.append(buffer, static_cast<size_t>(n));
        return true;
    }
    return n < 0 && errno == EINTR;
}

void reap(ServerProcess& server) {
    if (server.ended || server.pid < 0) return;
    if (::waitpid(server.pid, &server.wait_status, 0) == server.pid) server.ended = true;
}

// Environment of the server: ours without any KESTRANE_ setting, then the test's own settings,
// then KESTRANE_PORT set to the test's port and KESTRANE_LISTEN to loopback (a test server is
// never reachable from outside). A name set twice has its first value.
std::vector<std::string> server_environment(const ServerProcess& server) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).rfind("KESTRANE_", 0) != 0) env.emplace_back(*e);
    }
    env.insert(env.end(), server.environment.begin(), server.environment.end());
    env.push_back("KESTRANE_PORT=" + std::to_string(server.port));
    env.push_back("KESTRANE_LISTEN=127.0.0.1");
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

bool spawn(ServerProcess& server, const std::string& binary, std::vector<std::string> argv) {
    int flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    // Standard input is a pipe of the test's own, open until the test closes it, so the server
    // never reads the terminal or whatever the test runner was given.
    int input_fds[2];
    if (::pipe2(input_fds, O_CLOEXEC) != 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, server.directory.c_str());
    // The server starts as from a shell: nothing blocked, default dispositions.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (server.own_group) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags));

    std::vector<std::string> env = server_environment(server);
    std::vector<char*> argv_p = pointers(argv);
    std::vector<char*> env_p = pointers(env);
    const int error = ::posix_spawn(&server.pid, binary.c_str(), &actions, &attributes,
                                    argv_p.data(), env_p.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_fds[1]);
    ::close(input_fds[0]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        ::close(input_fds[1]);
        server.pid = -1;
        return false;
    }
    server.output_fd = pipe_fds[0];
    server.input_fd = input_fds[1];
    server.pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, server.pid, 0));
    return server.pid_fd >= 0;
}

}  // namespace

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

ServerProcess::ServerProcess()
    : directory(make_directory()), port_holder(reserve_loopback_port(port)) {}

ServerProcess::~ServerProcess() {
    if (pid > 0 && !ended) {
        ::kill(own_group ? -pid : pid, SIGKILL);
        reap(*this);
    }
    if (output_fd >= 0) ::close(output_fd);
    if (input_fd >= 0) ::close(input_fd);
    if (pid_fd >= 0) ::close(pid_fd);
    if (port_holder >= 0) ::close(port_holder);
    std::error_code ignored;
    if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
}

std::vector<uint8_t> assemble_world(std::string_view source) {
    const AsmOutput out = assemble(source, "world.xcs");
    if (!out.ok) {
        ADD_FAILURE() << out.error.text();
        return {};
    }
    return out.module;
}

void write_world_file(const ServerProcess& server, const std::string& name,
                      const std::vector<uint8_t>& bytes) {
    std::ofstream out(server.directory + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void install_sample_world(const ServerProcess& server) {
    const std::filesystem::path built = std::filesystem::path(KESTRANE_SERVER_BINARY).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(built)) {
        if (entry.path().extension() != ".xc") continue;
        std::filesystem::copy_file(entry.path(),
                                   server.directory + entry.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

bool server_launch(ServerProcess& server, const std::vector<std::string>& args) {
    if (server.directory.empty() || server.port == 0) return false;
    const std::string binary = server.directory + "kestrane-server";
    std::error_code error;
    std::filesystem::copy_file(KESTRANE_SERVER_BINARY, binary,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) return false;
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(server, binary, argv);
}

bool server_relaunch(ServerProcess& server, const std::vector<std::string>& args) {
    if (!server.ended) return false;
    for (int* fd : {&server.output_fd, &server.input_fd, &server.pid_fd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    server.output.clear();
    server.ended = false;
    server.wait_status = 0;
    server.pid = -1;
    // The binary the first launch copied is started again, not copied anew: writing over the
    // file of a process that has only just ended can still find it busy (ETXTBSY).
    const std::string binary = server.directory + "kestrane-server";
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(server, binary, argv);
}

bool program_launch(ServerProcess& server, const std::vector<std::string>& argv) {
    if (server.directory.empty() || server.port == 0 || argv.empty()) return false;
    server.own_group = true;
    return spawn(server, argv[0], argv);
}

bool wait_for_output(ServerProcess& server, std::string_view text, int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (server.output.find(text) == std::string::npos) {
        pollfd readable = {server.output_fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (!read_some(server)) return server.output.find(text) != std::string::npos;
    }
    return true;
}

bool wait_for_count(ServerProcess& server, std::string_view text, size_t count, int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t found = 0;
        for (size_t at = server.output.find(text); at != std::string::npos;
             at = server.output.find(text, at + text.size())) {
            ++found;
        }
        if (found >= count) return true;
        pollfd readable = {server.output_fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !read_some(server)) return false;
    }
}

bool wait_for_end(ServerProcess& server, int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool output_open = server.output_fd >= 0;
    bool process_running = !server.ended;
    while (output_open || process_running) {
        pollfd fds[2] = {{output_open ? server.output_fd : -1, POLLIN, 0},
                         {process_running ? server.pid_fd : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (fds[0].revents) output_open = read_some(server);
        if (fds[1].revents) process_running = false;
    }
    reap(server);
    return server.ended;
}

bool send_input(ServerProcess& server, std::string_view text) {
    if (server.input_fd < 0) return false;
    // A server that has gone makes the write fail with EPIPE and raise SIGPIPE at this thread;
    // the signal is blocked here and taken back, so it never ends the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &saved);
    size_t done = 0;
    bool broken = false;
    while (done < text.size()) {
        const ssize_t n = ::write(server.input_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = n < 0 && errno == EPIPE;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (broken) {
        const timespec now = {0, 0};
        ::sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return done == text.size();
}

void close_input(ServerProcess& server) {
    if (server.input_fd >= 0) ::close(server.input_fd);
    server.input_fd = -1;
}

bool server_running(ServerProcess& server) {
    if (server.ended) return false;
    pollfd ended = {server.pid_fd, POLLIN, 0};
    return ::poll(&ended, 1, 0) == 0;
}

int exit_code(const ServerProcess& server) {
    return server.ended && WIFEXITED(server.wait_status) ? WEXITSTATUS(server.wait_status) : -1;
}

int end_signal(const ServerProcess& server) {
    return server.ended && WIFSIGNALED(server.wait_status) ? WTERMSIG(server.wait_status) : 0;
}

void send_signal(const ServerProcess& server, int signal_number) {
    if (server.pid > 0 && !server.ended) ::kill(server.pid, signal_number);
}

void send_group_signal(const ServerProcess& server, int signal_number) {
    if (server.own_group && server.pid > 0 && !server.ended) ::kill(-server.pid, signal_number);
}

namespace {
// The process-wide pending set ("ShdPnd") from /proc, or false when it cannot be read.
bool shared_pending(pid_t pid, uint64_t* mask) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("ShdPnd:", 0) == 0) {
            *mask = std::stoull(line.substr(7), nullptr, 16);
            return true;
        }
    }
    return false;
}
}  // namespace

bool wait_until_taken(const ServerProcess& server, int signal_number, int timeout_ms) {
    // No notification exists for "a thread took the signal"; look every few milliseconds.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const uint64_t bit = 1ull << (signal_number - 1);
    for (;;) {
        uint64_t pending = 0;
        if (!shared_pending(server.pid, &pending)) return false;
        if ((pending & bit) == 0) return true;
        if (remaining_ms(deadline) == 0) return false;
        ::usleep(5000);
    }
}

std::vector<std::string> output_lines(const ServerProcess& server) {
    std::vector<std::string> lines;
    std::istringstream in(server.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
