// The simulation tests' fixture and builders.
#include "unit/sim_support.h"

#include <mutex>

#include "natives/world_ops.h"
#include "world/geometry.h"
#include "world/pieces.h"
#include "world/tick.h"
#include "world/zone_grid.h"

// Builds shapes and entities for the simulation tests and steps the world on the calling thread.
// SetUp has to come first, since it spawns the server entity and sets the zone grid. make_entity
// then places an entity and may give it a shape, whose placement waits until tick carries it out.
// The small readers and the velocity setter hold the lock of the data they touch.
std::vector<std::vector<Vec3>> box_triangles(double h) {
    const Vec3 c[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                       {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    std::vector<std::vector<Vec3>> triangles;
    // Each face is split along the diagonal from its first to its third corner, and both halves
    // keep its winding: {0, 3, 2, 1} gives 0, 3, 2 and 0, 2, 1.
    for (const auto& f : faces) {
        triangles.push_back({c[f[0]], c[f[1]], c[f[2]]});
        triangles.push_back({c[f[0]], c[f[2]], c[f[3]]});
    }
    return triangles;
}

std::vector<std::vector<Vec3>> floor_triangles(double h) {
    return {{{-h, 0, -h}, {-h, 0, h}, {h, 0, h}}, {{-h, 0, -h}, {h, 0, h}, {h, 0, -h}}};
}

EntityRef make_entity(const Vec3& at, uint32_t flags,
                      const std::vector<std::vector<Vec3>>& triangles) {
    EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
    if (!entity) return nullptr;
    const WorldOps& ops = *world_ops();
    ops.set_piece_vector(entity.get(), PIECE_LOCATION, at);
    if (!triangles.empty()) {
        ops.piece_add(entity.get(), true);
        for (const std::vector<Vec3>& t : triangles) {
            const Vec3 points[3] = {t[0], t[1], t[2]};
            ops.shape_add_triangle(entity.get(), points);
        }
        ops.shape_end(entity.get());
    }
    entity_flags_set(entity.get(), flags, true);
    // Comparing with the whole mask means that both flags are needed; one alone does not activate
    // the entity.
    if ((flags & ENTITY_MOVING) == ENTITY_MOVING) entity_activate(entity.get());
    return entity;
}

Vec3 location_of(const EntityRef& entity) {
    std::lock_guard<RecursiveLock> guard(motion_lock);
    return entity->root_piece.location;
}

Vec3 velocity_of(const EntityRef& entity) {
    std::lock_guard<RecursiveLock> guard(motion_lock);
    return entity->root_piece.velocity;
}

void set_velocity(const EntityRef& entity, const Vec3& v) {
    std::lock_guard<RecursiveLock> guard(motion_lock);
    entity->root_piece.velocity = v;
}

std::vector<int32_t> slots_of(const EntityRef& entity) {
    std::lock_guard<RecursiveLock> guard(piece_lock);
    return entity->piece_slots;
}

void SimulationTest::SetUp() {
    WorldTest::SetUp();
    entity_spawn(nullptr, nullptr, nullptr, -1);  // the server entity
    ASSERT_EQ(zone_grid_set(1000, 1000, 1000, 50), 0);
}

void SimulationTest::tick(int count) {
    for (int i = 0; i < count; ++i) {
        // Pending geometry goes first in each round, so that the tick works with shapes handed
        // over since the last one.
        geometry_run_pending();
        world_tick();
    }
}
