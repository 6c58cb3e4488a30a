// The collision phase: the response handler that sorts reported pairs into contacts with
// stationary entities, pairs of free entities and the entities to move back; stopping and
// sliding on contacts; the bisection that moves an entity back; the velocity exchange.
#include "world/collision_response.h"

#include <cmath>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>

#include "collision/collision.h"
#include "math/matrix4.h"
#include "math/vec3.h"
#include "platform/output.h"
#include "world/entity.h"
#include "world/geometry.h"
#include "world/motion.h"
#include "world/pieces.h"

namespace {

// A free entity touching a stationary one, at a point in the local coordinates of the
// stationary entity's piece that was hit.
struct Contact {
    Entity* stationary = nullptr;
    Entity* moving = nullptr;
    Vec3 point;
    Piece* piece = nullptr;
};

struct CollisionPair {
    Entity* p = nullptr;
    Entity* q = nullptr;
};

// What one phase collects. Each list is worked through newest first, as lists that take new
// entries at their head are; the key sets answer "unless one exists" by hash.
struct PhaseLists {
    std::vector<Contact> contacts;
    std::unordered_set<uint64_t> contact_keys;
    std::vector<CollisionPair> pairs;
    std::unordered_set<uint64_t> pair_keys;
    std::vector<Entity*> corrections;
    std::unordered_set<const Entity*> correcting;

    void clear() {
        contacts.clear();
        contact_keys.clear();
        pairs.clear();
        pair_keys.clear();
        corrections.clear();
        correcting.clear();
    }
};

// The tick thread's lists; kept between phases so that their storage is reused.
PhaseLists& phase_lists() {
    static PhaseLists lists;
    return lists;
}

// The two entities' ID#s in a fixed order, so that a pair reported either way is found.
uint64_t entity_pair_key(const Entity* a, const Entity* b) {
    auto x = static_cast<uint32_t>(a->id);
    auto y = static_cast<uint32_t>(b->id);
    if (x > y) std::swap(x, y);
    return (static_cast<uint64_t>(x) << 32) | y;
}

// The owner of the piece in slot, when it is still the entity registered under its ID#.
// entity_lock and piece_lock.
Entity* registered_owner(int32_t slot) {
    const Piece* piece = piece_at(slot);
    Entity* owner = piece ? piece->owner : nullptr;
    if (!owner || owner->removed.load() || entity_find(owner->id) != owner) return nullptr;
    return owner;
}

void add_contact(PhaseLists& lists, Entity* stationary, Entity* moving, const Vec3& point,
                 int32_t slot) {
    if (!lists.contact_keys.insert(entity_pair_key(stationary, moving)).second) return;
    lists.contacts.push_back({stationary, moving, point, piece_at(slot)});
}

void add_correction(PhaseLists& lists, Entity* entity) {
    if (lists.correcting.insert(entity).second) lists.corrections.push_back(entity);
}

void respond(void* client, int32_t slot_a, int32_t slot_b, const CollisionContact* contact) {
    auto& lists = *static_cast<PhaseLists*>(client);
    Entity* a = registered_owner(slot_a);
    Entity* b = registered_owner(slot_b);
    if (!a || !b || !contact) return;
    const bool a_stationary = entity_is_stationary(a);
    const bool b_stationary = entity_is_stationary(b);
    try {
        if (a_stationary && b_stationary) return;
        if (a_stationary) {
            add_contact(lists, a, b, contact->point_a, slot_a);
        } else if (b_stationary) {
            add_contact(lists, b, a, contact->point_b, slot_b);
        } else {
            if (lists.pair_keys.insert(entity_pair_key(a, b)).second) {
                lists.pairs.push_back({a, b});
            }
            add_correction(lists, a);
            add_correction(lists, b);
        }
    } catch (const std::bad_alloc&) {
        // A report that cannot be kept is not answered this tick.
    }
}

int32_t test_all_pairs() {
    std::lock_guard<RecursiveLock> guard(collision_lock);
    return collision_test(collision_world());
}

void set_entity_responses(Entity* entity, bool on) {
    std::lock_guard<RecursiveLock> guard(collision_lock);
    CollisionWorld& world = collision_world();
    for (const int32_t slot : entity->piece_slots) {
        if (on) {
            collision_set_object_response(world, slot,
                                          {COLLISION_RESPONSE_SIMPLE, nullptr, nullptr});
        } else {
            collision_clear_object_response(world, slot);
        }
    }
}

// Puts the entity at the location and hands its new placements over.
void place_at(Entity* entity, const Vec3& location) {
    entity->root_piece.location = location;
    propagate_transforms(entity);
    geometry_submit_wait();
}

// The direction v turned by the rotation block of m (no translation), made unit again: the
// collision world uses the nearest rotation of a placement that has scale in it.
Vec3 turn_direction(const Vec3& v, const Matrix4& m) {
    Vec3 r = {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8],
              v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
              v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]};
    vec3_normalize(r);
    return r;
}

// The newest triangle of the piece whose plane holds the point (only the plane is tested).
const Triangle* triangle_under(const Piece& piece, const Vec3& point) {
    for (auto it = piece.triangles.rbegin(); it != piece.triangles.rend(); ++it) {
        Vec3 w = vec3_cross(it->edge, vec3_sub(point, it->origin));
        vec3_normalize(w);
        if (vec3_length(w) < NEAR_DISTANCE || vec3_parallel(w, it->normal)) return &*it;
    }
    return nullptr;
}

// An entity resting on a stationary one loses the part of its velocity along the surface
// normal, and the move that part made this tick.
void slide(const Contact& contact) {
    Entity* moving = contact.moving;
    const Triangle* triangle =
        contact.piece ? triangle_under(*contact.piece, contact.point) : nullptr;
    if (!triangle) return;
    // The normal as the stationary piece stands in the world (its root orientation alone
    // would miss a turned child piece).
    const Vec3 n = turn_direction(triangle->normal, contact.piece->world);
    Piece& root = moving->root_piece;
    const double c = vec3_dot(n, root.velocity);
    root.velocity = vec3_sub(root.velocity, vec3_scale(n, c));
    root.location = vec3_sub(root.location, vec3_scale(n, c));
    // The placements go with the tick thread's batch, which is carried out before the next
    // test: a correction's first one, or the one before the phase ends.
    propagate_transforms(moving);
}

void answer_contact(const Contact& contact) {
    Entity* moving = contact.moving;
    const uint32_t flags = moving->flags.load();
    const bool touched = (flags & (ENTITY_TOUCHED | ENTITY_TOUCHED_PREV)) != 0;
    entity_flags_set(moving, ENTITY_TOUCHED_PREV, false);
    entity_flags_set(moving, ENTITY_TOUCHED, true);
    if (touched) {
        slide(contact);
    } else {
        correct_position(moving);
        moving->root_piece.velocity = {};
    }
}

// A one-dimensional elastic collision on each world axis, scaled by the product of the
// elasticities. Masses that sum to 0, or a result that is not finite, leave both velocities.
void exchange_velocities(const CollisionPair& pair) {
    Entity* p = pair.p;
    Entity* q = pair.q;
    const double mp = p->mass;
    const double mq = q->mass;
    const double e = p->elasticity * q->elasticity;
    if (mp + mq == 0) return;
    const double vp[3] = {p->root_piece.velocity.x, p->root_piece.velocity.y,
                          p->root_piece.velocity.z};
    const double vq[3] = {q->root_piece.velocity.x, q->root_piece.velocity.y,
                          q->root_piece.velocity.z};
    double up[3];
    double uq[3];
    for (int i = 0; i < 3; ++i) {
        const double u = ((mp - mq) * vp[i] + 2 * mq * vq[i]) / (mp + mq);
        up[i] = e * u;
        uq[i] = e * (u + vp[i] - vq[i]);
        if (!std::isfinite(up[i]) || !std::isfinite(uq[i])) return;
    }
    p->root_piece.velocity = {up[0], up[1], up[2]};
    q->root_piece.velocity = {uq[0], uq[1], uq[2]};
}

// New objects start free; they and the objects of entities whose level changed take their
// owners' level now. collision_lock, entity_lock and piece_lock.
void update_stationary_objects(const std::vector<Entity*>& restationed) {
    CollisionWorld& world = collision_world();
    for (const int32_t slot : geometry_take_created()) {
        const Piece* piece = piece_at(slot);
        if (piece && piece->owner) {
            collision_object_set_stationary(world, slot, entity_is_stationary(piece->owner));
        }
    }
    for (const Entity* entity : restationed) {
        for (const int32_t slot : entity->piece_slots) {
            collision_object_set_stationary(world, slot, entity->collision_stationary);
        }
    }
}

std::string log_name(Entity* entity) {
    const std::optional<std::string> name = entity_name(entity);
    return name ? *name : "#" + std::to_string(entity->id);
}

}  // namespace

void collision_phase(const std::vector<Entity*>& restationed) {
    PhaseLists& lists = phase_lists();
    lists.clear();
    std::unique_lock<RecursiveLock> held(collision_lock);
    update_stationary_objects(restationed);
    CollisionWorld& world = collision_world();
    collision_set_default_response(world, {COLLISION_RESPONSE_SMART, respond, &lists});
    const int32_t reported = collision_test(world);
    collision_clear_default_response(world);
    if (reported != 0) {
        held.unlock();
        for (auto it = lists.contacts.rbegin(); it != lists.contacts.rend(); ++it) {
            answer_contact(*it);
        }
        for (auto it = lists.corrections.rbegin(); it != lists.corrections.rend(); ++it) {
            correct_position(*it);
        }
        for (auto it = lists.pairs.rbegin(); it != lists.pairs.rend(); ++it) {
            exchange_velocities(*it);
        }
    }
    if (held.owns_lock()) held.unlock();
    geometry_submit_wait();
    held.lock();
    collision_proceed(world);
}

void correct_position(Entity* entity) {
    Piece& root = entity->root_piece;
    Vec3 good = root.prev_location;
    Vec3 bad = root.location;
    log_write("Correcting %s between (%g, %g, %g) and (%g, %g, %g)\n", log_name(entity).c_str(),
              good.x, good.y, good.z, bad.x, bad.y, bad.z);
    // With the default response cleared, the tests count only overlaps of this entity.
    set_entity_responses(entity, true);
    place_at(entity, good);
    bool found = test_all_pairs() == 0;
    bool settled = false;
    for (int step = 0; step < CORRECTION_STEPS; ++step) {
        if (found && vec3_length(vec3_sub(good, bad)) < NEAR_DISTANCE) {
            settled = true;
            break;
        }
        const Vec3 mid = vec3_add(good, vec3_scale(vec3_sub(bad, good), 0.5));
        place_at(entity, mid);
        if (test_all_pairs() != 0) {
            bad = mid;
        } else {
            good = mid;
            found = true;
        }
    }
    if (!settled) log_write("A funny thing happened on the way to the forum\n");
    place_at(entity, settled ? good : root.prev_location);
    set_entity_responses(entity, false);
}
