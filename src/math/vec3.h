// Three-component vectors of doubles, used for points and directions alike, with the nearness
// tests of the world simulation. Pure value operations: no state, no locks, no failures.
#pragma once

#include <cmath>

struct Vec3 {
    double x = 0;
    double y = 0;
    double z = 0;
};

// Points closer than this count as equal.
inline constexpr double NEAR_DISTANCE = 0.001;

inline Vec3 vec3_add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 vec3_sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 vec3_scale(const Vec3& v, double k) { return {v.x * k, v.y * k, v.z * k}; }
inline Vec3 vec3_negate(const Vec3& v) { return {-v.x, -v.y, -v.z}; }
inline double vec3_dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The right-handed cross product a x b.
inline Vec3 vec3_cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline double vec3_length(const Vec3& v) { return std::sqrt(vec3_dot(v, v)); }

// Divides v by its length in place; a zero vector stays zero.
void vec3_normalize(Vec3& v);

// True unless the distance between a and b is at least NEAR_DISTANCE, so a distance that is
// not a number (a NaN coordinate) also counts as near.
bool vec3_near(const Vec3& a, const Vec3& b);

// True when u is near n or near -n.
bool vec3_parallel(const Vec3& u, const Vec3& n);
