// The piece and motion natives, run from scripts: adding pieces and choosing the current one,
// shapes and the extent they give, the current piece's vectors and matrices through binary32
// heap places, words that are not finite numbers, and mass, elasticity and speed with the
// requests a speed makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "unit/sim_support.h"
#include "world/geometry.h"
#include "world/pieces.h"

namespace {

class PieceNativesTest : public SimulationTest {
  protected:
    // A missing report fails the test but does not end it; INT64_MIN then stands in, a value that
    // no expectation here uses. Call it only after the run that reports the tag.
    int64_t value(int64_t tag) {
        const std::optional<int64_t> v = probe_value(tag);
        EXPECT_TRUE(v.has_value()) << "no report for " << tag;
        return v.value_or(INT64_MIN);
    }
};

TEST_F(PieceNativesTest, PiecesAreNumberedAndLinkedBelowTheCurrentPiece) {
    const EntityRef entity = make_entity({0, 0, 0}, 0);
    Script script;
    // Adding a piece also makes it the current one, so the piece of check 3 hangs below piece 1.
    // Selecting 0 goes back to the root, which makes the piece of check 5 a sibling of piece 1.
    script
        .check(1, "piece_add")  // nothing selected
        .select(entity->id)
        .check(2, "piece_add")
        .check(3, "piece_add")  // a child of piece 1
        .check(4, "piece_select", {"0"})
        .check(5, "piece_add")  // a second child of the root, after piece 1
        .check(6, "piece_select", {"4"})
        .check(7, "piece_select", {"-1"})
        .check(8, "piece_select", {"3"})
        .check(9, "piece_select");
    run_with_context(script);
    // A refused call reports 1, which is also the number of the first piece, so checks 1 and 2
    // look alike; the piece count of 3 below shows that check 1 added nothing. Checks 6, 7 and 9
    // are refusals: number 4 does not exist yet, -1 is negative, and the last call has no
    // argument.
    const int64_t expected[] = {1, 1, 2, 0, 3, 1, 1, 0, 1};
    for (int tag = 1; tag <= 9; ++tag) EXPECT_EQ(value(tag), expected[tag - 1]) << tag;
    std::lock_guard<RecursiveLock> guard(piece_lock);
    ASSERT_EQ(entity->piece_count, 3);
    EXPECT_EQ(entity->current_piece, 3);
    // Piece numbers start at 1 and piece_slots at 0, so piece n is at index n - 1. The entries are
    // indexes for piece_at, not piece numbers.
    const int32_t one = entity->piece_slots[0];
    const int32_t two = entity->piece_slots[1];
    const int32_t three = entity->piece_slots[2];
    // A parent of -1 means the root, which lives inside the entity and has no slot of its own.
    EXPECT_EQ(piece_at(one)->parent, -1);
    EXPECT_EQ(piece_at(two)->parent, one);
    EXPECT_EQ(piece_at(three)->parent, -1);
    EXPECT_EQ(entity->root_piece.first_child, one);
    EXPECT_EQ(piece_at(one)->next_sibling, three);
    EXPECT_EQ(piece_at(three)->prev_sibling, one);
    EXPECT_EQ(piece_at(two)->number, 2);
}

// Flattens the corners to nine operands, x, y, z of a, then of b, then of c. The order of the
// corners matters because it decides which way the normal points.
std::vector<std::string> triangle_args(const Vec3& a, const Vec3& b, const Vec3& c) {
    std::vector<std::string> args;
    for (const Vec3& p : {a, b, c}) {
        for (const double x : {p.x, p.y, p.z}) args.push_back(real_operand(x));
    }
    return args;
}

TEST_F(PieceNativesTest, TrianglesWidenTheBoxAndEndingTheShapeSetsTheExtentAndMakesTheObject) {
    const EntityRef entity = make_entity({0, 0, 0}, 0);
    // Eight operands are one short of a triangle. The corners lie far outside the real one, so the
    // extent below would show it if any of them reached the box.
    std::vector<std::string> short_of_one = triangle_args({5, 5, 5}, {6, 6, 6}, {7, 7, 7});
    short_of_one.pop_back();
    Script script;
    script.select(entity->id)
        .check(1, "piece_add_shaped")
        .check(2, "shape_add_triangle", short_of_one)  // 8 reals: nothing happens
        .check(3, "shape_add_triangle", triangle_args({0, 0, 0}, {1, 0, 0}, {0, 2, 0}))
        .check(4, "shape_end");
    run_with_context(script);
    EXPECT_EQ(value(1), 1);
    EXPECT_EQ(value(2), 0);
    EXPECT_EQ(value(3), 0);
    EXPECT_EQ(value(4), 0);
    {
        // The block releases motion_lock before the pending geometry runs and before
        // collision_lock is taken, so this test never holds the two locks together.
        std::lock_guard<RecursiveLock> guard(motion_lock);
        // The accepted corners span 0..1 in x, 0..2 in y and nothing in z, giving 1, 2 and 0.
        EXPECT_EQ(entity->extent.x, 1.0);
        EXPECT_EQ(entity->extent.y, 2.0);
        EXPECT_EQ(entity->extent.z, 0.0);
    }
    // One piece of work is waiting after shape_end. It has to run before the checks below look for
    // the collision object.
    EXPECT_EQ(geometry_run_pending(), 1);
    const Piece& piece = *piece_at(slots_of(entity)[0]);
    std::lock_guard<RecursiveLock> guard(collision_lock);
    EXPECT_TRUE(piece.piece_flags.load() & PIECE_HAS_OBJECT);
    EXPECT_TRUE(collision_object_exists(collision_world(), piece.slot));
    // One triangle, since the short call added none. Its edges from p0 are (1, 0, 0) and (0, 2,
    // 0), with cross product (0, 0, 2), so a normal z of 1 shows that it is scaled to unit length.
    ASSERT_EQ(piece.triangles.size(), 1u);
    // The normal follows the right-hand rule over p0, p1, p2.
    EXPECT_EQ(piece.triangles[0].normal.z, 1.0);
    // This is p1 - p0; the edge from p1 to p2 would give -1 here, and the one from p2 to p0 would
    // give 0.
    EXPECT_EQ(piece.triangles[0].edge.x, 1.0);
}

TEST_F(PieceNativesTest, VectorsAndMatricesOfTheCurrentPieceRoundTripAsBinary32) {
    const EntityRef entity = make_entity({0, 0, 0}, 0);
    const Matrix4 turn = matrix_axis_rotation({0, 1, 0}, 30);
    Script script;
    // A vector takes 12 bytes and a matrix 64, so the inputs are packed at 100, 112, 124 and at
    // 200, 264. The getters write to 400..435 and 500..627 in the same order, which lets whole
    // ranges be compared.
    script.select(entity->id)
        .vector(100, {1, 2, 3})
        .vector(112, {-0.5, 0.25, 7})
        .vector(124, {0, 45, -10})
        .matrix(200, turn)
        .matrix(264, matrix_translation({1, 1, 1}))
        .check(1, "piece_set_location", {"100"})
        .check(2, "piece_set_velocity", {"112"})
        .check(3, "piece_set_angular_speed", {"124"})
        .check(4, "piece_set_orientation", {"200"})
        .check(5, "piece_set_spin", {"264"})
        .check(6, "piece_get_location", {"400"})
        .check(7, "piece_get_velocity", {"412"})
        .check(8, "piece_get_angular_speed", {"424"})
        .check(9, "piece_get_orientation", {"500"})
        .check(10, "piece_get_spin", {"564"})
        .check(11, "piece_get_location", {"10236"})  // the place runs past the heap
        .check(12, "piece_set_orientation", {"10200"})
        .check(13, "piece_get_location");
    const ScriptRun run = run_with_context(script);
    for (int tag = 1; tag <= 10; ++tag) EXPECT_EQ(value(tag), 0) << tag;
    // Refused calls report 1. A vector at 10236 would end at 10248 and a matrix at 10200 at 10264,
    // both beyond the 10240 bytes of the heap; check 13 gives no place.
    for (int tag = 11; tag <= 13; ++tag) EXPECT_EQ(value(tag), 1) << tag;
    for (uint32_t i = 0; i < 36; ++i) {
        EXPECT_EQ(heap_real(run, 400 + i), heap_real(run, 100 + i)) << i;
    }
    // 128 bytes cover both matrices, orientation and then spin, and must match bit for bit.
    EXPECT_EQ(std::memcmp(run.instance->heap.data() + 500, run.instance->heap.data() + 200, 128),
              0);
    std::lock_guard<RecursiveLock> guard(motion_lock);
    // No piece was added, so the current piece is the root and the setters wrote to root_piece.
    EXPECT_EQ(entity->root_piece.location.z, 3.0);
    EXPECT_EQ(entity->root_piece.angular_speed[1], 45.0);
    // The element passed through a binary32 place, so the expected value is rounded by the same
    // cast before comparing.
    EXPECT_EQ(entity->root_piece.orientation.m[2], static_cast<float>(turn.m[2]));
}

TEST_F(PieceNativesTest, WordsThatAreNotFiniteNumbersEnterAsFiniteOnes) {
    const EntityRef entity = make_entity({0, 0, 0}, 0);
    Script script;
    script.select(entity->id)
        .lines(
            "        LOADI.4 r1, 0x7F800000\n        STOREA.4 100, r1\n"   // +infinity
            "        LOADI.4 r1, 0xFFC00001\n        STOREA.4 104, r1\n"   // a NaN
            "        LOADI.4 r1, 0xFF800000\n        STOREA.4 108, r1\n")  // -infinity
        .check(1, "piece_set_velocity", {"100"})
        .check(2, "piece_set_location", {"100"});
    run_with_context(script);
    EXPECT_EQ(value(1), 0);
    std::lock_guard<RecursiveLock> guard(motion_lock);
    // Both setters read the same three words at 100, so one set of checks serves velocity and
    // location.
    for (const Vec3& v : {entity->root_piece.velocity, entity->root_piece.location}) {
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
        // The infinities become very large finite numbers that keep their sign. For the NaN in y
        // only finiteness is required.
        EXPECT_GT(v.x, 1e38);
        EXPECT_LT(v.z, -1e38);
    }
}

TEST_F(PieceNativesTest, MassElasticityAndSpeedAndTheRequestsASpeedMakes) {
    const EntityRef entity = make_entity({0, 0, 0}, 0);
    Script script;
    script
        .check(1, "entity_get_mass")  // nothing selected: the integer 1
        .check(2, "entity_set_mass", {"3.0"})
        .select(entity->id)
        .check(3, "entity_get_mass")
        .check(4, "entity_get_elasticity")
        .check(5, "entity_get_speed")
        .check(6, "entity_set_mass", {"2.5"})
        .check(7, "entity_set_elasticity", {"0.5"})
        .check(8, "entity_get_mass")
        .check(9, "entity_get_elasticity")
        .check(10, "entity_set_speed", {"2.5"})
        .check(11, "entity_get_speed")
        .check(12, "entity_set_mass");
    run_with_context(script);
    // Refusals give the integer 1, as in checks 1, 2 and 12, while a mass of 1.0 comes back as
    // real_bits(1), a different word. Check 3 also shows that the mass of 3.0 set with nothing
    // selected did not reach the entity.
    const int64_t expected[] = {1,
                                1,
                                real_bits(1),
                                real_bits(1),
                                real_bits(0),
                                0,
                                0,
                                real_bits(2.5),
                                real_bits(0.5),
                                0,
                                real_bits(2.5),
                                1};
    for (int tag = 1; tag <= 12; ++tag) EXPECT_EQ(value(tag), expected[tag - 1]) << tag;
    // The mask leaves out unrelated flags. A speed of 2.5 must have requested a steer and no halt.
    EXPECT_EQ(entity->flags.load() & (ENTITY_STEER | ENTITY_HALT), ENTITY_STEER);
    Script halt;
    // The steer from the first script is still set when this speed of 0 arrives.
    halt.select(entity->id).call("entity_set_speed", {"0.0"});
    run_with_context(halt);
    // The halt replaces the steer that is still pending.
    EXPECT_EQ(entity->flags.load() & (ENTITY_STEER | ENTITY_HALT), ENTITY_HALT);
}

}  // namespace
