// The xnet socket layer over POSIX sockets. Every wait is a blocking call or a poll() with a
// timeout (never select: descriptors pass 1024), every call is retried when a signal
// interrupts it, and sends go on until every byte is out.
#include "net/xnet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/run_state.h"

namespace {

// How long receive_exact and receive_string wait for a non-blocking socket to become readable
// before they look at stop_flag again.
constexpr int32_t RECEIVE_WAIT_SLICE_MS = 1000;

bool valid_kind(int32_t kind) { return kind >= XNET_STREAM_NONBLOCKING && kind <= XNET_STREAM; }

bool stream_kind(int32_t kind) { return kind == XNET_STREAM_NONBLOCKING || kind == XNET_STREAM; }

sockaddr* address_of(sockaddr_in& address) { return reinterpret_cast<sockaddr*>(&address); }

// poll() of one descriptor, resumed after interruptions with the time that is left. Returns
// the returned events, 0 on timeout, -1 on failure. A negative timeout waits without limit.
int poll_one(int fd, short events, int32_t timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int32_t wait_ms = timeout_ms;
    for (;;) {
        pollfd entry = {};
        entry.fd = fd;
        entry.events = events;
        const int ready = ::poll(&entry, 1, wait_ms);
        if (ready > 0) return entry.revents;
        if (ready == 0) return 0;
        if (errno != EINTR) return -1;
        if (timeout_ms < 0) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        wait_ms = left.count() > 0 ? static_cast<int32_t>(left.count()) : 0;
    }
}

int32_t readiness(const XnetSocket& socket, int32_t timeout_ms) {
    if (!valid_kind(socket.kind)) return 0;
    if (socket.handle < 0) return -1;
    const int revents = poll_one(socket.handle, POLLIN, timeout_ms);
    if (revents < 0 || (revents & POLLNVAL)) return -1;
    return (revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

void close_handle(XnetSocket& socket) {
    // close() is not retried after EINTR: on Linux the descriptor is gone either way.
    if (socket.handle >= 0) ::close(socket.handle);
    socket.handle = -1;
    socket.state = XNET_CLOSED;
}

// SO_SNDTIMEO or SO_RCVTIMEO of a socket.
bool set_time_limit(int fd, int option, int32_t timeout_ms) {
    timeval timeout = {};
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof timeout) == 0;
}

// A connection the server talks over: small protocol messages go out at once, and a peer that
// stops reading makes sends fail after XNET_SEND_TIMEOUT_MS instead of holding the thread.
// A connection without these options still works, so their failure is not an error.
void configure_connection(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    set_time_limit(fd, SO_SNDTIMEO, XNET_SEND_TIMEOUT_MS);
}

// Failures after which the listener can go on: descriptors or buffers run out for a moment, a
// connection vanished before it was taken or a firewall rule refused it (Linux reports a new
// connection's pending network error through accept itself).
bool accept_failure_is_transient(int error) {
    switch (error) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EPERM:
        case EPROTO:
        case ENOPROTOOPT:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENONET:
        case EOPNOTSUPP: return true;
        default: return false;
    }
}

// Waits for a pending non-blocking connect; 0 when it succeeded, else the error.
int finish_connect(int fd) {
    const int revents = poll_one(fd, POLLOUT, XNET_CONNECT_TIMEOUT_MS);
    if (revents == 0) return ETIMEDOUT;
    if (revents < 0) return errno;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

// A non-blocking socket has nothing to read: wait until it has, or the slice has passed.
void wait_for_data(XnetSocket& socket) { readiness(socket, RECEIVE_WAIT_SLICE_MS); }

}  // namespace

int32_t xnet_create(XnetSocket& socket, int32_t kind) {
    if (!valid_kind(kind)) {
        set_last_error(ERROR_INVALID_FUNCTION);
        return 0;
    }
    socket.kind = kind;
    socket.state = XNET_CLOSED;
    int type = SOCK_STREAM;
    if (kind == XNET_DATAGRAM) type = SOCK_DGRAM;
    if (kind == XNET_STREAM_NONBLOCKING) type |= SOCK_NONBLOCK;
    socket.handle = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (socket.handle < 0) {
        set_last_error(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return 1;
}

int32_t xnet_listen(XnetSocket& socket, uint16_t port, int32_t backlog) {
    return xnet_listen_on(socket, INADDR_ANY, port, backlog);
}

int32_t xnet_listen_on(XnetSocket& socket, uint32_t address, uint16_t port, int32_t backlog) {
    if (!stream_kind(socket.kind)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A restarted server binds again at once, though connections of the last run linger.
    const int on = 1;
    ::setsockopt(socket.handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socket.local_address = {};
    socket.local_address.sin_family = AF_INET;
    socket.local_address.sin_addr.s_addr = htonl(address);
    socket.local_address.sin_port = htons(port);
    if (::bind(socket.handle, address_of(socket.local_address), sizeof socket.local_address) != 0) {
        set_last_error(ERROR_TOO_MANY_OPEN_FILES);
        return 0;
    }
    if (::listen(socket.handle, backlog) != 0) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    // Port 0 asked for any free port: name the one taken.
    socklen_t length = sizeof socket.local_address;
    ::getsockname(socket.handle, address_of(socket.local_address), &length);
    socket.state = XNET_LISTENING;
    return 1;
}

int32_t xnet_accept(XnetSocket& listener, XnetSocket& connection) {
    if (!stream_kind(listener.kind)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!stream_kind(connection.kind)) {
        set_last_error(ERROR_ARENA_TRASHED);
        return 0;
    }
    // The prepared socket is not needed: accept brings the connection's own.
    close_handle(connection);
    const int flags =
        SOCK_CLOEXEC | (connection.kind == XNET_STREAM_NONBLOCKING ? SOCK_NONBLOCK : 0);
    for (;;) {
        connection.peer_address = {};
        socklen_t length = sizeof connection.peer_address;
        const int fd =
            ::accept4(listener.handle, address_of(connection.peer_address), &length, flags);
        if (fd >= 0) {
            configure_connection(fd);
            connection.handle = fd;
            connection.state = XNET_CONNECTED;
            return 1;
        }
        const int error = errno;
        if (error == EINTR) continue;
        connection.peer_address = {};
        if (error == EAGAIN || error == EWOULDBLOCK) return XNET_ACCEPT_NOTHING;
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return accept_failure_is_transient(error) ? XNET_ACCEPT_TRANSIENT : 0;
    }
}

int32_t xnet_connect(XnetSocket& socket, uint32_t address, uint16_t port) {
    if (!stream_kind(socket.kind)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(address);
    peer.sin_port = htons(port);
    // Connect without blocking, so the wait for the other end has a time limit.
    const int flags = ::fcntl(socket.handle, F_GETFL);
    int error = flags < 0 ? errno : 0;
    if (error == 0 && ::fcntl(socket.handle, F_SETFL, flags | O_NONBLOCK) != 0) error = errno;
    if (error == 0 && ::connect(socket.handle, address_of(peer), sizeof peer) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) error = finish_connect(socket.handle);
    }
    if (error == 0 && ::fcntl(socket.handle, F_SETFL, flags) != 0) error = errno;
    if (error != 0) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    configure_connection(socket.handle);
    socket.peer_address = peer;
    socket.state = XNET_CONNECTED;
    return 1;
}

int32_t xnet_close(XnetSocket& socket) {
    if (!valid_kind(socket.kind)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    close_handle(socket);
    return 1;
}

int32_t xnet_shutdown(XnetSocket& socket) {
    if (!valid_kind(socket.kind)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (socket.handle >= 0) ::shutdown(socket.handle, SHUT_RDWR);
    return 1;
}

int32_t xnet_send(XnetSocket& socket, const void* bytes, size_t count) {
    if (!valid_kind(socket.kind)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    const char* next = static_cast<const char*>(bytes);
    size_t left = next ? count : 0;
    bool failed = (!next && count > 0) || socket.broken;
    while (left > 0 && !failed) {
        const ssize_t sent = ::send(socket.handle, next, left, MSG_NOSIGNAL);
        if (sent > 0) {
            next += sent;
            left -= static_cast<size_t>(sent);
            continue;
        }
        const int error = sent < 0 ? errno : 0;
        if (error == EINTR) continue;
        // A blocking socket reports EAGAIN only when its send timeout has passed; a
        // non-blocking one waits here for room, with the same limit.
        const bool full = error == EAGAIN || error == EWOULDBLOCK;
        failed = !(full && socket.kind == XNET_STREAM_NONBLOCKING &&
                   poll_one(socket.handle, POLLOUT, XNET_SEND_TIMEOUT_MS) > 0);
    }
    if (failed) socket.broken = true;
    set_last_error(failed ? ERROR_INVALID_BLOCK : ERROR_SUCCESS);
    return failed ? 0 : 1;
}

int32_t xnet_send_byte(XnetSocket& socket, uint8_t byte) { return xnet_send(socket, &byte, 1); }

int64_t xnet_receive(XnetSocket& socket, void* buffer, size_t count) {
    if (!valid_kind(socket.kind)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!buffer || count == 0) {
        set_last_error(ERROR_BAD_ENVIRONMENT);
        return 0;
    }
    for (;;) {
        const ssize_t received = ::recv(socket.handle, buffer, count, 0);
        if (received > 0) {
            set_last_error(ERROR_SUCCESS);
            return received;
        }
        if (received == 0) {
            socket.state = XNET_CLOSED;
            set_last_error(ERROR_INVALID_ACCESS);
            return 0;
        }
        const int error = errno;
        if (error == EINTR) continue;
        if ((error == EAGAIN || error == EWOULDBLOCK) && socket.kind == XNET_STREAM_NONBLOCKING) {
            set_last_error(ERROR_CURRENT_DIRECTORY);
            return -1;
        }
        set_last_error(ERROR_BAD_ENVIRONMENT);
        return 0;
    }
}

int32_t xnet_readable(const XnetSocket& socket) { return readiness(socket, 0); }

int32_t xnet_wait_readable(const XnetSocket& socket, int32_t timeout_ms) {
    return readiness(socket, timeout_ms);
}

int32_t xnet_set_send_timeout(XnetSocket& socket, int32_t timeout_ms) {
    return set_time_limit(socket.handle, SO_SNDTIMEO, timeout_ms) ? 1 : 0;
}

int32_t xnet_set_receive_timeout(XnetSocket& socket, int32_t timeout_ms) {
    return set_time_limit(socket.handle, SO_RCVTIMEO, timeout_ms) ? 1 : 0;
}

int32_t xnet_receive_byte_within(XnetSocket& socket, uint8_t* byte, int32_t timeout_ms) {
    const int32_t ready = readiness(socket, timeout_ms);
    if (ready == 0) return XNET_TIMED_OUT;
    if (ready < 0) {
        set_last_error(ERROR_BAD_ENVIRONMENT);
        return 0;
    }
    const int64_t received = xnet_receive(socket, byte, 1);
    if (received < 0) return XNET_TIMED_OUT;
    return received > 0 ? 1 : 0;
}

int32_t xnet_receive_string_within(XnetSocket& socket, char* buffer, size_t size,
                                   int32_t timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t stored = 0;
    while (stored < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return XNET_TIMED_OUT;
        const int32_t ready = readiness(socket, static_cast<int32_t>(left.count()));
        if (ready == 0) return XNET_TIMED_OUT;
        if (ready < 0) break;
        // Look at what has arrived, then take it up to the NUL: the bytes after the string are
        // the start of the connection's next message.
        ssize_t seen;
        do {
            seen = ::recv(socket.handle, buffer + stored, size - stored, MSG_PEEK | MSG_DONTWAIT);
        } while (seen < 0 && errno == EINTR);
        if (seen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (seen == 0) socket.state = XNET_CLOSED;
        if (seen <= 0) break;
        const char* end =
            static_cast<const char*>(std::memchr(buffer + stored, '\0', static_cast<size_t>(seen)));
        const size_t take =
            end ? static_cast<size_t>(end - (buffer + stored)) + 1 : static_cast<size_t>(seen);
        if (xnet_receive(socket, buffer + stored, take) != static_cast<int64_t>(take)) break;
        stored += take;
        if (end) return 1;
    }
    if (stored < size) {
        if (socket.state == XNET_CLOSED) set_last_error(ERROR_INVALID_ACCESS);
        else set_last_error(ERROR_BAD_ENVIRONMENT);
    }
    return 0;
}

int32_t xnet_cleanup() { return 1; }

int32_t xnet_raise_open_file_limit() {
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur == limit.rlim_max) return 1;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return 1;
    if (limit.rlim_max != RLIM_INFINITY) return 0;
    // An unlimited hard limit still stops at the kernel's per-process maximum.
    unsigned long most = 0;
    if (FILE* file = std::fopen("/proc/sys/fs/nr_open", "r")) {
        if (std::fscanf(file, "%lu", &most) != 1) most = 0;
        std::fclose(file);
    }
    raised.rlim_cur = most;
    return most > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0 ? 1 : 0;
}

int32_t receive_exact(void* buffer, size_t count, XnetSocket& socket) {
    if (count == 0) return 1;
    char* next = static_cast<char*>(buffer);
    size_t missing = count;
    int64_t result = xnet_receive(socket, next, missing);
    while (result != 0) {
        if (stop_flag.load()) return 0;
        if (result > 0) {
            next += result;
            missing -= static_cast<size_t>(result);
            if (missing == 0) return 1;
        } else {
            wait_for_data(socket);
        }
        result = xnet_receive(socket, next, missing);
    }
    return 0;
}

int32_t receive_string(char* buffer, size_t size, XnetSocket& socket) {
    if (size == 0) return 0;
    size_t stored = 0;
    int64_t result = xnet_receive(socket, buffer, 1);
    if (result == 0) return 0;
    while (!stop_flag.load()) {
        if (result > 0) {
            if (buffer[stored] == '\0') return 1;
            if (++stored == size) return 0;
        } else {
            wait_for_data(socket);
        }
        result = xnet_receive(socket, buffer + stored, 1);
        if (result == 0) return 0;
    }
    return 0;
}
