// The collision facade: triangle shapes, collision objects keyed by piece slot, the default,
// per-object and per-pair responses, the test of all pairs and "proceed". It owns every shape and
// object handed to it; nothing outside src/collision/ sees the collision library behind it.
//
// Threads: a CollisionWorld is not safe for concurrent use; every call that takes a world must
// be made under the collision_lock (the builder thread, and the tick's collision phase). A shape
// belongs to no world until collision_object_create, so a thread builds one without that lock.
// The facade never touches the thread's last-error word: it also runs inside script natives.
#pragma once

#include <cstdint>
#include <memory>

#include "math/matrix4.h"
#include "math/vec3.h"

struct CollisionShape;
struct CollisionWorld;

struct CollisionShapeFree {
    void operator()(CollisionShape* shape) const;
};
struct CollisionWorldFree {
    void operator()(CollisionWorld* world) const;
};
using CollisionShapePtr = std::unique_ptr<CollisionShape, CollisionShapeFree>;
using CollisionWorldPtr = std::unique_ptr<CollisionWorld, CollisionWorldFree>;

// More triangles than this are refused, so that one script cannot grow a shape without end.
inline constexpr int32_t COLLISION_SHAPE_MAX_TRIANGLES = 262144;

// How a pair of overlapping objects is answered. NONE set on a pair (or an object) silences it
// even where an object or the default would answer; SIMPLE counts the pair and calls the handler
// without points; SMART also hands the handler the closest points.
enum CollisionResponseType : int32_t {
    COLLISION_RESPONSE_NONE = 0,
    COLLISION_RESPONSE_SIMPLE = 1,
    COLLISION_RESPONSE_SMART = 2,
};

// What a smart response receives: a point on each object's shape, in that shape's own (local)
// coordinates. They are the closest points of the first pair of intersecting triangles found
// (one triangle of each shape), computed at the objects' previous placements, that is, where
// they stood at the last collision_proceed. Where those triangles overlapped already there, the
// points are some pair of points of the two triangles, still each in its triangle's plane.
struct CollisionContact {
    Vec3 point_a;
    Vec3 point_b;
};

// Called once per answered pair and test, with slot_a < slot_b; contact is null for a simple
// response. The handler must not call the facade on the world being tested.
using CollisionHandler = void (*)(void* client, int32_t slot_a, int32_t slot_b,
                                  const CollisionContact* contact);

struct CollisionResponse {
    CollisionResponseType type = COLLISION_RESPONSE_NONE;
    CollisionHandler handler = nullptr;  // null: the pair is counted, nobody is called
    void* client = nullptr;
};

// ---- Shapes: a triangle mesh, built by one thread, then handed to a world. ----

CollisionShapePtr collision_shape_new();
// Adds the triangle p0, p1, p2 (local coordinates). False, with nothing added, when a point is
// not finite, the shape is ended, or it holds COLLISION_SHAPE_MAX_TRIANGLES already. Degenerate
// (collinear) triangles are kept.
bool collision_shape_add_triangle(CollisionShape& shape, const Vec3& p0, const Vec3& p1,
                                  const Vec3& p2);
int32_t collision_shape_triangle_count(const CollisionShape& shape);
// Builds the shape's bounding-volume tree. False when the shape has no triangles (an empty shape
// makes no object) or was ended already.
bool collision_shape_end(CollisionShape& shape);

// ---- Worlds and objects. ----

CollisionWorldPtr collision_world_new();

// Creates the object keyed `slot` with an ended shape, at the identity placement. Objects of one
// group (the owning entity) are never tested against each other; objects marked stationary are
// never tested against other stationary ones. False, and the shape is dropped, when the slot has
// an object already or the shape is not ended.
bool collision_object_create(CollisionWorld& world, int32_t slot, CollisionShapePtr shape,
                             uint64_t group, bool stationary);
// Destroys the object keyed `slot` with its object response and every pair response naming it.
// False when there is no such object.
bool collision_object_remove(CollisionWorld& world, int32_t slot);
bool collision_object_exists(const CollisionWorld& world, int32_t slot);
int32_t collision_object_count(const CollisionWorld& world);

// Sets the object's current placement from a row-vector matrix (rotation in the upper 3x3 block,
// translation in row 3). A rotation block that is not orthonormal (scaled, sheared, a reflection)
// is replaced by the nearest rotation, since shapes are rigid; a matrix with a number that is not
// finite is ignored. An object's first placement is also its previous placement. False when the
// slot has no object or the matrix was ignored.
bool collision_object_place(CollisionWorld& world, int32_t slot, const Matrix4& placement);
// Marks the object stationary or free (an entity's flags may change). False when there is none.
bool collision_object_set_stationary(CollisionWorld& world, int32_t slot, bool stationary);

// ---- Responses: a pair response overrides the object responses, which override the default.
// Where both objects of a pair have an object response, the lower slot's is used. ----

void collision_set_default_response(CollisionWorld& world, const CollisionResponse& response);
// Same as setting a default of type NONE: later tests answer only object and pair responses.
void collision_clear_default_response(CollisionWorld& world);
// Object and pair responses name existing objects; false (and nothing set) otherwise.
bool collision_set_object_response(CollisionWorld& world, int32_t slot,
                                   const CollisionResponse& response);
// The object falls back to the default response. False when it had no object response.
bool collision_clear_object_response(CollisionWorld& world, int32_t slot);
bool collision_set_pair_response(CollisionWorld& world, int32_t slot_a, int32_t slot_b,
                                 const CollisionResponse& response);
bool collision_clear_pair_response(CollisionWorld& world, int32_t slot_a, int32_t slot_b);

// ---- Testing. ----

// Tests every pair of objects whose shapes overlap at their current placements (the shapes'
// triangles intersect: a shape wholly inside another, touching none of its triangles, does not
// overlap it) and answers each pair once, by its response, in ascending order of (slot_a,
// slot_b). Returns how many pairs were answered (simple or smart). The broadphase is updated once
// per test with every placement changed since the last.
int32_t collision_test(CollisionWorld& world);
// Every object's current placement becomes its previous placement.
void collision_proceed(CollisionWorld& world);
