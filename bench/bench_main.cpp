// Entry of the benchmarks: every bench/*.cpp registers its own; this runs them all.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
