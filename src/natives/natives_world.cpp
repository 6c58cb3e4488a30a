// The world natives of this family that need no pieces: the world's size and zone size, filing
// the selected entity in its zone again, and the three matrix natives. Vectors and matrices
// cross the script boundary as binary32 words in the heap (12 bytes per vector, 64 per matrix,
// row-major); inside they are doubles.
#include <cstring>

#include "math/matrix4.h"
#include "math/vec3.h"
#include "natives/families.h"
#include "natives/support.h"
#include "natives/world_ops.h"

namespace {

constexpr int32_t VECTOR_BYTES = 12;
constexpr int32_t MATRIX_BYTES = 64;

// A heap word as binary32, and a double written back as binary32 rounded to nearest.
double load_real(const uint8_t* place) {
    float value;
    std::memcpy(&value, place, sizeof value);
    return value;
}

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
    for (int i = 0; i < 16; ++i) m.m[i] = load_real(place + 4 * i);
    return m;
}

void store_matrix(uint8_t* place, const Matrix4& m) {
    for (int i = 0; i < 16; ++i) store_real(place + 4 * i, m.m[i]);
}

Value world_size_part(int part) {
    const WorldOps* ops = world_ops();
    double size[4] = {};
    if (ops) ops->world_size(size);
    return real32_to_value(size[part]);
}

}  // namespace

Value native_world_setup(Instance*, int32_t argc, const Value* argv) {
    const WorldOps* ops = world_ops();
    if (argc < 4 || !ops) return 1;
    return int_to_value(ops->world_setup(value_to_real32(argv[0]), value_to_real32(argv[1]),
                                         value_to_real32(argv[2]), value_to_real32(argv[3])));
}

Value native_world_get_size_x(Instance*, int32_t, const Value*) { return world_size_part(0); }
Value native_world_get_size_y(Instance*, int32_t, const Value*) { return world_size_part(1); }
Value native_world_get_size_z(Instance*, int32_t, const Value*) { return world_size_part(2); }
Value native_world_get_zone_size(Instance*, int32_t, const Value*) { return world_size_part(3); }

Value native_entity_rezone(Instance* instance, int32_t, const Value*) {
    const WorldOps* ops = world_ops();
    RunContext* context = instance ? instance->run_context : nullptr;
    Entity* entity = ops && context ? ops->selected(context) : nullptr;
    if (!entity) return 1;
    return int_to_value(ops->rezone(entity));
}

// Reads p, then m, computes, and only then checks dst.
Value native_matrix_transform_point(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return 1;
    const uint8_t* p = heap_ref(instance, argv[1], VECTOR_BYTES);
    if (!p) return 1;
    const Vec3 point = load_vector(p);
    const uint8_t* m = heap_ref(instance, argv[2], MATRIX_BYTES);
    if (!m) return 1;
    const Vec3 result = point_transform(point, load_matrix(m));
    uint8_t* dst = heap_ref(instance, argv[0], VECTOR_BYTES);
    if (!dst) return 1;
    store_vector(dst, result);
    return 0;
}

// dst = b x a: for row vectors a point is transformed by b first, then by a. The product is
// computed whole before dst is written, so dst may be a or b.
Value native_matrix_multiply(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return 1;
    uint8_t* dst = heap_ref(instance, argv[0], MATRIX_BYTES);
    const uint8_t* a = dst ? heap_ref(instance, argv[1], MATRIX_BYTES) : nullptr;
    const uint8_t* b = a ? heap_ref(instance, argv[2], MATRIX_BYTES) : nullptr;
    if (!b) return 1;
    const Matrix4 product = matrix_product(load_matrix(b), load_matrix(a));
    store_matrix(dst, product);
    return 0;
}

Value native_matrix_rotation(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 5) return 1;
    uint8_t* dst = heap_ref(instance, argv[0], MATRIX_BYTES);
    if (!dst) return 1;
    const Vec3 axis = {value_to_real32(argv[1]), value_to_real32(argv[2]),
                       value_to_real32(argv[3])};
    store_matrix(dst, matrix_axis_rotation(axis, value_to_real32(argv[4])));
    return 0;
}
