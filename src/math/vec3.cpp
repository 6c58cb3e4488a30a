// Normalisation and the nearness tests of three-component vectors.
#include "math/vec3.h"

void vec3_normalize(Vec3& v) {
    const double length = vec3_length(v);
    if (length != 0) v = {v.x / length, v.y / length, v.z / length};
}

bool vec3_near(const Vec3& a, const Vec3& b) {
    // Written as "not at least" so that a NaN distance, which compares false, is near.
    return !(vec3_length(vec3_sub(a, b)) >= NEAR_DISTANCE);
}

bool vec3_parallel(const Vec3& u, const Vec3& n) {
    return vec3_near(u, n) || vec3_near(u, vec3_negate(n));
}
