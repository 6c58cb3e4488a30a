# Kestrane's commands.  `make run` and `make test` do all set-up on a fresh Debian machine.
# `make run WORLD=path/to/world.xcs` runs that world instead of the sample (scripts/run.sh).
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
BENCH_BUILD?= build-bench
FUZZ_BUILD ?= build-fuzz
ARGS       ?=
WORLD      ?=
FUZZ_SECONDS ?= 60
FUZZ_WORKERS ?= 4
# Tests run in parallel, one process per test.
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_GEN  := -G Ninja

.PHONY: all deps build run test asan tsan bench fuzz fuzz-corpus format format-check fuzz-merge clean

all: build

deps:
	@scripts/deps.sh build

build: deps
	@if [ ! -f worlds/sample/server.xcs ]; then \
	  echo "The sample world's script worlds/sample/server.xcs is missing;" \
	       "restore it with: git checkout -- worlds/sample/server.xcs"; \
	  exit 1; fi
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) >/dev/null
	@cmake --build $(BUILD) || { \
	  echo "The build failed: see the first error above. An error in worlds/sample/server.xcs is" \
	       "in the sample world's script, at the line and column shown."; \
	  exit 1; }

# The sample world runs from build/bin, where the build puts its server.xc; a WORLD runs from
# a directory of its own, build/worlds/<name>/.
run: build
	@scripts/run.sh $(BUILD) "$(WORLD)" $(ARGS)

test: build
	@scripts/deps.sh test
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan: deps
	@scripts/deps.sh test
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DKESTRANE_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# The tests under ThreadSanitizer: every data race and lock-order inversion a test reaches
# fails it.
tsan: deps
	@scripts/deps.sh test
	@cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DKESTRANE_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS)

bench:
	@scripts/deps.sh build bench
	@cmake -S . -B $(BENCH_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD)
	@$(BENCH_BUILD)/bin/kestrane-bench

fuzz:
	@scripts/deps.sh build fuzz
	@cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_CXX_COMPILER=clang++ -DKESTRANE_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzz_targets
	@scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_WORKERS)

fuzz-corpus:
	@scripts/deps.sh build fuzz
	@cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_CXX_COMPILER=clang++ -DKESTRANE_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzz_targets
	@scripts/fuzz.sh $(FUZZ_BUILD) 0

# Adds the inputs of the last `make fuzz` that reach new code to tests/fuzz/corpus/; commit them.
fuzz-merge:
	@scripts/deps.sh build fuzz
	@cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_CXX_COMPILER=clang++ -DKESTRANE_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzz_targets
	@scripts/fuzz_merge.sh $(FUZZ_BUILD)

# The C++ sources that .clang-format governs.
FORMAT_FILES = find src tools tests bench \( -name '*.cpp' -o -name '*.h' \) -print0

format:
	@scripts/deps.sh format
	@$(FORMAT_FILES) | xargs -0 clang-format -i

# Fails, naming each place, when clang-format would change a file; `make format` rewrites them.
format-check:
	@scripts/deps.sh format
	@$(FORMAT_FILES) | xargs -0 clang-format --dry-run --Werror || { \
	  echo "Some files differ from the house style (.clang-format); make format rewrites them."; \
	  exit 1; }

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
