// The routing and stream instructions. Without an input connection: ROUTE and UNROUTE keep the
// selection and its stack, HANDOVER does nothing, RECVREG and RECVMEM are one-byte no-ops, PONG
// continues. On connections: the stream-length table, receive and cut, the forwarding rule of
// routed runs, hand-overs, the raw reads of RECVREG/RECVMEM, the buffering of forwarded bytes,
// and the limits of received code. Each connection is a socketpair whose other end the test
// speaks on; every run has a time bound.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "natives/random.h"
#include "platform/errors.h"
#include "unit/script_harness.h"
#include "unit/stream_peer.h"
#include "vm/native_table.h"
#include "vm/opcodes.h"
#include "vm/ops_common.h"
#include "vm/stream_run.h"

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

namespace {

constexpr uint32_t STREAM_BUFFER = 1024;  // an output stream's buffer
constexpr uint32_t EVENT_HEAP = 10240;

// Puts fn into a native's slot for the life of the object, callable by received code too.
struct PatchedNative {
    int number;
    NativeSlot saved;
    PatchedNative(int n, NativeFn fn) : number(n), saved(native_table().slots[n]) {
        native_table().slots[n].fn = fn;
        native_table().slots[n].access = NATIVE_ALLOWED;
    }
    ~PatchedNative() { native_table().slots[number] = saved; }
};

// A native that counts its calls and notes, per call, whether the instruction was received.
struct NativeCalls {
    static inline std::atomic<int> count{0};
    static inline std::vector<uint8_t> received;  // written by the run, read after it
    static Value record(Instance* instance, int32_t, const Value*) {
        received.push_back(instance->executing_received);
        ++count;
        return 0;
    }
    NativeCalls() {
        count = 0;
        received.clear();
    }
};

std::vector<uint8_t> bytes_of(uint64_t value) {
    std::vector<uint8_t> bytes(8);
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

// An instance with the peer's connection as all three endpoints: a stream module's is an
// output stream's run, a file module's a client event's.
std::unique_ptr<Instance> on_connection(const Module& module, StreamPeer& peer) {
    XnetSocket* c = peer.endpoint();
    return instance_create(&module, EVENT_HEAP, nullptr, c, c, c, 0, nullptr);
}

// Runs a loop on a thread of its own, bounded in time; returns the exit code.
uint32_t run_loop(StreamPeer& peer, Instance& instance, void (*loop)(Instance&)) {
    BackgroundRun run(peer, instance, loop);
    run.finish();
    return run.exit_code;
}

// A streamed run on bytes that the peer sent before ending its stream.
struct StreamedRun {
    std::unique_ptr<Module> module;
    std::unique_ptr<Instance> instance;
    uint32_t exit_code = 99;
    uint64_t reg(int r) const { return instance->registers[r]; }
};

StreamedRun stream_through(StreamPeer& peer, const std::vector<uint8_t>& bytes,
                           uint32_t buffer = STREAM_BUFFER) {
    StreamedRun run;
    run.module = module_create_stream(buffer);
    run.instance = on_connection(*run.module, peer);
    peer.send(bytes);
    peer.close();
    run.exit_code = run_loop(peer, *run.instance, run_streamed);
    return run;
}

class StreamTest : public ::testing::Test {
  protected:
    TestConnectionOps ops;
    StreamPeer peer;
    std::unique_ptr<Module> stream_module = module_create_stream(STREAM_BUFFER);
};

TEST(VmStreamTable, StreamLengthsAreTheTableOfInstructionStreamsWithMemcopyAndConvertAsExecuted) {
    struct Range {
        int first, last, length;
    };
    // 0 = dropped where an instruction would begin.
    const Range ranges[] = {
        {0, 0, 1},     {1, 4, 2},     {5, 5, 3},     {6, 6, 4},     {7, 7, 6},     {8, 8, 10},
        {9, 12, 6},    {13, 16, 2},   {17, 20, 4},   {21, 24, 2},   {25, 28, 6},   {29, 32, 2},
        {33, 36, 4},   {37, 152, 2},  {153, 158, 5}, {159, 159, 2}, {160, 160, 1}, {161, 164, 2},
        {165, 165, 3}, {166, 188, 2}, {189, 189, 3}, {190, 190, 5}, {191, 191, 9}, {192, 198, 2},
        {199, 199, 3}, {200, 201, 2}, {202, 207, 1}, {208, 209, 2}, {210, 210, 5}, {211, 212, 2},
        {213, 213, 5}, {214, 214, 1}, {215, 215, 5}, {216, 227, 2}, {228, 228, 2}, {229, 236, 2},
        {237, 240, 4}, {241, 241, 2}, {242, 243, 1}, {244, 255, 0},
    };
    int next = 0;
    for (const Range& r : ranges) {
        ASSERT_EQ(r.first, next);
        for (int op = r.first; op <= r.last; ++op) {
            EXPECT_EQ(OPCODES[static_cast<size_t>(op)].stream_length, r.length) << op;
        }
        next = r.last + 1;
    }
    EXPECT_EQ(next, 256);
}

TEST_F(StreamTest, ANativeCallExecutesOnlyOnceItsThirdByteHasArrived) {
    NativeCalls calls;
    PatchedNative patch(3, NativeCalls::record);
    std::unique_ptr<Instance> instance = on_connection(*stream_module, peer);
    BackgroundRun background(peer, *instance, run_streamed);
    peer.send({165, 3});
    ASSERT_TRUE(peer.wait_for_receives(2));  // the two bytes are in; the run waits again
    EXPECT_EQ(NativeCalls::count, 0);
    peer.send({0});
    ASSERT_TRUE(peer.wait_for_receives(3));
    EXPECT_EQ(NativeCalls::count, 1);
    peer.close();
    background.finish();
    EXPECT_EQ(background.exit_code, ERROR_SUCCESS);
}

TEST_F(StreamTest, BytesFrom244OnAreDroppedBetweenInstructionsButKeptInsideOperands) {
    const StreamedRun run = stream_through(peer, join({{0xF4},
                                                       assemble_code("LOADI.4 r1, 0xF4F4F4F4"),
                                                       {0xFF, 0xF5, 0xF4},
                                                       assemble_code("INC.4 r2")}));
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(1), 0xF4F4F4F4u);
    EXPECT_EQ(run.reg(2), 1u);
}

TEST_F(StreamTest, RoutedModuleCodeGoesToTheConnectionOfItsSelection) {
    struct Case {
        const char* source;    // module code; r9 = 9 shows it ran on after the routed part
        const char* to_a;      // forwarded to endpoint_a
        const char* to_input;  // forwarded to the input connection
        uint64_t r1;           // r1 after the run: 1 when INC.4 r1 executed here
    };
    const Case cases[] = {
        {"ROUTE INPUT\nINC.4 r1\nUNROUTE", "", "INC.4 r1", 0},
        // The nested selection and its UNROUTE go whole, to the input connection.
        {"ROUTE INPUT\nINC.4 r1\nROUTE A\nLOADI.2 r2, 3\nUNROUTE\nUNROUTE", "",
         "INC.4 r1\nROUTE A\nLOADI.2 r2, 3\nUNROUTE", 0},
        {"ROUTE A\nINC.4 r1\nUNROUTE", "INC.4 r1", "", 0},
        {"ROUTE A\nROUTE INPUT\nINC.4 r1\nUNROUTE\nUNROUTE", "ROUTE INPUT\nINC.4 r1\nUNROUTE", "",
         0},
        {"ROUTE B\nINC.4 r1\nUNROUTE", "", "", 1},  // no endpoint_b: executes here
        {"ROUTE LOCAL\nINC.4 r1\nUNROUTE", "", "", 1},
    };
    for (const Case& c : cases) {
        StreamPeer a;
        const std::unique_ptr<Module> module =
            assemble_module(std::string(c.source) + "\nLOADI.4 r9, 9\nRET\n");
        ASSERT_TRUE(module);
        std::unique_ptr<Instance> instance = instance_create(
            module.get(), EVENT_HEAP, nullptr, a.endpoint(), nullptr, peer.endpoint(), 0, nullptr);
        EXPECT_EQ(run_loop(peer, *instance, run_routed), ERROR_SUCCESS) << c.source;
        EXPECT_EQ(a.received(), assemble_code(c.to_a)) << c.source;
        EXPECT_EQ(peer.received(), assemble_code(c.to_input)) << c.source;
        EXPECT_EQ(instance->registers[1], c.r1) << c.source;
        EXPECT_EQ(instance->registers[9], 9u) << c.source;
        EXPECT_EQ(instance->route, ROUTE_LOCAL) << c.source;
        EXPECT_TRUE(instance->route_stack.empty()) << c.source;
    }
}

TEST_F(StreamTest, AfterAForwardedHandOverThePeersInstructionsExecuteUntilItsOwnHandOver) {
    NativeCalls calls;
    PatchedNative patch(126, NativeCalls::record);
    const std::unique_ptr<Module> module = assemble_module(
        "NATIVE 126\nROUTE INPUT\nHANDOVER\nUNROUTE\nLOADI.4 r2, 2\nNATIVE 126\nRET\n");
    ASSERT_TRUE(module);
    std::unique_ptr<Instance> instance = on_connection(*module, peer);
    // The peer's RECVREG 5 takes the 8 bytes after it and gives control back.
    peer.send(join({assemble_code("NATIVE 126\nRECVREG r5"), bytes_of(0x1122334455667788)}));
    EXPECT_EQ(run_loop(peer, *instance, run_routed), ERROR_SUCCESS);
    EXPECT_EQ(peer.received(), std::vector<uint8_t>{OP_HANDOVER});
    EXPECT_EQ(instance->registers[5], 0x1122334455667788u);
    EXPECT_EQ(instance->registers[2], 2u);
    // Received instructions execute as received code, the module's own as module code.
    EXPECT_EQ(NativeCalls::received, (std::vector<uint8_t>{0, 1, 0}));
}

TEST_F(StreamTest, ForwardedReceivesOnTheInputConnectionCarryTheValueAfterThem) {
    struct Case {
        const char* source;
        std::vector<uint8_t> sent;
        uint32_t exit_code;
    };
    const Case cases[] = {
        {"LOADI.8 r2, 0x1122334455667788\nROUTE INPUT\nRECVREG r2\nUNROUTE\nRET",
         join({{OP_RECVREG, 0x02}, bytes_of(0x1122334455667788)}), ERROR_SUCCESS},
        // Only the register's low nibble names it.
        {"LOADI.8 r3, 0x0102030405060708\nROUTE INPUT\n.byte 208, 0xF3\nUNROUTE\nRET",
         join({{OP_RECVREG, 0xF3}, bytes_of(0x0102030405060708)}), ERROR_SUCCESS},
        {"LOADI.4 r4, 0x00636261\nSTOREA.4 100, r4\nLOADI.4 r1, 100\nLOADI.4 r2, 3\n"
         "ROUTE INPUT\nRECVMEM r1, r2\nUNROUTE\nRET",
         {OP_RECVMEM, 0x12, 'a', 'b', 'c'},
         ERROR_SUCCESS},
        // Out of the heap: the instruction has gone, its data does not, and the run stops.
        {"LOADI.4 r1, 10239\nLOADI.4 r2, 2\nROUTE INPUT\nRECVMEM r1, r2\nUNROUTE\nRET",
         {OP_RECVMEM, 0x12},
         ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<Module> module = assemble_module(c.source);
        ASSERT_TRUE(module);
        std::unique_ptr<Instance> instance = on_connection(*module, peer);
        EXPECT_EQ(run_loop(peer, *instance, run_routed), c.exit_code) << c.source;
        EXPECT_EQ(peer.received(), c.sent) << c.source;
    }
}

TEST_F(StreamTest, PongFromThePeerIsAnsweredWithTheProbesReply) {
    EXPECT_EQ(stream_through(peer, {OP_PONG, OP_PONG}).exit_code, ERROR_SUCCESS);
    EXPECT_EQ(peer.received(), (std::vector<uint8_t>{OP_PING_REPLY, OP_PING_REPLY}));
}

TEST_F(StreamTest, APeerThatClosesEndsAStreamedRunWithZero) {
    // getenv is refused to received code; its code does not outlive the connection.
    const StreamedRun run =
        stream_through(peer, assemble_code("ARGI.4 0\nNATIVE getenv\nPOP.4 r1\nINC.4 r2"));
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(2), 1u);
}

TEST_F(StreamTest, ModuleCodesRecvregUnderRouteLocalWaitsForEightBytesAndGoesOn) {
    const std::unique_ptr<Module> module = assemble_module("RECVREG r3\nLOADI.4 r4, 1\nRET\n");
    ASSERT_TRUE(module);
    std::unique_ptr<Instance> instance = on_connection(*module, peer);
    BackgroundRun background(peer, *instance, run_routed);
    const std::vector<uint8_t> value = bytes_of(0x8877665544332211);
    peer.send({value.begin(), value.begin() + 3});
    ASSERT_TRUE(peer.wait_for_receives(2));
    EXPECT_EQ(instance->registers[4], 0u);  // still reading
    peer.send({value.begin() + 3, value.end()});
    background.finish();
    EXPECT_EQ(background.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(instance->registers[3], 0x8877665544332211u);
    EXPECT_EQ(instance->registers[4], 1u);
    // Connected at creation; receiving (4) during the read; connected again after it.
    EXPECT_EQ(peer.states(), (std::vector<int32_t>{2, 4, 2}));
}

TEST_F(StreamTest, MemcopyAndConvertAreCutAsTheyExecute) {
    const StreamedRun run = stream_through(peer, assemble_code(R"(
        LOADI.4 r1, 200
        LOADI.4 r2, 100
        LOADI.4 r3, 4
        LOADI.4 r4, 0x04030281
        STOREA.4 100, r4
        MEMCOPY r1, r2, r3
        INC.4 r5
        PUSH.4 r4
        CONVERT i1, i8
        INC.4 r5
        POP.8 r6
    )"));
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    const std::vector<uint8_t>& heap = run.instance->heap;
    EXPECT_EQ(std::vector<uint8_t>(heap.begin() + 200, heap.begin() + 204),
              (std::vector<uint8_t>{0x81, 0x02, 0x03, 0x04}));
    EXPECT_EQ(run.reg(5), 2u);
    EXPECT_EQ(run.reg(6), 0xFFFFFFFFFFFFFF81u);
}

TEST_F(StreamTest, AnInstructionExecutesOnlyWhenAllTheBytesItExecutesHaveArrived) {
    // An undefined opcode is cut with the bytes after it but executes as one byte; the
    // instruction that begins in those bytes waits for the rest of its own.
    struct Case {
        std::vector<uint8_t> first, second;
        int reg;
        uint64_t value;
    };
    const Case cases[] = {
        // 17 is cut as 4 bytes; LOADI.8 r1 begins in them and needs 7 more.
        {{17, OP_LOADI + 3, 0x01, 0x11},
         std::vector<uint8_t>(7, OP_PING_REPLY),
         1,
         0xF3F3F3F3F3F3F311},
        // 21 is cut as 2 bytes; INC.4 begins in them and takes its register byte from the
        // next instruction received (243, a one-byte no-op: INC.4 r3).
        {{21, OP_INC + 2}, {OP_PING_REPLY}, 3, 1},
    };
    for (const Case& c : cases) {
        StreamPeer p;
        std::unique_ptr<Instance> instance = on_connection(*stream_module, p);
        BackgroundRun background(p, *instance, run_streamed);
        p.send(c.first);
        ASSERT_TRUE(p.wait_for_receives(2));
        EXPECT_EQ(instance->registers[c.reg], 0u) << c.reg;
        p.send(c.second);
        ASSERT_TRUE(p.wait_for_receives(3));
        EXPECT_EQ(instance->registers[c.reg], c.value) << c.reg;
        p.close();
        background.finish();
        EXPECT_EQ(background.exit_code, ERROR_SUCCESS);
    }
}

TEST_F(StreamTest, StreamedRunsEndWithTheCodeOfWhatTheirReceivedCodeDid) {
    const std::vector<uint8_t> nine_pongs(9, OP_PING_REPLY);
    const std::vector<uint8_t> fourteen_pongs(14, OP_PING_REPLY);
    struct Case {
        const char* what;
        uint32_t buffer;
        std::vector<uint8_t> bytes;
        uint32_t exit_code;
        uint64_t r1, r2;
    };
    const Case cases[] = {
        {"a jump target beyond the buffer", STREAM_BUFFER, assemble_code("JMP 2000\nINC.4 r1"),
         ERROR_ACCESS_DENIED, 0, 0},
        {"a register jump target at the buffer's size", STREAM_BUFFER,
         assemble_code("LOADI.4 r3, 1024\nJMPR r3\nINC.4 r1"), ERROR_ACCESS_DENIED, 0, 0},
        // The jump waits for bytes to reach its target; the buffer is compacted then, which
        // discards what was held, and the instruction at the target executes.
        {"a jump past the received bytes, then compaction", 16,
         assemble_code("JMP 15\nLOADI.8 r1, 7\nINC.4 r2"), ERROR_SUCCESS, 0, 1},
        // The call's return offset 5 was discarded by the compaction that made room for RET.
        {"a return into discarded bytes", 16,
         join({assemble_code("CALL 7\nINC.4 r1"), nine_pongs, {OP_RET}}), ERROR_ACCESS_DENIED, 0,
         0},
        {"the same return without compaction", STREAM_BUFFER,
         join({assemble_code("CALL 7\nINC.4 r1"), nine_pongs, {OP_RET}}), ERROR_SUCCESS, 1, 0},
        {"an instruction longer than the buffer", 8, assemble_code("LOADI.8 r1, 7"),
         ERROR_NOT_ENOUGH_MEMORY, 0, 0},
        // LOADI.8 begins inside the undefined instruction and cannot be held whole.
        {"an executed instruction longer than the buffer", 8,
         join({{17, OP_LOADI + 3, 0x01, 0x11}, fourteen_pongs}), ERROR_NOT_ENOUGH_MEMORY, 0, 0},
        {"RECVMEM outside the heap", STREAM_BUFFER,
         assemble_code("LOADI.4 r1, 10000\nLOADI.4 r2, 241\nRECVMEM r1, r2\nINC.4 r1"),
         ERROR_ACCESS_DENIED, 10000, 241},
        {"RET at the outer level", STREAM_BUFFER, assemble_code("INC.4 r1\nRET\nINC.4 r2"),
         ERROR_SUCCESS, 1, 0},
    };
    for (const Case& c : cases) {
        StreamPeer p;
        const StreamedRun run = stream_through(p, c.bytes, c.buffer);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(run.reg(1), c.r1) << c.what;
        EXPECT_EQ(run.reg(2), c.r2) << c.what;
    }
}

TEST_F(StreamTest, CompactionMovesTheReturnOffsetsOfReceivedCode) {
    struct Case {
        uint64_t cursor, end;
        std::vector<uint64_t> returns;
        std::vector<uint8_t> pushed_by_received;
        uint64_t new_cursor, new_end;
        std::vector<uint64_t> moved;
    };
    const uint64_t GONE = RETURN_DISCARDED;
    const Case cases[] = {
        // Bytes from the cursor on are kept; module code's return offsets stay as they are.
        {12, 20, {15, 3, 7, 12}, {1, 1, 0, 1}, 0, 8, {3, GONE, 7, 0}},
        // A cursor beyond the bytes held (a jump past them): all of them are discarded.
        {25, 20, {15, 22, GONE}, {1, 1, 1}, 5, 0, {GONE, 2, GONE}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Instance> instance = on_connection(*stream_module, peer);
        for (size_t i = 0; i < 20; ++i) instance->stream_code[i] = static_cast<uint8_t>(i);
        instance->stream_cursor = c.cursor;
        instance->stream_end = c.end;
        instance->call_stack = c.returns;
        StreamRun run;
        run.received_returns = c.pushed_by_received;
        stream_compact(*instance, run);
        EXPECT_EQ(instance->stream_cursor, c.new_cursor);
        EXPECT_EQ(instance->stream_end, c.new_end);
        EXPECT_EQ(instance->call_stack, c.moved);
        for (uint64_t i = 0; i < c.new_end; ++i) {
            EXPECT_EQ(instance->stream_code[i], c.cursor + i) << i;
        }
    }
}

TEST_F(StreamTest, MoreInstructionsThanTheStreamBufferHoldsPassThroughIt) {
    std::string source;
    for (int i = 1; i <= 300; ++i) source += "LOADI.8 r3, " + std::to_string(i) + "\nINC.4 r1\n";
    const std::vector<uint8_t> code = assemble_code(source);
    ASSERT_EQ(code.size(), 3600u);
    const StreamedRun run = stream_through(peer, code);
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(1), 300u);
    EXPECT_EQ(run.reg(3), 300u);
}

TEST_F(StreamTest, RecvmemTakesItsDataAsItArrivesInPieces) {
    std::unique_ptr<Instance> instance = on_connection(*stream_module, peer);
    BackgroundRun background(peer, *instance, run_streamed);
    std::vector<uint8_t> data(600);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto at = [&](size_t i) { return data.begin() + static_cast<std::ptrdiff_t>(i); };
    // The first piece comes with the instructions, so part of it is cut with them.
    peer.send(join({assemble_code("LOADI.4 r1, 100\nLOADI.4 r2, 600\nRECVMEM r1, r2"),
                    std::vector<uint8_t>(at(0), at(7))}));
    ASSERT_TRUE(peer.wait_for_receives(2));
    peer.send({at(7), at(207)});
    ASSERT_TRUE(peer.wait_for_receives(3));
    peer.send(join({std::vector<uint8_t>(at(207), at(600)), assemble_code("INC.4 r5")}));
    peer.close();
    background.finish();
    EXPECT_EQ(background.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(instance->heap.begin() + 100, instance->heap.begin() + 700),
              data);
    EXPECT_EQ(instance->registers[5], 1u);
}

TEST_F(StreamTest, ForwardedBytesAreSentWhenTheRunWaitsHandsOverOrEndsAndAt64KiB) {
    std::string straight = "ROUTE INPUT\n";
    for (int i = 0; i < 7000; ++i) straight += "LOADI.8 r1, -1\n";
    straight += "UNROUTE\nRET\n";
    struct Case {
        const char* what;
        std::string source;
        std::vector<uint8_t> peer_sends;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"the end of the run",
         "ROUTE INPUT\nINC.4 r1\nINC.4 r2\nINC.4 r3\nUNROUTE\nRET",
         {},
         {"send 6"}},
        {"a receive",
         "ROUTE INPUT\nINC.4 r1\nINC.4 r2\nUNROUTE\nRECVREG r3\nROUTE INPUT\n"
         "INC.4 r4\nUNROUTE\nRET",
         bytes_of(7),
         {"send 4", "receive", "send 2"}},
        {"a hand-over",
         "ROUTE INPUT\nINC.4 r1\nHANDOVER\nUNROUTE\nRET",
         {OP_HANDOVER},
         {"send 3", "receive"}},
        {"64 KiB", straight, {}, {"send 65530", "send 4470"}},
    };
    for (const Case& c : cases) {
        StreamPeer p;
        const std::unique_ptr<Module> module = assemble_module(c.source);
        ASSERT_TRUE(module);
        std::unique_ptr<Instance> instance = on_connection(*module, p);
        p.send(c.peer_sends);
        EXPECT_EQ(run_loop(p, *instance, run_routed), ERROR_SUCCESS) << c.what;
        EXPECT_EQ(p.events(), c.events) << c.what;
    }
}

TEST_F(StreamTest, ReceivedCodeThatNeverWaitsForInputEndsAfterTenMillionInstructions) {
    const StreamedRun run = stream_through(peer, assemble_code("loop: INC.8 r1\nJMP loop"));
    EXPECT_EQ(run.exit_code, RECEIVED_LIMIT_CODE);
    EXPECT_EQ(run.reg(1), RECEIVED_INSTRUCTION_LIMIT / 2);
}

// Reads and drops what the instance sends, so that a run that forwards much is not held up by
// a full socket.
struct Drain {
    StreamPeer& peer;
    std::atomic<bool> done{false};
    std::thread reader;

    explicit Drain(StreamPeer& p) : peer(p) {
        reader = std::thread([this] {
            while (!done) {
                pollfd ready = {peer.peer, POLLIN, 0};
                if (::poll(&ready, 1, 20) > 0) peer.received();
            }
        });
    }
    ~Drain() {
        done = true;
        reader.join();
    }
};

TEST_F(StreamTest, ReceivedCodeGrowsNoListPastTheReceivedLimit) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        size_t (*length)(const Instance&);
    };
    const std::vector<uint8_t> forwarded_routes(RECEIVED_LIST_LIMIT + 1, ROUTE_A);
    const Case cases[] = {
        {"the value stack", assemble_code("loop: PUSH.8 r0\nJMP loop"),
         [](const Instance& in) { return in.value_stack.size(); }},
        {"the call stack", assemble_code("loop: CALL loop"),
         [](const Instance& in) { return in.call_stack.size(); }},
        {"the argument list", assemble_code("loop: ARGI.1 7\nJMP loop"),
         [](const Instance& in) { return in.arg_list.size(); }},
        {"the route stack", assemble_code("loop: ROUTE LOCAL\nJMP loop"),
         [](const Instance& in) { return in.route_stack.size(); }},
        // Forwarded selections are tracked on the route stack too.
        {"the route stack, forwarding", join({{ROUTE_INPUT}, forwarded_routes}),
         [](const Instance& in) { return in.route_stack.size(); }},
    };
    for (const Case& c : cases) {
        StreamPeer p;
        const Drain drain(p);
        const StreamedRun run = stream_through(p, c.code);
        EXPECT_EQ(run.exit_code, RECEIVED_LIMIT_CODE) << c.what;
        // The instruction that took the list past the limit is the last that executed.
        EXPECT_EQ(c.length(*run.instance), RECEIVED_LIST_LIMIT + 1u) << c.what;
    }
}

TEST_F(StreamTest, AfterAHandOverOnlyWhatThePeersCodeAddsCountsAgainstItsLimit) {
    // The module code fills the value stack past the received limit, then hands over twice.
    const std::string source = "        LOADI.4 r1, " + std::to_string(RECEIVED_LIST_LIMIT + 10) +
                               "\n"
                               "fill:   PUSH.8 r0\n"
                               "        DEC.4 r1\n"
                               "        TEST.4 r1\n"
                               "        JNE fill\n"
                               "        ROUTE INPUT\n"
                               "        HANDOVER\n"
                               "        UNROUTE\n"
                               "        INC.4 r9\n"
                               "        ROUTE INPUT\n"
                               "        HANDOVER\n"
                               "        UNROUTE\n"
                               "        INC.4 r9\n"
                               "        RET\n";
    const std::unique_ptr<Module> module = assemble_module(source);
    ASSERT_TRUE(module);
    std::unique_ptr<Instance> instance = on_connection(*module, peer);
    // The first answer only pops; the second pushes.
    peer.send(assemble_code("POP.8 r2\nHANDOVER\nPUSH.8 r2\nHANDOVER"));
    EXPECT_EQ(run_loop(peer, *instance, run_routed), RECEIVED_LIMIT_CODE);
    EXPECT_EQ(instance->registers[9], 1u);
}

// The generator's first number after seed.
int32_t first_draw(uint32_t seed) {
    const uint32_t state = seed * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7FFF);
}

TEST_F(StreamTest, ReceivedCodeDrawsFromAGeneratorOfItsOwn) {
    std::unique_ptr<Instance> instance = on_connection(*stream_module, peer);
    peer.send(assemble_code(R"(
        NATIVE rand
        POP.4 r1
        ARGI.4 7
        NATIVE srand
        NATIVE rand
        POP.4 r2
    )"));
    peer.close();
    int32_t world_draw = -1;
    uint32_t code = 99;
    run_bounded({&peer}, [&] {
        random_seed(42);  // the world's generator on the connection's thread
        run_streamed(*instance);
        code = last_error();
        world_draw = random_next();
    });
    EXPECT_EQ(code, ERROR_SUCCESS);
    EXPECT_EQ(instance->registers[1], static_cast<uint64_t>(first_draw(1)));
    EXPECT_EQ(instance->registers[2], static_cast<uint64_t>(first_draw(7)));
    EXPECT_EQ(world_draw, first_draw(42));  // neither drawn from nor reseeded
}

TEST_F(StreamTest, InstanceRunChoosesTheLoopByModuleAndEndpoints) {
    const std::unique_ptr<Module> routing =
        assemble_module("ROUTE INPUT\nINC.4 r1\nUNROUTE\nPONG\nRET\n");
    ASSERT_TRUE(routing);
    struct Case {
        const char* what;
        const Module* module;
        bool with_a;
        std::vector<uint8_t> peer_sends;
        std::vector<uint8_t> received;
    };
    const Case cases[] = {
        {"stream module: streamed", stream_module.get(), true, {OP_PONG}, {OP_PING_REPLY}},
        {"endpoint_a: routed",
         routing.get(),
         true,
         {},
         join({assemble_code("INC.4 r1"), {OP_PING_REPLY}})},
        // The input connection alone: plain, INC executes here and PONG still answers.
        {"input only: plain", routing.get(), false, {}, {OP_PING_REPLY}},
    };
    for (const Case& c : cases) {
        StreamPeer p;
        p.send(c.peer_sends);
        p.close();
        int result = 0;
        uint32_t code = 99;
        run_bounded({&p}, [&] {
            result = instance_run(c.module, EVENT_HEAP, nullptr, c.with_a ? p.endpoint() : nullptr,
                                  nullptr, p.endpoint(), 0, nullptr);
            code = last_error();
        });
        EXPECT_EQ(result, 1) << c.what;
        EXPECT_EQ(code, ERROR_SUCCESS) << c.what;
        EXPECT_EQ(p.received(), c.received) << c.what;
        ASSERT_FALSE(p.states().empty()) << c.what;
        EXPECT_EQ(p.states()[0], CONNECTION_STATE_CONNECTED) << c.what;
    }
}

class StreamAnswerTest : public ::testing::Test {
  protected:
    static constexpr int32_t ANSWER_MS = 100;
    TestConnectionOps ops{ANSWER_MS};
    StreamPeer peer;
};

TEST_F(StreamAnswerTest, APeerHandedControlThatSendsNothingEndsTheRun) {
    const std::unique_ptr<Module> stream = module_create_stream(STREAM_BUFFER);
    const std::unique_ptr<Module> module =
        assemble_module("ROUTE INPUT\nHANDOVER\nUNROUTE\nLOADI.4 r1, 1\nRET\n");
    ASSERT_TRUE(module);
    struct Case {
        const char* what;
        const Module* module;
        std::vector<uint8_t> peer_sends;
        void (*loop)(Instance&);
    };
    const Case cases[] = {
        {"streamed", stream.get(), assemble_code("ROUTE INPUT\nHANDOVER"), run_streamed},
        {"routed", module.get(), {}, run_routed},
        {"routed, waiting for RECVREG's data", module.get(), assemble_code("RECVREG r2"),
         run_routed},
    };
    for (const Case& c : cases) {
        StreamPeer p;
        std::unique_ptr<Instance> instance = on_connection(*c.module, p);
        p.send(c.peer_sends);
        EXPECT_EQ(run_loop(p, *instance, c.loop), STREAM_ANSWER_TIMEOUT_CODE) << c.what;
        EXPECT_EQ(p.received(), std::vector<uint8_t>{OP_HANDOVER}) << c.what;
        EXPECT_EQ(instance->registers[1], 0u) << c.what;
    }
}

TEST_F(StreamAnswerTest, AQuietOutputStreamIsNotAnAnswerAwaited) {
    const std::unique_ptr<Module> stream = module_create_stream(STREAM_BUFFER);
    std::unique_ptr<Instance> instance = on_connection(*stream, peer);
    BackgroundRun background(peer, *instance, run_streamed);
    ASSERT_TRUE(peer.wait_for_receives(1));
    ::usleep(3 * ANSWER_MS * 1000);
    peer.send(assemble_code("INC.4 r1"));
    peer.close();
    background.finish();
    EXPECT_EQ(background.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(instance->registers[1], 1u);
}

// The machine's stop is permanent, so it runs in a child; alarm() bounds it.
[[noreturn]] void stop_a_run_waiting_for_its_peer() {
    ::alarm(20);
    TestConnectionOps ops;
    StreamPeer peer;
    const std::unique_ptr<Module> stream = module_create_stream(STREAM_BUFFER);
    std::unique_ptr<Instance> instance = on_connection(*stream, peer);
    uint32_t code = 99;
    std::thread runner([&] {
        run_streamed(*instance);
        code = last_error();
    });
    if (!peer.wait_for_receives(1)) std::_Exit(2);
    vm_request_stop(0);
    runner.join();
    if (code != ERROR_SUCCESS) std::_Exit(3);
    std::_Exit(0);
}

TEST(StreamStopDeathTest, TheMachinesStopEndsARunWaitingForItsPeer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stop_a_run_waiting_for_its_peer(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
