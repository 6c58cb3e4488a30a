// The account table's rows, its indexes and account_lock. Every operation takes the lock once
// and finds its rows through the indexes: the name index for names in use, the ordered sets of
// free and used rows for the lowest free row, the next row in use and the trim after a release,
// and the user index for the one row that names a user. No operation scans the table.
#include "natives/accounts.h"

#include <mutex>
#include <new>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

struct AccountRow {
    std::string name;
    std::string text;
    int32_t value = ACCOUNT_FREE;
    User* user = nullptr;  // observes the user logged in (user_login)
};

struct AccountTable {
    std::mutex lock;               // account_lock, a leaf of the lock order (platform/threads.h)
    std::vector<AccountRow> rows;  // count = rows.size()
    std::unordered_map<std::string, int32_t> by_name;  // rows in use
    std::set<int32_t> free_rows;                       // free rows below count
    std::set<int32_t> used_rows;
    std::unordered_map<const User*, int32_t> by_user;  // the row that names each user
};

AccountTable& table() {
    static AccountTable t;
    return t;
}

bool inside(const AccountTable& t, int32_t n) {
    return n >= 0 && static_cast<size_t>(n) < t.rows.size();
}

bool in_use(const AccountTable& t, int32_t n) {
    return inside(t, n) && t.rows[static_cast<size_t>(n)].value >= 0;
}

// Drops the row's user link. account_lock.
void row_unlink_user(AccountTable& t, int32_t n) {
    AccountRow& row = t.rows[static_cast<size_t>(n)];
    if (!row.user) return;
    t.by_user.erase(row.user);
    row.user = nullptr;
}

// account_release: frees the row's texts, marks it free and cuts the free rows off the end of
// the table (count becomes the last row in use plus 1). The user link of a row that stays is
// left. account_lock.
void account_release(AccountTable& t, int32_t n) {
    AccountRow& row = t.rows[static_cast<size_t>(n)];
    t.by_name.erase(row.name);
    row.name = std::string();
    row.text = std::string();
    row.value = ACCOUNT_FREE;
    t.used_rows.erase(n);
    t.free_rows.insert(n);
    const int32_t count = t.used_rows.empty() ? 0 : *t.used_rows.rbegin() + 1;
    for (int32_t cut = count; static_cast<size_t>(cut) < t.rows.size(); ++cut) {
        row_unlink_user(t, cut);
    }
    t.rows.resize(static_cast<size_t>(count));
    t.free_rows.erase(t.free_rows.lower_bound(count), t.free_rows.end());
}

// The lowest free row, or a row appended; -1 when the table is full. account_lock.
int32_t row_take(AccountTable& t) {
    if (!t.free_rows.empty()) {
        const int32_t n = *t.free_rows.begin();
        t.free_rows.erase(t.free_rows.begin());
        return n;
    }
    if (t.rows.size() >= static_cast<size_t>(ACCOUNT_COUNT_MAX)) return -1;
    t.rows.emplace_back();
    return static_cast<int32_t>(t.rows.size() - 1);
}

std::optional<std::string> row_text(int32_t n, bool name) {
    AccountTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!in_use(t, n)) return std::nullopt;
    const AccountRow& row = t.rows[static_cast<size_t>(n)];
    return name ? row.name : row.text;
}

}  // namespace

int32_t account_add(const std::string& name, const std::string& text, int32_t value) {
    if (value < 0) return -1;
    AccountTable& t = table();
    try {
        std::lock_guard<std::mutex> guard(t.lock);
        // The name test and the taking of the row are one step under the lock: of two
        // registrations of one name, exactly one gets a row.
        if (t.by_name.count(name)) return -1;
        const int32_t n = row_take(t);
        if (n < 0) return -1;
        row_unlink_user(t, n);
        AccountRow& row = t.rows[static_cast<size_t>(n)];
        row.name = name;
        row.text = text;
        row.value = value;
        t.by_name.emplace(name, n);
        t.used_rows.insert(n);
        return n;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int32_t account_find(const std::string& name) {
    AccountTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto found = t.by_name.find(name);
    return found == t.by_name.end() ? -1 : found->second;
}

int account_delete(int32_t n) {
    AccountTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!in_use(t, n)) return 1;
    account_release(t, n);
    return 0;
}

std::optional<std::string> account_name(int32_t n) { return row_text(n, true); }

std::optional<std::string> account_text(int32_t n) { return row_text(n, false); }

int account_set_name(int32_t n, const std::string& name) {
    AccountTable& t = table();
    try {
        std::lock_guard<std::mutex> guard(t.lock);
        if (!in_use(t, n)) return 1;
        const auto found = t.by_name.find(name);
        if (found != t.by_name.end()) return found->second == n ? 0 : 1;
        AccountRow& row = t.rows[static_cast<size_t>(n)];
        t.by_name.emplace(name, n);
        t.by_name.erase(row.name);
        row.name = name;
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

int account_set_text(int32_t n, const std::string& text) {
    AccountTable& t = table();
    try {
        std::lock_guard<std::mutex> guard(t.lock);
        if (!in_use(t, n)) return 1;
        t.rows[static_cast<size_t>(n)].text = text;
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

int32_t account_value(int32_t n) {
    AccountTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return inside(t, n) ? t.rows[static_cast<size_t>(n)].value : -1;
}

int account_set_value(int32_t n, int32_t v) {
    AccountTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (v < 0 || !in_use(t, n)) return 1;
    t.rows[static_cast<size_t>(n)].value = v;
    return 0;
}

int32_t account_next(int32_t n) {
    if (n < 0) return 0;
    AccountTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto next = t.used_rows.upper_bound(n);
    return next == t.used_rows.end() ? -1 : *next;
}

bool account_in_use(int32_t n) {
    AccountTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return in_use(t, n);
}

int32_t account_count() {
    AccountTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return static_cast<int32_t>(t.rows.size());
}

int account_attach(User* user, int32_t n, bool login) {
    AccountTable& t = table();
    try {
        std::lock_guard<std::mutex> guard(t.lock);
        if (!user || !in_use(t, n)) return 1;
        const auto named = t.by_user.find(user);
        if (named != t.by_user.end() && named->second != n) row_unlink_user(t, named->second);
        if (login) {
            row_unlink_user(t, n);
            t.rows[static_cast<size_t>(n)].user = user;
            t.by_user[user] = n;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

User* account_user(int32_t n) {
    AccountTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return inside(t, n) ? t.rows[static_cast<size_t>(n)].user : nullptr;
}

void accounts_user_gone(const User* user) {
    AccountTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto named = t.by_user.find(user);
    if (named == t.by_user.end()) return;
    const int32_t n = named->second;
    row_unlink_user(t, n);
    if (t.rows[static_cast<size_t>(n)].value == 0) account_release(t, n);
}

void accounts_release_all() {
    AccountTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.rows.clear();
    t.rows.shrink_to_fit();
    t.by_name.clear();
    t.free_rows.clear();
    t.used_rows.clear();
    t.by_user.clear();
}
