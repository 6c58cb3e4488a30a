// The collision response through whole ticks: a box dropped on a fixed floor stops on it and
// then slides, head-on pairs exchange velocities by their elasticities, what is never reported
// (a mesh inside another, one entity's own pieces, removed entities), the correction trace in
// the log, ramps, masses that sum to 0, Global entities, objects whose entity changes level,
// and that two identical runs end in identical places.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "natives/world_ops.h"
#include "platform/output.h"
#include "unit/sim_support.h"
#include "unit/test_dirs.h"
#include "world/geometry.h"
#include "world/motion.h"
#include "world/pieces.h"
#include "world/tick.h"
#include "world/zone_grid.h"

namespace {

class CollisionResponseTest : public SimulationTest {
  protected:
    // A fixed floor at y = 0 and a box of half size 0.5.
    EntityRef floor_at(double y = 0, uint32_t level = ENTITY_FIXED) {
        return make_entity({0, y, 0}, ENTITY_MOVING | level, floor_triangles(100));
    }
    static EntityRef box_at(const Vec3& at) {
        return make_entity(at, ENTITY_MOVING, box_triangles(0.5));
    }
};

TEST_F(CollisionResponseTest, ABoxDroppedOnAFloorStopsOnItAndThenSlides) {
    const EntityRef floor = floor_at();
    const EntityRef box = box_at({0, 1.7, 0});
    set_velocity(box, {0, -0.5, 0});
    tick(2);  // 1.2, then 0.7: still above the floor
    EXPECT_NEAR(location_of(box).y, 0.7, 1e-9);
    tick();  // 0.2 would overlap: moved back to within 0.001 of the floor and stopped
    const double bottom = location_of(box).y - 0.5;
    EXPECT_GE(bottom, 0.0);
    EXPECT_LT(bottom, 0.001);
    EXPECT_EQ(velocity_of(box).y, 0.0);
    EXPECT_TRUE(box->flags.load() & ENTITY_TOUCHED);

    // Pushed along the floor and into it: the part along the floor's normal goes, the rest
    // stays, tick after tick.
    for (int i = 0; i < 5; ++i) {
        const Vec3 before = location_of(box);
        set_velocity(box, {0.2, -0.1, 0});
        tick();
        EXPECT_NEAR(location_of(box).x, before.x + 0.2, 1e-9) << i;
        EXPECT_NEAR(location_of(box).y, before.y, 1e-9) << i;
        EXPECT_NEAR(velocity_of(box).x, 0.2, 1e-9) << i;
        EXPECT_NEAR(velocity_of(box).y, 0.0, 1e-9) << i;
    }
}

TEST_F(CollisionResponseTest, HeadOnPairsExchangeVelocitiesScaledByTheirElasticities) {
    struct Case {
        double elasticity;
        double after;  // the first box's x velocity after the meeting; the second has minus it
    };
    const Case cases[] = {{1.0, -0.3}, {0.5, -0.075}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elasticity);
        const EntityRef left = box_at({-1.2, 0, 0});
        const EntityRef right = box_at({1.2, 0, 0});
        for (const EntityRef& box : {left, right}) {
            world_ops()->set_entity_real(box.get(), ENTITY_ELASTICITY, c.elasticity);
        }
        set_velocity(left, {0.3, 0, 0});
        set_velocity(right, {-0.3, 0, 0});
        tick(3);  // gaps 0.8, 0.2, then they overlap in the third tick
        EXPECT_NEAR(velocity_of(left).x, c.after, 1e-12);
        EXPECT_NEAR(velocity_of(right).x, -c.after, 1e-12);
        // Moved back until they no longer overlap.
        EXPECT_GE(location_of(right).x - location_of(left).x, 1.0 - NEAR_DISTANCE);
        entity_remove(left.get());
        entity_remove(right.get());
    }
}

TEST_F(CollisionResponseTest, NotReportedAMeshInsideAnotherAnEntitysOwnPiecesARemovedEntity) {
    // A small box inside a large one touches none of its triangles.
    const EntityRef large = make_entity({0, 0, 0}, ENTITY_MOVING, box_triangles(5));
    const EntityRef small = box_at({0, 0, 0});
    set_velocity(small, {0.1, 0, 0});
    // Two overlapping pieces of one entity.
    const EntityRef twins = make_entity({50, 0, 0}, ENTITY_MOVING, box_triangles(0.5));
    world_ops()->piece_add(twins.get(), true);
    for (const std::vector<Vec3>& t : box_triangles(0.5)) {
        const Vec3 points[3] = {t[0], t[1], t[2]};
        world_ops()->shape_add_triangle(twins.get(), points);
    }
    world_ops()->shape_end(twins.get());
    set_velocity(twins, {0.1, 0, 0});
    // A removed entity's objects go with it.
    const EntityRef gone = box_at({50.2, 0, 0});
    entity_remove(gone.get());
    tick(3);
    EXPECT_NEAR(location_of(small).x, 0.3, 1e-9);
    EXPECT_NEAR(velocity_of(small).x, 0.1, 1e-12);
    EXPECT_NEAR(location_of(twins).x, 50.3, 1e-9);
    EXPECT_EQ(twins->flags.load() & ENTITY_TOUCHED, 0u);
    std::lock_guard<RecursiveLock> guard(collision_lock);
    EXPECT_EQ(collision_object_count(collision_world()), 4);  // large, small, the twins
}

// The log's lines, as written.
std::vector<std::string> log_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(CollisionResponseTest, CorrectionsAreTracedAndOneThatNeverSettlesGoesBackToItsStart) {
    const std::string path = test_program_directory() + "slog";
    std::remove(path.c_str());
    ASSERT_TRUE(log_open(path));
    const EntityRef floor = floor_at();
    entity_set_name(floor.get(), "floor");
    // Sunk into the floor from the start: every point tested overlaps.
    const EntityRef stuck = box_at({0, 0.2, 0});
    entity_set_name(stuck.get(), "stuck");
    set_velocity(stuck, {0.1, 0, 0});
    tick();
    log_close();
    const std::vector<std::string> lines = log_lines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Correcting stuck between (0, 0.2, 0) and (0.1, 0.2, 0)");
    EXPECT_EQ(lines[1], "A funny thing happened on the way to the forum");
    EXPECT_EQ(location_of(stuck).x, 0.0);
    EXPECT_EQ(location_of(stuck).y, 0.2);
}

TEST_F(CollisionResponseTest, ASlideFollowsTheNormalOfATurnedChildPiece) {
    // A fixed ramp: the floor shape in a child piece turned 30 degrees about z.
    const EntityRef ramp = make_entity({0, 0, 0}, ENTITY_MOVING | ENTITY_FIXED);
    const WorldOps& ops = *world_ops();
    ops.piece_add(ramp.get(), true);
    ops.set_piece_matrix(ramp.get(), PIECE_ORIENTATION, matrix_axis_rotation({0, 0, 1}, 30));
    for (const std::vector<Vec3>& t : floor_triangles(100)) {
        const Vec3 points[3] = {t[0], t[1], t[2]};
        ops.shape_add_triangle(ramp.get(), points);
    }
    ops.shape_end(ramp.get());
    const Vec3 normal = point_transform({0, 1, 0}, matrix_axis_rotation({0, 0, 1}, 30));
    // A box resting on the ramp and pushed into it slides along it.
    const EntityRef box = box_at(vec3_scale(normal, 0.8));
    set_velocity(box, vec3_scale(normal, -0.2));
    tick();  // stopped on the ramp
    ASSERT_TRUE(box->flags.load() & ENTITY_TOUCHED);
    set_velocity(box, {0.1, -0.1, 0});
    tick();
    EXPECT_NEAR(vec3_dot(velocity_of(box), normal), 0.0, 1e-9);
    EXPECT_GT(vec3_length(velocity_of(box)), 0.05);
}

TEST_F(CollisionResponseTest, MassesThatSumToZeroKeepTheirVelocities) {
    const EntityRef left = box_at({-1.2, 0, 0});
    const EntityRef right = box_at({1.2, 0, 0});
    world_ops()->set_entity_real(right.get(), ENTITY_MASS, -1.0);
    set_velocity(left, {0.3, 0, 0});
    set_velocity(right, {-0.3, 0, 0});
    tick(3);
    EXPECT_EQ(velocity_of(left).x, 0.3);
    EXPECT_EQ(velocity_of(right).x, -0.3);
    EXPECT_TRUE(std::isfinite(location_of(left).x));
}

TEST_F(CollisionResponseTest, AGlobalEntityIsMovedBackToWhereItStartedThisTick) {
    const EntityRef floor = floor_at();
    const EntityRef global =
        make_entity({0, 3, 0}, ENTITY_MOVING | ENTITY_GLOBAL, box_triangles(0.5));
    set_velocity(global, {0, -0.4, 0});
    tick(6);  // 2.6, 2.2, 1.8, 1.4, 1.0, 0.6: nothing touched yet
    tick();   // 0.2 would overlap
    const double bottom = location_of(global).y - 0.5;
    EXPECT_GE(bottom, 0.0);
    EXPECT_LT(bottom, 0.001);
}

TEST_F(CollisionResponseTest, AnEntityThatTurnsFreeIsStoppedByAStationaryOne) {
    // Both start stationary (their objects too), then the box turns free and falls.
    const EntityRef floor = floor_at(0, ENTITY_STATIONARY);
    const EntityRef box =
        make_entity({0, 0.8, 0}, ENTITY_MOVING | ENTITY_STATIONARY, box_triangles(0.5));
    tick();
    world_ops()->set_stationary(box.get(), 0);
    set_velocity(box, {0, -0.5, 0});
    tick();
    EXPECT_GE(location_of(box).y - 0.5, 0.0);
    EXPECT_EQ(velocity_of(box).y, 0.0);
}

// A busy scene: boxes falling in a column and side by side onto a floor, bouncing off each
// other. Returns every box's location after the ticks.
std::vector<Vec3> run_scene() {
    world_reset();
    entity_spawn(nullptr, nullptr, nullptr, -1);
    zone_grid_set(1000, 1000, 1000, 50);
    make_entity({0, 0, 0}, ENTITY_MOVING | ENTITY_FIXED, floor_triangles(100));
    std::vector<EntityRef> boxes;
    for (int i = 0; i < 12; ++i) {
        const Vec3 at = {0.7 * (i % 4), 1.0 + 1.3 * (i / 4), 0.3 * (i % 3)};
        boxes.push_back(make_entity(at, ENTITY_MOVING, box_triangles(0.5)));
        set_velocity(boxes.back(), {0.05 * (i % 5) - 0.1, -0.3, 0.02 * i});
    }
    world_acceleration_add(0, -0.05, 0);
    for (int i = 0; i < 40; ++i) {
        geometry_run_pending();
        world_tick();
    }
    std::vector<Vec3> places;
    for (const EntityRef& box : boxes) places.push_back(location_of(box));
    return places;
}

TEST_F(CollisionResponseTest, TwoIdenticalRunsEndInIdenticalPlaces) {
    const std::vector<Vec3> first = run_scene();
    const std::vector<Vec3> second = run_scene();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].x, second[i].x) << i;
        EXPECT_EQ(first[i].y, second[i].y) << i;
        EXPECT_EQ(first[i].z, second[i].z) << i;
    }
}

}  // namespace
