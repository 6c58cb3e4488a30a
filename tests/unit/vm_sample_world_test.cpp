// The bundled sample world's server script, run in-process: event 1 computes with arithmetic,
// a call and a heap block, and ends normally; other events end at once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/errors.h"
#include "unit/script_harness.h"

namespace {

std::string sample_world_source() {
    std::ifstream in(std::string(KESTRANE_SOURCE_DIR) + "/worlds/sample/server.xcs");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(VmSampleWorld, StartEventAddsUpTheSquaresInAHeapBlock) {
    const std::string source = sample_world_source();
    ASSERT_FALSE(source.empty());
    const ScriptRun run = run_script(source, {1, 0, 0, 0});
    ASSERT_TRUE(run.assembled);
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    const uint8_t* sum = &run.instance->heap[8];
    EXPECT_EQ(sum[0] | sum[1] << 8 | sum[2] << 16 | sum[3] << 24, 385);
    // The table's block was freed again: only the static area is left.
    EXPECT_EQ(run.instance->heap_blocks.size(), 1u);
    EXPECT_TRUE(run.instance->call_stack.empty());
}

TEST(VmSampleWorld, OtherEventsEndAtOnce) {
    const ScriptRun run = run_script(sample_world_source(), {2, 0, 0, 0});
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_TRUE(run.instance->heap_blocks.empty());
}

}  // namespace
