// The entity access natives: opening, selecting and closing entities in the run context,
// creating and destroying them, and the selected entity's number, module names, name, note,
// flags, owner and data blocks. The natives read their arguments and heap places here and reach
// the entity through the world's operations (natives/world_ops.h).
#include <algorithm>
#include <cstring>

#include "natives/accounts.h"
#include "natives/families.h"
#include "natives/support.h"
#include "natives/world_ops.h"
#include "platform/errors.h"
#include "platform/output.h"

namespace {

// A module name is copied into at most this many bytes, its NUL included.
constexpr int32_t MODULE_NAME_PLACE = 80;

RunContext* context_of(Instance* instance) { return instance ? instance->run_context : nullptr; }

// A string argument for entity_create: a reference that fails its check is no text.
const char* optional_text(Instance* instance, Value v) {
    if (v == 0) return nullptr;
    return heap_text(instance, v);
}

Value copy_module_name(Instance* instance, int32_t argc, const Value* argv,
                       EntityModuleKind which) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    uint8_t* dst = heap_ref(instance, argv[0], MODULE_NAME_PLACE);
    if (!dst) return 1;
    const std::string* name = world_ops()->module_name(entity, which);
    // Only MODULE_NAME_PLACE bytes are known to be there: a longer name is cut.
    const size_t length =
        name ? std::min(name->size(), static_cast<size_t>(MODULE_NAME_PLACE - 1)) : 0;
    if (length > 0) std::memcpy(dst, name->data(), length);
    dst[length] = 0;
    return 0;
}

Value set_text(Instance* instance, int32_t argc, const Value* argv, EntityText which) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    const uint8_t* text = heap_string(instance, argv[0]);
    if (!text) return 1;
    world_ops()->set_text(entity, which, reinterpret_cast<const char*>(text));
    return 0;
}

Value data_resize(Instance* instance, int32_t argc, const Value* argv, EntityDataBlock block) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    return int_to_value(world_ops()->data_resize(entity, block, value_to_int(argv[0])));
}

// entity_dataN_read and _write: the place must hold n bytes and the range lie in the block.
Value data_transfer(Instance* instance, int32_t argc, const Value* argv, EntityDataBlock block,
                    bool read) {
    if (argc < 3) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    const int32_t offset = value_to_int(argv[1]);
    const int32_t n = value_to_int(argv[2]);
    if (n < 0) return 1;
    uint8_t* place = heap_ref(instance, argv[0], n);
    if (!place) return 1;
    const WorldOps* ops = world_ops();
    return int_to_value(read ? ops->data_read(entity, block, offset, n, place)
                             : ops->data_write(entity, block, offset, n, place));
}

// A flag of the selected entity as 0 or 1; 1 when nothing is selected.
Value flag_get(Instance* instance, uint32_t flag) {
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    return (world_ops()->flags(entity) & flag) ? 1 : 0;
}

// entity_set_active and entity_set_render_active; any non-zero value sets the flag.
Value activation_flag_set(Instance* instance, int32_t argc, const Value* argv, uint32_t flag) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    world_ops()->set_activation_flag(entity, flag, value_to_int(argv[0]) != 0);
    return 0;
}

}  // namespace

Value native_entity_open(Instance* instance, int32_t argc, const Value* argv) {
    const WorldOps* ops = world_ops();
    if (argc < 2 || !ops) return 1;
    return int_to_value(
        ops->entity_open(context_of(instance), value_to_int(argv[0]), value_to_int(argv[1])));
}

Value native_entity_close(Instance* instance, int32_t argc, const Value* argv) {
    const WorldOps* ops = world_ops();
    if (argc < 1 || !ops) return 1;
    return int_to_value(ops->entity_close(context_of(instance), value_to_int(argv[0])));
}

Value native_entity_select(Instance* instance, int32_t argc, const Value* argv) {
    const WorldOps* ops = world_ops();
    if (argc < 1 || !ops) return 1;
    return int_to_value(ops->entity_select(context_of(instance), value_to_int(argv[0])));
}

Value native_entity_create(Instance* instance, int32_t argc, const Value* argv) {
    const WorldOps* ops = world_ops();
    if (argc < 2 || !ops) return 0;
    if (!context_of(instance)) {
        console_line("Unauthorized instance trying to create an entity");
        return 0;
    }
    // An empty module name, like a reference that fails its check, means no module.
    const char* queue_module = optional_text(instance, argv[0]);
    const char* event_module = optional_text(instance, argv[1]);
    const char* note = argc > 2 ? optional_text(instance, argv[2]) : nullptr;
    const int32_t id = argc > 3 ? value_to_int(argv[3]) : -1;
    return int_to_value(ops->create(queue_module, event_module, note, id));
}

Value native_entity_destroy(Instance* instance, int32_t, const Value*) {
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    // The server entity exists until the server exits: destroying it is refused.
    return int_to_value(world_ops()->destroy(entity));
}

Value native_entity_id(Instance* instance, int32_t, const Value*) {
    Entity* entity = selected_entity(instance);
    return int_to_value(entity ? world_ops()->id(entity) : -1);
}

Value native_entity_get_queue_module(Instance* instance, int32_t argc, const Value* argv) {
    return copy_module_name(instance, argc, argv, ENTITY_MODULE_QUEUE);
}

Value native_entity_get_event_module(Instance* instance, int32_t argc, const Value* argv) {
    return copy_module_name(instance, argc, argv, ENTITY_MODULE_EVENT);
}

Value native_entity_get_name(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    const std::optional<std::string> name = world_ops()->text(entity, ENTITY_TEXT_NAME);
    return heap_put_text(instance, argv[0], name ? *name : std::string()) ? 0 : 1;
}

Value native_entity_set_name(Instance* instance, int32_t argc, const Value* argv) {
    return set_text(instance, argc, argv, ENTITY_TEXT_NAME);
}

// Returns its argument as passed on success; a place too small for a note that is not empty
// gives 0, one too small for the NUL of an empty note gives 1.
Value native_entity_get_note(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    const std::optional<std::string> note = world_ops()->text(entity, ENTITY_TEXT_NOTE);
    const std::string text = note ? *note : std::string();
    if (heap_put_text(instance, argv[0], text)) return argv[0];
    return text.empty() ? 1 : 0;
}

Value native_entity_set_note(Instance* instance, int32_t argc, const Value* argv) {
    return set_text(instance, argc, argv, ENTITY_TEXT_NOTE);
}

Value native_entity_data1_resize(Instance* instance, int32_t argc, const Value* argv) {
    return data_resize(instance, argc, argv, ENTITY_BLOCK_1);
}

Value native_entity_data1_read(Instance* instance, int32_t argc, const Value* argv) {
    return data_transfer(instance, argc, argv, ENTITY_BLOCK_1, true);
}

Value native_entity_data1_write(Instance* instance, int32_t argc, const Value* argv) {
    return data_transfer(instance, argc, argv, ENTITY_BLOCK_1, false);
}

Value native_entity_data2_resize(Instance* instance, int32_t argc, const Value* argv) {
    return data_resize(instance, argc, argv, ENTITY_BLOCK_2);
}

Value native_entity_data2_read(Instance* instance, int32_t argc, const Value* argv) {
    return data_transfer(instance, argc, argv, ENTITY_BLOCK_2, true);
}

Value native_entity_data2_write(Instance* instance, int32_t argc, const Value* argv) {
    return data_transfer(instance, argc, argv, ENTITY_BLOCK_2, false);
}

Value native_entity_get_active(Instance* instance, int32_t, const Value*) {
    return flag_get(instance, ENTITY_ACTIVE);
}

Value native_entity_set_active(Instance* instance, int32_t argc, const Value* argv) {
    return activation_flag_set(instance, argc, argv, ENTITY_ACTIVE);
}

Value native_entity_get_render_active(Instance* instance, int32_t, const Value*) {
    return flag_get(instance, ENTITY_RENDER_ACTIVE);
}

Value native_entity_set_render_active(Instance* instance, int32_t argc, const Value* argv) {
    return activation_flag_set(instance, argc, argv, ENTITY_RENDER_ACTIVE);
}

Value native_entity_get_stationary(Instance* instance, int32_t, const Value*) {
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    return (world_ops()->flags(entity) >> 3) & 3;
}

Value native_entity_set_stationary(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    world_ops()->set_stationary(entity, value_to_int(argv[0]));
    return 0;
}

Value native_entity_get_global(Instance* instance, int32_t, const Value*) {
    return flag_get(instance, ENTITY_GLOBAL);
}

// Any non-zero value sets the flag; nothing else happens (the entity moves to the global list
// at its next activation).
Value native_entity_set_global(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    world_ops()->set_global(entity, value_to_int(argv[0]) != 0);
    return 0;
}

Value native_entity_get_owner(Instance* instance, int32_t, const Value*) {
    Entity* entity = selected_entity(instance);
    return int_to_value(entity ? world_ops()->owner(entity) : -1);
}

Value native_entity_set_owner(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    const int32_t account = value_to_int(argv[0]);
    if (!account_in_use(account)) return 1;
    world_ops()->set_owner(entity, account);
    return 0;
}
