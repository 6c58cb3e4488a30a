// The authority of received code over entities: which NATIVE_OWN_AVATAR calls code that came
// over a user's connection may make. Such code acts for its user only, so every one of those
// natives must concern the user's own avatar. Installed into the native call at registration.
#pragma once

#include <cstdint>

#include "vm/instance.h"

// The natives whose entity is named by an ID# argument rather than by the run's selection.
inline constexpr int32_t OWN_AVATAR_OPEN[] = {142, 231};             // entity_open (id, mode)
inline constexpr int32_t OWN_AVATAR_BY_ID[] = {143, 144, 232, 233};  // entity_close, _select (id)
// entity_write_user: the selected entity must be the avatar, and its user this user or another
// connection of this user's account.
inline constexpr int32_t OWN_AVATAR_WRITE_USER = 198;

// Whether received code may make this call: the run has a user; entity_open names the user's
// avatar in mode 0; entity_close and entity_select name the avatar; entity_write_user has the
// avatar selected and writes to this user's own connection; every other NATIVE_OWN_AVATAR native
// has the avatar selected (an inherited selection of anything else lends no authority).
bool own_avatar_call_allowed(Instance* instance, int32_t number, int32_t argc, const Value* argv);
