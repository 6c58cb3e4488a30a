// The user natives: refusing a login and giving the run's user an avatar, a viewpoint or the
// avatar and account of another user. "This user" is the run context's user (the connection a
// login event, an output stream or a client event runs for); without one every native fails.
// The user and its avatar live in the world, reached through the world's operations.
#include "natives/families.h"
#include "natives/run_context.h"
#include "natives/support.h"
#include "natives/world_ops.h"

namespace {

User* user_of(Instance* instance) {
    return instance && instance->run_context ? instance->run_context->user : nullptr;
}

// The user and the world's operations, or null when either is missing.
const WorldOps* user_ops(Instance* instance) {
    const WorldOps* ops = world_ops();
    return ops && user_of(instance) ? ops : nullptr;
}

// user_set_avatar and user_set_viewpoint: the server entity (ID# 0) cannot be either.
Value bind_avatar(Instance* instance, int32_t argc, const Value* argv, bool link) {
    const WorldOps* ops = user_ops(instance);
    if (argc < 1 || !ops) return 1;
    return int_to_value(ops->user_bind_avatar(user_of(instance), value_to_int(argv[0]), 1, link));
}

}  // namespace

Value native_user_refuse(Instance* instance, int32_t argc, const Value* argv) {
    const WorldOps* ops = user_ops(instance);
    if (argc < 1 || !ops) return 1;
    const uint8_t* text = heap_string(instance, argv[0]);
    if (!text) return 1;
    ops->user_refuse(user_of(instance), reinterpret_cast<const char*>(text));
    return 0;
}

Value native_user_get_avatar(Instance* instance, int32_t, const Value*) {
    const WorldOps* ops = user_ops(instance);
    if (!ops) return 0;
    const int32_t id = ops->user_avatar_id(user_of(instance));
    return int_to_value(id < 0 ? 0 : id);
}

Value native_user_set_avatar(Instance* instance, int32_t argc, const Value* argv) {
    return bind_avatar(instance, argc, argv, true);
}

Value native_user_set_viewpoint(Instance* instance, int32_t argc, const Value* argv) {
    return bind_avatar(instance, argc, argv, false);
}

Value native_user_take_avatar(Instance* instance, int32_t argc, const Value* argv) {
    const WorldOps* ops = user_ops(instance);
    if (argc < 1 || !ops) return 1;
    return int_to_value(ops->user_take_avatar(user_of(instance), value_to_int(argv[0])));
}
