// The world tick: motion per tick (velocity within the extents and the bounds, steering and
// halting, turning about the entity's own axes, forces and world accelerations by level and
// mass), pieces carried by their entity, re-zoning, numbers that are not finite, the frozen
// world, timers (order, 0 ticks, removed entities, timers set by timers) and the tick thread.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "natives/world_ops.h"
#include "platform/run_state.h"
#include "unit/sim_support.h"
#include "world/geometry.h"
#include "world/motion.h"
#include "world/pieces.h"
#include "world/queued_events.h"
#include "world/tick.h"
#include "world/timers.h"
#include "world/zone_grid.h"

namespace {

class TickTest : public SimulationTest {
  protected:
    // An entity that moves, with the extents of a box of the given half size (a box around
    // triangles on its root piece, which makes no collision object).
    static EntityRef mover(const Vec3& at, double half = 5, uint32_t flags = ENTITY_MOVING) {
        EntityRef entity = make_entity(at, flags);
        const WorldOps& ops = *world_ops();
        const Vec3 points[3] = {{-half, -half, -half}, {half, half, half}, {0, 0, 0}};
        ops.shape_add_triangle(entity.get(), points);
        ops.shape_end(entity.get());
        return entity;
    }
    static Matrix4 orientation_of(const EntityRef& entity) {
        std::lock_guard<RecursiveLock> guard(motion_lock);
        return entity->root_piece.orientation;
    }
};

void expect_near(const Vec3& got, const Vec3& want, double tolerance = 1e-9) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

TEST_F(TickTest, AVelocityMovesWithinTheExtentsAlongEachAxisAndStopsAtTheBounds) {
    struct Case {
        const char* name;
        Vec3 at;
        double half;  // 0: no extents
        Vec3 velocity;
        Vec3 after;
    };
    // The world is 1000 across: x stays within -499 .. 499, y and z within -499 .. 501.
    const Case cases[] = {
        {"no extents: it keeps its place", {1, 2, 3}, 0, {1, 0, 0}, {1, 2, 3}},
        {"within the extents", {0, 0, 0}, 0.5, {0.5, -0.25, 0}, {0.5, -0.25, 0}},
        {"cut to the extent on each axis", {0, 0, 0}, 0.5, {3, 0, -2}, {1, 0, -1}},
        {"onto the upper bound", {498.7, 0, 0}, 0.5, {1, 0, 0}, {499, 0, 0}},
        {"y's upper bound lies above the box", {0, 500.5, 0}, 0.5, {0, 1, 0}, {0, 501, 0}},
        {"onto the lower bound", {0, 0, -498.5}, 0.5, {0, 0, -1}, {0, 0, -499}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EntityRef entity =
            c.half == 0 ? make_entity(c.at, ENTITY_MOVING) : mover(c.at, c.half);
        set_velocity(entity, c.velocity);
        tick();
        expect_near(location_of(entity), c.after);
        entity_remove(entity.get());
    }
}

TEST_F(TickTest, ASpeedSteersAlongForwardAndTheLastRequestOfATickWins) {
    const WorldOps& ops = *world_ops();
    const EntityRef entity = mover({0, 0, 0});
    ops.set_entity_real(entity.get(), ENTITY_SPEED, 2);
    tick();
    expect_near(location_of(entity), {0, 0, -2});  // forward is the local -z
    tick();  // not turning: the velocity stays as the speed set it
    expect_near(location_of(entity), {0, 0, -4});
    // A halt and then a speed within one tick: the speed wins, and the other way round.
    ops.set_entity_real(entity.get(), ENTITY_SPEED, 0);
    ops.set_entity_real(entity.get(), ENTITY_SPEED, 1);
    tick();
    expect_near(velocity_of(entity), {0, 0, -1});
    ops.set_entity_real(entity.get(), ENTITY_SPEED, 3);
    ops.set_entity_real(entity.get(), ENTITY_SPEED, 0);
    tick();
    expect_near(velocity_of(entity), {0, 0, 0});
    EXPECT_EQ(entity->flags.load() & (ENTITY_STEER | ENTITY_HALT), 0u);
}

TEST_F(TickTest, AngularSpeedsTurnAboutTheEntitysAxesAndReaimItsSpeed) {
    const WorldOps& ops = *world_ops();
    const EntityRef entity = mover({0, 0, 0});
    ops.set_piece_vector(entity.get(), PIECE_ANGULAR_SPEED, {0, 90, 0});
    ops.set_entity_real(entity.get(), ENTITY_SPEED, 1);
    tick();
    // The first tick steers along the old forward, then turns a quarter about up.
    expect_near(location_of(entity), {0, 0, -1});
    const Matrix4 quarter = matrix_axis_rotation({0, 1, 0}, 90);
    const Matrix4 turned = orientation_of(entity);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(turned.m[i], quarter.m[i], 1e-12) << i;
    tick();
    // The speed now follows the turned forward axis.
    const Vec3 forward = point_transform({0, 0, -1}, quarter);
    expect_near(velocity_of(entity), forward);
    expect_near(entity->forward_axis, forward);
    // A turn about right after a quarter about up is a turn about the old forward line.
    ops.set_piece_vector(entity.get(), PIECE_ANGULAR_SPEED, {90, 0, 0});
    ops.set_entity_real(entity.get(), ENTITY_SPEED, 0);
    tick();
    const Matrix4 expected = matrix_product(
        matrix_axis_rotation(point_transform({1, 0, 0}, matrix_product(quarter, quarter)), 90),
        matrix_product(quarter, quarter));
    const Matrix4 now = orientation_of(entity);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(now.m[i], expected.m[i], 1e-12) << i;
}

TEST_F(TickTest, ForcesAndWorldAccelerationsByLevelAndMass) {
    struct Case {
        const char* name;
        uint32_t flags;
        double mass;
        Vec3 velocity;
        Vec3 after;  // the location after one tick from the origin
    };
    const Case cases[] = {
        {"mass 1", ENTITY_MOVING, 1, {0, 0, 0}, {0, -0.1, 0}},
        {"mass 2 gains twice as much", ENTITY_MOVING, 2, {0, 0, 0}, {0, -0.2, 0}},
        {"mass 0 gains nothing", ENTITY_MOVING, 0, {0, 0, 0}, {0, 0, 0}},
        {"stationary: its own velocity only",
         ENTITY_MOVING | ENTITY_STATIONARY,
         1,
         {0.2, 0, 0},
         {0.2, 0, 0}},
        {"fixed: not moved", ENTITY_MOVING | ENTITY_FIXED, 1, {0.2, 0, 0}, {0, 0, 0}},
        {"active without render-active: not moved", ENTITY_ACTIVE, 1, {0.2, 0, 0}, {0, 0, 0}},
    };
    world_acceleration_add(0, -0.05, 0);
    world_acceleration_add(0, -0.05, 0);
    std::vector<EntityRef> entities;
    for (const Case& c : cases) {
        entities.push_back(mover({0, 0, 0}, 5, c.flags));
        world_ops()->set_entity_real(entities.back().get(), ENTITY_MASS, c.mass);
        set_velocity(entities.back(), c.velocity);
    }
    tick();
    for (size_t i = 0; i < entities.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        expect_near(location_of(entities[i]), cases[i].after);
    }
}

TEST_F(TickTest, PiecesMoveWithTheirEntityAndTheirWorldPlacementsFollowTheTree) {
    const WorldOps& ops = *world_ops();
    const EntityRef entity = mover({10, 0, 0});
    ops.piece_add(entity.get(), false);  // piece 1 below the root
    ops.set_piece_vector(entity.get(), PIECE_LOCATION, {0, 2, 0});
    ops.set_piece_matrix(entity.get(), PIECE_ORIENTATION, matrix_axis_rotation({0, 0, 1}, 90));
    ops.piece_add(entity.get(), false);  // piece 2 below piece 1
    ops.set_piece_vector(entity.get(), PIECE_LOCATION, {1, 0, 0});
    ops.set_piece_vector(entity.get(), PIECE_VELOCITY, {0.5, 0, 0});
    set_velocity(entity, {1, 0, 0});
    tick();
    const std::vector<int32_t> slots = slots_of(entity);
    ASSERT_EQ(slots.size(), 2u);
    std::lock_guard<RecursiveLock> guard(piece_lock);
    const Piece& one = *piece_at(slots[0]);
    const Piece& two = *piece_at(slots[1]);
    EXPECT_EQ(one.parent, -1);
    EXPECT_EQ(two.parent, slots[0]);
    EXPECT_EQ(one.first_child, slots[1]);
    expect_near(two.location, {1.5, 0, 0});
    // A point of piece 2 turns with piece 1, then moves with it and with the entity.
    const Vec3 origin_of_two = point_transform({0, 0, 0}, two.world);
    const Vec3 expected =
        vec3_add(point_transform({1.5, 0, 0}, matrix_axis_rotation({0, 0, 1}, 90)), {11, 2, 0});
    expect_near(origin_of_two, expected);
}

TEST_F(TickTest, AMovingEntityIsFiledInItsNewZoneButAStationaryOneKeepsItsZone) {
    // Zones are 50 across with a boundary at x = 50.
    const EntityRef walker = mover({49, 0, 0});
    const EntityRef drifter = mover({49, 0, 10}, 5, ENTITY_MOVING | ENTITY_STATIONARY);
    const int32_t zone = walker->vzone;
    set_velocity(walker, {2, 0, 0});
    set_velocity(drifter, {2, 0, 0});
    tick(2);  // the re-zoning looks at the location at the start of a tick
    std::lock_guard<RecursiveLock> guard(entity_lock);
    EXPECT_EQ(walker->vzone, zone_index(zone_grid(), walker->root_piece.location));
    EXPECT_NE(walker->vzone, zone);
    EXPECT_EQ(walker->listed_in, walker->vzone);
    EXPECT_EQ(drifter->vzone, zone);
}

TEST_F(TickTest, NoNumberThatIsNotFiniteIsKept) {
    const WorldOps& ops = *world_ops();
    const EntityRef entity = mover({0, 0, 0});
    Matrix4 doubling = MATRIX_IDENTITY;
    for (const int i : {0, 5, 10}) doubling.m[i] = 2;
    ops.set_piece_matrix(entity.get(), PIECE_SPIN, doubling);
    tick(1100);  // 2^1100 is past the largest double
    for (const double x : orientation_of(entity).m) EXPECT_TRUE(std::isfinite(x));
    // A location that is not a number ends on the lower bound.
    Piece piece;
    piece.location = {std::numeric_limits<double>::quiet_NaN(), 0, 0};
    piece_motion_step(piece, *entity, {-1, -1, -1}, {1, 1, 1});
    EXPECT_EQ(piece.location.x, -1);
}

// An event module that reports (tag 1, event, ID#, a, b) and, for event 7 with argument 200,
// sets a timer of 0 ticks for event 9 of its own entity.
constexpr const char* kTimerModule = R"(
        POP.8 r0
        POP.8 r1
        POP.8 r2
        POP.8 r3
        ARGI.8 1
        ARGR.8 r0
        ARGR.8 r1
        ARGR.8 r2
        ARGR.8 r3
        NATIVE 245
        POP.8 r4
        LOADI.8 r5, 200
        CMP.8 r2, r5
        JNE done
        ARGR.4 r1
        ARGI.4 0
        NATIVE entity_open
        POP.8 r4
        ARGR.4 r1
        NATIVE entity_select
        POP.8 r4
        ARGI.4 0
        ARGI.4 9
        ARGI.4 201
        NATIVE timer_add
        POP.8 r4
done:   RET
)";

TEST_F(TickTest, TimersFireNewestFirstAtTheirTickAndNeverForARemovedEntity) {
    const std::string module = module_file(kTimerModule);
    const EntityRef entity = entity_spawn(nullptr, module.c_str(), nullptr, -1);
    const EntityRef doomed = entity_spawn(nullptr, module.c_str(), nullptr, -1);
    timer_add(entity.get(), 2, 7, 100, false);
    timer_add(entity.get(), 1, 7, 101, false);
    timer_add(entity.get(), 0, 7, 102, false);
    timer_add(entity.get(), -5, 7, 200, false);  // sets a timer for event 9 when it fires
    timer_add(doomed.get(), 1, 7, 300, false);
    const int32_t doomed_id = doomed->id;
    entity_remove(doomed.get());
    // A new entity with the ID# of the removed one does not get its timer either.
    const EntityRef successor = entity_spawn(nullptr, module.c_str(), nullptr, doomed_id);
    ASSERT_NE(successor, nullptr);
    // The start events reported too; only what follows counts.
    const size_t start = probe_calls().size();
    const auto fired = [&] {
        std::vector<int64_t> arguments;
        const std::vector<std::vector<int64_t>> calls = probe_args();
        for (size_t i = start; i < calls.size(); ++i) arguments.push_back(calls[i][3]);
        return arguments;
    };
    frozen.store(1);  // timers count on while the world is frozen
    tick();
    EXPECT_EQ(fired(), (std::vector<int64_t>{200, 102, 101}));
    tick();
    EXPECT_EQ(fired(), (std::vector<int64_t>{200, 102, 101, 201, 100}));
    EXPECT_EQ(timer_count(), 0);
}

TEST_F(TickTest, AQueuedTimerQueuesTheEntitysQueuedEvent) {
    const std::string module = module_file(kTimerModule);
    const EntityRef entity = entity_spawn(module.c_str(), nullptr, nullptr, -1);
    queued_events_run_pending();
    const size_t start = probe_calls().size();
    timer_add(entity.get(), 1, 8, 42, true);
    tick();
    EXPECT_EQ(probe_calls().size(), start);
    EXPECT_EQ(queued_event_count(), 1);
    queued_events_run_pending();
    ASSERT_EQ(probe_calls().size(), start + 1);
    EXPECT_EQ(probe_args().back(), (std::vector<int64_t>{1, 8, entity->id, 42, 0}));
}

TEST_F(TickTest, AFrozenWorldKeepsStillAndKeepsItsRequestsPending) {
    const EntityRef entity = mover({0, 0, 0});
    set_velocity(entity, {1, 0, 0});
    world_ops()->set_entity_real(entity.get(), ENTITY_SPEED, 2);
    frozen.store(1);
    tick(3);
    expect_near(location_of(entity), {0, 0, 0});
    EXPECT_TRUE(entity->flags.load() & ENTITY_STEER);
    frozen.store(0);
    tick();
    expect_near(location_of(entity), {0, 0, -2});
}

TEST_F(TickTest, TheTickThreadTicksEveryPeriodAndEndsAtOnceWhenStopped) {
    const std::string module = module_file(kTimerModule);
    const EntityRef entity = entity_spawn(nullptr, module.c_str(), nullptr, -1);
    const size_t start = probe_calls().size();
    timer_add(entity.get(), 3, 7, 1, false);
    ASSERT_TRUE(tick_thread_start());
    EXPECT_TRUE(probe_wait_for(start + 1));
    const int64_t asked = clock_ms();
    tick_thread_stop();
    // The thread waits between ticks on a wake-up, not in a sleep: the stop ends it at once.
    EXPECT_LT(clock_ms() - asked, TICK_PERIOD_MS);
}

}  // namespace
