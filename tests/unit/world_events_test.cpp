// Server, entity and user events: the four arguments as the script sees them, the user and
// texts, the runner's result and last error, the messages for a run that cannot start and one
// that ends with an error, and the bound on nested runs.
#include <gtest/gtest.h>

#include <pthread.h>

#include "platform/errors.h"
#include "unit/script_harness.h"
#include "unit/stdout_capture.h"
#include "unit/test_dirs.h"
#include "unit/world_support.h"
#include "world/entity.h"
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
        const int result =
            server_event(EVENT_START, c.module ? 0 : -7, 0, c.module ? 0 : INT32_MAX);
        const uint32_t error = last_error();
        EXPECT_EQ(capture.text(), c.output) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

}  // namespace

namespace {

class EntityEventTest : public WorldTest {};

TEST_F(EntityEventTest, RunnersPassTheirArgumentsUserAndTexts) {
    set_server_module(probe_event_lines(1) + "RET\n");
    entity_spawn(nullptr, nullptr, nullptr, -1);
    const std::string events = module_file(probe_event_lines(2) + "RET\n");
    const EntityRef entity = entity_spawn(nullptr, events.c_str(), nullptr, 5);
    User* user = add_user();
    user->account.store(42);
    EXPECT_EQ(server_event_entity(entity.get(), 18, 7, 8), 0);
    EXPECT_EQ(server_event_user(user, EVENT_LOGIN, 3, 4, "name", "password"), 0);
    EXPECT_EQ(entity_event(entity.get(), 30, -1, 9, "text", nullptr), 0);
    const std::vector<ProbeCall> calls = probe_calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{2, EVENT_START, 5, 0, 0}));
    EXPECT_EQ(calls[1].args, (std::vector<int64_t>{1, 18, 5, 7, 8}));
    EXPECT_EQ(calls[2].args, (std::vector<int64_t>{1, EVENT_LOGIN, 42, 3, 4}));
    EXPECT_EQ(calls[2].user, user);
    EXPECT_EQ(calls[2].text1, std::optional<std::string>("name"));
    EXPECT_EQ(calls[2].text2, std::optional<std::string>("password"));
    EXPECT_EQ(calls[3].args, (std::vector<int64_t>{2, 30, 5, -1, 9}));
    EXPECT_EQ(calls[3].text1, std::optional<std::string>("text"));
    EXPECT_EQ(calls[3].user, nullptr);
}

TEST_F(EntityEventTest, EntityEventResultsAndMessages) {
    const std::string divides = module_file("LOADI.4 r0, 0\nDIV.4 r0, r0\n");
    const std::string returns = module_file("RET\n");
    StdoutCapture capture;
    entity_spawn(nullptr, nullptr, nullptr, -1);
    const EntityRef without = entity_spawn(nullptr, nullptr, nullptr, -1);
    const EntityRef failing = entity_spawn(nullptr, divides.c_str(), nullptr, -1);
    const EntityRef fine = entity_spawn(nullptr, returns.c_str(), nullptr, -1);
    EXPECT_EQ(entity_event(without.get(), 7, 1, 2), 1);
    EXPECT_EQ(entity_event(failing.get(), 7, 1, 2), 1);
    EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(entity_event(fine.get(), 7, 1, 2), 0);
    // Only the failing runs speak: its start event at creation, then event 7.
    EXPECT_EQ(capture.text(),
              "Entity #2 event 1 exited with error code 6\n"
              "Entity #2 event 7 exited with error code 6\n");
}

// Each start event creates another entity of its own module, on a thread with the connection
// threads' stack: 32 runs nest, the 33rd is refused with one line.
TEST_F(EntityEventTest, ThirtyTwoRunsNestOnASmallStackAndTheNextIsRefused) {
    entity_spawn(nullptr, nullptr, nullptr, -1);
    const std::string name = "nesting.xc";
    const std::string source =
        probe_event_lines(1) + "        HEAPINIT 63\n" + create_self_lines(name) + R"(
        ARGI.8 2
        ARGR.8 r7
        NATIVE 245
        POP.8 r7
        RET
)";
    module_file_named(name, source);
    // A nested run takes about 0.75 KiB of stack in an optimised build; AddressSanitizer's
    // frames take about 13 KiB, so its build gets four times the stack.
#if defined(__SANITIZE_ADDRESS__)
    constexpr size_t STACK = 4 * 256 * 1024;
#else
    constexpr size_t STACK = 256 * 1024;
#endif
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, STACK);
    pthread_t thread;
    StdoutCapture capture;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* module_name) -> void* {
                      entity_spawn(nullptr, static_cast<const char*>(module_name), nullptr, -1);
                      return nullptr;
                  },
                  const_cast<char*>(name.c_str())),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(capture.text(),
              "Can't run entity #33 event 1 (0, 0): 32 event runs are active on "
              "this thread already\n");
    int starts = 0;
    for (const std::vector<int64_t>& call : probe_args()) starts += call[0] == 1;
    EXPECT_EQ(starts, EVENT_NESTING_MAX);
    // Every entity was made, the last one without its start event; each create returned its ID#.
    EXPECT_EQ(entity_count(), 34);
    EXPECT_EQ(probe_args().back(), (std::vector<int64_t>{2, 2}));
}

}  // namespace
