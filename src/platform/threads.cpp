// Platform primitives on top of the C++ standard library and POSIX.
#include "platform/threads.h"

#include <chrono>
#include <exception>

std::atomic<int32_t> running_threads{0};

namespace {

struct ThreadCount {
    std::mutex lock;  // guards nothing but the wake-up of wait_for_threads
    std::condition_variable ended;
};

ThreadCount& thread_count() {
    static ThreadCount count;
    return count;
}

void thread_ended() {
    ThreadCount& count = thread_count();
    std::lock_guard<std::mutex> guard(count.lock);
    running_threads.fetch_sub(1);
    count.ended.notify_all();
}

const std::chrono::steady_clock::time_point process_start = std::chrono::steady_clock::now();

}  // namespace

void event_signal(WakeupEvent& event) {
    std::lock_guard<std::mutex> guard(event.lock);
    event.signalled = true;
    event.changed.notify_one();
}

void event_wait(WakeupEvent& event) {
    std::unique_lock<std::mutex> guard(event.lock);
    event.changed.wait(guard, [&] { return event.signalled; });
    event.signalled = false;
}

bool event_wait_for(WakeupEvent& event, int64_t timeout_ms) {
    std::unique_lock<std::mutex> guard(event.lock);
    if (!event.changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                [&] { return event.signalled; })) {
        return false;
    }
    event.signalled = false;
    return true;
}

bool thread_start(std::function<void()> body) {
    running_threads.fetch_add(1);
    try {
        std::thread thread([body = std::move(body)] {
            body();
            thread_ended();
        });
        thread.detach();
        return true;
    } catch (const std::exception&) {
        // No thread (std::system_error) or no memory for its start-up record (std::bad_alloc).
        thread_ended();
        return false;
    }
}

bool service_thread_start(ServiceThread& thread, std::function<void()> body) {
    {
        std::lock_guard<std::mutex> guard(thread.lock);
        if (thread.running) return true;
        thread.running = true;
        thread.quit = false;
    }
    // A thread that ended by itself (stop_flag) is joined before the next one starts.
    if (thread.thread.joinable()) thread.thread.join();
    running_threads.fetch_add(1);
    try {
        thread.thread = std::thread([&thread, body = std::move(body)] {
            body();
            {
                std::lock_guard<std::mutex> guard(thread.lock);
                thread.running = false;
                thread.ended.notify_all();
            }
            thread_ended();
        });
        return true;
    } catch (const std::exception&) {
        thread_ended();
        std::lock_guard<std::mutex> guard(thread.lock);
        thread.running = false;
        return false;
    }
}

bool service_thread_quitting(ServiceThread& thread) {
    std::lock_guard<std::mutex> guard(thread.lock);
    return thread.quit;
}

void service_thread_stop(ServiceThread& thread) {
    {
        std::unique_lock<std::mutex> guard(thread.lock);
        if (thread.running) {
            thread.quit = true;
            event_signal(thread.wakeup);
            thread.ended.wait(guard, [&] { return !thread.running; });
        }
    }
    if (thread.thread.joinable()) thread.thread.join();
}

void wait_for_threads() {
    ThreadCount& count = thread_count();
    std::unique_lock<std::mutex> guard(count.lock);
    count.ended.wait(guard, [] { return running_threads.load() == 0; });
}

int64_t clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 process_start)
        .count();
}

void sleep_ms(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void yield_thread() { std::this_thread::yield(); }
