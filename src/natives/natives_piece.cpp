// The piece and motion natives: adding pieces and shapes to the selected entity, choosing the
// current piece, its location, velocity, orientation, spin and angular speeds, and the entity's
// mass, elasticity and speed. Arguments and heap places are read here; the world does the rest
// through its operations (natives/world_ops.h). Reals are binary32: scalars in the low 32 bits
// of a value, vectors and matrices in the heap (natives/heap_reals.h).
#include "natives/families.h"
#include "natives/heap_reals.h"
#include "natives/support.h"
#include "natives/world_ops.h"

namespace {

// Zero and positive results of the world's add go back unchanged and a negative one becomes 1, so
// 0 gives 0, 3 gives 3 and -1 gives 1. The flag is handed on as it is and is the only difference
// between the two natives that call this.
Value add_piece(Instance* instance, bool shaped) {
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    const int32_t number = world_ops()->piece_add(entity, shaped);
    // A removed entity counts as nothing selected.
    return int_to_value(number < 0 ? 1 : number);
}

// The vector natives: a place of 12 bytes that is read (set) or written (get).
Value get_vector(Instance* instance, int32_t argc, const Value* argv, PieceVector which) {
    // The count is tested before argv[0] is touched, since a call may bring no arguments at all.
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    // The whole 12-byte range is resolved before the world is asked, so a place that fails gives 1
    // with nothing written.
    uint8_t* place = heap_ref(instance, argv[0], VECTOR_BYTES);
    if (!place) return 1;
    store_vector(place, world_ops()->piece_vector(entity, which));
    return 0;
}

// Mirror of get_vector: the heap is only read here, hence the const place. The vector is loaded in
// full from the place before the world's setter runs, and a missing argument, entity or place
// returns 1 without reaching that setter.
Value set_vector(Instance* instance, int32_t argc, const Value* argv, PieceVector which) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    const uint8_t* place = heap_ref(instance, argv[0], VECTOR_BYTES);
    if (!place) return 1;
    world_ops()->set_piece_vector(entity, which, load_vector(place));
    return 0;
}

// Same order of checks as get_vector, but the place must cover MATRIX_BYTES; a script that
// reserved room for a vector only has not reserved enough.
Value get_matrix(Instance* instance, int32_t argc, const Value* argv, PieceMatrix which) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    uint8_t* place = heap_ref(instance, argv[0], MATRIX_BYTES);
    if (!place) return 1;
    store_matrix(place, world_ops()->piece_matrix(entity, which));
    return 0;
}

Value set_matrix(Instance* instance, int32_t argc, const Value* argv, PieceMatrix which) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    const uint8_t* place = heap_ref(instance, argv[0], MATRIX_BYTES);
    if (!place) return 1;
    world_ops()->set_piece_matrix(entity, which, load_matrix(place));
    return 0;
}

// The getters return the integer 1 when nothing is selected.
Value get_real(Instance* instance, EntityReal which) {
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    // The real travels as its binary32 bit pattern, so 1.0 comes back as 0x3F800000. The integer 1
    // returned above is the pattern 0x00000001, which read as a real is about 1.4e-45, not 1.0.
    return real32_to_value(world_ops()->entity_real(entity, which));
}

// The argument's bits are taken as a binary32 real without conversion from an integer: a script
// that passes the integer 1 sets about 1.4e-45. Unlike the getters, the result here is a plain
// status, 0 or 1.
Value set_real(Instance* instance, int32_t argc, const Value* argv, EntityReal which) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    world_ops()->set_entity_real(entity, which, value_to_real32(argv[0]));
    return 0;
}

}  // namespace

Value native_piece_add(Instance* instance, int32_t, const Value*) {
    return add_piece(instance, false);
}

Value native_piece_add_shaped(Instance* instance, int32_t, const Value*) {
    return add_piece(instance, true);
}

// Fewer than nine reals: 0 without effect.
Value native_shape_add_triangle(Instance* instance, int32_t argc, const Value* argv) {
    // This test comes before the selection test, so eight arguments give 0 even when no entity is
    // selected, while nine give 1 in that case.
    if (argc < 9) return 0;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    Vec3 points[3];
    // Corner i takes arguments 3i to 3i + 2: corner 0 reads 0 to 2 and corner 2 reads 6 to 8,
    // which is why nine are required. Further arguments are ignored.
    for (int i = 0; i < 3; ++i) {
        points[i] = {value_to_real32(argv[3 * i]), value_to_real32(argv[3 * i + 1]),
                     value_to_real32(argv[3 * i + 2])};
    }
    world_ops()->shape_add_triangle(entity, points);
    return 0;
}

Value native_shape_end(Instance* instance, int32_t, const Value*) {
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    // Nothing the world's operation might report is passed on; the 0 below tells the script only
    // that an entity was selected.
    world_ops()->shape_end(entity);
    return 0;
}

Value native_piece_select(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    // The world's answer is returned as it is, without the mapping of negative numbers that
    // add_piece does.
    return int_to_value(world_ops()->piece_select(entity, value_to_int(argv[0])));
}

Value native_piece_set_location(Instance* instance, int32_t argc, const Value* argv) {
    return set_vector(instance, argc, argv, PIECE_LOCATION);
}

Value native_piece_get_location(Instance* instance, int32_t argc, const Value* argv) {
    return get_vector(instance, argc, argv, PIECE_LOCATION);
}

Value native_piece_set_velocity(Instance* instance, int32_t argc, const Value* argv) {
    return set_vector(instance, argc, argv, PIECE_VELOCITY);
}

Value native_piece_get_velocity(Instance* instance, int32_t argc, const Value* argv) {
    return get_vector(instance, argc, argv, PIECE_VELOCITY);
}

Value native_piece_get_angular_speed(Instance* instance, int32_t argc, const Value* argv) {
    return get_vector(instance, argc, argv, PIECE_ANGULAR_SPEED);
}

Value native_piece_set_angular_speed(Instance* instance, int32_t argc, const Value* argv) {
    return set_vector(instance, argc, argv, PIECE_ANGULAR_SPEED);
}

Value native_piece_get_orientation(Instance* instance, int32_t argc, const Value* argv) {
    return get_matrix(instance, argc, argv, PIECE_ORIENTATION);
}

// The argument is a heap place holding the whole matrix, not a list of reals as in
// native_shape_add_triangle.
Value native_piece_set_orientation(Instance* instance, int32_t argc, const Value* argv) {
    return set_matrix(instance, argc, argv, PIECE_ORIENTATION);
}

Value native_piece_get_spin(Instance* instance, int32_t argc, const Value* argv) {
    return get_matrix(instance, argc, argv, PIECE_SPIN);
}

Value native_piece_set_spin(Instance* instance, int32_t argc, const Value* argv) {
    return set_matrix(instance, argc, argv, PIECE_SPIN);
}

Value native_entity_get_mass(Instance* instance, int32_t, const Value*) {
    return get_real(instance, ENTITY_MASS);
}

Value native_entity_set_mass(Instance* instance, int32_t argc, const Value* argv) {
    return set_real(instance, argc, argv, ENTITY_MASS);
}

Value native_entity_get_elasticity(Instance* instance, int32_t, const Value*) {
    return get_real(instance, ENTITY_ELASTICITY);
}

Value native_entity_set_elasticity(Instance* instance, int32_t argc, const Value* argv) {
    return set_real(instance, argc, argv, ENTITY_ELASTICITY);
}

// Speed is a single real of the entity and comes back in the result itself, whereas a piece's
// velocity is a vector written to a heap place.
Value native_entity_get_speed(Instance* instance, int32_t, const Value*) {
    return get_real(instance, ENTITY_SPEED);
}

Value native_entity_set_speed(Instance* instance, int32_t argc, const Value* argv) {
    return set_real(instance, argc, argv, ENTITY_SPEED);
}
