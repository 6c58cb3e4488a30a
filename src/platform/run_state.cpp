// The run state's storage: the two flags and server_lock, created on first use, and the lock's
// own workings.
#include "platform/run_state.h"

std::atomic<uint8_t> stop_flag{0};
std::atomic<uint8_t> frozen{0};

ServerLock& server_lock() {
    static ServerLock lock;
    return lock;
}

void ServerLock::lock() {
    std::unique_lock<std::mutex> guard(state_lock_);
    const std::thread::id me = std::this_thread::get_id();
    // The owner must not reach the wait below: depth_ cannot drop to 0 while it sleeps, so it
    // would block on itself.
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return;
    }
    released_.wait(guard, [&] { return depth_ == 0; });
    owner_ = me;
    depth_ = 1;
}

bool ServerLock::try_lock_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(state_lock_);
    const std::thread::id me = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return true;
    }
    if (!released_.wait_for(guard, timeout, [&] { return depth_ == 0; })) return false;
    owner_ = me;
    depth_ = 1;
    return true;
}

void ServerLock::unlock() {
    std::lock_guard<std::mutex> guard(state_lock_);
    // Call this once per successful take, from the owning thread. After two takes the first unlock
    // leaves depth_ at 1 and wakes nobody; the second frees the lock, and one waiter is enough
    // since only one can take it.
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        released_.notify_one();
    }
}
