// The own-avatar check for received code, next to the allowlist in native_call: a call is let
// through only when the entity it concerns is the run's user's own avatar.
#include "natives/received_authority.h"

#include <algorithm>
#include <iterator>

#include "natives/run_context.h"
#include "natives/support.h"
#include "natives/world_ops.h"

namespace {

template <size_t N>
bool listed(const int32_t (&numbers)[N], int32_t number) {
    return std::find(std::begin(numbers), std::end(numbers), number) != std::end(numbers);
}

}  // namespace

bool own_avatar_call_allowed(Instance* instance, int32_t number, int32_t argc, const Value* argv) {
    const WorldOps* ops = world_ops();
    RunContext* context = instance ? instance->run_context : nullptr;
    User* user = context ? context->user : nullptr;
    if (!ops || !user) return false;
    if (listed(OWN_AVATAR_OPEN, number)) {
        if (argc < 2 || value_to_int(argv[1]) != 0) return false;
        const int32_t avatar = ops->user_avatar_id(user);
        return avatar >= 0 && value_to_int(argv[0]) == avatar;
    }
    if (listed(OWN_AVATAR_BY_ID, number)) {
        const int32_t avatar = ops->user_avatar_id(user);
        return argc >= 1 && avatar >= 0 && value_to_int(argv[0]) == avatar;
    }
    return ops->user_avatar_is(user, ops->selected(context), number == OWN_AVATAR_WRITE_USER);
}
