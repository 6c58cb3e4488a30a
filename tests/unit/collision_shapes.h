// Shapes that the collision tests and benchmarks build: a 12-triangle box and a square floor.
#pragma once

#include "collision/collision.h"

// The cube of half size h centred on the origin: 6 faces of 2 triangles each, wound
// counter-clockwise seen from outside.
inline CollisionShapePtr box_shape(double h) {
    CollisionShapePtr shape = collision_shape_new();
    const Vec3 c[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                       {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    for (const auto& f : faces) {
        collision_shape_add_triangle(*shape, c[f[0]], c[f[1]], c[f[2]]);
        collision_shape_add_triangle(*shape, c[f[0]], c[f[2]], c[f[3]]);
    }
    collision_shape_end(*shape);
    return shape;
}

// A square of two triangles in the plane y = 0, from -half to half on x and z, facing up.
inline CollisionShapePtr floor_shape(double half) {
    CollisionShapePtr shape = collision_shape_new();
    collision_shape_add_triangle(*shape, {-half, 0, -half}, {-half, 0, half}, {half, 0, half});
    collision_shape_add_triangle(*shape, {-half, 0, -half}, {half, 0, half}, {half, 0, -half});
    collision_shape_end(*shape);
    return shape;
}
