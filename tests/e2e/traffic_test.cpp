// Many users under traffic: half of them vanish abruptly (a reset, no goodbye) while the world
// still sends to them, and the server is stopped while the other half are still being sent
// to. It must not crash, must end every thread, and (in the sanitizer build, whose leak check
// runs at exit and changes the exit code) must leave nothing allocated.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/test_client.h"
#include "e2e/test_world.h"
#include "e2e/world_server.h"

namespace {

constexpr int USERS = 24;
constexpr int ENTITIES = 150;

// Closes with a reset: the server finds the connection gone in the middle of its sends.
void reset(TestConnection& connection) {
    const linger abort_at_once = {1, 0};
    ::setsockopt(connection.socket.handle, SOL_SOCKET, SO_LINGER, &abort_at_once,
                 sizeof abort_at_once);
    xnet_close(connection.socket);
}

using TrafficTest = WorldServerTest;

TEST_F(TrafficTest, AbruptDisconnectsAndAStopUnderTrafficLeaveNothingBehind) {
    TestWorld world;
    // Entities near every avatar: each login is announced many events, and each announcement
    // sends the program 2 KiB.
    world.on(1, world_setup() + make_entities(ENTITIES) + "        RET\n");
    world.on(8, make_avatar() + "        RET\n");
    world.on(22, call_native("user_take_avatar", {"1"}) + "        RET\n");
    world.on(5, R"(
        LOADI.4 r6, 2048
        LOADI.4 r7, 16
        ROUTE INPUT
        RECVMEM r7, r6
        UNROUTE
        RET
)");
    start(world);
    std::vector<std::unique_ptr<TestConnection>> inputs, outputs;
    for (int i = 0; i < USERS; ++i) {
        inputs.push_back(std::make_unique<TestConnection>());
        outputs.push_back(std::make_unique<TestConnection>());
        const std::string name = "user" + std::to_string(i);
        ASSERT_TRUE(open_stream(*inputs.back(), server.port, 1, name, "", E2E_WAIT_MS));
        ASSERT_TRUE(open_stream(*outputs.back(), server.port, 2, name, "", E2E_WAIT_MS));
        // A small receive buffer: the server's sends soon wait for the program to read.
        const int small = 4096;
        ::setsockopt(inputs.back()->socket.handle, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    // Every user has had some of its traffic; then half vanish at once, input and output.
    for (auto& input : inputs) EXPECT_EQ(test_receive(*input, 4096, E2E_WAIT_MS).size(), 4096u);
    for (int i = 0; i < USERS; i += 2) {
        reset(*inputs[static_cast<size_t>(i)]);
        reset(*outputs[static_cast<size_t>(i)]);
    }
    ASSERT_TRUE(wait_for_count(server, "Disconnection", USERS)) << server.output;
    // The others read no more: the server's threads wait in their sends when it is stopped.
    stop(5000);
    EXPECT_TRUE(wait_for_count(server, "Disconnection", 2 * USERS)) << server.output;
}

}  // namespace
