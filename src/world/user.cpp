// The user list, users' known entities, and the links between users and entities that the
// world keeps consistent so that no freed user is ever named.
#include "world/user.h"

#include <algorithm>
#include <ctime>
#include <new>

#include "natives/accounts.h"
#include "world/client_queue.h"
#include "world/entity.h"
#include "world/zone_grid.h"

// Keeps the users in a doubly linked list and ties them to entities in both directions: an
// entity's user pointer is matched by an entry in that user's named_by. entity_set_user makes and
// breaks these pairs under entity_lock, and user_release_links undoes them all, with the list
// membership, before the owner frees the record. The known-entity functions take no lock
// themselves, so their caller must hold entity_lock.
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
    // Only the entity that filed the user in its zone cell takes it out again; unlinking another
    // of the user's entities leaves the cell as it is.
    if (user->zone_entity == entity) user_relink(user, ZONE_NONE, nullptr);
    entity->user = nullptr;
}

}  // namespace

// Each entry owns the next, so default destruction of a long queue would recurse once per entry.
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
    user->last_activity = static_cast<int64_t>(std::time(nullptr));
    return user;
}

void user_list_add(User* user) {
    std::lock_guard<RecursiveLock> guard(user_list_lock);
    // Adding a listed user again would corrupt the links; at the head, its next would point to
    // itself.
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
        // The pointers are cleared directly because entity_user_unlink would erase from named_by
        // during this loop.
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
    // The old link is already gone here, so a removed entity ends with no user.
    if (!user || entity->removed.load()) return;
    entity->user = user;
    user->named_by.push_back(entity);
    // An entity in no cell files nobody yet; zone_assign files its user along with it later.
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
    // The flag goes up before the signal, so the woken thread finds it set.
    user->user_flags.fetch_or(USER_END);
    poll_event_signal(user->queue_signal);
}

bool known_contains(const User* user, int32_t id) {
    const std::vector<uint64_t>& bits = user->known_entities.bits;
    // ID# 70 is bit 6 of word 1. A negative ID# becomes a huge word number, which the id >= 0 test
    // below rejects.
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
