// The headless client's own costs, which bound what its load mode can measure: executing the
// code a world routes to print a text (per text, as a bot receives says), and building the
// instruction stream of a say (per say sent, assembled from its source).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assembler.h"
#include "client_commands.h"
#include "client_connection.h"
#include "client_natives.h"
#include "client_run.h"
#include "unit/client_streams.h"

namespace {

// What a world routes to print text.
std::vector<uint8_t> print_stream(const std::string& text) {
    StreamAsmOutput out = assemble_stream(print_source(text), "bench");
    if (!out.ok) {
        std::fprintf(stderr, "benchmark stream does not assemble: %s\n", out.error.text().c_str());
        std::abort();
    }
    return out.code;
}

void count_print(void* owner, const std::string&) { ++*static_cast<int64_t*>(owner); }

// A delivery of 1,000 says as bots receive them, executed by a client's run.
void BM_ClientPrintsRoutedTexts(benchmark::State& state) {
    constexpr int TEXTS = 1000;
    const std::vector<uint8_t> one = print_stream("bot17 says: load test say 42 [kc 1234567890]");
    std::vector<uint8_t> delivery;
    for (int i = 0; i < TEXTS; ++i) delivery.insert(delivery.end(), one.begin(), one.end());
    client_connections_install();
    ClientConnection connection;
    int64_t prints = 0;
    connection.on_print = count_print;
    connection.owner = &prints;
    ClientRun run;
    if (!client_run_start(run, connection, client_native_table())) std::abort();
    for (auto _ : state) {
        connection.inbox = delivery;
        connection.inbox_start = 0;
        uint32_t code = 0;
        while (client_run_pump(run, connection, CLIENT_PUMP_BUDGET, &code) == RUN_BUSY) {
        }
    }
    client_run_end(run);
    if (prints != static_cast<int64_t>(state.iterations()) * TEXTS) {
        state.SkipWithError("the texts were not all printed");
    }
    state.SetItemsProcessed(prints);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(delivery.size()));
}
BENCHMARK(BM_ClientPrintsRoutedTexts);

// The stream of one say, from the line typed.
void BM_ClientBuildsASayStream(benchmark::State& state) {
    const ClientCommand command = command_parse("load test say 42 [kc 1234567890]");
    for (auto _ : state) {
        std::vector<uint8_t> stream = command_stream(command);
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ClientBuildsASayStream);

}  // namespace
