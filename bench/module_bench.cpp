// Module loading and the cost of one event run that executes nothing: the fixed price every
// event, queued event and client event pays before its script does any work.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "assembler.h"
#include "vm/instance.h"
#include "vm/module.h"

namespace {

// A module of `blocks` data blocks of 64 bytes each and about `code_bytes` bytes of code.
std::vector<uint8_t> module_bytes(int blocks, int code_bytes) {
    std::string source;
    for (int b = 0; b < blocks; ++b) {
        source += ".string text" + std::to_string(b) + " \"" + std::string(63, 'x') + "\"\n";
    }
    for (int i = 0; i < code_bytes / 6; ++i) source += "LOADI.4 r1, 12345\n";
    source += "RET\n";
    const AsmOutput out = assemble(source, "bench.xcs");
    return out.ok ? out.module : std::vector<uint8_t>();
}

// A module file in a temporary directory, removed when the benchmark ends.
struct ModuleFile {
    std::string directory;
    std::string path;
    explicit ModuleFile(const std::vector<uint8_t>& bytes) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) directory = pattern;
        path = directory + "/bench.xc";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    ~ModuleFile() {
        std::error_code ignored;
        if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
    }
};

void BM_ModuleParse(benchmark::State& state) {
    const std::vector<uint8_t> bytes =
        module_bytes(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (bytes.empty()) return state.SkipWithError("benchmark module did not assemble");
    for (auto _ : state) {
        std::unique_ptr<Module> module = module_parse(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(module.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ModuleParse)->Args({0, 16})->Args({16, 4096})->Args({256, 65536});

void BM_ModuleLoadFromFile(benchmark::State& state) {
    const ModuleFile file(
        module_bytes(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    for (auto _ : state) {
        std::unique_ptr<Module> module = module_load(file.path);
        if (!module) return state.SkipWithError("module did not load");
        benchmark::DoNotOptimize(module.get());
    }
}
BENCHMARK(BM_ModuleLoadFromFile)->Args({0, 16})->Args({16, 4096})->Args({256, 65536});

// instance_run of a module whose first instruction is RET, as an event runs it: 10240-byte
// heap, four arguments, no connections.
void BM_EmptyEventRun(benchmark::State& state) {
    const std::vector<uint8_t> bytes = module_bytes(0, 0);
    std::unique_ptr<Module> module = module_parse(bytes.data(), bytes.size());
    if (!module) return state.SkipWithError("benchmark module did not assemble");
    const Value args[4] = {1, 0, 0, 0};
    for (auto _ : state) {
        const int started =
            instance_run(module.get(), 10240, nullptr, nullptr, nullptr, nullptr, 4, args);
        benchmark::DoNotOptimize(started);
    }
}
BENCHMARK(BM_EmptyEventRun);

}  // namespace
