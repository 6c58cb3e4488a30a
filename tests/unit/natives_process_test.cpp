// The process natives called from scripts: exit and abort stopping the machine for good (in
// child processes, since the stop is process-wide and never cleared), atexit's exit list,
// getenv's result block, system's status, refused references and short calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "natives/native_index.h"
#include "natives/support.h"
#include "platform/errors.h"
#include "unit/native_heap.h"
#include "unit/native_script.h"
#include "unit/script_harness.h"
#include "unit/test_dirs.h"

namespace {

constexpr int64_t TEXT = 100;

// A script that reserves 0..200 as static data and puts text (with its NUL) at TEXT.
std::string with_text(const std::string& text) {
    return "        HEAPINIT 200\n" + text_lines("text", TEXT, text);
}

// Runs in a child process: native stops the machine; returns a bit for each thing that went
// wrong (0 when all is as it should be).
int stop_then_run_again(const char* native, int stop_value) {
    int wrong = 0;
    const ScriptRun stopped = run_script(
        "        LOADI.4 r1, 1\n"
        "        NATIVE " +
        std::string(native) +
        "\n"
        "        LOADI.4 r1, 2\n"
        "        RET\n");
    if (stopped.reg(1) != 1) wrong |= 1;  // the run leaves its loop right after the native
    if (native_results(stopped) != std::vector<int64_t>{0}) wrong |= 2;
    if (vm_stop_requested.load() != 1 || vm_stop_value.load() != stop_value) wrong |= 4;
    // Every later run, on this thread or another, runs nothing.
    if (run_script("LOADI.4 r1, 7\nRET\n").reg(1) != 0) wrong |= 8;
    uint64_t elsewhere = 1;
    std::thread([&] { elsewhere = run_script("LOADI.4 r1, 7\nRET\n").reg(1); }).join();
    if (elsewhere != 0) wrong |= 16;
    return wrong;
}

TEST(NativesProcessDeathTest, ExitStopsThisAndEveryLaterRun) {
    EXPECT_EXIT(std::_Exit(stop_then_run_again("exit", 0)), ::testing::ExitedWithCode(0), "");
    // An argument given to exit is ignored.
    EXPECT_EXIT(std::_Exit(stop_then_run_again("exit", 0) |
                           (run_script("ARGI.4 1\nNATIVE exit\nRET\n").exit_code ? 32 : 0)),
                ::testing::ExitedWithCode(0), "");
}

TEST(NativesProcessDeathTest, AbortStopsWithValueOneSoTeardownSkipsTheExitList) {
    EXPECT_EXIT(std::_Exit(stop_then_run_again("abort", 1)), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            ScriptRun run = run_script(
                "        LOADI.4 r1, handler\n"
                "        ARGR.4 r1\n"
                "        NATIVE atexit\n"
                "        NATIVE abort\n"
                "handler: RET\n");
            int wrong = run.instance->exit_list.size() == 1 ? 0 : 1;
            // Teardown sees stop value 1, skips the handlers and clears the value.
            if (vm_stop_value.load() != 1) wrong |= 2;
            instance_destroy(std::move(run.instance));
            if (vm_stop_value.load() != 0) wrong |= 4;
            std::_Exit(wrong);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(NativesProcess, AtexitAddsValidNonzeroCodeOffsetsNewestLast) {
    const ScriptRun run = run_script(
        "        LOADI.4 r1, first\n"
        "        LOADI.4 r2, second\n"
        "        ARGR.4 r1\n"
        "        NATIVE atexit\n"
        "        ARGR.4 r2\n"
        "        NATIVE atexit\n"
        "first:  RET\n"
        "second: RET\n");
    EXPECT_EQ(native_results(run), (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(run.instance->exit_list, (std::vector<uint32_t>{static_cast<uint32_t>(run.reg(1)),
                                                              static_cast<uint32_t>(run.reg(2))}));

    struct Case {
        std::vector<int64_t> args;
        uint32_t error;
    };
    const Case refused[] = {
        {{}, ERROR_SUCCESS},              // short call
        {{0}, ERROR_SUCCESS},             // offset 0 is never added
        {{100000}, ERROR_ACCESS_DENIED},  // beyond the code
        {{-1}, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : refused) {
        const ScriptRun r =
            run_script("HEAPINIT 100\n" + native_call_lines("atexit", c.args) + REPORT_LAST_ERROR);
        EXPECT_EQ(native_results(r), std::vector<int64_t>{0});
        EXPECT_TRUE(r.instance->exit_list.empty());
        EXPECT_EQ(r.exit_code, c.error);
    }
}

TEST(NativesProcess, GetenvCopiesTheValueIntoItsResultBlock) {
    const char* path = std::getenv("PATH");
    if (!path) GTEST_SKIP() << "PATH is not set";
    const ScriptRun run = run_script(with_text("PATH") + native_call_lines("getenv", {TEXT}) +
                                     native_call_lines("getenv", {TEXT}) + "RET\n");
    const std::vector<int64_t> results = native_results(run);
    ASSERT_EQ(results.size(), 2u);
    ASSERT_NE(results[1], 0);
    EXPECT_EQ(heap_text(run, results[1]), path);
    EXPECT_EQ(run.instance->user_slots[RESULT_SLOT_GETENV], static_cast<uint64_t>(results[1]));
    // The second call freed the first block before it took a new one.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(run.instance->heap_blocks.size(), 2u);
}

TEST(NativesProcess, GetenvWithoutAVariableReturnsZeroAndKeepsNothing) {
    struct Case {
        std::string setup;
        std::vector<int64_t> args;
        uint32_t error;
    };
    const Case cases[] = {
        {with_text("KESTRANE_NO_SUCH_VARIABLE_4711"), {TEXT}, ERROR_SUCCESS},
        {with_text("PATH"), {}, ERROR_SUCCESS},             // short call
        {with_text("PATH"), {0}, ERROR_SUCCESS},            // no name
        {with_text("PATH"), {10240}, ERROR_ACCESS_DENIED},  // outside the heap
    };
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(c.setup + native_call_lines("getenv", c.args) + REPORT_LAST_ERROR);
        EXPECT_EQ(native_results(run), std::vector<int64_t>{0});
        EXPECT_EQ(run.exit_code, c.error);
        EXPECT_EQ(run.instance->user_slots[RESULT_SLOT_GETENV], 0u);
        EXPECT_EQ(run.instance->heap_blocks.size(), 2u);  // the static area and the tail's block
    }
}

TEST(NativesProcess, SystemRunsTheCommandAndReturnsItsStatus) {
    const std::string out = test_program_directory() + "system_out";
    struct Case {
        std::string command;
        int64_t status;
    };
    const Case cases[] = {
        {"true", 0},
        {"exit 3", 3},
        {"printf '%s' \"$((6 * 7))\" > '" + out + "'", 0},
    };
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(with_text(c.command) + native_call_lines("system", {TEXT}) + "RET\n");
        EXPECT_EQ(native_results(run), std::vector<int64_t>{c.status}) << c.command;
    }
    std::ifstream written(out);
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_EQ(text.str(), "42");
}

TEST(NativesProcess, SystemWithoutACommandReturnsOne) {
    struct Case {
        std::vector<int64_t> args;
        uint32_t error;
    };
    const Case cases[] = {
        {{}, ERROR_SUCCESS},
        {{0}, ERROR_SUCCESS},
        {{-5}, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        const ScriptRun run = run_script(with_text("exit 0") + native_call_lines("system", c.args) +
                                         REPORT_LAST_ERROR);
        EXPECT_EQ(native_results(run), std::vector<int64_t>{1});
        EXPECT_EQ(run.exit_code, c.error);
    }
}

TEST(NativesProcess, GetenvAndSystemAreRefusedForReceivedCode) {
    const std::string out = test_program_directory() + "refused_out";
    const ScriptRun run = run_script(with_text("touch '" + out + "'") + "RET\n");
    run.instance->executing_received = 1;
    const Value args[] = {TEXT};
    struct Case {
        const char* native;
        Value refused;
    };
    for (const Case& c : {Case{"getenv", 0}, Case{"system", 1}}) {
        EXPECT_EQ(native_call(native_number(c.native), run.instance.get(), 1, args), c.refused);
        EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED) << c.native;
    }
    EXPECT_FALSE(std::ifstream(out).good()) << "the command ran";
}

}  // namespace
