// The fan-outs: activation announcements to the users near (their own user left out), Global
// entities and the users already connected, the modules each event goes through, the users
// near an entity with and without its own, all users, and introductions.
#include <gtest/gtest.h>

#include "unit/stdout_capture.h"
#include "unit/world_support.h"
#include "world/client_queue.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/fanout.h"
#include "world/zone_grid.h"

namespace {

// Puts users and entities at chosen points of a small zone grid, triggers a fan-out and compares
// what landed in each user's client queue. A queued event is compared as its event number followed
// by three values, the first being the entity's ID# or, for an event to the user itself, the
// account. Reading a queue leaves it as it is, so tests whose setup may queue events discard them
// before the call under test. Events that look alike are told apart by the module they carry. The
// last test checks the keys and references that such walks rely on when entities are removed
// meanwhile.
class FanoutTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        set_server_module("RET\n");
        // The first entity takes ID# 0, so the entities under test have nonzero numbers that can't
        // be mistaken for the zeros in an event's other values.
        entity_spawn(nullptr, nullptr, nullptr, -1);
        // The grid must exist before place() assigns a zone. With these sizes the tests count an
        // entity 12 units away as near and one 40 units away as far.
        ASSERT_EQ(zone_grid_set(100, 100, 100, 10), 0);
        events = module_file("RET\n");
        queue = module_file("RET\n");
    }

    // Spawns an entity and files it in the zone grid without activating it, so no activation
    // announcement comes from here. With modules set it gets both the queue module and the event
    // module, otherwise neither.
    EntityRef place(const Vec3& at, bool modules = false) {
        EntityRef entity = entity_spawn(modules ? queue.c_str() : nullptr,
                                        modules ? events.c_str() : nullptr, nullptr, -1);
        // The location is set before zone_assign, which needs it to file the entity in the right
        // zone; the assignment itself runs under entity_lock.
        entity->root_piece.location = at;
        std::lock_guard<RecursiveLock> guard(entity_lock);
        zone_assign(entity.get(), false);
        return entity;
    }

    // Links user and avatar in both directions: the entity's user is what lets a fan-out leave out
    // its own user, and the user's avatar is where a search around that user starts.
    User* user_at(const Vec3& at, int32_t kind = CONNECTION_INPUT) {
        User* user = add_user(kind);
        const EntityRef avatar = place(at);
        entity_set_user(avatar.get(), user);
        user_set_avatar(user, avatar.get());
        return user;
    }

    // The modules of the user's queued events, oldest first.
    static std::vector<const Module*> modules_of(User* user) {
        std::vector<const Module*> out;
        // The list is walked from the head under the queue's own lock, since appending changes the
        // same links.
        std::lock_guard<std::mutex> guard(user->queue_lock);
        for (const ClientEvent* e = user->queue_head.get(); e; e = e->next.get()) {
            out.push_back(e->module);
        }
        return out;
    }

    // Module file names that are handed to entity_spawn, the queue module as its first argument
    // and the event module as its second.
    std::string events;
    std::string queue;
};

using Events = std::vector<std::vector<int32_t>>;

TEST_F(FanoutTest, ActivationAnnouncesToTheUsersNearButNotItsOwn) {
    StdoutCapture capture;  // the queue module's start trace
    User* near = user_at({5, 5, 5});
    User* far = user_at({-45, -45, -45});
    User* own = user_at({0, 0, 0});
    User* output_stream = user_at({1, 1, 1}, CONNECTION_OUTPUT);
    const EntityRef entity = entity_spawn(queue.c_str(), events.c_str(), nullptr, -1);
    entity_set_user(entity.get(), own);
    // The new entity replaces the avatar that user_at made, so the entity about to be activated
    // has a user of its own to be left out.
    user_set_avatar(own, entity.get());
    // Drops whatever the setup queued, so that the exact comparisons below see the activation
    // alone.
    for (const std::unique_ptr<User>& u : users) client_queue_discard(u.get());

    entity_flags_set(entity.get(), ENTITY_ACTIVE | ENTITY_RENDER_ACTIVE, true);
    entity_activate(entity.get());
    const int32_t id = entity->id;
    EXPECT_EQ(
        queued_client_events(near),
        (Events{{EVENT_ANNOUNCE, id, 0, 0}, {EVENT_NOTIFY, id, 0, 0}, {EVENT_NOTIFY, id, 0, 0}}));
    // The two EVENT_NOTIFY entries are identical in number and values; only the module shows that
    // the event module's comes before the queue module's.
    EXPECT_EQ(modules_of(near),
              (std::vector<const Module*>{server_module, entity->event_module->module.get(),
                                          entity->queue_module->module.get()}));
    // An announcement also records the entity as known to the user, which later decides whether it
    // is announced again.
    EXPECT_TRUE(known_contains(near, id));
    EXPECT_TRUE(queued_client_events(far).empty());
    EXPECT_TRUE(queued_client_events(own).empty());
    // A connection that is not an input stream never runs its queue: nothing is appended.
    EXPECT_TRUE(queued_client_events(output_stream).empty());
}

TEST_F(FanoutTest, AGlobalEntityIsAnnouncedToTheConnectedInputUsersAndItsRemovalTold) {
    User* input = user_at({0, 0, 0});
    User* output_stream = add_user(CONNECTION_OUTPUT);
    // Kind 0 has neither connection flag, so this user must be passed over just like the output
    // stream.
    User* unconnected = add_user(0);
    client_queue_discard(input);
    const EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
    entity_flags_set(entity.get(), ENTITY_GLOBAL | ENTITY_ACTIVE | ENTITY_RENDER_ACTIVE, true);
    entity_activate(entity.get());
    // The entity has no modules of its own, so the announcement through the server module is the
    // only event.
    EXPECT_EQ(queued_client_events(input), (Events{{EVENT_ANNOUNCE, entity->id, 0, 0}}));
    EXPECT_TRUE(known_contains(input, entity->id));
    EXPECT_FALSE(known_contains(output_stream, entity->id));
    EXPECT_FALSE(known_contains(unconnected, entity->id));
    entity_remove(entity.get());
    // The reference keeps the removed entity's memory readable, so its ID# can still be compared
    // here.
    EXPECT_EQ(queued_client_events(input).back(),
              (std::vector<int32_t>{EVENT_REMOVED, entity->id, 0, 0}));
}

TEST_F(FanoutTest, UsersNearWithAndWithoutTheirOwn) {
    User* own = user_at({0, 0, 0});
    User* near = user_at({-5, 5, 12});
    User* far = user_at({40, 0, 0});
    for (const std::unique_ptr<User>& u : users) client_queue_discard(u.get());
    Entity* speaker = own->avatar;
    // The flag before the text says whether the speaker's own user is included: true here, so own
    // and near both get the text; false in the next call, so only near gets EVENT_TELL with 3 and
    // 4.
    fanout_near(speaker, FANOUT_SERVER_MODULE, EVENT_TEXT, 0, 0, true, "said");
    fanout_near(speaker, FANOUT_SERVER_MODULE, EVENT_TELL, 3, 4, false);
    // The speaker has no event module: that fan-out reaches nobody.
    fanout_near(speaker, FANOUT_EVENT_MODULE, EVENT_NOTIFY, 1, 0, false);
    const int32_t id = speaker->id;
    EXPECT_EQ(queued_client_events(own), (Events{{EVENT_TEXT, id, 0, 0}}));
    EXPECT_EQ(queued_client_events(near), (Events{{EVENT_TEXT, id, 0, 0}, {EVENT_TELL, id, 3, 4}}));
    EXPECT_TRUE(queued_client_events(far).empty());
    {
        std::lock_guard<std::mutex> guard(near->queue_lock);
        // The head is the oldest event, the EVENT_TEXT, as EVENT_TELL was appended behind it.
        EXPECT_EQ(near->queue_head->text1, std::optional<std::string>("said"));
    }
}

TEST_F(FanoutTest, ToTheUserItselfToAllUsersAndTheGlobalEntities) {
    User* first = add_user();
    first->account.store(7);
    User* second = add_user();
    User* output_stream = add_user(CONNECTION_OUTPUT);
    // The account number 7 becomes the event's first value, where entity events carry an ID#.
    fanout_to_user(first, EVENT_WELCOME_BEGIN, 0, 0);
    // No entity is involved, so the first value is the 0 passed here; both input users get the
    // event.
    fanout_to_all_users(EVENT_TEXT, 0, 0, 0, "everyone");
    const EntityRef global = entity_spawn(nullptr, nullptr, nullptr, -1);
    entity_flags_set(global.get(), ENTITY_GLOBAL, true);
    {
        std::lock_guard<RecursiveLock> guard(entity_lock);
        // Links the entity into the global list by hand instead of activating it, since activation
        // would itself announce it to both input users. The fan-out below is then the only source
        // of the announcement.
        entity_relink(global.get(), ENTITY_IN_GLOBAL_LIST);
    }
    fanout_globals_to_user(second, EVENT_ANNOUNCE, 0, 0);
    // The first user sees no EVENT_ANNOUNCE, because the globals were sent to the second user
    // only.
    EXPECT_EQ(queued_client_events(first),
              (Events{{EVENT_WELCOME_BEGIN, 7, 0, 0}, {EVENT_TEXT, 0, 0, 0}}));
    EXPECT_EQ(queued_client_events(second),
              (Events{{EVENT_TEXT, 0, 0, 0}, {EVENT_ANNOUNCE, global->id, 0, 0}}));
    EXPECT_TRUE(known_contains(second, global->id));
    EXPECT_TRUE(queued_client_events(output_stream).empty());
}

TEST_F(FanoutTest, TheEntitiesNearAnAvatarToItsUser) {
    StdoutCapture capture;
    User* user = user_at({0, 0, 0});
    const EntityRef with_modules = place({3, 3, 3}, true);
    const EntityRef far = place({45, 45, 45}, true);
    client_queue_discard(user);
    // Every entity near goes through the server module, the avatar included, which gives two
    // announcements. The next call uses each entity's own event module, so the avatar drops out
    // and one event remains.
    fanout_near_avatar_to_user(user, FANOUT_SERVER_MODULE, EVENT_ANNOUNCE, 0, 0, false);
    fanout_near_avatar_to_user(user, FANOUT_EVENT_MODULE, EVENT_NOTIFY, 0, 0, true);
    const int32_t avatar = user->avatar->id;
    // Newest first in the cell: the entity with modules, then the avatar itself; the avatar
    // has no event module.
    EXPECT_EQ(queued_client_events(user), (Events{{EVENT_ANNOUNCE, with_modules->id, 0, 0},
                                                  {EVENT_ANNOUNCE, avatar, 0, 0},
                                                  {EVENT_NOTIFY, with_modules->id, 0, 0}}));
    EXPECT_TRUE(known_contains(user, with_modules->id));
    EXPECT_FALSE(known_contains(user, far->id));
    // Without an avatar nothing is sent.
    User* no_avatar = add_user();
    fanout_near_avatar_to_user(no_avatar, FANOUT_SERVER_MODULE, EVENT_ANNOUNCE, 0, 0, true);
    EXPECT_TRUE(queued_client_events(no_avatar).empty());
}

TEST_F(FanoutTest, AnIntroductionAnnouncesOnceAndThenNotifies) {
    StdoutCapture capture;
    User* user = add_user();
    const EntityRef entity = place({0, 0, 0}, true);
    {
        // Both introductions run under one hold of entity_lock. The user has no avatar, so an
        // introduction does not depend on where the user stands.
        std::lock_guard<RecursiveLock> guard(entity_lock);
        entity_introduce(user, entity.get());
        entity_introduce(user, entity.get());
    }
    const int32_t id = entity->id;
    // One EVENT_ANNOUNCE for two introductions: once the entity is known to the user, the server
    // module sends EVENT_NOTIFY instead.
    EXPECT_EQ(queued_client_events(user), (Events{{EVENT_ANNOUNCE, id, 0, 0},
                                                  {EVENT_NOTIFY, id, 0, 0},
                                                  {EVENT_NOTIFY, id, 0, 0},
                                                  {EVENT_NOTIFY, id, 0, 0},
                                                  {EVENT_NOTIFY, id, 0, 0},
                                                  {EVENT_NOTIFY, id, 0, 0}}));
    const Module* event_module = entity->event_module->module.get();
    const Module* queue_module = entity->queue_module->module.get();
    // The server module comes first when it announces but last when it notifies, an order that the
    // five identical EVENT_NOTIFY entries could not show.
    EXPECT_EQ(modules_of(user),
              (std::vector<const Module*>{server_module, event_module, queue_module, event_module,
                                          queue_module, server_module}));
}

TEST_F(FanoutTest, AWalkKeepsKeysAndSkipsWhatWasRemovedMeanwhile) {
    const EntityRef first = place({0, 0, 0});
    const EntityRef second = place({12, 0, 0});
    place({45, 45, 45});
    const EntityRef global = entity_spawn(nullptr, nullptr, nullptr, -1);
    entity_flags_set(global.get(), ENTITY_GLOBAL | ENTITY_ACTIVE | ENTITY_RENDER_ACTIVE, true);
    entity_activate(global.get());
    // The keys are taken before the removal below. Two are expected, for the entities at 0 and 12;
    // the one at 45 is too far away and the global entity is not among them.
    const std::vector<EntityKey> near = entities_near_zone(first->vzone);
    ASSERT_EQ(near.size(), 2u);
    const std::vector<EntityKey> globals = global_entities();
    ASSERT_EQ(globals.size(), 1u);
    EXPECT_EQ(globals[0].id, global->id);
    entity_remove(second.get());
    // The ID# is taken again by a newer entity: the key does not find it.
    const EntityRef newer = entity_spawn(nullptr, nullptr, nullptr, -1);
    ASSERT_EQ(newer->id, second->id);
    int found = 0;
    // Two keys are looked up and one is found: first still matches, while second's ID# now belongs
    // to an entity with another serial.
    for (const EntityKey& key : near) found += entity_lookup_serial(key.id, key.serial) != nullptr;
    EXPECT_EQ(found, 1);
    // An avatar reference outlives the avatar's removal; a removed avatar gives none.
    User* user = add_user();
    // Only the user's side of the link is needed here, as user_avatar_ref starts from the user.
    user_set_avatar(user, first.get());
    const EntityRef avatar = user_avatar_ref(user);
    EXPECT_EQ(avatar, first);
    entity_remove(first.get());
    EXPECT_EQ(user_avatar_ref(user), nullptr);
    EXPECT_TRUE(avatar->removed.load());
}

}  // namespace
