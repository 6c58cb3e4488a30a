// Interpreter speed: the dispatch of simple integer instructions through vm_step and through
// the plain run loop, the same loop in Lua 5.4 timed in the same run, a real-arithmetic loop,
// a heap loop, native calls, and the value and call stacks. Reported as instructions per
// second and ns per loop iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "assembler.h"
#include "natives/native_index.h"
#include "platform/errors.h"
#include "vm/instance.h"
#include "vm/module.h"

namespace {

// Loop iterations per run of a script; the loop counter is r1 and the limit r2.
constexpr int64_t ITERATIONS = 1'000'000;

std::unique_ptr<Module> assemble_or_die(const std::string& source) {
    const AsmOutput out = assemble(source, "bench");
    if (!out.ok) {
        std::fprintf(stderr, "benchmark script does not assemble: %s\n", out.error.text().c_str());
        std::abort();
    }
    return module_parse(out.module.data(), out.module.size());
}

// A counted loop around body: body, INC, CMP, JL per iteration.
std::string counted_loop(const std::string& setup, const std::string& body) {
    return "        LOADI.4 r1, 0\n"
           "        LOADI.4 r2, " +
           std::to_string(ITERATIONS) + "\n" + setup + "loop:\n" + body +
           "        INC.4 r1\n"
           "        CMP.4 r1, r2\n"
           "        JL loop\n"
           "        RET\n";
}

const std::string INTEGER_LOOP = counted_loop("        LOADI.4 r3, 0\n", "        ADD.4 r3, r1\n");
constexpr int INTEGER_LOOP_INSTRUCTIONS = 4;

const std::string REAL_LOOP = counted_loop(
    "        LOADI.4 r3, 1.0\n        LOADI.4 r4, 1.0000001\n"
    "        LOADI.8 r5, 1.0\n        LOADI.8 r6, 0.9999999\n",
    "        FADD.4 r3, r4\n        FMUL.4 r3, r4\n"
    "        FADD.8 r5, r6\n        FMUL.8 r5, r6\n");
constexpr int REAL_LOOP_INSTRUCTIONS = 7;

// Sums the heap's first 4096 bytes as 4-byte words, again and again, and writes each partial
// sum back.
const std::string HEAP_LOOP = counted_loop(
    "        LOADI.4 r3, 0\n        LOADI.4 r5, 4\n        LOADI.4 r6, 0xFFF\n",
    "        MOV.4 r7, r1\n        SHL1.4 r7\n        SHL1.4 r7\n        AND.4 r7, r6\n"
    "        LOADR.4 r4, r7\n        ADD.4 r3, r4\n        STORER.4 r7, r3\n");
constexpr int HEAP_LOOP_INSTRUCTIONS = 10;

const std::string NATIVE_LOOP =
    counted_loop("", "        ARGI.4 1\n        ARGR.4 r1\n        NATIVE 93\n        POP.4 r3\n");
constexpr int NATIVE_LOOP_INSTRUCTIONS = 7;

// The value stack and the call stack: a push, a call whose function returns a value, and the
// two pops, per iteration.
const std::string STACK_LOOP =
    counted_loop("",
                 "        PUSH.4 r1\n        CALL value\n        POP.4 r3\n        POP.4 r4\n") +
    "value:  RETV.4 r1\n";
constexpr int STACK_LOOP_INSTRUCTIONS = 8;

void report(benchmark::State& state, int instructions_per_iteration) {
    const int64_t iterations = state.iterations() * ITERATIONS;
    state.SetItemsProcessed(iterations * instructions_per_iteration);
    state.counters["ns_per_iteration"] = benchmark::Counter(
        static_cast<double>(iterations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_instruction"] =
        benchmark::Counter(static_cast<double>(iterations * instructions_per_iteration),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::unique_ptr<Instance> fresh_instance(const Module& module) {
    return instance_create(&module, 10240, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
}

// One script run through the public vm_step, one call per instruction.
void run_with_vm_step(Instance& instance) {
    const uint64_t end = static_cast<uint64_t>(instance.code_end - instance.code);
    while (instance.cursor <= end) {
        if (vm_step(instance, &instance.cursor, instance.code) <= 0) break;
    }
}

void run_loop(benchmark::State& state, const std::string& source, int instructions,
              bool through_vm_step) {
    natives_register_all();
    const std::unique_ptr<Module> module = assemble_or_die(source);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Instance> instance = fresh_instance(*module);
        state.ResumeTiming();
        if (through_vm_step) {
            run_with_vm_step(*instance);
        } else {
            run_plain(*instance);
        }
        if (last_error() != ERROR_SUCCESS) state.SkipWithError("the script stopped with an error");
        benchmark::DoNotOptimize(instance->registers[3]);
        state.PauseTiming();
        instance.reset();
        state.ResumeTiming();
    }
    report(state, instructions);
}

void BM_IntegerLoop_VmStep(benchmark::State& state) {
    run_loop(state, INTEGER_LOOP, INTEGER_LOOP_INSTRUCTIONS, true);
}
void BM_IntegerLoop_RunPlain(benchmark::State& state) {
    run_loop(state, INTEGER_LOOP, INTEGER_LOOP_INSTRUCTIONS, false);
}
void BM_RealLoop(benchmark::State& state) {
    run_loop(state, REAL_LOOP, REAL_LOOP_INSTRUCTIONS, false);
}
void BM_HeapLoop(benchmark::State& state) {
    run_loop(state, HEAP_LOOP, HEAP_LOOP_INSTRUCTIONS, false);
}
void BM_NativeCallLoop(benchmark::State& state) {
    run_loop(state, NATIVE_LOOP, NATIVE_LOOP_INSTRUCTIONS, false);
}
void BM_StackLoop(benchmark::State& state) {
    run_loop(state, STACK_LOOP, STACK_LOOP_INSTRUCTIONS, false);
}

BENCHMARK(BM_IntegerLoop_VmStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntegerLoop_RunPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeCallLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackLoop)->Unit(benchmark::kMillisecond);

// Seconds that one lua5.4 process takes for the loop with n iterations (the best of a few).
double lua_seconds(const std::string& loop, int64_t n) {
    const std::string command = "lua5.4 -e 'N = " + std::to_string(n) + " " + loop + "'";
    double best = 1e30;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) return -1;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// ns per iteration of a Lua loop: two process runs of different lengths, so that the start-up
// of the interpreter cancels out.
double lua_ns_per_iteration(const std::string& loop) {
    constexpr int64_t SHORT = 1'000'000;
    constexpr int64_t LONG = 21'000'000;
    const double short_run = lua_seconds(loop, SHORT);
    const double long_run = lua_seconds(loop, LONG);
    if (short_run < 0 || long_run < 0) return -1;
    return (long_run - short_run) * 1e9 / static_cast<double>(LONG - SHORT);
}

// The integer loop against Lua 5.4's `for i = 1, N do s = s + i end`, with s a local (Lua's
// fastest form) and with s a global as written. The ratio is ours over Lua's local form.
void BM_IntegerLoop_VsLua54(benchmark::State& state) {
    natives_register_all();
    const std::unique_ptr<Module> module = assemble_or_die(INTEGER_LOOP);
    for (auto _ : state) {
        double ours = 1e30;
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::unique_ptr<Instance> instance = fresh_instance(*module);
            const auto start = std::chrono::steady_clock::now();
            run_plain(*instance);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            ours = std::min(ours, took.count() * 1e9 / static_cast<double>(ITERATIONS));
        }
        const double lua_local = lua_ns_per_iteration("local s = 0 for i = 1, N do s = s + i end");
        const double lua_global = lua_ns_per_iteration("s = 0 for i = 1, N do s = s + i end");
        if (lua_local <= 0 || lua_global <= 0) {
            state.SkipWithError("lua5.4 did not run (scripts/deps.sh bench installs it)");
            break;
        }
        state.counters["ours_ns_per_iteration"] = ours;
        state.counters["lua_local_ns_per_iteration"] = lua_local;
        state.counters["lua_global_ns_per_iteration"] = lua_global;
        state.counters["ratio_ours_to_lua_local"] = ours / lua_local;
        state.counters["ratio_ours_to_lua_global"] = ours / lua_global;
        std::printf(
            "integer loop: ours %.2f ns/iteration, Lua 5.4 %.2f (local s) / %.2f (global s);"
            " ratio %.2f / %.2f\n",
            ours, lua_local, lua_global, ours / lua_local, ours / lua_global);
    }
}

BENCHMARK(BM_IntegerLoop_VsLua54)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
