// The instance heap: first-fit allocation through HEAPINIT, ALLOC, FREE and frames, with their
// stops (16, 8), and the memory instructions at the exact edges of the heap (stop 5).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "unit/script_harness.h"
#include "vm/heap.h"

namespace {

TEST(VmMemory, FirstFitAllocationReusesTheLowestGap) {
    const ScriptRun run = run_script(
        "HEAPINIT 100\n"
        "LOADI.4 r9, 10\n"
        "ALLOC r1, r9\n"  // 101
        "ALLOC r2, r9\n"  // 111
        "LOADI.4 r3, 105\n"
        "FREE r3\n"  // inside the first block
        "LOADI.4 r9, 8\n"
        "ALLOC r4, r9\n"  // 101 again
        "LOADI.4 r9, 3\n"
        "ALLOC r5, r9\n"  // too big for the 2-byte gap at 109
        "LOADI.4 r9, 2\n"
        "ALLOC r6, r9\n"  // fits the gap exactly
        "RET\n");
    ASSERT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(1), 101u);
    EXPECT_EQ(run.reg(2), 111u);
    EXPECT_EQ(run.reg(4), 101u);
    EXPECT_EQ(run.reg(5), 121u);
    EXPECT_EQ(run.reg(6), 109u);
    EXPECT_EQ(heap_block_size(*run.instance, 0), 101);
    EXPECT_EQ(heap_block_size(*run.instance, 101), 8);
    EXPECT_EQ(heap_block_size(*run.instance, 105), -1);
    EXPECT_EQ(heap_block_size(*run.instance, 111), 10);
}

TEST(VmMemory, AllocOfZeroYieldsAnOffsetTheNextAllocReturnsToo) {
    const ScriptRun run =
        run_script("HEAPINIT 100\nLOADI.4 r9, 0\nALLOC r1, r9\nLOADI.4 r9, 4\nALLOC r2, r9\nRET\n");
    ASSERT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(1), 101u);
    EXPECT_EQ(run.reg(2), 101u);
}

TEST(VmMemory, AllocWritesOnlyTheLowFourBytes) {
    const ScriptRun run =
        run_script("HEAPINIT 100\nLOADI.8 r1, -1\nLOADI.4 r9, 4\nALLOC r1, r9\nRET\n");
    ASSERT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(1), 0xFFFFFFFF00000065u);
}

TEST(VmMemory, AllocatorStops) {
    struct Case {
        const char* source;
        uint32_t code;
    };
    // Heap of 1000 bytes.
    const Case cases[] = {
        {"HEAPINIT 100\nLOADI.4 r9, 899\nALLOC r1, r9", ERROR_SUCCESS},  // the last byte fits
        {"HEAPINIT 100\nLOADI.4 r9, 899\nALLOC r1, r9\nLOADI.4 r9, 1\nALLOC r1, r9",
         ERROR_CURRENT_DIRECTORY},
        {"HEAPINIT 100\nLOADI.4 r9, 900\nALLOC r1, r9", ERROR_CURRENT_DIRECTORY},
        {"HEAPINIT 100\nLOADI.4 r9, -1\nALLOC r1, r9", ERROR_CURRENT_DIRECTORY},
        {"HEAPINIT 0\nLOADI.4 r9, 1000\nALLOC r1, r9", ERROR_CURRENT_DIRECTORY},
        {"LOADI.4 r9, 4\nALLOC r1, r9", ERROR_CURRENT_DIRECTORY},  // no HEAPINIT
        {"HEAPINIT 1000", ERROR_SUCCESS},
        {"HEAPINIT 1001", ERROR_CURRENT_DIRECTORY},
        {"HEAPINIT 10\nHEAPINIT 10", ERROR_CURRENT_DIRECTORY},
        {"HEAPINIT 100\nLOADI.4 r1, 50\nFREE r1", ERROR_CURRENT_DIRECTORY},   // static area
        {"HEAPINIT 100\nLOADI.4 r1, 500\nFREE r1", ERROR_CURRENT_DIRECTORY},  // in no block
        {"HEAPINIT 100\nLOADI.4 r1, 5000\nFREE r1", ERROR_CURRENT_DIRECTORY},
        {"LOADI.4 r1, 5\nFREE r1", ERROR_CURRENT_DIRECTORY},
        {"FRAME 16", ERROR_CURRENT_DIRECTORY},
        {"HEAPINIT 100\nFRAME 900", ERROR_CURRENT_DIRECTORY},
        {"HEAPINIT 100\nFRAME 0xFFFFFFFF", ERROR_CURRENT_DIRECTORY},
        {"UNFRAME", ERROR_NOT_ENOUGH_MEMORY},
        {"FRAMEADDR 0", ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(std::string(c.source) + "\nLOADI.4 r15, 1\nRET\n", {}, 1000);
        ASSERT_TRUE(run.assembled) << c.source;
        EXPECT_EQ(run.exit_code, c.code) << c.source;
        EXPECT_EQ(run.reg(15), c.code == ERROR_SUCCESS ? 1u : 0u) << c.source;
    }
}

TEST(VmMemory, FramesStackAndUnwind) {
    const ScriptRun run = run_script(
        "HEAPINIT 100\n"
        "FRAME 16\n"  // 101
        "FRAME 8\n"   // 117
        "FRAMEADDR 4\n"
        "FRAMEADDR -1\n"  // the sum wraps at 32 bits
        "UNFRAME\n"
        "FRAMEADDR 0\n"
        "UNFRAME\n"
        "LOADI.4 r9, 4\n"
        "ALLOC r1, r9\n"  // both frames are free again
        "UNFRAME\n"
        "LOADI.4 r2, 1\n");
    EXPECT_EQ(run.exit_code, ERROR_NOT_ENOUGH_MEMORY);  // the third UNFRAME
    EXPECT_EQ(run.reg(2), 0u);
    EXPECT_EQ(run.reg(1), 101u);
    EXPECT_EQ(run.stack(), (std::vector<Value>{101, 116, 121}));
    EXPECT_TRUE(run.instance->frame_stack.empty());
}

TEST(VmMemory, AnUnframeThatCannotFreeKeepsTheFrame) {
    // The frame's block is freed behind UNFRAME's back, so its own free fails.
    const ScriptRun run = run_script("HEAPINIT 100\nFRAME 16\nLOADI.4 r1, 101\nFREE r1\nUNFRAME\n");
    EXPECT_EQ(run.exit_code, ERROR_CURRENT_DIRECTORY);
    EXPECT_EQ(run.instance->frame_stack, (std::vector<int32_t>{101}));
}

// Memory instructions on a 100-byte heap: r1 = destination or address, r2 = source or
// length, r3 = MEMCOPY's length.
struct RangeCase {
    const char* instruction;
    uint64_t r1, r2, r3;
    bool allowed;
};

void check_ranges(const std::vector<RangeCase>& cases, const std::string& setup = "") {
    for (const RangeCase& c : cases) {
        const std::string source = setup + "LOADI.8 r1, " + std::to_string(c.r1) +
                                   "\nLOADI.8 r2, " + std::to_string(c.r2) + "\nLOADI.8 r3, " +
                                   std::to_string(c.r3) + "\n" + c.instruction +
                                   "\nLOADI.4 r15, 1\nRET\n";
        const ScriptRun run = run_script(source, {}, 100);
        ASSERT_TRUE(run.assembled) << source;
        EXPECT_EQ(run.exit_code, c.allowed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED)
            << c.instruction << " " << c.r1 << ", " << c.r2 << ", " << c.r3;
        EXPECT_EQ(run.reg(15), c.allowed ? 1u : 0u) << c.instruction;
    }
}

TEST(VmMemory, MemcopyAndMemzeroBounds) {
    check_ranges({
        {"MEMCOPY r1, r2, r3", 90, 0, 10, true},  // ends at the last byte
        {"MEMCOPY r1, r2, r3", 91, 0, 10, false},
        {"MEMCOPY r1, r2, r3", 0, 90, 10, true},
        {"MEMCOPY r1, r2, r3", 0, 91, 10, false},
        {"MEMCOPY r1, r2, r3", 100, 100, 0, true},
        {"MEMCOPY r1, r2, r3", 0, 0xFFFFFFFF, 2, false},  // no wrap-around
        {"MEMCOPY r1, r2, r3", 0, 0, 0xFFFFFFFF, false},
        {"MEMCOPY r1, r2, r3", 0x100000000, 0x100000000, 0x100000000, true},  // low 4 bytes
        // MEMZERO refuses a range that ends at the last byte of the heap.
        {"MEMZERO r1, r2", 90, 10, 0, false},
        {"MEMZERO r1, r2", 89, 10, 0, true},
        {"MEMZERO r1, r2", 99, 0, 0, true},
        {"MEMZERO r1, r2", 100, 0, 0, false},
        {"MEMZERO r1, r2", 1, 0xFFFFFFFF, 0, false},
    });
}

TEST(VmMemory, MemcopyRunsForwardInFourByteUnits) {
    struct Case {
        uint32_t dst, src, len;
        std::vector<uint8_t> heap;  // bytes 0..11 afterwards
    };
    // The heap starts as 1, 2, ..., 12.
    const Case cases[] = {
        {4, 0, 4, {1, 2, 3, 4, 1, 2, 3, 4, 9, 10, 11, 12}},
        {0, 2, 8, {3, 4, 5, 6, 7, 8, 9, 10, 9, 10, 11, 12}},  // downward overlap: a move
        // Upward overlap: each 4-byte unit is read after the units before it were written.
        {2, 0, 8, {1, 2, 1, 2, 3, 4, 3, 4, 7, 8, 11, 12}},
        // The last 0 to 3 bytes follow one at a time.
        {1, 0, 6, {1, 1, 2, 3, 4, 4, 4, 8, 9, 10, 11, 12}},
    };
    for (const Case& c : cases) {
        std::string source =
            "LOADI.8 r1, 0x0807060504030201\nSTOREA.8 0, r1\n"
            "LOADI.4 r1, 0x0C0B0A09\nSTOREA.4 8, r1\n";
        source += "LOADI.4 r1, " + std::to_string(c.dst) + "\nLOADI.4 r2, " +
                  std::to_string(c.src) + "\nLOADI.4 r3, " + std::to_string(c.len) +
                  "\nMEMCOPY r1, r2, r3\nRET\n";
        const ScriptRun run = run_script(source, {}, 64);
        ASSERT_EQ(run.exit_code, ERROR_SUCCESS);
        const std::vector<uint8_t> heap(run.instance->heap.begin(),
                                        run.instance->heap.begin() + 12);
        EXPECT_EQ(heap, c.heap) << c.dst << " <- " << c.src << " x " << c.len;
    }
}

TEST(VmMemory, StringInstructions) {
    // "ab" at 10, an empty string at 20, bytes to the end of the heap without a NUL from 90.
    const std::string setup =
        "LOADI.4 r9, 0x6261\nSTOREA.4 10, r9\n"
        "LOADI.1 r9, 0\nSTOREA.1 20, r9\n"
        "LOADI.8 r9, -1\nSTOREA.8 90, r9\nSTOREA.2 98, r9\n";
    check_ranges(
        {
            {"STRSIZE r1, r2", 0, 10, 0, true},
            {"STRSIZE r1, r2", 0, 99, 0, false},  // no NUL before the end
            {"STRSIZE r1, r2", 0, 100, 0, false},
            {"STRSIZE r1, r2", 0, 0, 0, true},    // address 0: size 0, nothing read
            {"STRCOPY r1, r2", 97, 10, 0, true},  // 3 bytes end at the last byte
            {"STRCOPY r1, r2", 98, 10, 0, false},
            {"STRCOPY r1, r2", 30, 95, 0, false},
            {"STRCOPY r1, r2", 30, 100, 0, false},
            {"STRCOPY r1, r2", 99, 20, 0, true},
        },
        setup);

    const ScriptRun run = run_script(setup +
                                         "LOADI.4 r1, 10\nSTRSIZE r2, r1\n"
                                         "LOADI.4 r1, 20\nLOADI.8 r3, -1\nSTRSIZE r3, r1\n"
                                         "LOADI.4 r1, 0\nSTRSIZE r4, r1\n"
                                         "LOADI.4 r5, 50\nLOADI.4 r1, 10\nSTRCOPY r5, r1\n"
                                         "LOADI.4 r5, 11\nSTRCOPY r5, r1\n"  // overlapping
                                         "RET\n",
                                     {}, 100);
    ASSERT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.reg(2), 3u);
    EXPECT_EQ(run.reg(3), 0xFFFFFFFF00000001u);  // the empty string's NUL; low 4 bytes only
    EXPECT_EQ(run.reg(4), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&run.instance->heap[50])), "ab");
    // "ab" copied forward byte by byte onto itself one place up: "a" repeats, and the
    // copy's last byte overwrites the old NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&run.instance->heap[10])), "aaaa");
}

TEST(VmMemory, BlockcopyBounds) {
    const std::string blocks =
        ".block sixteen 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16\n"
        ".string word \"hi\"\n";
    check_ranges(
        {
            {"BLOCKCOPY r1, r2", 84, 0, 0, true},
            {"BLOCKCOPY r1, r2", 85, 0, 0, false},
            {"BLOCKCOPY r1, r2", 97, 1, 0, true},
            {"BLOCKCOPY r1, r2", 0, 2, 0, false},  // block numbers 0 and 1 only
            {"BLOCKCOPY r1, r2", 0, 0xFFFFFFFF, 0, false},
            {"BLOCKCOPY r1, r2", 0, 0x100000001, 0, true},
        },
        blocks);
    const ScriptRun run = run_script(blocks +
                                         "LOADI.4 r1, 84\nLOADI.4 r2, sixteen\n"
                                         "BLOCKCOPY r1, r2\nRET\n",
                                     {}, 100);
    ASSERT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.instance->heap[84], 1);
    EXPECT_EQ(run.instance->heap[99], 16);
}

TEST(VmMemory, MemzeroClearsExactlyItsRange) {
    const ScriptRun run = run_script(
        "LOADI.8 r9, -1\nSTOREA.8 0, r9\nLOADI.4 r1, 2\nLOADI.4 r2, 5\nMEMZERO r1, r2\nRET\n", {},
        64);
    ASSERT_EQ(run.exit_code, ERROR_SUCCESS);
    const std::vector<uint8_t> heap(run.instance->heap.begin(), run.instance->heap.begin() + 8);
    EXPECT_EQ(heap, (std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 0, 0, 0, 0xFF}));
}

}  // namespace
