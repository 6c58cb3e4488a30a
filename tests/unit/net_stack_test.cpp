// The stack a connection's thread needs: its deepest use is a client event, run over the
// user's connection, whose script nests event runs up to EVENT_NESTING_MAX (each start event
// creating another entity of its kind). The thread runs on a stack of our own, painted
// beforehand, so the test sees how much of it the run touched, and fails when that comes near
// CONNECTION_STACK_SIZE.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "net/connection_settings.h"
#include "net/vm_connections.h"
#include "unit/net_pair.h"
#include "unit/stdout_capture.h"
#include "unit/world_support.h"
#include "vm/connection.h"
#include "world/entity.h"
#include "world/events.h"

namespace {

constexpr uint8_t PAINT = 0xA5;

struct DeepRun {
    const Module* module = nullptr;
    User* user = nullptr;
    XnetSocket* connection = nullptr;
};

class ConnectionStackTest : public WorldTest {};

TEST_F(ConnectionStackTest, ThirtyTwoNestedRunsInAClientEventFitTheConnectionStack) {
    entity_spawn(nullptr, nullptr, nullptr, -1);
    const std::string name = "client_nesting.xc";
    // Each start event creates another entity whose event module is this one.
    module_file_named(name, "        HEAPINIT 63\n" + create_self_lines(name) + "        RET\n");
    // The client event starts the chain from a routed run, whose loop is deeper than the
    // plain one, and routes a byte to the user's program first.
    const std::unique_ptr<Module> client_event =
        test_module("        HEAPINIT 63\n        ROUTE INPUT\n        PONG\n        UNROUTE\n" +
                    create_self_lines(name) + "        RET\n");
    ASSERT_NE(client_event, nullptr);
    vm_connections_install();
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    DeepRun run = {client_event.get(), add_user(), &pair.server};

    // A stack four times the connection's, painted; the run must stay within the top quarter.
    const size_t size = 4 * CONNECTION_STACK_SIZE;
    std::vector<uint8_t> stack(size, PAINT);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstack(&attributes, stack.data(), size), 0);
    pthread_t thread;
    StdoutCapture capture;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      const DeepRun& deep = *static_cast<DeepRun*>(argument);
                      event_run(deep.module, {13, -1, 0, 0}, deep.user, nullptr, nullptr,
                                deep.connection);
                      return nullptr;
                  },
                  &run),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    vm_connection_ops_install(nullptr);

    // The nesting went as deep as it may: the 33rd run was refused.
    EXPECT_NE(capture.text().find("32 event runs are active on this thread already"),
              std::string::npos)
        << capture.text();
    size_t untouched = 0;
    while (untouched < size && stack[untouched] == PAINT) ++untouched;
    const size_t used = size - untouched;
    std::printf("A client event with %d nested event runs used %zu KiB of stack\n",
                EVENT_NESTING_MAX, used / 1024);
    EXPECT_LT(used, CONNECTION_STACK_SIZE * 3 / 4);
}

}  // namespace
