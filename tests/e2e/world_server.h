// The fixture of the connection and stream tests: a real server on a test world, started on
// its loopback port and waited for until it listens, and stopped with an interrupt that must
// end it cleanly.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/server_process.h"
#include "e2e/test_world.h"

class WorldServerTest : public ::testing::Test {
  protected:
    using Clock = std::chrono::steady_clock;

    // Starts the server on the world with the settings and arguments given, and waits until
    // it listens.
    void start(const TestWorld& world, std::vector<std::string> environment = {},
               const std::vector<std::string>& args = {});

    // Writes another module of the world.
    void module(const std::string& name, const TestWorld& world);

    // Interrupts the server and expects exit code 0 within the time.
    void stop(int within_ms = E2E_WAIT_MS);

    static int64_t elapsed_ms(Clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    }

    ServerProcess server;
};
