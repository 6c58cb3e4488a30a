// Geometry building: shapes made by scripts and built by the builder thread, batches of several
// threads carried out whole and in order, commands that are ignored, a placement that arrives
// before its object, the bounds of the queue, waiting with nothing posted, removal, and the
// stop.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <semaphore>
#include <thread>

#include "natives/world_ops.h"
#include "platform/run_state.h"
#include "unit/io_script.h"
#include "unit/sim_support.h"
#include "world/geometry.h"
#include "world/pieces.h"

namespace {

class GeometryTest : public SimulationTest {};

GeometryCommand slot_command(int32_t kind, int32_t slot) {
    GeometryCommand command;
    command.kind = kind;
    command.slot = slot;
    return command;
}

GeometryCommand place_command(int32_t slot, const Vec3& at) {
    GeometryCommand command = slot_command(GEOM_PLACE, slot);
    const Matrix4 m = matrix_translation(at);
    for (int i = 0; i < 16; ++i) command.payload[i] = m.m[i];
    return command;
}

Matrix4 kept_placement(int32_t slot) {
    std::lock_guard<RecursiveLock> guard(collision_lock);
    return piece_at(slot)->placement;
}

bool has_object(int32_t slot) {
    std::lock_guard<RecursiveLock> guard(collision_lock);
    return collision_object_exists(collision_world(), slot);
}

// A script that gives the selected entity a shaped piece with the triangles and ends it.
Script shape_script(int32_t id, const std::vector<std::vector<Vec3>>& triangles) {
    Script script;
    script.select(id).call("piece_add_shaped");
    for (const std::vector<Vec3>& t : triangles) {
        std::vector<std::string> args;
        for (const Vec3& p : t) {
            for (const double x : {p.x, p.y, p.z}) args.push_back(real_operand(x));
        }
        script.call("shape_add_triangle", args);
    }
    return script.call("shape_end");
}

TEST_F(GeometryTest, AScriptsShapeIsBuiltByTheBuilderThread) {
    ASSERT_TRUE(geometry_builder_start());
    const EntityRef entity = make_entity({3, 0, 0}, 0);
    run_with_context(shape_script(entity->id, box_triangles(0.5)));
    ASSERT_TRUE(geometry_wait_carried_out(20000));
    const int32_t slot = slots_of(entity)[0];
    EXPECT_TRUE(has_object(slot));
    std::lock_guard<RecursiveLock> guard(collision_lock);
    const Piece& piece = *piece_at(slot);
    ASSERT_EQ(piece.triangles.size(), 12u);
    for (const Triangle& t : piece.triangles) {
        EXPECT_NEAR(vec3_length(t.normal), 1.0, 1e-12);
        // Wound counter-clockwise from outside: every normal points away from the centre.
        EXPECT_GT(vec3_dot(t.normal, t.origin), 0.0);
    }
    EXPECT_EQ(piece.placement.m[12], 3.0);
}

TEST_F(GeometryTest, BatchesOfTwoThreadsAreEachCarriedOutWholeAndInOrder) {
    ASSERT_TRUE(geometry_builder_start());
    const EntityRef a = make_entity({0, 0, 0}, 0, box_triangles(0.5));
    const EntityRef b = make_entity({5, 0, 0}, 0, box_triangles(0.5));
    geometry_run_pending();
    const int32_t slots[2] = {slots_of(a)[0], slots_of(b)[0]};
    constexpr int COUNT = 2000;
    const auto poster = [](int32_t slot, bool wait) {
        for (int i = 1; i <= COUNT; ++i) {
            geometry_post(place_command(slot, {static_cast<double>(i), 0, 0}));
            if (i % 7 == 0) wait ? geometry_submit_wait() : geometry_submit();
        }
        geometry_submit();
    };
    std::thread first(poster, slots[0], false);
    std::thread second(poster, slots[1], true);
    first.join();
    second.join();
    ASSERT_TRUE(geometry_wait_carried_out(20000));
    for (const int32_t slot : slots) EXPECT_EQ(kept_placement(slot).m[12], COUNT) << slot;
}

TEST_F(GeometryTest, CommandsWithoutAnOpenShapeOrForARemovedPieceAreIgnored) {
    const WorldOps& ops = *world_ops();
    struct Case {
        const char* name;
        void (*build)(Entity* entity);
    };
    const Case cases[] = {
        {"the root piece (slot 0)", [](Entity*) {}},
        {"a piece without a shape", [](Entity* e) { world_ops()->piece_add(e, false); }},
        {"a shape with no triangles",
         [](Entity* e) {
             world_ops()->piece_add(e, true);
             world_ops()->shape_end(e);
         }},
        {"a piece removed before its shape ends",
         [](Entity* e) {
             world_ops()->piece_add(e, true);
             entity_remove(e);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EntityRef entity = make_entity({0, 0, 0}, 0);
        c.build(entity.get());
        const int32_t last = piece_table_next_free() - 1;
        for (const std::vector<Vec3>& t : box_triangles(0.5)) {
            const Vec3 points[3] = {t[0], t[1], t[2]};
            ops.shape_add_triangle(entity.get(), points);
        }
        // Posted straight, so that nothing is filtered before the builder.
        geometry_post(slot_command(GEOM_TRIANGLE, last));
        geometry_post(slot_command(GEOM_END_SHAPE, last));
        ops.shape_end(entity.get());
        geometry_run_pending();
        geometry_post(slot_command(GEOM_END_SHAPE, 0));
        geometry_submit_wait();
        std::lock_guard<RecursiveLock> guard(collision_lock);
        EXPECT_EQ(collision_object_count(collision_world()), 0);
    }
    EXPECT_TRUE(piece_at(piece_table_next_free() - 1)->piece_flags.load() & PIECE_REMOVED);
}

TEST_F(GeometryTest, APlacementThatArrivesBeforeItsObjectIsKeptForIt) {
    make_entity({0, 0, 0}, ENTITY_FIXED, floor_triangles(10));
    const EntityRef box = make_entity({0, 0, 0}, 0);
    world_ops()->piece_add(box.get(), true);
    geometry_submit_wait();  // the shape is open
    const int32_t slot = slots_of(box)[0];
    // Another thread posts the triangles and the end, and hands them over only after this
    // thread's placement has been carried out.
    std::binary_semaphore placed(0);
    std::thread shaper([&] {
        for (const std::vector<Vec3>& t : box_triangles(0.5)) {
            const Vec3 points[3] = {t[0], t[1], t[2]};
            world_ops()->shape_add_triangle(box.get(), points);
        }
        GeometryCommand end = slot_command(GEOM_END_SHAPE, slot);
        end.owner_serial = box->serial;
        geometry_post(end);
        placed.acquire();
        geometry_submit();
    });
    geometry_post(place_command(slot, {0, 5, 0}));
    geometry_submit_wait();
    EXPECT_FALSE(has_object(slot));
    placed.release();
    shaper.join();
    geometry_run_pending();
    std::lock_guard<RecursiveLock> guard(collision_lock);
    // The object stands where the placement put it, above the floor: at the identity placement
    // it would overlap the floor.
    CollisionWorld& world = collision_world();
    EXPECT_TRUE(collision_object_exists(world, slot));
    collision_set_default_response(world, {COLLISION_RESPONSE_SIMPLE, nullptr, nullptr});
    EXPECT_EQ(collision_test(world), 0);
    collision_object_place(world, slot, MATRIX_IDENTITY);
    EXPECT_EQ(collision_test(world), 1);
}

TEST_F(GeometryTest, AFullBatchIsHandedOverAndCarriedOutByItsThread) {
    const EntityRef box = make_entity({0, 0, 0}, 0, box_triangles(0.5));
    geometry_run_pending();
    const int32_t slot = slots_of(box)[0];
    for (size_t i = 1; i <= GEOMETRY_BATCH_MAX; ++i) {
        geometry_post(place_command(slot, {static_cast<double>(i), 0, 0}));
    }
    EXPECT_EQ(geometry_pending_commands(), 0u);
    EXPECT_EQ(kept_placement(slot).m[12], static_cast<double>(GEOMETRY_BATCH_MAX));
    // Waiting with nothing posted returns at once, as does a placement for a piece without
    // geometry, which moves nothing.
    geometry_submit_wait();
    geometry_post(place_command(slot + 1000, {1, 1, 1}));
    geometry_submit_wait();
    EXPECT_EQ(kept_placement(slot).m[12], static_cast<double>(GEOMETRY_BATCH_MAX));
}

TEST_F(GeometryTest, WaitingCarriesOutTheBatchesSubmittedBeforeOnesOwn) {
    const EntityRef box = make_entity({0, 0, 0}, 0, box_triangles(0.5));
    // The shape's batch is submitted without a wait, and no builder runs.
    EXPECT_EQ(geometry_pending_commands(), 15u);  // begin, 12 triangles, end, the placement
    const int32_t slot = slots_of(box)[0];
    geometry_post(place_command(slot, {7, 0, 0}));
    geometry_submit_wait();
    EXPECT_EQ(geometry_pending_commands(), 0u);
    EXPECT_TRUE(has_object(slot));
    EXPECT_EQ(kept_placement(slot).m[12], 7.0);
}

TEST_F(GeometryTest, RemovingAnEntityRemovesItsObjectsBeforeItReturns) {
    const EntityRef box = make_entity({0, 0, 0}, 0, box_triangles(0.5));
    geometry_run_pending();
    const int32_t slot = slots_of(box)[0];
    ASSERT_TRUE(has_object(slot));
    entity_remove(box.get());
    EXPECT_FALSE(has_object(slot));
    EXPECT_EQ(piece_at(slot)->owner, nullptr);
    EXPECT_EQ(piece_at(slot)->slot, 0);
}

TEST_F(GeometryTest, OnceTheServerStopsNothingIsPostedOrWaitedFor) {
    const EntityRef box = make_entity({0, 0, 0}, 0, box_triangles(0.5));
    const int32_t slot = slots_of(box)[0];
    const ChildRun child = run_in_child("", [slot] {
        stop_flag.store(1);
        const size_t before = geometry_pending_commands();
        geometry_post(place_command(slot, {1, 0, 0}));
        geometry_submit();
        geometry_submit_wait();
        return std::to_string(before) + " " + std::to_string(geometry_pending_commands());
    });
    EXPECT_EQ(child.report, "15 15");
}

}  // namespace
