// The platform layer: auto-reset wake-up events, server threads with their running_threads
// accounting (also when a thread cannot be created), and the per-thread last-error word.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/threads.h"

namespace {

TEST(WakeupEvent, SignalGivenWhileNobodyWaitsIsKeptForTheNextWait) {
    WakeupEvent event;
    event_signal(event);
    EXPECT_TRUE(event_wait_for(event, 5000));
    // The wait consumed it.
    EXPECT_FALSE(event_wait_for(event, 0));
}

TEST(WakeupEvent, SignalsDoNotCount) {
    // Two signals before a wait leave one wake-up: workers drain all their work per wake-up.
    WakeupEvent event;
    event_signal(event);
    event_signal(event);
    EXPECT_TRUE(event_wait_for(event, 5000));
    EXPECT_FALSE(event_wait_for(event, 0));
}

TEST(WakeupEvent, SignalFromAnotherThreadWakesTheWaiter) {
    WakeupEvent request;
    WakeupEvent answer;
    std::thread peer([&] {
        event_wait(request);
        event_signal(answer);
    });
    event_signal(request);
    EXPECT_TRUE(event_wait_for(answer, 10000));
    peer.join();
}

// A thread with a stack of its own size is counted like the others, and what its body owns is
// gone before it counts as ended.
TEST(ServerThreads, AThreadWithAGivenStackRunsOnItAndItsBodyGoesFirst) {
    ASSERT_EQ(running_threads.load(), 0);
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owned;
    size_t stack = 0;
    ASSERT_TRUE(thread_start_with_stack(
        [owned, &stack] {
            pthread_attr_t attributes;
            pthread_getattr_np(pthread_self(), &attributes);
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
        },
        256 * 1024));
    owned.reset();
    wait_for_threads();
    EXPECT_TRUE(watch.expired());
    // The sanitizers add room of their own to a thread's stack; without them it is exact.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_GE(stack, 256u * 1024u);
    EXPECT_LT(stack, 2u * 1024u * 1024u);
#else
    EXPECT_EQ(stack, 256u * 1024u);
#endif
}

TEST(ServerThreads, CountedFromBeforeTheStartUntilTheBodyHasReturned) {
    ASSERT_EQ(running_threads.load(), 0);
    WakeupEvent started;
    WakeupEvent release;
    ASSERT_TRUE(thread_start([&] {
        event_signal(started);
        event_wait(release);
    }));
    ASSERT_TRUE(event_wait_for(started, 10000));
    EXPECT_EQ(running_threads.load(), 1);
    event_signal(release);
    wait_for_threads();
    EXPECT_EQ(running_threads.load(), 0);
}

TEST(ServerThreads, WaitForThreadsReturnsOnceEveryThreadHasEnded) {
    ASSERT_EQ(running_threads.load(), 0);
    constexpr int kThreads = 8;
    WakeupEvent release;
    std::atomic<int> ended{0};
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(thread_start([&] {
            event_wait(release);
            ended.fetch_add(1);
            // Each thread passes the wake-up on: an auto-reset event wakes one waiter.
            event_signal(release);
        }));
    }
    event_signal(release);
    wait_for_threads();
    EXPECT_EQ(ended.load(), kThreads);
    EXPECT_EQ(running_threads.load(), 0);
}

// The process's current virtual size in bytes.
size_t virtual_size() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Starts a thread with no room left for its stack; exits 0 when the start failed and left
// running_threads as it was.
[[noreturn]] void start_thread_without_room() {
    const size_t limit = virtual_size() + (1u << 20);
    rlimit rl = {};
    rl.rlim_cur = limit;
    rl.rlim_max = limit;
    if (::setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
    if (thread_start([] {})) std::_Exit(4);
    std::_Exit(running_threads.load() == 0 ? 0 : 5);
}

TEST(ServerThreadsDeathTest, CreationFailureTakesTheCountBackAndReportsIt) {
    // The sanitizers' own bookkeeping does not survive an address-space limit.
    if (kSanitized) GTEST_SKIP() << "needs an address-space limit";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_thread_without_room(), ::testing::ExitedWithCode(0), "");
}

TEST(LastError, EachThreadHasItsOwnStartingAtSuccess) {
    set_last_error(ERROR_ACCESS_DENIED);
    uint32_t seen = 99;
    std::thread other([&] {
        seen = last_error();
        set_last_error(ERROR_BAD_FORMAT);
    });
    other.join();
    EXPECT_EQ(seen, ERROR_SUCCESS);
    EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
    set_last_error(ERROR_SUCCESS);
}

}  // namespace
