// Console and log output. Each message is assembled first and then written with a single
// write(2), which keeps lines of different threads whole.
#include "platform/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Writes all of text to fd, continuing after partial writes and interrupted calls.
void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string format_cut(const char* format, va_list args) {
    char buffer[CONSOLE_REPORT_MAX + 1];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return std::string();
    const size_t length =
        static_cast<size_t>(n) < CONSOLE_REPORT_MAX ? static_cast<size_t>(n) : CONSOLE_REPORT_MAX;
    return std::string(buffer, length);
}

// The server log. Its lock is log_lock, a leaf of the lock order (platform/threads.h).
struct ServerLog {
    std::mutex lock;  // log_lock: guards fd and every write to it
    int fd = -1;
};

ServerLog& server_log() {
    static ServerLog log;
    return log;
}

}  // namespace

void console_line(const std::string& text) { console_text(text + "\n"); }

void console_text(const std::string& text) {
    // Script output through the C streams shares standard output; flush it first so the order
    // of lines on the console is the order in which they were produced.
    std::fflush(stdout);
    write_all(STDOUT_FILENO, text);
}

void console_report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_cut(format, args);
    va_end(args);
    console_line(text);
}

bool log_open(const std::string& path) {
    ServerLog& log = server_log();
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.fd >= 0) return true;
    log.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return log.fd >= 0;
}

void log_write(const char* format, ...) {
    ServerLog& log = server_log();
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.fd < 0) return;
    va_list args;
    va_start(args, format);
    std::string text = format_cut(format, args);
    va_end(args);
    if (text.empty() || text.back() != '\n') text += '\n';
    write_all(log.fd, text);
}

void log_close() {
    ServerLog& log = server_log();
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.fd >= 0) ::close(log.fd);
    log.fd = -1;
}
