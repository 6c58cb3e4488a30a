// Server events: the four arguments as the script sees them, the runner's result and last
// error, and the two messages for a run that cannot start and one that ends with an error.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "unit/script_harness.h"
#include "unit/stdout_capture.h"
#include "world/events.h"

namespace {

// Makes module the server module for one test.
struct ServerModuleScope {
    explicit ServerModuleScope(const Module* module) { server_module = module; }
    ~ServerModuleScope() { server_module = nullptr; }
};

// Ends with code 6 (a division by zero) unless the arguments are (21, -1, 2, -2147483648),
// each a sign-extended 64-bit value.
constexpr const char* kCheckArguments = R"(
        POP.8 r1
        LOADI.8 r5, 21
        CMP.8 r1, r5
        JNE fail
        POP.8 r1
        LOADI.8 r5, -1
        CMP.8 r1, r5
        JNE fail
        POP.8 r1
        LOADI.8 r5, 2
        CMP.8 r1, r5
        JNE fail
        POP.8 r1
        LOADI.8 r5, -2147483648
        CMP.8 r1, r5
        JNE fail
        RET
fail:   LOADI.4 r0, 0
        DIV.4 r0, r0
)";

TEST(ServerEvent, ScriptReceivesTheEventNumberAndThreeSignExtendedValues) {
    std::unique_ptr<Module> module = assemble_module(kCheckArguments);
    ASSERT_NE(module, nullptr);
    ServerModuleScope scope(module.get());
    StdoutCapture capture;
    EXPECT_EQ(server_event(EVENT_SHUTDOWN, -1, 2, INT32_MIN), 0);
    EXPECT_EQ(last_error(), ERROR_SUCCESS);
    EXPECT_EQ(server_event(EVENT_SHUTDOWN, 1, 2, INT32_MIN), 1);
    EXPECT_EQ(capture.text(), "Server event 21 exited with error code 6\n");
}

TEST(ServerEvent, ResultLastErrorAndMessages) {
    std::unique_ptr<Module> returns = assemble_module("RET\n");
    std::unique_ptr<Module> divides = assemble_module("LOADI.4 r0, 0\nDIV.4 r0, r0\n");
    ASSERT_NE(returns, nullptr);
    ASSERT_NE(divides, nullptr);
    struct Case {
        const char* name;
        const Module* module;
        int result;
        uint32_t error;
        const char* output;
    };
    const Case cases[] = {
        {"a run that ends normally", returns.get(), 0, ERROR_SUCCESS, ""},
        {"a run that ends with an error", divides.get(), 1, ERROR_INVALID_HANDLE,
         "Server event 1 exited with error code 6\n"},
        {"no server module", nullptr, 1, ERROR_INVALID_DATA,
         "Can't run server event 1 (-7, 0, 2147483647)\n"},
    };
    for (const Case& c : cases) {
        ServerModuleScope scope(c.module);
        StdoutCapture capture;
        const int result = server_event(EVENT_START, c.module ? 0 : -7, 0,
                                        c.module ? 0 : INT32_MAX);
        const uint32_t error = last_error();
        EXPECT_EQ(capture.text(), c.output) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

}  // namespace
