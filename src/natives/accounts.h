// What the natives ask of the account table: whether an account number is in use. The table
// itself (rows, adding, deleting, logging in) comes with the user and account natives; until it
// exists no account is in use, so entity_set_owner refuses every number.
#pragma once

#include <cstdint>

inline bool account_in_use(int32_t) { return false; }
