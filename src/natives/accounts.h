// What the natives and the connections ask of the account table: whether an account number is
// in use, and the departure of a user that account rows may name. The table itself (rows,
// adding, deleting, logging in) comes with the account natives; until it exists no account is
// in use (so entity_set_owner refuses every number) and no row names a user.
#pragma once

#include <cstdint>

struct User;

inline bool account_in_use(int32_t) { return false; }

// A user's connection is ending: every row whose `user` is this user lets go of it, and such
// a row whose value is 0 is freed. Called once per departing user, after it has left the user
// list and before it is freed.
inline void account_user_departed(User*) {}
