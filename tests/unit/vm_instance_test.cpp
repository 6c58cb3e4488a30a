// Instance lifecycle: the arguments on the value stack, the ends of a run, creation failures,
// the limits on the lists a run grows, and the process-wide stop (which is never cleared, so
// those cases run in a child process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <thread>

#include "platform/errors.h"
#include "platform/threads.h"
#include "unit/script_harness.h"
#include "vm/instance.h"
#include "vm/native_table.h"

namespace {

Value sign_extended(int32_t n) { return static_cast<Value>(static_cast<int64_t>(n)); }

TEST(InstanceRun, ArgumentsArePushedSoThatTheFirstIsOnTop) {
    const std::vector<Value> args = {21, sign_extended(-1), 2, 0x1122334455667788ull};
    const ScriptRun run = run_script(R"(
        RET
    )",
                                     args);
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
    )",
                                     {21, sign_extended(-5), 7, 0x8000000000000000ull});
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
        {"a heap larger than heap offsets reach", module.get(), 0x80000000u, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        set_last_error(ERROR_SUCCESS);
        EXPECT_EQ(
            instance_run(c.module, c.heap_size, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0)
            << c.name;
        EXPECT_EQ(last_error(), c.error) << c.name;
    }
}

// What a run leaves in one of its limited lists.
struct ListSizes {
    size_t value_stack, call_stack, arg_list, frame_stack, heap_blocks, route_stack, exit_list;
};

ListSizes list_sizes(const Instance& in) {
    return {in.value_stack.size(), in.call_stack.size(),  in.arg_list.size(), in.frame_stack.size(),
            in.heap_blocks.size(), in.route_stack.size(), in.exit_list.size()};
}

// Runs source with the given limits (the instance is kept for inspection).
ScriptRun run_with_limits(const char* source, const RunLimits& limits) {
    ScriptRun run;
    run.module = assemble_module(source);
    if (!run.module) return run;
    run.assembled = true;
    run.instance = instance_create(run.module.get(), 10240, nullptr, nullptr, nullptr, nullptr, 0,
                                   nullptr, &limits);
    if (!run.instance) return run;
    run_plain(*run.instance);
    run.exit_code = last_error();
    return run;
}

RunLimits all_limits(uint32_t n) { return {n, n, n, n, n, n, n}; }

TEST(InstanceLimits, ALoopThatGrowsAListEndsAtItsLimitWithCode8) {
    struct Case {
        const char* name;
        const char* source;
        size_t ListSizes::*list;  // the list that reaches its limit
        uint32_t limit;           // that list's limit in a run whose creator lowered none
    };
    const Case cases[] = {
        {"value stack", "loop: PUSH.8 r0\nJMP loop\n", &ListSizes::value_stack, VALUE_STACK_LIMIT},
        {"value stack by RETV", "loop: CALL f\nJMP loop\nf: RETV.8 r0\n", &ListSizes::value_stack,
         VALUE_STACK_LIMIT},
        {"value stack by FRAMEADDR", "HEAPINIT 100\nFRAME 4\nloop: FRAMEADDR 0\nJMP loop\n",
         &ListSizes::value_stack, VALUE_STACK_LIMIT},
        {"value stack by native results", "loop: NATIVE 93\nJMP loop\n", &ListSizes::value_stack,
         VALUE_STACK_LIMIT},
        {"call stack", "loop: CALL loop\n", &ListSizes::call_stack, CALL_STACK_LIMIT},
        {"call stack by CALLR", "LOADI.4 r1, 0\nCALLR r1\n", &ListSizes::call_stack,
         CALL_STACK_LIMIT},
        {"argument list", "loop: ARGI.1 0\nJMP loop\n", &ListSizes::arg_list, ARG_LIST_LIMIT},
        {"argument list by ARGR", "loop: ARGR.8 r0\nJMP loop\n", &ListSizes::arg_list,
         ARG_LIST_LIMIT},
        // Each frame's block is freed again, so only the frame stack grows.
        {"frame stack", "HEAPINIT 100\nloop: FRAME 1\nFRAMEADDR 0\nPOP.4 r1\nFREE r1\nJMP loop\n",
         &ListSizes::frame_stack, FRAME_STACK_LIMIT},
        {"heap blocks of 0 bytes", "HEAPINIT 100\nLOADI.4 r2, 0\nloop: ALLOC r1, r2\nJMP loop\n",
         &ListSizes::heap_blocks, HEAP_BLOCK_LIMIT},
        {"frames of 0 bytes", "HEAPINIT 100\nloop: FRAME 0\nJMP loop\n", &ListSizes::heap_blocks,
         HEAP_BLOCK_LIMIT},
        {"route stack", "loop: ROUTE A\nJMP loop\n", &ListSizes::route_stack, ROUTE_STACK_LIMIT},
        // atexit cannot stop the run: it leaves code 8, on which the next FRAME stops.
        {"exit list",
         "HEAPINIT 100\nloop: ARGI.4 1\nNATIVE atexit\nPOP.8 r1\nFRAME 1\nUNFRAME\nJMP loop\n",
         &ListSizes::exit_list, EXIT_LIST_LIMIT},
    };
    for (const Case& c : cases) {
        // Once with the limits every run starts with, once with limits its creator lowered.
        for (const bool lowered : {false, true}) {
            const uint32_t limit = lowered ? 10 : c.limit;
            const RunLimits limits = lowered ? all_limits(10) : DEFAULT_RUN_LIMITS;
            const ScriptRun run = run_with_limits(c.source, limits);
            ASSERT_TRUE(run.assembled) << c.name;
            EXPECT_EQ(run.exit_code, ERROR_NOT_ENOUGH_MEMORY) << c.name << ", limit " << limit;
            EXPECT_EQ(list_sizes(*run.instance).*c.list, limit) << c.name << ", limit " << limit;
        }
    }
}

Value out_of_memory_native(Instance*, int32_t, const Value*) { throw std::bad_alloc(); }

TEST(InstanceLimits, ARunThatRunsOutOfMemoryEndsWithCode8) {
    std::unique_ptr<Module> module = assemble_module("NATIVE 93\nRET\n");
    ASSERT_NE(module, nullptr);
    NativeSlot& slot = native_table().slots[93];
    const NativeSlot saved = slot;
    slot.fn = out_of_memory_native;
    const Value args[4] = {1, 0, 0, 0};
    const int result =
        instance_run(module.get(), 10240, nullptr, nullptr, nullptr, nullptr, 4, args);
    const uint32_t code = last_error();
    slot = saved;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(code, ERROR_NOT_ENOUGH_MEMORY);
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
