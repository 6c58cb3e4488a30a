// Users bound to account rows, under the locks that keep the rows' user links valid: a row is
// linked only to a user in user_list (checked under user_list_lock), and user_release_links
// clears the links of a departing user under the same lock before its owner frees it.
#include "world/user_accounts.h"

#include <mutex>

#include "natives/accounts.h"
#include "world/entity.h"
#include "world/user.h"

int user_account_bind(User* user, int32_t n, bool login) {
    std::lock_guard<RecursiveLock> users(user_list_lock);
    if (!user->listed) return 1;
    if (account_attach(user, n, login) != 0) return 1;
    user->account.store(n);
    return 0;
}

int32_t account_avatar_id(int32_t n) {
    // entity_lock for the user's avatar link, user_list_lock so that the row's user stays.
    std::lock_guard<RecursiveLock> entities(entity_lock);
    std::lock_guard<RecursiveLock> users(user_list_lock);
    const User* user = account_user(n);
    return user && user->avatar ? user->avatar->id : 0;
}
