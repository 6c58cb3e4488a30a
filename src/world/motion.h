// The motion phase of the world tick: the world accelerations, the entities' axes, and the walk
// that re-zones, accelerates, steers, moves and turns every entity with all its pieces and posts
// their new placements. All quantities are per tick.
#pragma once

#include <vector>

#include "math/vec3.h"

struct Entity;
struct Piece;

// Adds a constant acceleration that every free entity takes, scaled by its mass. The sum is
// kept, not the list: nothing else reads the accelerations one by one. Takes entity_lock.
void world_acceleration_add(double x, double y, double z);

// The sum of the world accelerations. The caller holds entity_lock.
Vec3 world_acceleration_sum();

// Forgets every world acceleration (the exit clean-up, and tests between cases).
void world_accelerations_reset();

// right_axis, up_axis and forward_axis: the points (1, 0, 0), (0, 1, 0) and (0, 0, -1)
// transformed by the root piece's orientation and normalised. Forward is the local -z.
void compute_axes(Entity* entity);

// One tick of one piece's motion with its owner's axes, extent and the world bounds: the
// velocity takes the acceleration and is limited along each axis to the extent, the location
// takes the velocity and is kept within the bounds, and the orientation turns by the spin and
// the angular speeds about the owner's axes. No number that is not finite is kept.
void piece_motion_step(Piece& piece, const Entity& owner, const Vec3& lower, const Vec3& upper);

// Every entity in list order: steering for a turning entity with a speed, the start-of-tick
// location, re-zoning, forces and world accelerations, axes, steering or halting, the motion of
// every piece, the placements, the touch flags' ageing; then the placements carried out.
// Entities whose collision objects must change between free and stationary are appended to
// restationed. The caller holds motion_lock, entity_lock and piece_lock.
void motion_phase(std::vector<Entity*>& restationed);

// Whether the collision response treats the entity as stationary (Stationary or Fixed).
bool entity_is_stationary(const Entity* entity);
