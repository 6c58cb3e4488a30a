// Logins through the bundled sample world: the real server on the built world's modules, loaded
// by the client's load mode (kestrane-client --bots) at 100 logins a second. The first load
// registers its bots (a password hash each, the accounts file written again for each), the
// second logs the same bots in again (a hash check each). A login is the load mode's: from the
// first connect to the output stream's acknowledgement, so it holds the login event with its
// hash, the avatar, the start of the welcome and the output stream's login.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e/server_process.h"
#include "e2e/test_client.h"

namespace {

constexpr int BOTS = 300;
constexpr const char* RATE = "100";
constexpr int LOAD_WAIT_MS = 120000;
constexpr int SETTLE_SECONDS = 3;

struct LoginTimes {
    int count = 0;
    double p50 = 0, p99 = 0, max = 0;
};

// The logins row of the load mode's table; false when the load failed or has no such row.
bool load_logins(const ServerProcess& server, const char* prefix, LoginTimes& times) {
    ServerProcess bots;
    bots.port = server.port;
    const std::string count = std::to_string(BOTS);
    if (!program_launch(bots,
                        {KESTRANE_CLIENT_BINARY, "--bots", count, "--rate", RATE, "--duration", "1",
                         "--say-every", "0", "--prefix", prefix, "password"})) {
        return false;
    }
    if (!wait_for_end(bots, LOAD_WAIT_MS) || exit_code(bots) != 0) return false;
    const size_t row = bots.output.find("\nlogins ");
    return row != std::string::npos &&
           std::sscanf(bots.output.c_str() + row, "\nlogins %d %lf ms %lf ms %lf ms", &times.count,
                       &times.p50, &times.p99, &times.max) == 4 &&
           times.count == BOTS;
}

void BM_SampleWorldLogins(benchmark::State& state) {
    LoginTimes registering, returning;
    for (auto _ : state) {
        ServerProcess server;
        install_sample_world(server);
        if (!server_launch(server) || !wait_for_output(server, "The sample world is ready") ||
            !wait_listening(server.port, E2E_WAIT_MS)) {
            state.SkipWithError("the sample world did not start");
            return;
        }
        // The second load waits until every bot of the first has left the world, and then a
        // little longer: each departure is told to the users still there.
        bool loaded = load_logins(server, "bot", registering) &&
                      wait_for_count(server, "has left.", BOTS, LOAD_WAIT_MS);
        std::this_thread::sleep_for(std::chrono::seconds(SETTLE_SECONDS));
        loaded = loaded && load_logins(server, "bot", returning);
        send_signal(server, SIGINT);
        const bool stopped = wait_for_end(server) && exit_code(server) == 0;
        if (!loaded || !stopped) {
            state.SkipWithError(
                "a load failed (see the load mode's table) or the server did not stop");
            return;
        }
    }
    state.counters["register_p50_ms"] = registering.p50;
    state.counters["register_p99_ms"] = registering.p99;
    state.counters["register_max_ms"] = registering.max;
    state.counters["login_p50_ms"] = returning.p50;
    state.counters["login_p99_ms"] = returning.p99;
    state.counters["login_max_ms"] = returning.max;
}
BENCHMARK(BM_SampleWorldLogins)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
