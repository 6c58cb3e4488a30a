// The account table: the process-wide list of known users, whose row numbers are the account
// numbers that users carry and messages print as "user #". Owns account_lock, a leaf lock that
// guards every row, the name index, the sets of free and used rows and the user links. Users are
// opaque here: a row only observes the User logged into it, and the world clears that link
// before a User is freed (accounts_user_gone).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct User;

// The table holds at most this many rows; account_add refuses beyond it, so scripts that add a
// row per login cannot take all memory.
inline constexpr int32_t ACCOUNT_COUNT_MAX = 1 << 20;

// A row's value: >= 0 in use (0: freed when its logged-in user disconnects), ACCOUNT_FREE free.
inline constexpr int32_t ACCOUNT_FREE = -1;

// The new row's number: the lowest free row, else a row appended. -1 when value < 0, when a row
// in use has the name, or when the table is full.
int32_t account_add(const std::string& name, const std::string& text, int32_t value);

// The row in use with this name, or -1.
int32_t account_find(const std::string& name);

// Frees row n (account_release): 0, or 1 when n is outside the table or the row is free. The
// row's user link stays; a user logged into it keeps its account number.
int account_delete(int32_t n);

// The name or text of row n in use; none for a free row or one outside the table.
std::optional<std::string> account_name(int32_t n);
std::optional<std::string> account_text(int32_t n);

// Renames row n in use: 0, or 1 when the row is free or outside the table, or another row in
// use has the name (its own name is fine).
int account_set_name(int32_t n, const std::string& name);
int account_set_text(int32_t n, const std::string& text);

// The value of row n (ACCOUNT_FREE for a free row), or -1 outside the table.
int32_t account_value(int32_t n);
// Sets the value of row n in use to v >= 0: 0, or 1.
int account_set_value(int32_t n, int32_t v);

// The first row in use after n, or -1 when there is none; 0 for a negative n.
int32_t account_next(int32_t n);

// Whether row n is in use.
bool account_in_use(int32_t n);

// The number of rows (the last row in use plus 1).
int32_t account_count();

// Binds the user to row n, which must be in use (0; 1 otherwise, changing nothing). With login
// the row names the user (user_login), and the row that named it before, if another, names
// nobody now; without (user_set_account) no row names the user afterwards unless it is row n,
// which keeps its link. At most one row names a user at any time.
int account_attach(User* user, int32_t n, bool login);

// The user logged into row n (free rows included), or null. The caller keeps the user alive
// past account_lock: the world calls it under user_list_lock, which a departing user's
// accounts_user_gone also needs.
User* account_user(int32_t n);

// A user departs: the row that names it names nobody now, and is freed when its value is 0.
// Call before the User is freed, under user_list_lock (user_release_links does). Idempotent.
void accounts_user_gone(const User* user);

// Frees every row (the exit clean-up, and tests between cases).
void accounts_release_all();
