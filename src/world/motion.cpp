// The world accelerations and the motion phase: re-zoning, forces, steering, integration of
// every piece, turning and the touch flags' ageing.
#include "world/motion.h"

#include <cmath>
#include <mutex>

#include "math/matrix4.h"
#include "world/entity.h"
#include "world/geometry.h"
#include "world/pieces.h"
#include "world/zone_grid.h"

namespace {

// entity_lock.
struct WorldAccelerations {
    Vec3 sum;
    int64_t count = 0;
};

WorldAccelerations& world_accelerations() {
    static WorldAccelerations accelerations;
    return accelerations;
}

bool finite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool finite(const Matrix4& m) {
    for (const double x : m.m) {
        if (!std::isfinite(x)) return false;
    }
    return true;
}

bool moves_at_all(uint32_t flags) {
    return (flags & ENTITY_ACTIVE) && (flags & ENTITY_RENDER_ACTIVE) && !(flags & ENTITY_FIXED);
}

bool takes_forces(uint32_t flags) { return moves_at_all(flags) && !(flags & ENTITY_STATIONARY); }

bool outside_zone_cell(const Entity* entity) {
    const Vec3& p = entity->root_piece.location;
    const Vec3& low = entity->zone_min;
    const Vec3& high = entity->zone_max;
    return p.x < low.x || p.x > high.x || p.y < low.y || p.y > high.y || p.z < low.z ||
           p.z > high.z;
}

// A value at or below the lower bound becomes the lower bound, one at or above the upper bound
// the upper bound; written so that a value that is not a number ends on the lower bound.
double clamp_to(double v, double low, double high) {
    if (!(v > low)) return low;
    if (v >= high) return high;
    return v;
}

// Pass 1: steering for a turning entity with a speed, the start-of-tick location that the
// collision response moves back to, and the zone of an entity that left its cell.
void prepare(Entity* entity) {
    Piece& root = entity->root_piece;
    const uint32_t flags = entity->flags.load();
    const bool turning =
        root.angular_speed[0] != 0 || root.angular_speed[1] != 0 || root.angular_speed[2] != 0;
    if (entity->speed != 0 && turning) entity_flags_set(entity, ENTITY_STEER, true);
    // Every entity keeps its start-of-tick location, Global ones included: the collision
    // response may move any free entity back to it.
    root.prev_location = root.location;
    const bool filed_by_motion = (flags & ENTITY_ACTIVE) && (flags & ENTITY_RENDER_ACTIVE) &&
                                 !(flags & (ENTITY_GLOBAL | ENTITY_STATIONARY | ENTITY_FIXED));
    if (filed_by_motion && outside_zone_cell(entity)) zone_assign(entity, true);
}

// Pass 2: the force (only with a mass: the server entity has none) plus the mass times the
// world accelerations.
void accelerate(Entity* entity, const Vec3& world_sum) {
    if (!takes_forces(entity->flags.load())) return;
    const Vec3 force = entity->mass != 0 ? entity->force : Vec3{};
    const Vec3 acceleration = vec3_add(force, vec3_scale(world_sum, entity->mass));
    entity->root_piece.acceleration = finite(acceleration) ? acceleration : Vec3{};
    entity->force = {};
}

// Pass 3 for one entity that may move.
void move(Entity* entity, const Vec3& lower, const Vec3& upper) {
    Piece& root = entity->root_piece;
    const uint32_t flags = entity->flags.load();
    if (flags & ENTITY_STEER) {
        root.velocity = vec3_scale(entity->forward_axis, entity->speed);
        entity_flags_set(entity, ENTITY_STEER, false);
    } else if (flags & ENTITY_HALT) {
        root.velocity = {};
        entity_flags_set(entity, ENTITY_HALT, false);
    }
    piece_motion_step(root, *entity, lower, upper);
    for (const int32_t slot : entity->piece_slots) {
        piece_motion_step(*piece_at(slot), *entity, lower, upper);
    }
    propagate_transforms(entity);
    // ENTITY_TOUCHED from this tick's collision phase becomes ENTITY_TOUCHED_PREV for the next.
    const uint32_t touch = entity->flags.load() & (ENTITY_TOUCHED | ENTITY_TOUCHED_PREV);
    if (touch != 0) entity_flags_set(entity, ENTITY_TOUCHED | ENTITY_TOUCHED_PREV, false);
    if (touch == ENTITY_TOUCHED) entity_flags_set(entity, ENTITY_TOUCHED_PREV, true);
}

}  // namespace

void world_acceleration_add(double x, double y, double z) {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    WorldAccelerations& accelerations = world_accelerations();
    accelerations.sum = vec3_add(accelerations.sum, {x, y, z});
    ++accelerations.count;
}

Vec3 world_acceleration_sum() { return world_accelerations().sum; }

void world_accelerations_reset() {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    world_accelerations() = {};
}

bool entity_is_stationary(const Entity* entity) {
    return (entity->flags.load() & (ENTITY_STATIONARY | ENTITY_FIXED)) != 0;
}

void compute_axes(Entity* entity) {
    const Matrix4& orientation = entity->root_piece.orientation;
    entity->right_axis = point_transform({1, 0, 0}, orientation);
    entity->up_axis = point_transform({0, 1, 0}, orientation);
    entity->forward_axis = point_transform({0, 0, -1}, orientation);
    vec3_normalize(entity->right_axis);
    vec3_normalize(entity->up_axis);
    vec3_normalize(entity->forward_axis);
}

void piece_motion_step(Piece& piece, const Entity& owner, const Vec3& lower, const Vec3& upper) {
    const Vec3* axes[3] = {&owner.right_axis, &owner.up_axis, &owner.forward_axis};
    const double extent[3] = {owner.extent.x, owner.extent.y, owner.extent.z};
    Vec3 velocity = vec3_add(piece.velocity, piece.acceleration);
    // No piece moves further along one of the owner's axes in a tick than the owner is large.
    for (int i = 0; i < 3; ++i) {
        const double c = vec3_dot(velocity, *axes[i]);
        if (c > extent[i]) {
            velocity = vec3_sub(velocity, vec3_scale(*axes[i], c - extent[i]));
        } else if (c < -extent[i]) {
            velocity = vec3_sub(velocity, vec3_scale(*axes[i], c + extent[i]));
        }
    }
    if (finite(velocity)) piece.velocity = velocity;
    const Vec3 moved = vec3_add(piece.location, piece.velocity);
    piece.location = {clamp_to(moved.x, lower.x, upper.x), clamp_to(moved.y, lower.y, upper.y),
                      clamp_to(moved.z, lower.z, upper.z)};
    // The spin first, then the turns about forward, up and right, each applied to points
    // before the previous orientation.
    Matrix4 turned = matrix_product(piece.spin, piece.orientation);
    for (int i = 0; i < 3; ++i) {
        if (piece.angular_speed[i] == 0) continue;
        turned = matrix_product(matrix_axis_rotation(*axes[i], piece.angular_speed[i]), turned);
    }
    if (finite(turned)) piece.orientation = turned;
}

void motion_phase(std::vector<Entity*>& restationed) {
    // The three passes' steps are taken in one walk, entity by entity: no step of one entity
    // reads another's motion, the world accelerations do not change during the walk, and an
    // entity is re-zoned before it moves in both orders, so the result is that of three walks,
    // at a third of the memory traffic.
    const Vec3 world_sum = world_acceleration_sum();
    const ZoneGrid& grid = zone_grid();
    for (Entity* entity = entity_table().entity_list; entity; entity = entity->next) {
        prepare(entity);
        accelerate(entity, world_sum);
        compute_axes(entity);
        const bool stationary = entity_is_stationary(entity);
        if (stationary != entity->collision_stationary) {
            entity->collision_stationary = stationary;
            if (entity->piece_count > 0) restationed.push_back(entity);
        }
        if (moves_at_all(entity->flags.load())) move(entity, grid.lower, grid.upper);
    }
    // The collision phase tests the new placements.
    geometry_submit_wait();
}
