// The world natives: the world's size and zone size, filing the selected entity in its zone
// again, the world accelerations, the world data block, timers, the freeze flag, and the three
// matrix natives. Vectors and matrices cross the script boundary as binary32 words in the heap
// (12 bytes per vector, 64 per matrix, row-major); inside they are doubles.
#include "math/matrix4.h"
#include "math/vec3.h"
#include "natives/families.h"
#include "natives/heap_reals.h"
#include "natives/support.h"
#include "natives/world_data.h"
#include "natives/world_ops.h"
#include "platform/run_state.h"

namespace {

// world_data_read and _write: the place must hold n bytes and the range lie in the block.
Value world_data_transfer(Instance* instance, int32_t argc, const Value* argv, bool read) {
    if (argc < 3) return 1;
    const int32_t offset = value_to_int(argv[1]);
    const int32_t n = value_to_int(argv[2]);
    if (n < 0) return 1;
    uint8_t* place = heap_ref(instance, argv[0], n);
    if (!place) return 1;
    return int_to_value(read ? world_data_read(offset, n, place)
                             : world_data_write(offset, n, place));
}

Value add_timer(Instance* instance, int32_t argc, const Value* argv, bool queued) {
    if (argc < 3) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    return int_to_value(world_ops()->timer_add(entity, value_to_int(argv[0]), value_to_int(argv[1]),
                                               value_to_int(argv[2]), queued));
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
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    return int_to_value(world_ops()->rezone(entity));
}

// Only scripts that run for the server entity (ID# 0) may add world accelerations.
Value native_world_add_acceleration(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity || world_ops()->id(entity) != 0) return 1;
    world_ops()->world_add_acceleration(value_to_real32(argv[0]), value_to_real32(argv[1]),
                                        value_to_real32(argv[2]));
    return 0;
}

Value native_world_data_resize(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    return int_to_value(world_data_resize(value_to_int(argv[0])));
}

Value native_world_data_read(Instance* instance, int32_t argc, const Value* argv) {
    return world_data_transfer(instance, argc, argv, true);
}

Value native_world_data_write(Instance* instance, int32_t argc, const Value* argv) {
    return world_data_transfer(instance, argc, argv, false);
}

Value native_timer_add(Instance* instance, int32_t argc, const Value* argv) {
    return add_timer(instance, argc, argv, false);
}

Value native_timer_add_queued(Instance* instance, int32_t argc, const Value* argv) {
    return add_timer(instance, argc, argv, true);
}

Value native_world_get_frozen(Instance*, int32_t, const Value*) { return frozen.load() ? 1 : 0; }

// Any non-zero value freezes the world.
Value native_world_set_frozen(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    frozen.store(value_to_int(argv[0]) != 0 ? 1 : 0);
    return 0;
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
