// The world simulation tests' fixture and builders: a clean world with the server entity and a
// grid, entities with a box or a floor shape made through the same operations the shape
// natives use, and ticks run on the test's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "math/matrix4.h"
#include "math/vec3.h"
#include "unit/world_support.h"
#include "world/entity.h"

// Flags of an entity that the tick moves.
inline constexpr uint32_t ENTITY_MOVING = ENTITY_ACTIVE | ENTITY_RENDER_ACTIVE;

// The twelve triangles of the cube of half size h about the origin, wound counter-clockwise
// seen from outside, and the two of a square floor of half size h in the plane y = 0 facing up.
std::vector<std::vector<Vec3>> box_triangles(double h);
std::vector<std::vector<Vec3>> floor_triangles(double h);

// A new entity at the location, with the flags (ENTITY_MOVING files and activates it). With
// triangles, it gets one shaped piece holding them, and the shape is ended (its placement handed
// over, not yet carried out).
EntityRef make_entity(const Vec3& at, uint32_t flags,
                      const std::vector<std::vector<Vec3>>& triangles = {});

// The location, velocity and orientation of the entity's root piece, read under motion_lock.
Vec3 location_of(const EntityRef& entity);
Vec3 velocity_of(const EntityRef& entity);
void set_velocity(const EntityRef& entity, const Vec3& v);

// Every table piece's slot of the entity, in order of creation.
std::vector<int32_t> slots_of(const EntityRef& entity);

// The clean world of WorldTest, plus the server entity (ID# 0) and a 1000-unit world with zones
// of 50. Geometry is carried out on the test's thread unless a test starts the builder.
class SimulationTest : public WorldTest {
  protected:
    void SetUp() override;
    // world_tick count times, after carrying out what was handed over.
    static void tick(int count = 1);
};
