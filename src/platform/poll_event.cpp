// The eventfd behind a PollEvent: non-blocking, so a clear never waits, and closed on exec.
#include "platform/poll_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

PollEvent::PollEvent() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PollEvent::~PollEvent() {
    if (fd >= 0) ::close(fd);
}

void poll_event_signal(PollEvent& event) {
    if (event.fd < 0) return;
    const uint64_t one = 1;
    // The counter saturates only after 2^64 - 2 signals, and a full counter is signalled anyway,
    // so a failed write (EAGAIN) loses nothing.
    while (::write(event.fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool poll_event_clear(PollEvent& event) {
    if (event.fd < 0) return false;
    uint64_t count = 0;
    ssize_t n;
    do {
        n = ::read(event.fd, &count, sizeof count);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof count);
}

bool poll_event_wait(PollEvent& event, int timeout_ms) {
    if (event.fd < 0) return false;
    pollfd entry = {event.fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && poll_event_clear(event);
}
