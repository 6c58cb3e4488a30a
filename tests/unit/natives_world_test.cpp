// The world natives: the world's set-up and its size, filing the selected entity again, the
// three matrix natives with their binary32 places in the heap, the world accelerations, the
// world data block, the timer natives and the freeze flag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "math/matrix4.h"
#include "natives/run_context.h"
#include "natives/world_data.h"
#include "platform/run_state.h"
#include "unit/world_support.h"
#include "world/entity.h"
#include "world/motion.h"
#include "world/open_modes.h"
#include "world/timers.h"
#include "world/zone_grid.h"

namespace {

class WorldNativesTest : public WorldTest {};

// Lines that store the sixteen elements of m as binary32 at heap offset at.
std::string matrix_lines(uint32_t at, const Matrix4& m) { return Script().matrix(at, m).code; }

// The components are stored as consecutive binary32 values, so y is at offset at + 4 and z at at +
// 8.
std::string vector_lines(uint32_t at, const Vec3& v) { return Script().vector(at, v).code; }

// A real result reaches the probe as the bit pattern of a binary32. The unsigned type keeps the
// comparison with the probe's 64-bit value free of sign extension.
uint32_t float_bits(float f) { return static_cast<uint32_t>(real_bits(f)); }

TEST_F(WorldNativesTest, SetUpAndSize) {
    Script script;
    script
        .check(1, "world_setup", {"100.0", "60.0", "40.0"})  // too few arguments
        .check(2, "world_setup", {"100.0", "60.0", "40.0", "10.0"})
        .check(3, "world_get_size_x")
        .check(4, "world_get_size_y")
        .check(5, "world_get_size_z")
        .check(6, "world_get_zone_size")
        .check(7, "world_setup", {"100.0", "60.0", "40.0", "0.0"})  // refused: the grid stays
        .check(8, "world_get_zone_size");
    run_in_context(script.source(), nullptr);
    EXPECT_EQ(probe_value(1), 1);
    EXPECT_EQ(probe_value(2), 0);
    EXPECT_EQ(probe_value(3), float_bits(100.0f));
    EXPECT_EQ(probe_value(4), float_bits(60.0f));
    EXPECT_EQ(probe_value(5), float_bits(40.0f));
    EXPECT_EQ(probe_value(6), float_bits(10.0f));
    EXPECT_EQ(probe_value(7), 1);
    EXPECT_EQ(probe_value(8), float_bits(10.0f));
    // Each axis has one zone more than size / zone size: 100 / 10 + 1 = 11, 60 / 10 + 1 = 7 and 40
    // / 10 + 1 = 5, or 385 zones.
    EXPECT_EQ(zone_grid().count, 11 * 7 * 5);
}

TEST_F(WorldNativesTest, RezoneFilesTheSelectedEntityAgain) {
    // This entity takes ID# 0, the server entity's place, so that the two spawned below get the 1
    // and 2 that the script opens.
    entity_spawn(nullptr, nullptr, nullptr, -1);
    ASSERT_EQ(zone_grid_set(100, 100, 100, 10), 0);
    const EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
    // The location is set directly, without filing the entity again. This corner of the 100-unit
    // world belongs to zone 0, which is what the checks expect after entity_rezone.
    entity->root_piece.location = {-50, -50, -50};
    const EntityRef global = entity_spawn(nullptr, nullptr, nullptr, -1);
    entity_flags_set(global.get(), ENTITY_GLOBAL, true);
    Script script;
    script
        .check(1, "entity_rezone")  // nothing selected
        .call("entity_open", {"1", "0"})
        .call("entity_select", {"1"})
        .check(2, "entity_rezone")
        .call("entity_open", {"2", "0"})
        .call("entity_select", {"2"})
        .check(3, "entity_rezone");
    // Opening and selecting are kept in the run context, so this test needs a real one where the
    // size test passes nullptr.
    std::unique_ptr<RunContext> context = run_context_create(nullptr);
    run_in_context(script.source(), context.get());
    run_context_end(std::move(context));
    EXPECT_EQ(probe_value(1), 1);
    EXPECT_EQ(probe_value(2), 0);
    // A global entity is not filed in a zone: the native answers -1, distinct from the 1 for no
    // selection, and the entity stays unlinked.
    EXPECT_EQ(probe_value(3), -1);
    EXPECT_EQ(entity->vzone, 0);
    EXPECT_EQ(entity->listed_in, 0);
    EXPECT_EQ(global->listed_in, ENTITY_UNLINKED);
}

TEST_F(WorldNativesTest, TransformPoint) {
    Script script;
    // The rotation by 90 degrees about z takes (1, 0, 0) to (0, -1, 0). The second call writes
    // over its own point, so it has to come after the first, which still needs the original.
    script.lines(vector_lines(100, {1, 0, 0}))
        .lines(matrix_lines(200, matrix_axis_rotation({0, 0, 1}, 90)))
        .check(1, "matrix_transform_point", {"300", "100", "200"})
        .check(2, "matrix_transform_point", {"100", "100", "200"})    // into its own point
        .check(3, "matrix_transform_point", {"10236", "100", "200"})  // dst too small
        .check(4, "matrix_transform_point", {"300", "100"});
    const ScriptRun run = run_in_context(script.source(), nullptr);
    EXPECT_EQ(probe_value(1), 0);
    // x and y are compared with a tolerance because the sine and cosine of 90 degrees are not
    // exact in floating point; z is not touched by the rotation and stays exactly 0.
    EXPECT_NEAR(heap_real(run, 300), 0.0, 1e-5);
    EXPECT_NEAR(heap_real(run, 304), -1.0, 1e-5);
    EXPECT_EQ(heap_real(run, 308), 0.0f);
    EXPECT_EQ(probe_value(2), 0);
    EXPECT_NEAR(heap_real(run, 104), -1.0, 1e-5);
    // Three binary32 values at 10236 would need 12 bytes, and the heap has four left there.
    EXPECT_EQ(probe_value(3), 1);
    EXPECT_EQ(probe_value(4), 1);
}

TEST_F(WorldNativesTest, MultiplyAppliesTheSecondMatrixFirstAndMayWriteAnOperand) {
    const Matrix4 rotation = matrix_axis_rotation({0, 0, 1}, 90);
    const Matrix4 translation_x = matrix_translation({1, 0, 0});
    const Matrix4 translation_y = matrix_translation({0, 2, 0});
    Script script;
    // A matrix takes 64 bytes, so places 100 apart do not overlap. The third call overwrites the
    // rotation at 300, and the second must therefore run before it.
    script.lines(matrix_lines(100, translation_x))
        .lines(matrix_lines(200, translation_y))
        .lines(matrix_lines(300, rotation))
        .check(1, "matrix_multiply", {"400", "100", "200"})
        .check(2, "matrix_multiply", {"500", "300", "200"})
        // dst is a: the product is computed whole before it is written.
        .check(3, "matrix_multiply", {"300", "300", "200"})
        .check(4, "matrix_multiply", {"600", "100", "10200"})  // b too small: nothing written
        .check(5, "matrix_rotation", {"700", "0.0", "0.0", "1.0", "90.0"})
        .check(6, "matrix_rotation", {"700", "0.0", "0.0", "1.0"});
    const ScriptRun run = run_in_context(script.source(), nullptr);
    for (int tag = 1; tag <= 3; ++tag) EXPECT_EQ(probe_value(tag), 0) << tag;
    EXPECT_EQ(probe_value(4), 1);
    EXPECT_EQ(probe_value(5), 0);
    EXPECT_EQ(probe_value(6), 1);
    // Elements 12 to 14 hold the translation, so the product of the two moves holds their sum, (1,
    // 2, 0).
    const Matrix4 both = heap_matrix(run, 400);
    EXPECT_EQ(both.m[12], 1.0);
    EXPECT_EQ(both.m[13], 2.0);
    EXPECT_EQ(both.m[14], 0.0);
    // The translation first, then the rotation: (0, 0, 0) goes to (0, 2, 0), then to (2, 0, 0).
    const Vec3 moved = point_transform({0, 0, 0}, heap_matrix(run, 500));
    EXPECT_NEAR(moved.x, 2.0, 1e-5);
    EXPECT_NEAR(moved.y, 0.0, 1e-5);
    const Matrix4 aliased = heap_matrix(run, 300);
    // The second and third calls have the same operands. Had the third written elements to 300
    // while still reading them, its product would differ from the one at 500.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(aliased.m[i], heap_matrix(run, 500).m[i]) << i;
    // The operand at 10200 would end at 10264, past the heap. The destination still holds its
    // initial zeros, so the call was refused before any element was stored.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(heap_real(run, 600 + 4 * i), 0.0f);
    const Matrix4 made = heap_matrix(run, 700);
    for (int i = 0; i < 16; ++i) {
        // The expected elements are narrowed to float first, as the heap keeps binary32 and the
        // rotation is computed in double. The refused call with four arguments names the same
        // place and must leave this matrix as it is.
        EXPECT_EQ(made.m[i], static_cast<float>(rotation.m[i])) << i;
    }
}

}  // namespace

namespace {

// Adds a small population to the world for natives that act on the selected entity.
class WorldSettingsNativesTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        // The six entities get ID# 0 to 5, with 0 as the server entity. The tests select 0, 3 and
        // 5 by number.
        for (int i = 0; i < 6; ++i) entity_spawn(nullptr, nullptr, nullptr, -1);
    }
};

TEST_F(WorldSettingsNativesTest, OnlyTheServerEntityAddsWorldAccelerations) {
    Script script;
    script
        .check(1, "world_add_acceleration", {"1.0", "2.0", "3.0"})  // nothing selected
        .select(5)
        .check(2, "world_add_acceleration", {"1.0", "2.0", "3.0"})
        .select(0)
        .check(3, "world_add_acceleration", {"1.0", "2.0"})
        .check(4, "world_add_acceleration", {"0.0", "-0.5", "0.0"})
        .check(5, "world_add_acceleration", {"0.0", "-0.25", "1.0"});
    run_with_context(script);
    const int64_t expected[] = {1, 1, 1, 0, 0};
    for (int tag = 1; tag <= 5; ++tag) EXPECT_EQ(probe_value(tag), expected[tag - 1]) << tag;
    // The sum is read with the entity lock held, and the guard keeps it until the end of the test.
    std::lock_guard<RecursiveLock> guard(entity_lock);
    const Vec3 sum = world_acceleration_sum();
    // The refused calls carried an x of 1.0, so a sum of 0 shows that they added nothing. The two
    // accepted calls add up, -0.5 - 0.25 = -0.75, and these values are exact in binary, so no
    // tolerance is needed.
    EXPECT_EQ(sum.x, 0.0);
    EXPECT_EQ(sum.y, -0.75);
    EXPECT_EQ(sum.z, 1.0);
}

TEST_F(WorldSettingsNativesTest, TheWorldDataBlockChecksEveryRange) {
    Script script;
    script.text(100, "abcdefgh")
        .check(1, "world_data_resize", {"-1"})
        .check(14, "world_data_resize", {"16777217"})  // past the largest block
        .check(2, "world_data_resize", {"6"})
        .check(3, "world_data_write", {"100", "0", "6"})
        .check(4, "world_data_read", {"200", "2", "4"})
        .check(5, "world_data_read", {"200", "3", "4"})    // past the end
        .check(6, "world_data_read", {"200", "-1", "2"})   // a negative offset
        .check(7, "world_data_write", {"100", "0", "-1"})  // a negative length
        .check(8, "world_data_read", {"10238", "0", "4"})  // the place runs past the heap
        .check(9, "world_data_write", {"100", "0"})        // too few arguments
        .check(10, "world_data_resize", {"3"})             // the leading bytes stay
        .check(11, "world_data_resize", {"5"})             // new bytes are zero
        .check(12, "world_data_read", {"300", "0", "5"})
        .check(13, "world_data_resize");
    const ScriptRun run = run_with_context(script);
    // The results are listed by tag, not by call order: tag 14 runs second and its 1 stands last.
    // The order of the calls matters, as each works on the block the earlier ones left.
    const int64_t expected[] = {1, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1};
    for (int tag = 1; tag <= 14; ++tag) EXPECT_EQ(probe_value(tag), expected[tag - 1]) << tag;
    // Offset 2 with length 4 ends exactly at the block's sixth byte and is accepted; the same
    // length from offset 3 would need a seventh.
    EXPECT_EQ(std::memcmp(run.instance->heap.data() + 200, "cdef", 4), 0);
    // After shrinking to 3 and growing to 5, the old d and e must not reappear: the two regained
    // bytes read as zero.
    EXPECT_EQ(std::memcmp(run.instance->heap.data() + 300, "abc\0\0", 5), 0);
    // The last resize has no argument and is refused, so the size stays at 5.
    EXPECT_EQ(world_data_size(), 5);
}

TEST_F(WorldSettingsNativesTest, TimersNeedTheirArgumentsAndASelectedEntity) {
    Script script;
    script
        .check(1, "timer_add", {"1", "7", "0"})  // nothing selected
        .select(3)
        .check(2, "timer_add", {"1", "7"})
        .check(3, "timer_add", {"0", "7", "5"})
        .check(4, "timer_add_queued", {"2", "8", "6"});
    run_with_context(script);
    const int64_t expected[] = {1, 1, 0, 0};
    for (int tag = 1; tag <= 4; ++tag) EXPECT_EQ(probe_value(tag), expected[tag - 1]) << tag;
    // The plain and the queued timer both count, and the two refused calls leave no timer behind.
    EXPECT_EQ(timer_count(), 2);
}

TEST_F(WorldSettingsNativesTest, TheFreezeFlagReadsOneForAnyValueButZero) {
    Script script;
    script.check(1, "world_set_frozen", {"5"})
        .check(2, "world_get_frozen")
        .check(3, "world_set_frozen")
        .check(4, "world_set_frozen", {"0"})
        .check(5, "world_get_frozen");
    run_with_context(script);
    // The 5 is read back as 1. The call without an argument fails with 1, and the 0 after it
    // clears the flag again.
    const int64_t expected[] = {0, 1, 1, 0, 0};
    for (int tag = 1; tag <= 5; ++tag) EXPECT_EQ(probe_value(tag), expected[tag - 1]) << tag;
    EXPECT_EQ(frozen.load(), 0);
}

}  // namespace
