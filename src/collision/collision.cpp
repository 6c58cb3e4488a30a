// The collision facade over FCL: shapes are BVHModel<OBBRSS> meshes, objects live in two
// dynamic AABB-tree broadphases (free and stationary objects, so that stationary pairs are never
// even visited), responses are the facade's own hash tables, and a test collects the answered
// pairs, sorts them by slot pair and only then calls the handlers.
#include "collision/collision.h"

#include <fcl/broadphase/broadphase_dynamic_AABB_tree.h>
#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/math/bv/OBBRSS.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/collision_object.h>
#include <fcl/narrowphase/detail/primitive_shape_algorithm/triangle_distance.h>

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

using Mesh = fcl::BVHModel<fcl::OBBRSSd>;

struct CollisionShape {
    std::shared_ptr<Mesh> mesh;
    int32_t triangles = 0;
    bool ended = false;
};

namespace {

struct CollisionEntry {
    int32_t slot = 0;
    uint64_t group = 0;
    bool stationary = false;
    bool placed = false;      // has had a placement since its creation
    bool dirty = false;       // on the world's dirty list: its broadphase box is out of date
    size_t dirty_index = 0;   // where on that list
    bool registered = false;  // in its broadphase (objects join at the first test after creation)
    bool moved = false;       // on the world's moved list: placed since the last proceed
    size_t moved_index = 0;
    std::shared_ptr<Mesh> mesh;
    std::unique_ptr<fcl::CollisionObjectd> object;
    fcl::Transform3d previous = fcl::Transform3d::Identity();
    std::vector<int32_t> pair_partners;  // slots named with this one by a pair response
};

// One answered pair of a test, before the handlers are called.
struct Overlap {
    int32_t slot_a = 0;  // slot_a < slot_b
    int32_t slot_b = 0;
    const CollisionEntry* entry_a = nullptr;  // no object is removed during a test
    const CollisionEntry* entry_b = nullptr;
    intptr_t triangle_a = 0;  // the first intersecting triangle of each shape that was found
    intptr_t triangle_b = 0;
    CollisionResponse response;
    CollisionContact contact;  // for a smart response
};

uint64_t pair_key(int32_t a, int32_t b) {
    if (a > b) std::swap(a, b);
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

}  // namespace

struct CollisionWorld {
    std::unordered_map<int32_t, std::unique_ptr<CollisionEntry>> objects;
    fcl::DynamicAABBTreeCollisionManagerd free_objects;
    fcl::DynamicAABBTreeCollisionManagerd stationary_objects;
    std::vector<CollisionEntry*> dirty;  // created or placed since the last test
    std::vector<CollisionEntry*> moved;  // placed since the last proceed
    CollisionResponse default_response;
    std::unordered_map<int32_t, CollisionResponse> object_responses;
    std::unordered_map<uint64_t, CollisionResponse> pair_responses;
    std::unordered_set<uint64_t> answering_pairs;  // the pair responses that are not NONE
    std::vector<Overlap> overlaps;                 // the current test's answered pairs
};

void CollisionShapeFree::operator()(CollisionShape* shape) const {
    std::default_delete<CollisionShape>()(shape);
}
void CollisionWorldFree::operator()(CollisionWorld* world) const {
    std::default_delete<CollisionWorld>()(world);
}

// ---- Shapes ----

CollisionShapePtr collision_shape_new() {
    CollisionShapePtr shape(std::make_unique<CollisionShape>().release());
    shape->mesh = std::make_shared<Mesh>();
    shape->mesh->beginModel();
    return shape;
}

namespace {

bool finite(const Vec3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

fcl::Vector3d to_fcl(const Vec3& p) { return {p.x, p.y, p.z}; }
Vec3 from_fcl(const fcl::Vector3d& p) { return {p.x(), p.y(), p.z()}; }

}  // namespace

bool collision_shape_add_triangle(CollisionShape& shape, const Vec3& p0, const Vec3& p1,
                                  const Vec3& p2) {
    if (shape.ended || shape.triangles >= COLLISION_SHAPE_MAX_TRIANGLES) return false;
    if (!finite(p0) || !finite(p1) || !finite(p2)) return false;
    if (shape.mesh->addTriangle(to_fcl(p0), to_fcl(p1), to_fcl(p2)) != fcl::BVH_OK) return false;
    ++shape.triangles;
    return true;
}

int32_t collision_shape_triangle_count(const CollisionShape& shape) { return shape.triangles; }

bool collision_shape_end(CollisionShape& shape) {
    if (shape.ended || shape.triangles == 0) return false;
    if (shape.mesh->endModel() != fcl::BVH_OK) return false;
    shape.ended = true;
    return true;
}

// ---- Objects ----

CollisionWorldPtr collision_world_new() {
    return CollisionWorldPtr(std::make_unique<CollisionWorld>().release());
}

namespace {

CollisionEntry* find_entry(const CollisionWorld& world, int32_t slot) {
    const auto it = world.objects.find(slot);
    return it == world.objects.end() ? nullptr : it->second.get();
}

fcl::DynamicAABBTreeCollisionManagerd& broadphase_of(CollisionWorld& world,
                                                     const CollisionEntry& entry) {
    return entry.stationary ? world.stationary_objects : world.free_objects;
}

// Sets the object's world box (what the broadphase sorts by) to the box around its shape's
// local box as placed. The library's own box is the cube around the shape's bounding sphere,
// about twice the volume for a turned box, and every pair of overlapping boxes costs a narrow
// test. The box is a mutable cache of a non-const object, so writing it is sound.
void set_world_box(fcl::CollisionObjectd& object) {
    const fcl::AABBd& local = object.collisionGeometry()->aabb_local;
    const fcl::Transform3d& placement = object.getTransform();
    const fcl::Vector3d centre = placement * local.center();
    const fcl::Vector3d half = placement.linear().cwiseAbs() * (0.5 * (local.max_ - local.min_));
    auto& world_box = const_cast<fcl::AABBd&>(object.getAABB());
    world_box.min_ = centre - half;
    world_box.max_ = centre + half;
}

// The dirty and moved lists: an entry is on a list once (its flag), and knows where (its index),
// so that it leaves in constant time, the last entry taking its place.
using EntryList = std::vector<CollisionEntry*>;
using EntryFlag = bool CollisionEntry::*;
using EntryIndex = size_t CollisionEntry::*;

void list_add(EntryList& list, CollisionEntry& entry, EntryFlag on, EntryIndex at) {
    if (entry.*on) return;
    entry.*on = true;
    entry.*at = list.size();
    list.push_back(&entry);
}

void list_remove(EntryList& list, CollisionEntry& entry, EntryFlag on, EntryIndex at) {
    if (!(entry.*on)) return;
    CollisionEntry* last = list.back();
    list[entry.*at] = last;
    last->*at = entry.*at;
    list.pop_back();
    entry.*on = false;
}

void mark_dirty(CollisionWorld& world, CollisionEntry& entry) {
    list_add(world.dirty, entry, &CollisionEntry::dirty, &CollisionEntry::dirty_index);
}

void unmark_dirty(CollisionWorld& world, CollisionEntry& entry) {
    list_remove(world.dirty, entry, &CollisionEntry::dirty, &CollisionEntry::dirty_index);
}

// The moved list lets "proceed" touch only the objects that were placed since the last one.
void mark_moved(CollisionWorld& world, CollisionEntry& entry) {
    list_add(world.moved, entry, &CollisionEntry::moved, &CollisionEntry::moved_index);
}

void unmark_moved(CollisionWorld& world, CollisionEntry& entry) {
    list_remove(world.moved, entry, &CollisionEntry::moved, &CollisionEntry::moved_index);
}

}  // namespace

bool collision_object_create(CollisionWorld& world, int32_t slot, CollisionShapePtr shape,
                             uint64_t group, bool stationary) {
    if (!shape || !shape->ended || world.objects.count(slot) != 0) return false;
    auto entry = std::make_unique<CollisionEntry>();
    entry->slot = slot;
    entry->group = group;
    entry->stationary = stationary;
    entry->mesh = shape->mesh;
    entry->object = std::make_unique<fcl::CollisionObjectd>(entry->mesh);
    entry->object->setUserData(entry.get());
    set_world_box(*entry->object);
    // The object joins its broadphase at the next test, by then normally placed: inserting
    // every new object at the identity placement would pile them up at the origin, where the
    // tree degenerates into a list.
    mark_dirty(world, *entry);
    world.objects.emplace(slot, std::move(entry));
    return true;
}

bool collision_object_remove(CollisionWorld& world, int32_t slot) {
    const auto it = world.objects.find(slot);
    if (it == world.objects.end()) return false;
    CollisionEntry& entry = *it->second;
    if (entry.registered) broadphase_of(world, entry).unregisterObject(entry.object.get());
    unmark_dirty(world, entry);
    unmark_moved(world, entry);
    world.object_responses.erase(slot);
    for (const int32_t partner : entry.pair_partners) {
        const uint64_t key = pair_key(slot, partner);
        world.pair_responses.erase(key);
        world.answering_pairs.erase(key);
        if (partner == slot) continue;
        std::vector<int32_t>& theirs = world.objects.at(partner)->pair_partners;
        theirs.erase(std::find(theirs.begin(), theirs.end(), slot));
    }
    world.objects.erase(it);
    return true;
}

bool collision_object_exists(const CollisionWorld& world, int32_t slot) {
    return find_entry(world, slot) != nullptr;
}

int32_t collision_object_count(const CollisionWorld& world) {
    return static_cast<int32_t>(world.objects.size());
}

namespace {

// The placement's rotation for column vectors: the transpose of the row-vector block. A block
// whose rows are not orthonormal within the rounding of single-precision script matrices is
// replaced by the nearest rotation (the orthogonal factor of its polar decomposition).
fcl::Matrix3d rotation_of(const Matrix4& placement) {
    const double* m = placement.m;
    fcl::Matrix3d r;
    r << m[0], m[4], m[8], m[1], m[5], m[9], m[2], m[6], m[10];
    const double error = (r.transpose() * r - fcl::Matrix3d::Identity()).cwiseAbs().maxCoeff();
    if (error <= 1e-6 && r.determinant() > 0) return r;
    const Eigen::JacobiSVD<fcl::Matrix3d> svd(r, Eigen::ComputeFullU | Eigen::ComputeFullV);
    fcl::Matrix3d u = svd.matrixU();
    const fcl::Matrix3d v = svd.matrixV();
    if ((u * v.transpose()).determinant() < 0) u.col(2) = -u.col(2);
    return u * v.transpose();
}

bool placement_finite(const Matrix4& placement) {
    // Column 3 is never read, so only the rotation block and the translation row count.
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 3; ++col) {
            if (!std::isfinite(placement.m[4 * row + col])) return false;
        }
    }
    return true;
}

}  // namespace

bool collision_object_place(CollisionWorld& world, int32_t slot, const Matrix4& placement) {
    CollisionEntry* entry = find_entry(world, slot);
    if (entry == nullptr || !placement_finite(placement)) return false;
    const fcl::Vector3d translation(placement.m[12], placement.m[13], placement.m[14]);
    entry->object->setTransform(rotation_of(placement), translation);
    set_world_box(*entry->object);
    if (!entry->placed) {
        entry->previous = entry->object->getTransform();
        entry->placed = true;
    } else {
        mark_moved(world, *entry);
    }
    mark_dirty(world, *entry);
    return true;
}

bool collision_object_set_stationary(CollisionWorld& world, int32_t slot, bool stationary) {
    CollisionEntry* entry = find_entry(world, slot);
    if (entry == nullptr) return false;
    if (entry->stationary == stationary) return true;
    if (entry->registered) {
        broadphase_of(world, *entry).unregisterObject(entry->object.get());
        entry->registered = false;
        mark_dirty(world, *entry);
    }
    entry->stationary = stationary;
    return true;
}

// ---- Responses ----

void collision_set_default_response(CollisionWorld& world, const CollisionResponse& response) {
    world.default_response = response;
}

void collision_clear_default_response(CollisionWorld& world) { world.default_response = {}; }

bool collision_set_object_response(CollisionWorld& world, int32_t slot,
                                   const CollisionResponse& response) {
    if (find_entry(world, slot) == nullptr) return false;
    world.object_responses[slot] = response;
    return true;
}

bool collision_clear_object_response(CollisionWorld& world, int32_t slot) {
    return world.object_responses.erase(slot) != 0;
}

bool collision_set_pair_response(CollisionWorld& world, int32_t slot_a, int32_t slot_b,
                                 const CollisionResponse& response) {
    CollisionEntry* a = find_entry(world, slot_a);
    CollisionEntry* b = find_entry(world, slot_b);
    if (a == nullptr || b == nullptr) return false;
    const uint64_t key = pair_key(slot_a, slot_b);
    if (world.pair_responses.insert_or_assign(key, response).second) {
        a->pair_partners.push_back(slot_b);
        if (b != a) b->pair_partners.push_back(slot_a);
    }
    if (response.type == COLLISION_RESPONSE_NONE) {
        world.answering_pairs.erase(key);
    } else {
        world.answering_pairs.insert(key);
    }
    return true;
}

bool collision_clear_pair_response(CollisionWorld& world, int32_t slot_a, int32_t slot_b) {
    const uint64_t key = pair_key(slot_a, slot_b);
    if (world.pair_responses.erase(key) == 0) return false;
    world.answering_pairs.erase(key);
    CollisionEntry* a = find_entry(world, slot_a);
    CollisionEntry* b = find_entry(world, slot_b);
    a->pair_partners.erase(std::find(a->pair_partners.begin(), a->pair_partners.end(), slot_b));
    if (b != a)
        b->pair_partners.erase(std::find(b->pair_partners.begin(), b->pair_partners.end(), slot_a));
    return true;
}

// ---- Testing ----

namespace {

// The response that answers the pair: its pair response, else the lower slot's object response,
// else the other's, else the default.
const CollisionResponse& response_for(const CollisionWorld& world, int32_t a, int32_t b) {
    if (!world.pair_responses.empty()) {
        const auto pair = world.pair_responses.find(pair_key(a, b));
        if (pair != world.pair_responses.end()) return pair->second;
    }
    if (!world.object_responses.empty()) {
        const auto first = world.object_responses.find(std::min(a, b));
        if (first != world.object_responses.end()) return first->second;
        const auto second = world.object_responses.find(std::max(a, b));
        if (second != world.object_responses.end()) return second->second;
    }
    return world.default_response;
}

// Brings both broadphases up to date with the objects created and placed since the last test,
// and adds the new objects at their current placements. When many have moved, the whole tree is
// refitted and rebalanced at once (linear in its size). When few have, each is taken out and put
// back in (logarithmic): the library's own update of a few objects also measures the height of
// the whole tree, which made the tests of a correction cost as much as a test of all pairs.
void update_broadphases(CollisionWorld& world) {
    std::vector<fcl::CollisionObjectd*> moved[2];
    std::vector<fcl::CollisionObjectd*> joining[2];
    for (CollisionEntry* entry : world.dirty) {
        const int which = entry->stationary ? 1 : 0;
        (entry->registered ? moved : joining)[which].push_back(entry->object.get());
        entry->registered = true;
        entry->dirty = false;
    }
    world.dirty.clear();
    fcl::DynamicAABBTreeCollisionManagerd* broadphases[2] = {&world.free_objects,
                                                             &world.stationary_objects};
    for (int i = 0; i < 2; ++i) {
        if (moved[i].size() * 8 >= broadphases[i]->size()) {
            if (!moved[i].empty()) broadphases[i]->update();
        } else {
            for (fcl::CollisionObjectd* object : moved[i]) {
                broadphases[i]->unregisterObject(object);
                broadphases[i]->registerObject(object);
            }
        }
        broadphases[i]->registerObjects(joining[i]);
    }
}

// The narrow phase of one candidate pair: records it when its response answers and the two
// meshes intersect. Always returns false, so that the broadphase goes on.
bool examine_pair(fcl::CollisionObjectd* o1, fcl::CollisionObjectd* o2, void* data) {
    auto& world = *static_cast<CollisionWorld*>(data);
    auto* e1 = static_cast<CollisionEntry*>(o1->getUserData());
    auto* e2 = static_cast<CollisionEntry*>(o2->getUserData());
    if (e1->group == e2->group || (e1->stationary && e2->stationary)) return false;
    if (e1->slot > e2->slot) std::swap(e1, e2);
    const CollisionResponse& response = response_for(world, e1->slot, e2->slot);
    if (response.type == COLLISION_RESPONSE_NONE) return false;
    const fcl::CollisionRequestd request(1, false);
    fcl::CollisionResultd result;
    if (fcl::collide(e1->object.get(), e2->object.get(), request, result) == 0) return false;
    const fcl::Contactd& contact = result.getContact(0);
    Overlap overlap;
    overlap.slot_a = e1->slot;
    overlap.slot_b = e2->slot;
    overlap.entry_a = e1;
    overlap.entry_b = e2;
    overlap.triangle_a = contact.b1;
    overlap.triangle_b = contact.b2;
    overlap.response = response;
    world.overlaps.push_back(overlap);
    return false;
}

// With no default response only objects and pairs with responses can answer, so the test asks
// the broadphases about those alone instead of visiting every pair.
void examine_answering(CollisionWorld& world) {
    for (const auto& [slot, response] : world.object_responses) {
        if (response.type == COLLISION_RESPONSE_NONE) continue;
        CollisionEntry& entry = *world.objects.at(slot);
        world.free_objects.collide(entry.object.get(), &world, examine_pair);
        if (!entry.stationary)
            world.stationary_objects.collide(entry.object.get(), &world, examine_pair);
    }
    for (const uint64_t key : world.answering_pairs) {
        const auto a = static_cast<int32_t>(static_cast<uint32_t>(key >> 32));
        const auto b = static_cast<int32_t>(static_cast<uint32_t>(key));
        examine_pair(world.objects.at(a)->object.get(), world.objects.at(b)->object.get(), &world);
    }
}

// The closest points of the two recorded triangles at the objects' previous placements, each
// in its own shape's coordinates.
CollisionContact closest_points(const Overlap& overlap) {
    const CollisionEntry& a = *overlap.entry_a;
    const CollisionEntry& b = *overlap.entry_b;
    fcl::Vector3d ta[3];
    fcl::Vector3d tb[3];
    for (int k = 0; k < 3; ++k) {
        ta[k] = a.previous * a.mesh->vertices[a.mesh->tri_indices[overlap.triangle_a][k]];
        tb[k] = b.previous * b.mesh->vertices[b.mesh->tri_indices[overlap.triangle_b][k]];
    }
    fcl::Vector3d pa;
    fcl::Vector3d pb;
    fcl::detail::TriangleDistance<double>::triDistance(ta, tb, pa, pb);
    return {from_fcl(a.previous.inverse(Eigen::Isometry) * pa),
            from_fcl(b.previous.inverse(Eigen::Isometry) * pb)};
}

}  // namespace

int32_t collision_test(CollisionWorld& world) {
    update_broadphases(world);
    world.overlaps.clear();
    if (world.default_response.type != COLLISION_RESPONSE_NONE) {
        world.free_objects.collide(&world, examine_pair);
        world.free_objects.collide(&world.stationary_objects, &world, examine_pair);
    } else {
        examine_answering(world);
    }
    std::sort(world.overlaps.begin(), world.overlaps.end(), [](const Overlap& x, const Overlap& y) {
        return x.slot_a != y.slot_a ? x.slot_a < y.slot_a : x.slot_b < y.slot_b;
    });
    // Asking about each answering object finds a pair of two such objects twice.
    const auto last = std::unique(world.overlaps.begin(), world.overlaps.end(),
                                  [](const Overlap& x, const Overlap& y) {
                                      return x.slot_a == y.slot_a && x.slot_b == y.slot_b;
                                  });
    world.overlaps.erase(last, world.overlaps.end());
    for (Overlap& overlap : world.overlaps) {
        if (overlap.response.type == COLLISION_RESPONSE_SMART)
            overlap.contact = closest_points(overlap);
    }
    // The handlers run only now, after the broadphase walk and with every point computed, from a
    // list of their own: a handler that changes the world cannot pull the list from under them.
    std::vector<Overlap> answered;
    answered.swap(world.overlaps);
    for (const Overlap& overlap : answered) {
        const CollisionResponse& response = overlap.response;
        if (response.handler == nullptr) continue;
        const bool smart = response.type == COLLISION_RESPONSE_SMART;
        response.handler(response.client, overlap.slot_a, overlap.slot_b,
                         smart ? &overlap.contact : nullptr);
    }
    const auto count = static_cast<int32_t>(answered.size());
    answered.clear();
    world.overlaps.swap(answered);  // keeps the list's storage for the next test
    return count;
}

void collision_proceed(CollisionWorld& world) {
    for (CollisionEntry* entry : world.moved) {
        entry->previous = entry->object->getTransform();
        entry->moved = false;
    }
    world.moved.clear();
}
