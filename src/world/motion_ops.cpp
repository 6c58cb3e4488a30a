// The operations behind the piece, motion and world natives (natives/world_ops.h): the current
// piece's motion, shapes, the entity's motion numbers, world accelerations and timers, under
// the locks of the lock order (motion_lock before piece_lock).
#include "world/motion_ops.h"

#include <algorithm>
#include <mutex>

#include "world/entity.h"
#include "world/geometry.h"
#include "world/motion.h"
#include "world/pieces.h"
#include "world/timers.h"

namespace {

// After a change of location or orientation: the entity's placements, handed to the builder.
// motion_lock.
void update_placements(Entity* entity) {
    {
        std::lock_guard<RecursiveLock> guard(piece_lock);
        propagate_transforms(entity);
    }
    geometry_submit();
}

// The current piece's slot when it is a shaped table piece (geometry for it means something),
// else 0. motion_lock.
int32_t shaped_current_slot(Entity* entity) {
    const Piece* piece = current_piece(entity);
    if (piece->slot == 0 || !(piece->piece_flags.load() & PIECE_SHAPED)) return 0;
    return piece->slot;
}

void shape_add_triangle(Entity* entity, const Vec3 (&points)[3]) {
    std::lock_guard<RecursiveLock> guard(motion_lock);
    // The builder would ignore a triangle for a piece without a shape; it is not posted.
    const int32_t slot = shaped_current_slot(entity);
    if (slot != 0) {
        GeometryCommand command;
        command.kind = GEOM_TRIANGLE;
        command.slot = slot;
        for (int i = 0; i < 3; ++i) {
            command.payload[3 * i] = points[i].x;
            command.payload[3 * i + 1] = points[i].y;
            command.payload[3 * i + 2] = points[i].z;
        }
        geometry_post(command);
    }
    Vec3& low = entity->bbox_min;
    Vec3& high = entity->bbox_max;
    for (const Vec3& p : points) {
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
}

void shape_end(Entity* entity) {
    std::lock_guard<RecursiveLock> guard(motion_lock);
    entity->extent = vec3_sub(entity->bbox_max, entity->bbox_min);
    const int32_t slot = shaped_current_slot(entity);
    if (slot != 0) {
        GeometryCommand command;
        command.kind = GEOM_END_SHAPE;
        command.slot = slot;
        command.owner_serial = entity->serial;
        geometry_post(command);
    }
    update_placements(entity);
}

int piece_select(Entity* entity, int32_t number) {
    std::lock_guard<RecursiveLock> motion(motion_lock);
    std::lock_guard<RecursiveLock> guard(piece_lock);
    if (number < 0 || number > entity->piece_count) return 1;
    entity->current_piece = number;
    return 0;
}

Vec3 piece_vector(Entity* entity, PieceVector which) {
    std::lock_guard<RecursiveLock> guard(motion_lock);
    const Piece* piece = current_piece(entity);
    switch (which) {
        case PIECE_LOCATION: return piece->location;
        case PIECE_VELOCITY: return piece->velocity;
        case PIECE_ANGULAR_SPEED:
            return {piece->angular_speed[0], piece->angular_speed[1], piece->angular_speed[2]};
    }
    return {};
}

void set_piece_vector(Entity* entity, PieceVector which, const Vec3& v) {
    std::lock_guard<RecursiveLock> guard(motion_lock);
    Piece* piece = current_piece(entity);
    switch (which) {
        case PIECE_LOCATION: piece->location = v; break;
        case PIECE_VELOCITY: piece->velocity = v; break;
        case PIECE_ANGULAR_SPEED:
            piece->angular_speed[0] = v.x;
            piece->angular_speed[1] = v.y;
            piece->angular_speed[2] = v.z;
            return;
    }
    // The velocity changes no placement, but the placements are handed over as for the
    // location: scripts may count on a velocity setter handing their geometry over.
    update_placements(entity);
}

Matrix4 piece_matrix(Entity* entity, PieceMatrix which) {
    std::lock_guard<RecursiveLock> guard(motion_lock);
    const Piece* piece = current_piece(entity);
    return which == PIECE_ORIENTATION ? piece->orientation : piece->spin;
}

void set_piece_matrix(Entity* entity, PieceMatrix which, const Matrix4& m) {
    std::lock_guard<RecursiveLock> guard(motion_lock);
    Piece* piece = current_piece(entity);
    if (which == PIECE_SPIN) {
        piece->spin = m;
        return;
    }
    piece->orientation = m;
    update_placements(entity);
}

double entity_real(Entity* entity, EntityReal which) {
    std::lock_guard<RecursiveLock> guard(motion_lock);
    switch (which) {
        case ENTITY_MASS: return entity->mass;
        case ENTITY_ELASTICITY: return entity->elasticity;
        case ENTITY_SPEED: return entity->speed;
    }
    return 0;
}

void set_entity_real(Entity* entity, EntityReal which, double value) {
    std::lock_guard<RecursiveLock> guard(motion_lock);
    switch (which) {
        case ENTITY_MASS: entity->mass = value; break;
        case ENTITY_ELASTICITY: entity->elasticity = value; break;
        case ENTITY_SPEED:
            entity->speed = value;
            // The last request of a tick wins: a halt clears a pending steer and the other way
            // round.
            entity_flags_set(entity, value != 0 ? ENTITY_HALT : ENTITY_STEER, false);
            entity_flags_set(entity, value != 0 ? ENTITY_STEER : ENTITY_HALT, true);
            break;
    }
}

int add_timer(Entity* entity, int32_t ticks, int32_t event, int32_t argument, bool queued) {
    return timer_add(entity, ticks, event, argument, queued);
}

}  // namespace

void motion_ops_fill(WorldOps& ops) {
    ops.piece_add = piece_add;
    ops.shape_add_triangle = shape_add_triangle;
    ops.shape_end = shape_end;
    ops.piece_select = piece_select;
    ops.piece_vector = piece_vector;
    ops.set_piece_vector = set_piece_vector;
    ops.piece_matrix = piece_matrix;
    ops.set_piece_matrix = set_piece_matrix;
    ops.entity_real = entity_real;
    ops.set_entity_real = set_entity_real;
    ops.world_add_acceleration = world_acceleration_add;
    ops.timer_add = add_timer;
}
