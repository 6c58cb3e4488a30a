// The run state's storage: the two flags and server_lock, created on first use.
#include "platform/run_state.h"

std::atomic<uint8_t> stop_flag{0};
std::atomic<uint8_t> frozen{0};

ServerLock& server_lock() {
    static ServerLock lock;
    return lock;
}
