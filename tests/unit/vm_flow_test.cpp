// Control flow, the value stack and native calls: jumps after comparisons, calls and returns,
// PUSH/POP at every width, the argument list handed to natives, and the stops with codes 8
// and 11.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "unit/script_harness.h"
#include "vm/native_table.h"

namespace {

// Replaces native number 128 (a reserved nop) with a recorder for the life of the object, so
// tests see exactly what a NATIVE instruction hands over.
struct RecordingNative {
    static constexpr int NUMBER = 128;
    static inline std::vector<std::vector<Value>> calls;
    static inline Value result = 0;
    static inline uint32_t error = ERROR_SUCCESS;  // set by the first failing_calls calls
    static inline size_t failing_calls = SIZE_MAX;
    NativeSlot saved;

    RecordingNative() {
        calls.clear();
        result = 0;
        error = ERROR_SUCCESS;
        failing_calls = SIZE_MAX;
        saved = native_table().slots[NUMBER];
        native_table().slots[NUMBER].fn = &record;
    }
    ~RecordingNative() { native_table().slots[NUMBER] = saved; }

    static Value record(Instance*, int32_t argc, const Value* argv) {
        calls.emplace_back(argv, argv + argc);
        if (calls.size() <= failing_calls && error != ERROR_SUCCESS) set_last_error(error);
        return result;
    }
};

TEST(VmFlow, AnEventScriptPopsTheEventNumberFirstThenItsValues) {
    const ScriptRun run = run_script(
        "POP.4 r1\nPOP.4 r2\nPOP.4 r3\nPOP.4 r4\nLOADI.4 r9, 1\nPOP.4 r5\nLOADI.4 r9, 2\n",
        {7, 100, 200, 300});
    EXPECT_EQ(run.exit_code, ERROR_NOT_ENOUGH_MEMORY);  // the fifth POP
    EXPECT_EQ(run.reg(1), 7u);
    EXPECT_EQ(run.reg(2), 100u);
    EXPECT_EQ(run.reg(3), 200u);
    EXPECT_EQ(run.reg(4), 300u);
    EXPECT_EQ(run.reg(9), 1u);
    EXPECT_EQ(run.reg(5), 0u);
}

TEST(VmFlow, PushZeroExtendsAndPopWritesOnlyItsWidth) {
    const ScriptRun run = run_script(
        "LOADI.8 r1, 0x1122334455667788\n"
        "PUSH.1 r1\nPUSH.2 r1\nPUSH.4 r1\nPUSH.8 r1\n"
        "LOADI.8 r2, -1\n"
        "POP.2 r2\n"  // the 8-byte push
        "RET\n");
    ASSERT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(2), 0xFFFFFFFFFFFF7788u);
    EXPECT_EQ(run.stack(), (std::vector<Value>{0x55667788, 0x7788, 0x88}));
}

TEST(VmFlow, ConditionalJumpsFollowTheFlagsOfTheLastComparison) {
    struct Case {
        const char* compare;  // sets the flags from r1 and r2
        uint64_t r1, r2;
        const char* jump;
        bool taken;
    };
    // clang-format off
    const Case cases[] = {
        {"CMP.4", 5, 5, "JE", true},     {"CMP.4", 5, 6, "JE", false},
        {"CMP.4", 5, 6, "JNE", true},    {"CMP.4", 5, 5, "JNE", false},
        {"CMP.4", 1, 2, "JL", true},     {"CMP.4", 1, 2, "JGE", false},
        {"CMP.4", 2, 1, "JGE", true},    {"CMP.4", 2, 2, "JGE", true},
        {"CMP.1", 0x80, 0x7F, "JL", false},  // unsigned: 128 is not below 127
        {"ICMP.1", 0x80, 0x7F, "JL", true},  // signed: -128 < 127
        {"CMP.4", 0, 0, "JMP", true},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const bool by_register : {false, true}) {
            const std::string jump = by_register
                                         ? std::string("LOADI.4 r5, target\n") + c.jump + "R r5"
                                         : std::string(c.jump) + " target";
            const ScriptRun run =
                run_script("LOADI.8 r1, " + std::to_string(c.r1) + "\nLOADI.8 r2, " +
                           std::to_string(c.r2) + "\n" + c.compare + " r1, r2\n" + jump +
                           "\nLOADI.4 r3, 1\nRET\ntarget: LOADI.4 r3, 2\nRET\n");
            ASSERT_TRUE(run.assembled) << jump;
            EXPECT_EQ(run.reg(3), c.taken ? 2u : 1u)
                << c.compare << " " << c.r1 << ", " << c.r2 << " " << jump;
        }
    }
}

TEST(VmFlow, CallAndRetvReturnAfterTheCallWithTheValueOnTop) {
    const ScriptRun run = run_script(
        "        LOADI.8 r1, 0x1122334455667788\n"
        "        CALL sub\n"
        "        POP.8 r2\n"  // the returned value
        "        LOADI.4 r3, sub2\n"
        "        CALLR r3\n"
        "        RET\n"
        "sub:    RETV.2 r1\n"
        "sub2:   INC.4 r4\n"
        "        CALL sub3\n"  // nested: returns into sub2
        "        INC.4 r4\n"
        "        RET\n"
        "sub3:   INC.4 r4\n"
        "        RET\n");
    ASSERT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(2), 0x7788u);  // low 2 bytes, zeros above
    EXPECT_EQ(run.reg(4), 3u);
    EXPECT_TRUE(run.instance->call_stack.empty());
    EXPECT_TRUE(run.stack().empty());
}

TEST(VmFlow, RetAndRetvAtTheOuterLevelEndTheRunNormallyAndPushNothing) {
    for (const char* ret : {"RET", "RETV.8 r1"}) {
        const ScriptRun run =
            run_script(std::string("LOADI.4 r1, 9\n") + ret + "\nLOADI.4 r2, 1\n", {4, 5});
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS) << ret;
        EXPECT_EQ(run.reg(2), 0u) << ret;
        EXPECT_EQ(run.stack(), (std::vector<Value>{4, 5})) << ret;
    }
}

TEST(VmFlow, AJumpPastTheCodeEndsTheRunNormally) {
    const ScriptRun run = run_script("JMP 100000\nLOADI.4 r1, 1\n");
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(1), 0u);
}

TEST(VmFlow, NativeArgumentsAreZeroExtendedAndHandedOverInOrder) {
    RecordingNative native;
    RecordingNative::result = 0xABCDEF0123456789;
    const ScriptRun run = run_script(
        "ARGI.1 0xFF\n"
        "LOADI.8 r1, -1\n"
        "ARGR.4 r1\n"
        "ARGI.8 -2\n"
        "ARGR.2 r1\n"
        "NATIVE 128\n"
        "NATIVE 128\n"  // a second call gets no arguments of the first
        "RET\n");
    ASSERT_EQ(run.exit_code, ERROR_SUCCESS);
    ASSERT_EQ(RecordingNative::calls.size(), 2u);
    EXPECT_EQ(RecordingNative::calls[0],
              (std::vector<Value>{255, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFE, 0xFFFF}));
    EXPECT_TRUE(RecordingNative::calls[1].empty());
    EXPECT_EQ(run.stack(), (std::vector<Value>{0xABCDEF0123456789, 0xABCDEF0123456789}));
    EXPECT_TRUE(run.instance->arg_list.empty());
}

TEST(VmFlow, NativerTakesTheLowTwoBytesOfItsRegister) {
    RecordingNative native;
    const ScriptRun run = run_script("LOADI.8 r1, 0x7777000A0080\nARGI.4 3\nNATIVER r1\nRET\n");
    ASSERT_EQ(run.exit_code, ERROR_SUCCESS);
    ASSERT_EQ(RecordingNative::calls.size(), 1u);
    EXPECT_EQ(RecordingNative::calls[0], (std::vector<Value>{3}));
}

TEST(VmFlow, AnUnregisteredNativeNumberStopsWithElevenAndKeepsTheArguments) {
    const std::string calls[] = {
        "NATIVE 65535",
        "NATIVE " + std::to_string(native_count()),
        "LOADI.4 r1, 0xFFFF\nNATIVER r1",
    };
    for (const std::string& call : calls) {
        const ScriptRun run = run_script("ARGI.4 1\nARGI.4 2\n" + call + "\nLOADI.4 r9, 1\n");
        EXPECT_EQ(run.exit_code, ERROR_BAD_FORMAT) << call;
        EXPECT_EQ(run.reg(9), 0u) << call;
        EXPECT_EQ(run.instance->arg_list, (std::vector<Value>{1, 2})) << call;
        EXPECT_TRUE(run.stack().empty()) << call;
    }
}

TEST(VmFlow, ANativesFailureDoesNotStopTheRunButItsCodeStaysSet) {
    RecordingNative native;
    RecordingNative::error = ERROR_ACCESS_DENIED;
    RecordingNative::result = 1;
    // The run goes on after the failed native; RET then ends it with code 0.
    ScriptRun run = run_script("NATIVE 128\nLOADI.4 r1, 1\nRET\n");
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(1), 1u);
    // An allocator instruction after the failed native stops with the native's code although
    // its own allocation succeeds.
    const char* const allocating[] = {
        "LOADI.4 r2, 4\nALLOC r1, r2",
        "LOADI.4 r2, 101\nFREE r2",
        "FRAME 8",
        "UNFRAME",
    };
    for (const char* instruction : allocating) {
        RecordingNative::calls.clear();
        RecordingNative::failing_calls = 1;  // only the native after the set-up fails
        run = run_script(std::string("HEAPINIT 100\nFRAME 4\nNATIVE 128\n") + instruction +
                         "\nLOADI.4 r9, 1\n");
        EXPECT_EQ(run.exit_code, ERROR_ACCESS_DENIED) << instruction;
        EXPECT_EQ(run.reg(9), 0u) << instruction;
    }
    // The next native call clears the code first.
    RecordingNative::calls.clear();
    RecordingNative::failing_calls = 1;
    run = run_script(
        "HEAPINIT 100\nNATIVE 128\nNATIVE 128\nLOADI.4 r2, 4\nALLOC r1, r2\n"
        "LOADI.4 r9, 1\n");
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(9), 1u);
}

}  // namespace

namespace {

Value stopping_native(Instance*, int32_t, const Value*) {
    vm_request_stop(0);
    return 0;
}

// The machine's stop is process-wide and never cleared, so this runs in a child process.
TEST(VmFlowDeathTest, ANativeThatStopsTheMachineEndsTheRunBeforeTheNextInstruction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            native_table().slots[RecordingNative::NUMBER].fn = &stopping_native;
            const ScriptRun run = run_script("NATIVE 128\nLOADI.4 r1, 1\nRET\n");
            // A later run executes nothing at all.
            const ScriptRun later = run_script("LOADI.4 r1, 1\nRET\n");
            std::_Exit(run.reg(1) == 0 && later.reg(1) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
