// The user list, users' known entities, and the links between users and entities that the
// world keeps consistent so that no freed user is ever named.
#include "world/user.h"

#include <algorithm>
#include <new>

#include "natives/accounts.h"
#include "world/client_queue.h"
#include "world/entity.h"
#include "world/zone_grid.h"

RecursiveLock user_list_lock;

namespace {

User*& list_head() {
    static User* head = nullptr;
    return head;
}

// Drops the link from entity to its user (entity_lock).
void entity_user_unlink(Entity* entity) {
    User* user = entity->user;
    if (!user) return;
    std::vector<Entity*>& named = user->named_by;
    named.erase(std::remove(named.begin(), named.end(), entity), named.end());
    if (user->zone_entity == entity) user_relink(user, ZONE_NONE, nullptr);
    entity->user = nullptr;
}

// The user's avatar is about to become `next`: its old avatar lets go of the user (entity_lock).
void avatar_let_go(User* user, const Entity* next) {
    Entity* old = user->avatar;
    if (old && old != next && old->user == user) entity_set_user(old, nullptr);
    user->avatar_inherited = false;
}

// Another listed user whose avatar is the entity, or null (entity_lock, user_list_lock).
User* other_holder(const User* user, const Entity* avatar) {
    for (User* other = list_head(); other; other = other->next) {
        if (other != user && other->avatar == avatar) return other;
    }
    return nullptr;
}

}  // namespace

User::~User() { client_queue_discard(this); }

User* user_list_head() { return list_head(); }

std::unique_ptr<User> user_create() {
    std::unique_ptr<User> user;
    try {
        user = std::make_unique<User>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (user->queue_signal.fd < 0) return nullptr;
    user->last_activity = clock_ms();
    return user;
}

void user_list_add(User* user) {
    std::lock_guard<RecursiveLock> guard(user_list_lock);
    if (user->listed) return;
    User*& head = list_head();
    user->prev = nullptr;
    user->next = head;
    if (head) head->prev = user;
    head = user;
    user->listed = true;
}

void user_release_links(User* user) {
    // A departing user takes no more events: whatever is appended from here on is dropped.
    user->user_flags.fetch_or(USER_END);
    {
        std::lock_guard<RecursiveLock> entities(entity_lock);
        user_relink(user, ZONE_NONE, nullptr);
        for (Entity* entity : user->named_by) entity->user = nullptr;
        user->named_by.clear();
        user->avatar = nullptr;
        user->known_entities.bits.clear();
        std::lock_guard<RecursiveLock> users(user_list_lock);
        if (user->listed) {
            if (user->prev) user->prev->next = user->next;
            else list_head() = user->next;
            if (user->next) user->next->prev = user->prev;
            user->prev = nullptr;
            user->next = nullptr;
            user->listed = false;
        }
        // Under user_list_lock: from here on no row names the user, and none can again.
        accounts_user_gone(user);
    }
    client_queue_discard(user);
}

void entity_set_user(Entity* entity, User* user) {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    if (entity->user == user) return;
    entity_user_unlink(entity);
    if (!user || entity->removed.load()) return;
    entity->user = user;
    user->named_by.push_back(entity);
    if (entity->listed_in >= 0) user_relink(user, entity->listed_in, entity);
}

void user_set_avatar(User* user, Entity* avatar) {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    user->avatar = avatar && !avatar->removed.load() ? avatar : nullptr;
}

std::shared_ptr<Entity> user_avatar_ref(User* user) {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    return entity_ref(user->avatar);
}

void user_mark_end(User* user) {
    user->user_flags.fetch_or(USER_END);
    poll_event_signal(user->queue_signal);
}

int user_bind_avatar(User* user, int32_t id, int32_t lowest_id, bool link) {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    Entity* entity = id >= lowest_id ? entity_find(id) : nullptr;
    if (!entity || entity->removed.load()) return 1;
    avatar_let_go(user, entity);
    user->avatar = entity;
    if (link) entity_set_user(entity, user);
    return 0;
}

int user_take_avatar(User* user, int32_t id) {
    std::lock_guard<RecursiveLock> entities(entity_lock);
    std::lock_guard<RecursiveLock> users(user_list_lock);
    Entity* entity = entity_find(id);
    if (!entity || entity->removed.load()) return 1;
    User* giver = nullptr;
    for (User* other = list_head(); other && !giver; other = other->next) {
        if (other->avatar == entity) giver = other;
    }
    if (!giver) return 1;
    const int32_t account = giver->account.load();
    avatar_let_go(user, entity);
    user->avatar = entity;
    user->account.store(account);
    return 0;
}

int32_t user_avatar_id(User* user) {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    return user->avatar ? user->avatar->id : -1;
}

bool user_avatar_is(User* user, const Entity* entity, bool own_user) {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    if (!entity || user->avatar != entity || entity->removed.load()) return false;
    if (!own_user || entity->user == user) return true;
    // The avatar's user is this one's other connection: the same account (an output stream
    // that took over its input stream's avatar).
    const int32_t account = user->account.load();
    return account >= 0 && entity->user && entity->user->account.load() == account;
}

std::shared_ptr<Entity> user_depart(User* user) {
    std::lock_guard<RecursiveLock> entities(entity_lock);
    std::lock_guard<RecursiveLock> users(user_list_lock);
    EntityRef removal;
    Entity* avatar = user->avatar;
    if (avatar && !avatar->removed.load()) {
        User* heir = other_holder(user, avatar);
        if (heir) {
            if (avatar->user == user) entity_set_user(avatar, heir);
            heir->avatar_inherited = true;
        } else if (user->kind.load() == CONNECTION_INPUT || user->avatar_inherited) {
            removal = entity_ref(avatar);
        }
    }
    user_release_links(user);
    return removal;
}

bool known_contains(const User* user, int32_t id) {
    const std::vector<uint64_t>& bits = user->known_entities.bits;
    const size_t word = static_cast<size_t>(id) >> 6;
    return id >= 0 && word < bits.size() && (bits[word] >> (id & 63) & 1) != 0;
}

void known_add(User* user, int32_t id) {
    if (id < 0) return;
    std::vector<uint64_t>& bits = user->known_entities.bits;
    const size_t word = static_cast<size_t>(id) >> 6;
    if (word >= bits.size()) bits.resize(word + 1, 0);
    bits[word] |= uint64_t{1} << (id & 63);
}

void known_drop(User* user, int32_t id) {
    std::vector<uint64_t>& bits = user->known_entities.bits;
    const size_t word = static_cast<size_t>(id) >> 6;
    if (id >= 0 && word < bits.size()) bits[word] &= ~(uint64_t{1} << (id & 63));
}
