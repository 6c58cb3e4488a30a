// Platform primitives on top of the C++ standard library and POSIX.
#include "platform/threads.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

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

// Counts one thread out, also for a start that failed. The count drops under the lock that
// wait_for_threads holds while it checks, so the change cannot slip between that check and its
// sleep and leave it waiting with no wake-up to come.
void thread_ended() {
    ThreadCount& count = thread_count();
    std::lock_guard<std::mutex> guard(count.lock);
    running_threads.fetch_sub(1);
    count.ended.notify_all();
}

// The body of a thread made with pthread_create: runs the body it is given, frees it (and what
// it owns) and only then counts the thread out, so that nothing of it outlives the count.
void* thread_main(void* start) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(start));
    (*body)();
    body.reset();
    thread_ended();
    return nullptr;
}

// Raises the request to the platform minimum, then rounds it up to whole pages. With 4096-byte
// pages and a minimum below the request, 20000 becomes 20480, which is 5 pages.
size_t stack_size_for(size_t requested) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const size_t unit = page > 0 ? static_cast<size_t>(page) : 4096;
    const size_t least = static_cast<size_t>(PTHREAD_STACK_MIN);
    const size_t size = requested < least ? least : requested;
    return (size + unit - 1) / unit * unit;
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
    // The flag is tested before sleeping, so a signal given earlier returns at once, and a
    // spurious wake-up goes back to sleep. Several signals before one wait count as one.
    event.changed.wait(guard, [&] { return event.signalled; });
    event.signalled = false;
}

// With a timeout of 0 this only tests and consumes the signal.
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
    // Counted by the starter, not by the new thread, so wait_for_threads cannot see 0 while a
    // started thread has yet to run.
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

bool thread_start_with_stack(std::function<void()> body, size_t stack_bytes) {
    running_threads.fetch_add(1);
    std::unique_ptr<std::function<void()>> start;
    try {
        // pthread_create hands over a single pointer, so the body moves to the heap, where it
        // outlives this call.
        start = std::make_unique<std::function<void()>>(std::move(body));
    } catch (const std::exception&) {
        thread_ended();
        return false;
    }
    pthread_attr_t attributes;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        started = pthread_attr_setstacksize(&attributes, stack_size_for(stack_bytes)) == 0;
        pthread_t thread;
        // start keeps ownership during the attempt, so a failed start frees the body on return.
        started = started && pthread_create(&thread, &attributes, thread_main, start.get()) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        thread_ended();
        return false;
    }
    // The thread may have deleted the body already; release only forgets the pointer, which
    // prevents a second delete.
    start.release();  // the thread owns it now
    return true;
}

bool service_thread_start(ServiceThread& thread, std::function<void()> body) {
    {
        std::lock_guard<std::mutex> guard(thread.lock);
        if (thread.running) return true;
        // Set before the thread exists, so a second starter returns above instead of starting
        // another. Clearing quit keeps an earlier stop from ending the new body.
        thread.running = true;
        thread.quit = false;
    }
    // A thread that ended by itself (stop_flag) is joined before the next one starts.
    if (thread.thread.joinable()) thread.thread.join();
    running_threads.fetch_add(1);
    try {
        // The thread refers to the ServiceThread itself, so that record must stay alive until the
        // thread is joined.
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
        // Both steps taken before the attempt are undone, the count and running, so a later start
        // can try again.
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

// Not for the service thread itself: it would wait here for its own end. The body has to check
// service_thread_quitting after a wake-up and return, or this call never does.
void service_thread_stop(ServiceThread& thread) {
    {
        std::unique_lock<std::mutex> guard(thread.lock);
        if (thread.running) {
            thread.quit = true;
            event_signal(thread.wakeup);
            // The wait gives up thread.lock while it sleeps; the ending thread needs that lock to
            // clear running.
            thread.ended.wait(guard, [&] { return !thread.running; });
        }
    }
    // running turns false shortly before the thread finishes, so the join covers the rest,
    // including its count.
    if (thread.thread.joinable()) thread.thread.join();
}

// A counted thread must not call this, since its own count keeps the total above 0.
void wait_for_threads() {
    ThreadCount& count = thread_count();
    std::unique_lock<std::mutex> guard(count.lock);
    count.ended.wait(guard, [] { return running_threads.load() == 0; });
}

// Whole milliseconds, rounded down: 1.9 ms gives 1. Changes to the system's wall clock do not
// affect it.
int64_t clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 process_start)
        .count();
}

void sleep_ms(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void yield_thread() { std::this_thread::yield(); }
