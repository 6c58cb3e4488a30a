// Entry of the benchmark binary: every bench/*.cpp registers its benchmarks with Google
// Benchmark, and this runs them.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
