// The routing and stream instructions in a run without an input connection: ROUTE and UNROUTE
// keep the selection and its stack, HANDOVER does nothing, RECVREG and RECVMEM are one-byte
// no-ops, PONG continues.
#include <gtest/gtest.h>

#include <memory>

#include "platform/errors.h"
#include "unit/script_harness.h"
#include "vm/opcodes.h"

namespace {

TEST(VmStream, RouteAndUnrouteKeepTheSelectionStack) {
    struct Case {
        const char* source;
        uint8_t route;
        std::vector<uint8_t> stack;
    };
    const Case cases[] = {
        {"", ROUTE_LOCAL, {}},
        {"ROUTE A", ROUTE_A, {ROUTE_A}},
        {"ROUTE INPUT\nROUTE B", ROUTE_B, {ROUTE_INPUT, ROUTE_B}},
        {"ROUTE INPUT\nROUTE B\nUNROUTE", ROUTE_INPUT, {ROUTE_INPUT}},
        {"ROUTE INPUT\nUNROUTE", ROUTE_LOCAL, {}},
        {"UNROUTE\nUNROUTE", ROUTE_LOCAL, {}},  // an empty stack stays empty
        {"ROUTE LOCAL\nROUTE A\nUNROUTE", ROUTE_LOCAL, {ROUTE_LOCAL}},
    };
    for (const Case& c : cases) {
        // Every instruction executes locally here, so the INC after them runs.
        const ScriptRun run = run_script(std::string(c.source) + "\nINC.4 r1\nRET\n");
        ASSERT_EQ(run.exit_code, ERROR_SUCCESS) << c.source;
        EXPECT_EQ(run.reg(1), 1u) << c.source;
        EXPECT_EQ(run.instance->route, c.route) << c.source;
        EXPECT_EQ(run.instance->route_stack, c.stack) << c.source;
    }
}

TEST(VmStream, WithoutAnInputConnectionHandoverAndPongContinue) {
    const ScriptRun run = run_script("HANDOVER\nINC.4 r1\nPONG\nINC.4 r1\nRET\n");
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(1), 2u);
}

TEST(VmStream, WithoutAnInputConnectionRecvInstructionsAreOneByteLong) {
    // The register byte after RECVREG / RECVMEM executes as an opcode: 0xA9 is INC.4 and the
    // byte after it names r3.
    const ScriptRun run = run_script(".byte 208, 0xA9, 3\n.byte 209, 0xA9, 3\nRET\n");
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(3), 2u);
}

}  // namespace

namespace {

// vm_step on one instruction at a time: HANDOVER continues without an input connection and,
// with one, returns the hand-over result after moving past itself.
TEST(VmStream, VmStepReportsAHandOverWhenThereIsAnInputConnection) {
    const std::unique_ptr<Module> module = assemble_module("LOADI.4 r1, 5\nHANDOVER\nRET\n");
    ASSERT_TRUE(module);
    std::unique_ptr<Instance> instance =
        instance_create(module.get(), 64, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_TRUE(instance);
    EXPECT_EQ(vm_step(*instance, &instance->cursor, instance->code), 1);
    EXPECT_EQ(instance->cursor, 6u);
    EXPECT_EQ(instance->registers[1], 5u);
    // HANDOVER without a connection continues.
    EXPECT_EQ(vm_step(*instance, &instance->cursor, instance->code), 1);
    EXPECT_EQ(instance->cursor, 7u);

    // The connection is only looked at, never used, by HANDOVER; any non-null one will do.
    alignas(16) static unsigned char connection[64];
    instance->input_endpoint = reinterpret_cast<XnetSocket*>(connection);
    uint64_t cursor = 6;
    EXPECT_EQ(vm_step(*instance, &cursor, instance->code), -1);
    EXPECT_EQ(cursor, 7u);
    set_last_error(ERROR_ACCESS_DENIED);
    EXPECT_EQ(vm_step(*instance, &cursor, instance->code), 0);  // RET at the outer level
    EXPECT_EQ(last_error(), ERROR_SUCCESS);
}

}  // namespace
