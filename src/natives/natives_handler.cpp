// The handler, message and event natives: binding keys, message names and clicks of the
// selected entity to its events; this user's keys, messages and clicks delivered to the entities
// around its avatar; messages between entities; texts, tells and notifications to users; queued
// events; the event's texts, console lines, the file check and the server's shutdown. The
// deliveries and fan-outs are the world's (natives/world_ops.h); what reaches a user is always a
// client event in its queue.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "natives/families.h"
#include "natives/run_context.h"
#include "natives/server_hooks.h"
#include "natives/stream_table.h"
#include "natives/support.h"
#include "natives/world_ops.h"
#include "platform/output.h"

namespace {

// file_check confines names like the stream natives, with room for the longest path a
// program directory allows.
constexpr size_t FILE_CHECK_PATH_MAX = 1023;

RunContext* context_of(Instance* instance) { return instance ? instance->run_context : nullptr; }

User* this_user(Instance* instance) {
    RunContext* context = context_of(instance);
    return context ? context->user : nullptr;
}

// The selected entity and the text of argument 0; false when either is missing.
bool selected_with_text(Instance* instance, int32_t argc, const Value* argv, Entity** entity,
                        const char** text) {
    if (argc < 1 || !(*entity = selected_entity(instance))) return false;
    *text = heap_text(instance, argv[0]);
    return *text != nullptr;
}

// Binds a handler of the selected entity; the event is the last argument.
Value bind(Instance* instance, int32_t argc, const Value* argv, int32_t kind) {
    const int32_t needed = kind == HANDLER_CLICK ? 1 : 2;
    if (argc < needed) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    int8_t key = 0;
    const char* name = nullptr;
    if (kind == HANDLER_KEY) key = value_to_char(argv[0]);
    if (kind == HANDLER_MESSAGE && !(name = heap_text(instance, argv[0]))) return 1;
    const int32_t event = value_to_int(argv[needed - 1]);
    return int_to_value(world_ops()->handler_bind(entity, kind, key, name, event));
}

// event_get_text1 and event_get_text2.
Value copy_event_text(Instance* instance, int32_t argc, const Value* argv, bool first) {
    RunContext* context = context_of(instance);
    if (argc < 1 || !context) return 1;
    const char* text = first ? context->text1 : context->text2;
    if (!text) return 1;
    return heap_put_text(instance, argv[0], text) ? 0 : 1;
}

// Whether the file of that name in the program directory is a regular file that opens for
// reading. Names that leave the directory count as missing.
bool readable_file(const char* name) {
    const std::string path = script_path(name, FILE_CHECK_PATH_MAX);
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat status = {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return regular;
}

}  // namespace

Value native_entity_on_key(Instance* instance, int32_t argc, const Value* argv) {
    return bind(instance, argc, argv, HANDLER_KEY);
}

Value native_entity_on_message(Instance* instance, int32_t argc, const Value* argv) {
    return bind(instance, argc, argv, HANDLER_MESSAGE);
}

Value native_entity_on_click(Instance* instance, int32_t argc, const Value* argv) {
    return bind(instance, argc, argv, HANDLER_CLICK);
}

// The deliveries return 1 whether or not anything fired: scripts cannot learn from them which
// handlers exist.
Value native_user_send_key(Instance* instance, int32_t argc, const Value* argv) {
    const WorldOps* ops = world_ops();
    User* user = this_user(instance);
    if (argc >= 1 && ops && user) ops->user_send_key(user, value_to_char(argv[0]));
    return 1;
}

Value native_user_send_message(Instance* instance, int32_t argc, const Value* argv) {
    const WorldOps* ops = world_ops();
    User* user = this_user(instance);
    if (argc < 1 || !ops || !user) return 1;
    const char* name = heap_text(instance, argv[0]);
    if (!name) return 1;
    // A text that fails its check is no text; the message still goes.
    const char* text = argc >= 2 ? heap_text(instance, argv[1]) : nullptr;
    ops->user_send_message(user, name, text);
    return 1;
}

// The entity number is the argument's low 8 bits as a signed byte: 128 to 255 read negative.
Value native_user_click(Instance* instance, int32_t argc, const Value* argv) {
    const WorldOps* ops = world_ops();
    User* user = this_user(instance);
    if (argc < 2 || !ops || !user) return 1;
    const int32_t id = value_to_char(argv[0]);
    ops->user_click(user, id, value_to_int(argv[1]));
    return 1;
}

Value native_entity_send_message(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 1;
    Entity* sender = selected_entity(instance);
    if (!sender) return 1;
    const char* name = heap_text(instance, argv[0]);
    const char* text = name ? heap_text(instance, argv[1]) : nullptr;
    if (!text) return 1;
    world_ops()->entity_send_message(sender, name, text);
    return 1;
}

Value native_event_get_text1(Instance* instance, int32_t argc, const Value* argv) {
    return copy_event_text(instance, argc, argv, true);
}

Value native_event_get_text2(Instance* instance, int32_t argc, const Value* argv) {
    return copy_event_text(instance, argc, argv, false);
}

Value native_print_line(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    const char* text = heap_text(instance, argv[0]);
    if (!text) return 1;
    console_line(text);
    return 0;
}

Value native_entity_write_user(Instance* instance, int32_t argc, const Value* argv) {
    Entity* entity = nullptr;
    const char* text = nullptr;
    if (!selected_with_text(instance, argc, argv, &entity, &text)) return 1;
    if (!world_ops()->entity_write_user(entity, text)) {
        console_line("Tried to write to an inanimate object");
    }
    return 0;
}

Value native_entity_say(Instance* instance, int32_t argc, const Value* argv) {
    Entity* entity = nullptr;
    const char* text = nullptr;
    if (!selected_with_text(instance, argc, argv, &entity, &text)) return 1;
    world_ops()->entity_say(entity, text);
    return 0;
}

// The last three arguments are not used; the file must be directly in the program directory's
// tree and a regular file.
Value native_file_check(Instance* instance, int32_t argc, const Value* argv) {
    RunContext* context = context_of(instance);
    if (argc < 4 || !context || !context->module || !selected_entity(instance)) return 1;
    const char* name = heap_text(instance, argv[0]);
    return name && readable_file(name) ? 0 : 1;
}

Value native_entity_tell_users(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    world_ops()->entity_tell_users(entity, value_to_int(argv[0]), value_to_int(argv[1]));
    return 0;
}

Value native_entity_notify(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    world_ops()->entity_notify(entity, value_to_int(argv[0]));
    return 0;
}

// Argument 0 names the module, or is 0 (its low 32 bits) for the entity's queue module.
Value native_entity_queue_event(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 4) return 1;
    Entity* entity = selected_entity(instance);
    if (!entity) return 1;
    const char* module_name = nullptr;
    if (value_to_int(argv[0]) != 0 && !(module_name = heap_text(instance, argv[0]))) return 1;
    return int_to_value(world_ops()->entity_queue_event(
        entity, module_name, value_to_int(argv[1]), value_to_int(argv[2]), value_to_int(argv[3])));
}

// Only a script that has selected the server entity may stop the server.
Value native_server_shutdown(Instance* instance, int32_t, const Value*) {
    Entity* entity = selected_entity(instance);
    if (!entity || world_ops()->id(entity) != 0) return 1;
    const ServerHooks* hooks = server_hooks();
    if (hooks && hooks->stop) hooks->stop();
    return 0;
}
