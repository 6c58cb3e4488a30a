// Vectors and 4x4 matrices: the row-vector convention and element order, the order in which a
// product applies its operands, the axis rotation and its sense, normalisation and nearness.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "math/matrix4.h"
#include "math/vec3.h"

namespace {

void expect_vec_near(const Vec3& got, const Vec3& want, double tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// A matrix with a different number in every element, including column 3, so that a transform
// that reads a wrong element or the wrong index order shows.
Matrix4 numbered_matrix() {
    Matrix4 m;
    for (int i = 0; i < 16; ++i) m.m[i] = i + 1;
    return m;
}

TEST(MathMatrix, PointTransformUsesRowsAndIgnoresColumnThree) {
    const Vec3 p = point_transform({1, 10, 100}, numbered_matrix());
    // Component i is x*M(0,i) + y*M(1,i) + z*M(2,i) + M(3,i); column 3 (4, 8, 12, 16) is unused.
    EXPECT_EQ(p.x, 1 * 1 + 10 * 5 + 100 * 9 + 13);
    EXPECT_EQ(p.y, 1 * 2 + 10 * 6 + 100 * 10 + 14);
    EXPECT_EQ(p.z, 1 * 3 + 10 * 7 + 100 * 11 + 15);
}

TEST(MathMatrix, TranslationMovesTheOrigin) {
    const Matrix4 t = matrix_translation({1, 2, 3});
    expect_vec_near(point_transform({0, 0, 0}, t), {1, 2, 3}, 0);
    EXPECT_EQ(t.m[15], 1);
    EXPECT_EQ(t.m[3], 0);
    EXPECT_EQ(t.m[0], 1);
}

TEST(MathMatrix, AxisRotationTurnsClockwiseSeenFromTheAxisTip) {
    struct Case {
        Vec3 axis;
        double degrees;
        Vec3 point, want;
    };
    const Case cases[] = {
        {{0, 0, 1}, 90, {1, 0, 0}, {0, -1, 0}},
        {{0, 0, 1}, -90, {1, 0, 0}, {0, 1, 0}},
        {{1, 0, 0}, 90, {0, 1, 0}, {0, 0, -1}},
        {{0, 1, 0}, 90, {0, 0, 1}, {-1, 0, 0}},
        {{0, 1, 0}, 180, {1, 0, 0}, {-1, 0, 0}},
        {{0, 0, 1}, 0, {3, 4, 5}, {3, 4, 5}},
        // A diagonal axis: a third of a turn cycles the axes.
        {{1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)}, 120, {1, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        // The tolerance allows for DEG_TO_RAD being 3.14159 / 180 rather than pi / 180.
        expect_vec_near(point_transform(c.point, matrix_axis_rotation(c.axis, c.degrees)), c.want,
                        0.00001);
    }
}

TEST(MathMatrix, AxisRotationUsesTheWorldsDegreeConversion) {
    EXPECT_EQ(DEG_TO_RAD, 0.01745327777777778);
    const Matrix4 r = matrix_axis_rotation({0, 0, 1}, 90);
    // cos(-90 * DEG_TO_RAD) is not exactly 0: the conversion is 3.14159 / 180.
    EXPECT_DOUBLE_EQ(r.m[0], std::cos(-90 * 0.01745327777777778));
    EXPECT_NE(r.m[0], 0);
    EXPECT_EQ(r.m[12], 0);
    EXPECT_EQ(r.m[15], 1);
}

TEST(MathMatrix, ProductAppliesItsLeftOperandFirst) {
    // Translate by (1, 0, 0), then turn 90 degrees about z: (0, 0, 0) -> (1, 0, 0) -> (0, -1, 0).
    const Matrix4 tr =
        matrix_product(matrix_translation({1, 0, 0}), matrix_axis_rotation({0, 0, 1}, 90));
    expect_vec_near(point_transform({0, 0, 0}, tr), {0, -1, 0}, 0.00001);
    // The other order turns the origin (which stays) and then translates it.
    const Matrix4 rt =
        matrix_product(matrix_axis_rotation({0, 0, 1}, 90), matrix_translation({1, 0, 0}));
    expect_vec_near(point_transform({0, 0, 0}, rt), {1, 0, 0}, 0.00001);
    // Two translations add up, as the matrix natives rely on.
    const Matrix4 tt = matrix_product(matrix_translation({0, 2, 0}), matrix_translation({1, 0, 0}));
    expect_vec_near(point_transform({0, 0, 0}, tt), {1, 2, 0}, 0);
}

TEST(MathMatrix, ProductTransformsLikeTwoTransformsInTurn) {
    const Matrix4 a =
        matrix_product(matrix_axis_rotation({0, 1, 0}, 30), matrix_translation({4, -2, 7}));
    const Matrix4 b =
        matrix_product(matrix_axis_rotation({1, 0, 0}, -75), matrix_translation({-1, 5, 2}));
    const Vec3 points[] = {{0, 0, 0}, {1, 2, 3}, {-8, 0.5, 12}};
    for (const Vec3& p : points) {
        expect_vec_near(point_transform(p, matrix_product(a, b)),
                        point_transform(point_transform(p, a), b), 1e-12);
    }
}

TEST(MathMatrix, ProductIsSafeWhenTheDestinationIsAnOperand) {
    const Matrix4 n = numbered_matrix();
    const Matrix4 square = matrix_product(n, n);
    Matrix4 m = n;
    m = matrix_product(m, m);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], square.m[i]) << i;
    // Element (0, 0) of the square: row 0 (1, 2, 3, 4) times column 0 (1, 5, 9, 13).
    EXPECT_EQ(square.m[0], 1 * 1 + 2 * 5 + 3 * 9 + 4 * 13);
    Matrix4 k = n;
    k = matrix_product(MATRIX_IDENTITY, k);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(k.m[i], n.m[i]) << i;
}

TEST(MathVector, Normalize) {
    struct Case {
        Vec3 v, want;
    };
    const Case cases[] = {
        {{3, 0, 4}, {0.6, 0, 0.8}},
        {{0, 0, 0}, {0, 0, 0}},
        {{0, -2, 0}, {0, -1, 0}},
        {{1e-100, 0, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        Vec3 v = c.v;
        vec3_normalize(v);
        expect_vec_near(v, c.want, 1e-15);
    }
}

TEST(MathVector, NearAndParallel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Vec3 a, b;
        bool near;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0.0009, 0, 0}, true},       {{0, 0, 0}, {0.001, 0, 0}, false},
        {{5, 5, 5}, {5, 5.0007, 5.0007}, true},   // distance 0.00099
        {{5, 5, 5}, {5, 5.0008, 5.0008}, false},  // distance 0.00113
        {{0, 0, 0}, {nan, 0, 0}, true},           // a distance that is not a number counts as near
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vec3_near(c.a, c.b), c.near) << c.b.x << " " << c.b.y;
        EXPECT_EQ(vec3_near(c.b, c.a), c.near);
    }
    EXPECT_TRUE(vec3_parallel({0, 1, 0}, {0, -1, 0}));
    EXPECT_TRUE(vec3_parallel({0.6, 0, 0.8}, {0.6, 0, 0.8}));
    EXPECT_FALSE(vec3_parallel({0, 1, 0}, {1, 0, 0}));
    EXPECT_FALSE(vec3_parallel({0, 1, 0}, {0, 2, 0}));  // parallel in direction, but not near
}

TEST(MathVector, CrossProductIsRightHanded) {
    expect_vec_near(vec3_cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1}, 0);
    expect_vec_near(vec3_cross({0, 1, 0}, {1, 0, 0}), {0, 0, -1}, 0);
    expect_vec_near(vec3_cross({2, 3, 4}, {5, 6, 7}), {3 * 7 - 4 * 6, 4 * 5 - 2 * 7, 2 * 6 - 3 * 5},
                    0);
    EXPECT_EQ(vec3_dot({1, 2, 3}, {4, -5, 6}), 4 - 10 + 18);
}

}  // namespace
