// The connection operations that the virtual machine's runs use, over xnet. A receive waits in
// poll() on the socket together with one process-wide eventfd that the machine's stop
// signals; the stop is permanent, so the eventfd is never read and every later wait returns at
// once. A socket shut down (at exit, or to end a user) wakes its wait as a closed connection.
#include "net/vm_connections.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "net/xnet.h"
#include "vm/connection.h"

namespace {

int stop_event = -1;  // written once by vm_connections_install, before any run

int32_t send_bytes(XnetSocket* connection, const uint8_t* bytes, size_t count) {
    return xnet_send(*connection, bytes, count);
}

int32_t receive_bytes(XnetSocket* connection, uint8_t* buffer, int32_t count, int32_t timeout_ms) {
    XnetSocket& socket = *connection;
    pollfd waits[2] = {{socket.handle, POLLIN | POLLRDHUP, 0}, {stop_event, POLLIN, 0}};
    const int ready = ::poll(waits, stop_event >= 0 ? 2 : 1, timeout_ms);
    // Interrupted, timed out or stopped: the machine looks at its stop and its deadline and
    // waits again with what is left.
    if (ready <= 0 || (waits[1].revents & POLLIN)) return CONNECTION_NOTHING;
    const int64_t received = xnet_receive(socket, buffer, static_cast<size_t>(count));
    return received < 0 ? CONNECTION_NOTHING : static_cast<int32_t>(received);
}

int32_t exchange_state(XnetSocket* connection, int32_t state) {
    const int32_t previous = connection->state;
    connection->state = state;
    return previous;
}

void wake_receivers() {
    if (stop_event < 0) return;
    const uint64_t one = 1;
    // Only an overflowing counter could refuse the write, and a stop adds 1 once or twice.
    [[maybe_unused]] const ssize_t written = ::write(stop_event, &one, sizeof one);
}

VmConnectionOps ops = {send_bytes, receive_bytes, exchange_state, wake_receivers,
                       STREAM_ANSWER_TIMEOUT_MS};

}  // namespace

void vm_connections_install(int32_t answer_timeout_ms) {
    if (stop_event < 0) stop_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ops.answer_timeout_ms = answer_timeout_ms;
    vm_connection_ops_install(&ops);
}
