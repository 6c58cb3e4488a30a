// 4x4 matrices of doubles in the row-vector convention that every placement in the world uses,
// and the operations the tick, the collision response and the matrix natives share.
// Element (r, c) is m[4r + c]; a point p is transformed as the row (p, 1) times the matrix, so the
// upper-left 3x3 block is the rotation (its rows are the images of the unit axes) and row 3
// (elements 12, 13, 14) is the translation. Column 3 is (0, 0, 0, 1) in every matrix built here.
#pragma once

#include "math/vec3.h"

struct Matrix4 {
    double m[16] = {};
};

inline constexpr Matrix4 MATRIX_IDENTITY = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// Degrees to radians as the world has always converted them: 3.14159 / 180, not pi / 180.
inline constexpr double DEG_TO_RAD = 0.01745327777777778;

// The standard product A x B. For row vectors A is applied first: p x (A x B) = (p x A) x B.
// The result is a new value, so `m = matrix_product(m, m)` and other aliasing uses are safe.
inline Matrix4 matrix_product(const Matrix4& a, const Matrix4& b) {
    Matrix4 r;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a.m[4 * row + k] * b.m[4 * k + col];
            r.m[4 * row + col] = sum;
        }
    }
    return r;
}

// The point (p, 1) x M without division by a fourth component. On a direction it also adds the
// translation row, which is zero in the orientation matrices the world builds.
inline Vec3 point_transform(const Vec3& p, const Matrix4& t) {
    const double* m = t.m;
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12],
            p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// MATRIX_IDENTITY with row 3 set to (t, 1).
inline Matrix4 matrix_translation(const Vec3& t) {
    Matrix4 r = MATRIX_IDENTITY;
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    return r;
}

// The rotation by `degrees` about the unit axis `axis` through the origin, turning clockwise
// when seen from the tip of the axis toward the origin (for row vectors this is the right-hand
// rotation by -degrees). The axis is used as given: a non-unit axis yields a matrix that is not
// a pure rotation, so callers pass unit axes.
Matrix4 matrix_axis_rotation(const Vec3& axis, double degrees);
