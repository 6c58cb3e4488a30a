// The Piece record: one node of an entity's piece hierarchy. Every entity holds its root piece
// in its own record (its location and velocity are the entity's); further pieces live in the
// PieceTable, which comes with the world tick together with the operations on pieces.
#pragma once

#include <cstdint>

#include "math/matrix4.h"
#include "math/vec3.h"

struct Entity;

inline constexpr uint32_t PIECE_HAS_OBJECT = 0x2;  // the piece's collision object exists

// Guarded by motion_lock for the motion fields and piece_lock for the links and the table.
struct Piece {
    int32_t next_sibling = 0;  // PieceTable slots; 0 = none
    int32_t prev_sibling = 0;
    int32_t parent = 0;  // -1: below the root piece; 0 only in a root piece
    int32_t first_child = 0;
    Entity* owner = nullptr;  // a root piece names its own entity
    // The collision shape handle and the triangles come with geometry building.
    int32_t slot = 0;    // own PieceTable index, 0 in a root piece
    int32_t number = 0;  // 1-based number within the entity, in order of creation
    Vec3 location;       // relative to the parent
    Vec3 velocity;       // added to location every tick
    Vec3 acceleration;   // added to velocity every tick
    Vec3 prev_location;  // location at the start of the tick's motion (root pieces)
    Matrix4 orientation = MATRIX_IDENTITY;
    Matrix4 spin = MATRIX_IDENTITY;
    double angular_speed[3] = {};  // degrees per tick about the right, up and forward axes
    uint32_t piece_flags = 0;
};
