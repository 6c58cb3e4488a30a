// Reals, vectors and matrices in an instance's heap as the server natives exchange them: each
// real a 4-byte little-endian binary32 word, a vector 12 bytes (x, y, z), a matrix 64 bytes
// (sixteen words in the row-major element order of math/matrix4.h). Inside they are doubles.
#pragma once

#include <cstdint>

#include "math/matrix4.h"
#include "math/vec3.h"

inline constexpr int32_t VECTOR_BYTES = 12;
inline constexpr int32_t MATRIX_BYTES = 64;

// A finite word is read as binary32; a word with the top exponent (an infinity or a NaN, which
// the machine's own real encoding does not have) is read as the machine reads it, a large
// finite number. No NaN or infinity ever comes out of the heap.
double load_real(const uint8_t* place);
// The binary32 bits of the double, rounded to nearest.
void store_real(uint8_t* place, double value);

Vec3 load_vector(const uint8_t* place);
void store_vector(uint8_t* place, const Vec3& v);
Matrix4 load_matrix(const uint8_t* place);
void store_matrix(uint8_t* place, const Matrix4& m);
