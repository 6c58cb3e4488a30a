// Connections for the stream tests: a socketpair whose one end is an instance's connection (a
// TestConnection behind the opaque XnetSocket pointer, served by test connection operations)
// and whose other end the test speaks on as the peer. Runs go on a thread of their own with a
// time bound, so a run that waits for ever fails its test instead of hanging it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vm/connection.h"
#include "vm/instance.h"
#include "vm/module.h"

// The instance's end of a connection, as the test connection operations see it.
struct TestConnection {
    int fd = -1;
    std::mutex lock;  // guards everything below
    std::condition_variable changed;
    int32_t state = 0;
    std::vector<int32_t> states;      // every state set through exchange_state, in order
    std::vector<std::string> events;  // "send N" and "receive", in the order they began
    int receives = 0;                 // receive calls begun
};

// Installs the test connection operations for its lifetime and puts the previous table back.
struct TestConnectionOps {
    VmConnectionOps ops = {};
    explicit TestConnectionOps(int32_t answer_timeout_ms = 10000);
    ~TestConnectionOps();
    TestConnectionOps(const TestConnectionOps&) = delete;
    TestConnectionOps& operator=(const TestConnectionOps&) = delete;
};

struct StreamPeer {
    TestConnection connection;  // the instance's end
    int peer = -1;              // the test's end

    StreamPeer();
    ~StreamPeer();
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

    XnetSocket* endpoint();
    void send(const std::vector<uint8_t>& bytes);
    // Ends the peer's sending: the instance's next receive finds the connection closed.
    void close();
    // Every byte the instance has sent so far, without waiting.
    std::vector<uint8_t> received();
    // Waits (at most 5 s) until the instance has begun its n-th receive since the start.
    bool wait_for_receives(int n);
    // The events and states recorded so far.
    std::vector<std::string> events();
    std::vector<int32_t> states();
};

// A run on a thread of its own. finish waits at most timeout_ms for it; past that it shuts the
// peers' connections down (which ends a run blocked on them), records a test failure and
// still joins. The destructor finishes a run that a failed assertion left.
struct BackgroundRun {
    std::vector<StreamPeer*> peers;
    std::thread thread;
    std::mutex lock;  // guards done
    std::condition_variable changed;
    bool done = false;
    uint32_t exit_code = 99;  // of a loop run; written by the run, read after finish

    BackgroundRun(std::initializer_list<StreamPeer*> peers, std::function<void()> body);
    // Runs loop on the instance, whose connection is the peer's.
    BackgroundRun(StreamPeer& peer, Instance& instance, void (*loop)(Instance&));
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;
    void finish(int timeout_ms = 10000);
};

// Runs body on a thread of its own and waits for it as BackgroundRun::finish does.
void run_bounded(std::initializer_list<StreamPeer*> peers, std::function<void()> body);

// The code bytes of assembled source (the module file without its data blocks).
std::vector<uint8_t> assemble_code(std::string_view source);

// Concatenates byte strings.
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts);
