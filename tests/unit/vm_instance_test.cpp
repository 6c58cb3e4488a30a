// Instance lifecycle: the arguments on the value stack, the ends of a run, creation failures,
// and the process-wide stop (which is never cleared, so those cases run in a child process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/errors.h"
#include "platform/threads.h"
#include "unit/script_harness.h"
#include "vm/instance.h"

namespace {

Value sign_extended(int32_t n) { return static_cast<Value>(static_cast<int64_t>(n)); }

TEST(InstanceRun, ArgumentsArePushedSoThatTheFirstIsOnTop) {
    const std::vector<Value> args = {21, sign_extended(-1), 2, 0x1122334455667788ull};
    const ScriptRun run = run_script(R"(
        RET
    )", args);
    ASSERT_TRUE(run.assembled);
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    // RET at the start ends the run at once: the four arguments are still there.
    EXPECT_EQ(run.stack(), args);
}

TEST(InstanceRun, ScriptPopsTheEventNumberFirstThenItsValuesInOrder) {
    const ScriptRun run = run_script(R"(
        POP.8 r1
        POP.8 r2
        POP.8 r3
        POP.8 r4
        RET
    )", {21, sign_extended(-5), 7, 0x8000000000000000ull});
    ASSERT_TRUE(run.assembled);
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(1), 21u);
    EXPECT_EQ(run.reg(2), sign_extended(-5));
    EXPECT_EQ(run.reg(3), 7u);
    EXPECT_EQ(run.reg(4), 0x8000000000000000ull);
    EXPECT_TRUE(run.stack().empty());
}

TEST(InstanceRun, RetAtTheStartExecutesNothingElse) {
    const ScriptRun run = run_script(R"(
        RET
        LOADI.4 r1, 7
        LOADI.4 r2, 0
        DIV.4 r1, r2
    )");
    ASSERT_TRUE(run.assembled);
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(1), 0u);
}

TEST(InstanceRun, WalkingOffTheCodeEndsNormally) {
    struct Case {
        const char* name;
        const char* source;
    };
    const Case cases[] = {
        {"no code at all", ""},
        {"instructions without a RET", "LOADI.4 r1, 3\nINC.4 r1\n"},
        {"undefined opcodes run as one-byte no-ops", ".byte 17, 244, 255\n"},
    };
    for (const Case& c : cases) {
        const ScriptRun run = run_script(c.source, {1, 0, 0, 0});
        ASSERT_TRUE(run.assembled) << c.name;
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS) << c.name;
    }
}

TEST(InstanceRun, ExitCodeIsTheFailingInstructionsCode) {
    std::unique_ptr<Module> module = assemble_module(R"(
        LOADI.4 r1, 0
        DIV.4 r1, r1
        RET
    )");
    ASSERT_NE(module, nullptr);
    const Value args[4] = {1, 0, 0, 0};
    EXPECT_EQ(instance_run(module.get(), 10240, nullptr, nullptr, nullptr, nullptr, 4, args), 1);
    EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
}

TEST(InstanceRun, CreationFailuresRunNothing) {
    std::unique_ptr<Module> module = assemble_module("RET\n");
    ASSERT_NE(module, nullptr);
    struct Case {
        const char* name;
        const Module* module;
        uint32_t heap_size;
        uint32_t error;
    };
    const Case cases[] = {
        {"no module", nullptr, 10240, ERROR_INVALID_DATA},
        {"a heap larger than heap offsets reach", module.get(), 0x80000000u,
         ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        set_last_error(ERROR_SUCCESS);
        EXPECT_EQ(instance_run(c.module, c.heap_size, nullptr, nullptr, nullptr, nullptr, 0,
                               nullptr),
                  0)
            << c.name;
        EXPECT_EQ(last_error(), c.error) << c.name;
    }
}

// The stop cases run in a child (the stop is process-wide and permanent); each exits 0 when
// everything held and a distinct code for the first thing that did not. alarm() bounds them.

[[noreturn]] void run_after_stop() {
    ::alarm(20);
    std::unique_ptr<Module> module = assemble_module(R"(
        LOADI.4 r1, 0
        DIV.4 r1, r1
    )");
    if (!module) std::_Exit(2);
    vm_request_stop(1);
    const Value args[4] = {1, 0, 0, 0};
    if (instance_run(module.get(), 10240, nullptr, nullptr, nullptr, nullptr, 4, args) != 1) {
        std::_Exit(3);
    }
    // Nothing ran (the division would have ended the run with 6).
    if (last_error() != ERROR_SUCCESS) std::_Exit(4);
    // The teardown cleared the stop's value; the stop itself stays.
    if (vm_stop_value.load() != 0) std::_Exit(5);
    if (vm_stop_requested.load() != 1) std::_Exit(6);
    std::_Exit(0);
}

[[noreturn]] void stop_a_running_instance() {
    ::alarm(20);
    std::unique_ptr<Module> module = assemble_module(R"(
    spin:
        JMP spin
    )");
    if (!module) std::_Exit(2);
    int result = -1;
    uint32_t code = 99;
    std::thread runner([&] {
        const Value args[4] = {21, 0, 0, 0};
        result = instance_run(module.get(), 10240, nullptr, nullptr, nullptr, nullptr, 4, args);
        code = last_error();
    });
    // The loop never ends by itself; the stop must end it wherever it is. The pause lets the
    // loop get going first (a stop before the run starts would pass too, but proves less).
    sleep_ms(50);
    vm_request_stop(0);
    runner.join();
    if (result != 1) std::_Exit(3);
    if (code != ERROR_SUCCESS) std::_Exit(4);
    std::_Exit(0);
}

TEST(InstanceStopDeathTest, AfterTheStopInstancesAreCreatedAndDestroyedButRunNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_after_stop(), ::testing::ExitedWithCode(0), "");
}

TEST(InstanceStopDeathTest, TheStopEndsARunningInstance) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stop_a_running_instance(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
