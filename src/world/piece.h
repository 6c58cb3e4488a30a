// The Piece record: one node of an entity's piece hierarchy, and the Triangle copies that the
// collision response searches. Every entity holds its root piece in its own record (its
// location and velocity are the entity's); further pieces live in the PieceTable
// (world/pieces.h), whose records never move.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "collision/collision.h"
#include "math/matrix4.h"
#include "math/vec3.h"

struct Entity;

// Bits of Piece::piece_flags.
inline constexpr uint32_t PIECE_SHAPED = 0x1;      // made by piece_add_shaped: it has a shape
inline constexpr uint32_t PIECE_HAS_OBJECT = 0x2;  // the piece's collision object exists
inline constexpr uint32_t PIECE_REMOVED = 0x4;     // its entity is gone: geometry is ignored

// One triangle of a piece's shape, in the piece's own coordinates.
struct Triangle {
    Vec3 normal;  // unit length, or zero for a degenerate (collinear) triangle
    Vec3 edge;    // p1 - p0
    Vec3 origin;  // p0
};

struct Piece {
    // The hierarchy (piece_lock). Links are PieceTable slots, 0 = none.
    int32_t next_sibling = 0;
    int32_t prev_sibling = 0;
    int32_t parent = 0;  // -1: below the root piece; 0 only in a root piece
    int32_t first_child = 0;
    int32_t last_child = 0;   // so that a new child is linked without walking its siblings
    Entity* owner = nullptr;  // a root piece names its own entity; null once the entity is gone
    int32_t slot = 0;         // own PieceTable index (the collision object's key), 0 in a root
    int32_t number = 0;       // 1-based number within the entity, in order of creation

    // Motion (motion_lock).
    Vec3 location;       // relative to the parent
    Vec3 velocity;       // added to location every tick
    Vec3 acceleration;   // added to velocity every tick
    Vec3 prev_location;  // location at the start of the tick's motion (root pieces)
    Matrix4 orientation = MATRIX_IDENTITY;
    Matrix4 spin = MATRIX_IDENTITY;
    double angular_speed[3] = {};  // degrees per tick about the right, up and forward axes

    // The world placement computed by the last transform propagation (piece_lock).
    Matrix4 world = MATRIX_IDENTITY;

    // Geometry, written by whoever carries out geometry batches (collision_lock). The shape is
    // open from its begin command to its end command; then the collision world owns it.
    CollisionShapePtr open_shape;
    bool building = false;                // the end command is building the shape's tree
    Matrix4 placement = MATRIX_IDENTITY;  // the last placement posted for the piece
    bool placed = false;
    std::vector<Triangle> triangles;  // newest last; fixed once the object exists

    std::atomic<uint32_t> piece_flags{0};  // PIECE_SHAPED ...
};
