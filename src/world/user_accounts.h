// The links between users and account rows, kept on the world's side of the account table
// (natives/accounts.h): binding a user to a row, and the avatar of a row's user. Both hold
// user_list_lock around the table's account_lock, the order a departing user's release takes
// them in, so that no row ever names a user that has been released.
#pragma once

#include <cstdint>

struct User;

// user_login (login) and user_set_account: binds the user to row n in use and sets its
// account number. 0, or 1 for a row not in use or a user already released from the world.
int user_account_bind(User* user, int32_t n, bool login);

// The ID# of the avatar of the user logged into row n (free rows included), or 0 when the row
// is outside the table or names no user or its user has no avatar.
int32_t account_avatar_id(int32_t n);
