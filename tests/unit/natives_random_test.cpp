// rand and srand called from scripts: the sequence of a fresh thread, seeding, the short srand,
// and one independent state per thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "unit/native_script.h"
#include "unit/script_harness.h"

namespace {

// The results of a script run on a thread of its own (whose generator state is fresh).
std::vector<int64_t> results_on_new_thread(const std::string& source) {
    std::vector<int64_t> results;
    std::thread([&] { results = native_results(run_script(source)); }).join();
    return results;
}

TEST(NativesRandom, AFreshThreadStartsFromStateOne) {
    EXPECT_EQ(results_on_new_thread("NATIVE rand\nNATIVE rand\nNATIVE rand\nRET\n"),
              (std::vector<int64_t>{41, 18467, 6334}));
}

TEST(NativesRandom, SrandSetsTheStateOfTheCallingThread) {
    struct Case {
        int64_t seed;
        std::vector<int64_t> results;  // srand's own result, then two rand
    };
    const Case cases[] = {
        {1, {0, 41, 18467}},
        {0x100000001, {0, 41, 18467}},  // only the low 32 bits count
        {0, {0, 38, 7719}},
        // The state is the seed's 32 bits: -1 is 0xFFFFFFFF.
        {-1,
         {0, 0x7FFF & ((0xFFFFFFFFu * 214013u + 2531011u) >> 16),
          0x7FFF & (((0xFFFFFFFFu * 214013u + 2531011u) * 214013u + 2531011u) >> 16)}},
    };
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(native_call_lines("srand", {c.seed}) + "NATIVE rand\nNATIVE rand\nRET\n");
        EXPECT_EQ(native_results(run), c.results) << c.seed;
    }
}

TEST(NativesRandom, SrandWithoutASeedReturnsOneAndKeepsTheState) {
    const ScriptRun run = run_script(native_call_lines("srand", {1}) +
                                     "NATIVE rand\nNATIVE srand\nNATIVE rand\nRET\n");
    EXPECT_EQ(native_results(run), (std::vector<int64_t>{0, 41, 1, 18467}));
}

TEST(NativesRandom, EachThreadHasItsOwnState) {
    // Seeding here does not reach a new thread, and the new thread's draws do not move ours.
    const ScriptRun seeded = run_script(native_call_lines("srand", {12345}) + "RET\n");
    ASSERT_EQ(native_results(seeded), std::vector<int64_t>{0});
    EXPECT_EQ(results_on_new_thread("NATIVE rand\nRET\n"), std::vector<int64_t>{41});
    const std::vector<int64_t> here = native_results(run_script("NATIVE rand\nRET\n"));
    const std::vector<int64_t> expected =
        native_results(run_script(native_call_lines("srand", {12345}) + "NATIVE rand\nRET\n"));
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(here, std::vector<int64_t>{expected[1]});
}

}  // namespace
