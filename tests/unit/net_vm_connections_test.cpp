// The machine's connection operations over real loopback sockets: a streamed run answers and
// executes what a peer sends, a shut-down socket ends its run, a peer handed control that
// stays silent ends it after the answer timeout, and the machine's stop wakes a run that
// waits for its peer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "net/vm_connections.h"
#include "net/xnet.h"
#include "platform/errors.h"
#include "unit/net_pair.h"
#include "vm/connection.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "vm/opcodes.h"
#include "vm/stream_run.h"

namespace {

// Installs the xnet operations for a test and puts the machine's default back.
struct XnetOps {
    explicit XnetOps(int32_t answer_timeout_ms = STREAM_ANSWER_TIMEOUT_MS) {
        vm_connections_install(answer_timeout_ms);
    }
    ~XnetOps() { vm_connection_ops_install(nullptr); }
};

struct OutputStream {
    std::unique_ptr<Module> module = module_create_stream(1024);
    std::unique_ptr<Instance> instance;
    explicit OutputStream(XnetSocket& connection) {
        instance = instance_create(module.get(), 10240, nullptr, &connection, &connection,
                                   &connection, 0, nullptr);
    }
};

TEST(NetVmConnections, AStreamedRunExecutesAndAnswersWhatThePeerSends) {
    XnetOps ops;
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    OutputStream stream(pair.server);
    EXPECT_EQ(pair.server.state, XNET_CONNECTED);
    uint32_t code = 99;
    std::thread run([&] {
        run_streamed(*stream.instance);
        code = last_error();
    });
    // INC.4 r1, split over two sends, then PONG and RECVREG r2 with its 8 bytes.
    peer_send(pair.peer, std::string{static_cast<char>(OP_INC + 2)});
    peer_send(pair.peer, std::string("\x01\xF2\xD0\x02", 4) + "ABCDEFGH");
    EXPECT_EQ(peer_receive(pair.peer, 1), std::string(1, static_cast<char>(OP_PING_REPLY)));
    xnet_shutdown(pair.peer);
    run.join();
    EXPECT_EQ(code, ERROR_SUCCESS);
    EXPECT_EQ(stream.instance->registers[1], 1u);
    EXPECT_EQ(stream.instance->registers[2], 0x4847464544434241u);
}

TEST(NetVmConnections, ShuttingTheSocketDownEndsARunWaitingOnIt) {
    XnetOps ops;
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    OutputStream stream(pair.server);
    uint32_t code = 99;
    std::thread run([&] {
        run_streamed(*stream.instance);
        code = last_error();
    });
    ::usleep(20 * 1000);  // let the run reach its wait (it ends the same way if it has not)
    xnet_shutdown(pair.server);
    run.join();
    EXPECT_EQ(code, ERROR_SUCCESS);
}

TEST(NetVmConnections, APeerHandedControlThatStaysSilentEndsTheRunAfterTheAnswerTimeout) {
    XnetOps ops(50);
    LoopbackPair pair;
    ASSERT_TRUE(pair.ready);
    OutputStream stream(pair.server);
    peer_send(pair.peer, "\xCC\xCF");  // ROUTE INPUT, HANDOVER
    run_streamed(*stream.instance);
    EXPECT_EQ(last_error(), STREAM_ANSWER_TIMEOUT_CODE);
    EXPECT_EQ(peer_receive(pair.peer, 1), "\xCF");
}

// The machine's stop is permanent, so it runs in a child; alarm() bounds it.
[[noreturn]] void stop_a_run_blocked_on_a_socket() {
    ::alarm(20);
    XnetOps ops;
    LoopbackPair pair;
    if (!pair.ready) std::_Exit(2);
    OutputStream stream(pair.server);
    uint32_t code = 99;
    std::thread run([&] {
        run_streamed(*stream.instance);
        code = last_error();
    });
    ::usleep(20 * 1000);
    vm_request_stop(0);
    run.join();
    if (code != ERROR_SUCCESS) std::_Exit(3);
    std::_Exit(0);
}

TEST(NetVmConnectionsDeathTest, TheMachinesStopWakesARunBlockedOnASocket) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stop_a_run_blocked_on_a_socket(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
