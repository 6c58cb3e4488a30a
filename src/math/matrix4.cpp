// The axis rotation matrix; the other matrix operations are inline in matrix4.h.
#include "math/matrix4.h"

#include <cmath>

Matrix4 matrix_axis_rotation(const Vec3& axis, double degrees) {
    const double theta = -degrees * DEG_TO_RAD;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double t = 1 - c;
    const double x = axis.x;
    const double y = axis.y;
    const double z = axis.z;
    // Only the 3x3 block is overwritten below, so the result carries no translation.
    Matrix4 r = MATRIX_IDENTITY;
    // Equals x * x * t + c, so a component of 1 gives exactly 1 at any angle.
    r.m[0] = (1 - x * x) * c + x * x;
    // For axis (0, 0, 1) and 90 degrees, s is about -1, so +x turns to -y.
    r.m[1] = x * y * t + z * s;
    r.m[2] = x * z * t - y * s;
    r.m[4] = x * y * t - z * s;
    r.m[5] = (1 - y * y) * c + y * y;
    r.m[6] = y * z * t + x * s;
    r.m[8] = x * z * t + y * s;
    r.m[9] = y * z * t - x * s;
    r.m[10] = (1 - z * z) * c + z * z;
    return r;
}
