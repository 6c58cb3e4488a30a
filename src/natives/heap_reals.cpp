// Heap reals, vectors and matrices of the server natives.
#include "natives/heap_reals.h"

#include <cmath>
#include <cstring>

#include "vm/real.h"

// Moves reals between heap bytes and doubles; vectors and matrices go word by word through
// load_real and store_real, so they share its treatment of non-finite words. Copying with memcpy
// lets place have any alignment.
double load_real(const uint8_t* place) {
    float value;
    std::memcpy(&value, place, sizeof value);
    if (std::isfinite(value)) return value;
    uint32_t bits;
    std::memcpy(&bits, place, sizeof bits);
    return real_to_host(bits, 2);
}

// Narrowing loses digits: 0.1 stored here loads back as about 0.100000001.
void store_real(uint8_t* place, double value) {
    const auto narrow = static_cast<float>(value);
    std::memcpy(place, &narrow, sizeof narrow);
}

Vec3 load_vector(const uint8_t* place) {
    return {load_real(place), load_real(place + 4), load_real(place + 8)};
}

void store_vector(uint8_t* place, const Vec3& v) {
    store_real(place, v.x);
    store_real(place + 4, v.y);
    store_real(place + 8, v.z);
}

Matrix4 load_matrix(const uint8_t* place) {
    Matrix4 m;
    // Element 5 lies at bytes 20 to 23.
    for (int i = 0; i < 16; ++i) m.m[i] = load_real(place + 4 * i);
    return m;
}

void store_matrix(uint8_t* place, const Matrix4& m) {
    for (int i = 0; i < 16; ++i) store_real(place + 4 * i, m.m[i]);
}
