// The collision phase of the world tick: which collision objects overlap after the motion
// phase, and the response on the world's own terms. A free entity that runs into a stationary
// one is moved back along its last move and stopped, or, if it already touched a stationary
// entity in the tick before, slides along the surface; two free entities are both moved back
// and exchange velocities by their masses and elasticities.
#pragma once

#include <vector>

struct Entity;

// The bisection that moves an entity back stops after this many steps.
inline constexpr int CORRECTION_STEPS = 20;

// Runs the phase on the tick thread after the motion phase. The caller holds motion_lock,
// entity_lock and piece_lock (and neither collision_lock nor geometry_queue_lock);
// restationed are the entities whose objects change between free and stationary.
void collision_phase(const std::vector<Entity*>& restationed);

// Moves the entity back from its location toward its start-of-tick location until it no longer
// overlaps (to within NEAR_DISTANCE of a point that does), in at most CORRECTION_STEPS steps;
// when they do not settle, puts it back at the start-of-tick location. Writes the correction
// trace to the server log. Only the location changes. Same locks as collision_phase, and the
// default response cleared.
void correct_position(Entity* entity);
