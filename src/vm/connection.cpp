// The installed connection operations and the default table, which fails every send and
// receive: an instance given connections before the connection layer has started reaches
// nobody, and its runs end as when a peer closes.
#include "vm/connection.h"

#include <atomic>

#include "platform/errors.h"

namespace {

int32_t no_send(XnetSocket*, const uint8_t*, size_t) {
    set_last_error(ERROR_INVALID_HANDLE);
    return 0;
}

int32_t no_receive(XnetSocket*, uint8_t*, int32_t, int32_t) {
    set_last_error(ERROR_INVALID_HANDLE);
    return 0;
}

int32_t no_state(XnetSocket*, int32_t) { return 0; }

void no_wake() {}

constexpr VmConnectionOps NO_CONNECTIONS = {no_send, no_receive, no_state, no_wake,
                                            CONNECTION_WAIT_FOREVER};

// Written at start-up (and by tests between runs), read by every run.
std::atomic<const VmConnectionOps*> installed{&NO_CONNECTIONS};

}  // namespace

void vm_connection_ops_install(const VmConnectionOps* ops) {
    installed.store(ops ? ops : &NO_CONNECTIONS, std::memory_order_release);
}

const VmConnectionOps& vm_connection_ops() { return *installed.load(std::memory_order_acquire); }
