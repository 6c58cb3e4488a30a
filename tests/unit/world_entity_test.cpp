// The entity table and record: creation defaults, the lowest free ID# and its reuse, requested
// ID#s, activation and the lists an entity is linked into, removal with users that know the
// entity, and entities that stay valid while something still uses them.
#include <gtest/gtest.h>

#include "natives/run_context.h"
#include "platform/errors.h"
#include "unit/stdout_capture.h"
#include "unit/world_support.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/queued_events.h"
#include "world/zone_grid.h"

namespace {

// The tests spawn entities into one shared table, then activate, look up or remove them, and check
// both the return codes and the table's own lists. Each test counts on starting with an empty
// table, because the expected ID#s are literal numbers. Entity 0 cannot be removed, so tests that
// remove an entity first spawn one to take that ID#.
class EntityTest : public WorldTest {};

// Ids of the entities of a list linked through zone_next.
std::vector<int32_t> ids_of(const Entity* head) {
    // Zone cells and the global list are both linked through zone_next, so this serves either; the
    // table's entity_list is linked through next and cannot be walked here. A null head gives an
    // empty vector.
    std::vector<int32_t> ids;
    for (const Entity* e = head; e; e = e->zone_next) ids.push_back(e->id);
    return ids;
}

// The local reference ends on return, so callers that look the entity up afterwards rely on the
// table keeping it. As a request, -1 asks for the lowest free ID#; as a result, it means the spawn
// was refused.
int32_t spawn_id(int32_t requested = -1) {
    const EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, requested);
    return entity ? entity->id : -1;
}

TEST_F(EntityTest, ANewEntityHasTheCreationValues) {
    const std::string events = module_file("RET\n");
    const std::string queue = module_file("RET\n");
    StdoutCapture capture;  // the queued start event's trace
    const EntityRef entity = entity_spawn(queue.c_str(), events.c_str(), "a note", -1);
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->id, 0);
    EXPECT_EQ(entity->flags.load(), 0u);
    EXPECT_EQ(entity->owner.load(), 0);
    EXPECT_EQ(entity->vzone, -1);
    // -1 means filed in no zone; activation is what gives an entity its zone.
    EXPECT_EQ(entity->zone_max.x, ZONE_UNFILED_MAX_X);
    EXPECT_EQ(entity->mass, 1.0);
    EXPECT_EQ(entity->elasticity, 1.0);
    EXPECT_EQ(entity->speed, 0.0);
    EXPECT_EQ(entity->root_piece.owner, entity.get());
    // Elements 0 and 15 are the two ends of a 4 x 4 matrix's diagonal, where an identity matrix
    // holds 1.
    EXPECT_EQ(entity->root_piece.orientation.m[0], 1.0);
    EXPECT_EQ(entity->root_piece.spin.m[15], 1.0);
    EXPECT_FALSE(entity_name(entity.get()).has_value());
    EXPECT_EQ(entity_note(entity.get()), std::optional<std::string>("a note"));
    EXPECT_TRUE(entity->data1.empty());
    EXPECT_TRUE(entity->data2.empty());
    ASSERT_NE(entity->event_module, nullptr);
    EXPECT_EQ(entity->event_module->name, events);
    ASSERT_NE(entity->queue_module, nullptr);
    EXPECT_EQ(entity->queue_module->name, queue);
    // In the entity list only: a new entity is neither filed nor global.
    EXPECT_EQ(entity_table().entity_list, entity.get());
    EXPECT_EQ(entity->listed_in, ENTITY_UNLINKED);
    EXPECT_EQ(entity_table().global_list, nullptr);
    EXPECT_EQ(entity_lookup(0), entity);
}

TEST_F(EntityTest, TheLowestFreeIdIsTakenAndReused) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(spawn_id(), i);
    // The temporary reference from entity_lookup lives to the end of the full expression, so the
    // raw pointer stays valid throughout the removal.
    EXPECT_EQ(entity_remove(entity_lookup(3).get()), 0);
    EXPECT_EQ(entity_lookup(3), nullptr);
    EXPECT_EQ(entity_remove(entity_lookup(1).get()), 0);
    // 3 was freed before 1, yet 1 comes back first: the order of removal does not matter. With
    // both gaps filled, the next spawn extends the table to 5.
    EXPECT_EQ(spawn_id(), 1);
    EXPECT_EQ(spawn_id(), 3);
    EXPECT_EQ(spawn_id(), 5);
    EXPECT_EQ(entity_count(), 6);
}

TEST_F(EntityTest, RequestedIds) {
    EXPECT_EQ(spawn_id(), 0);
    EXPECT_EQ(spawn_id(), 1);
    struct Case {
        const char* name;
        int32_t requested;
        int32_t result;  // -1: refused
    };
    // The rows run in order on one table: the first takes 10, which is why the second is refused.
    const Case cases[] = {
        {"a free id beyond the table grows it", 10, 10},  {"a taken id is refused", 10, -1},
        {"a taken id below the end is refused", 1, -1},   {"2^20 is refused", ENTITY_ID_LIMIT, -1},
        {"the largest number is refused", INT32_MAX, -1}, {"a free id inside the table", 5, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(spawn_id(c.requested), c.result) << c.name;
    // The count covers slots up to the highest ID#, not live entities: only 0, 1, 5 and 10 are in
    // use here.
    EXPECT_EQ(entity_count(), 11);
    // The slots the growth left empty are handed out in order, skipping the requested 5.
    const std::vector<int32_t> expected = {2, 3, 4, 6, 7, 8, 9, 11};
    for (int32_t id : expected) EXPECT_EQ(spawn_id(), id);
}

TEST_F(EntityTest, TheHighestIdGrowsTheTableToTheLimit) {
    EXPECT_EQ(spawn_id(ENTITY_ID_LIMIT - 1), ENTITY_ID_LIMIT - 1);
    // One entity at the last permitted ID# is enough to bring the count to the limit. The search
    // for a free ID# still begins at the bottom, so 0 and 1 come next.
    EXPECT_EQ(entity_count(), ENTITY_ID_LIMIT);
    EXPECT_EQ(spawn_id(), 0);
    EXPECT_EQ(spawn_id(), 1);
}

TEST_F(EntityTest, ActivationLinksIntoExactlyOneList) {
    ASSERT_EQ(zone_grid_set(100, 100, 100, 10), 0);
    // Takes ID# 0, so that the entity under test gets 1 and can be removed at the end.
    EXPECT_EQ(spawn_id(), 0);
    const EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
    ASSERT_NE(entity, nullptr);
    const ZoneGrid& grid = zone_grid();
    // (0, 0, 0) is zone 665 of an 11 x 11 x 11 grid.
    entity_activate(entity.get());
    // The origin lies in the middle cell, index 5 of 0 to 10 on each axis: 5 * 121 + 5 * 11 + 5 =
    // 665.
    EXPECT_EQ(entity->vzone, 665);
    EXPECT_EQ(ids_of(grid.cells[665].entities), std::vector<int32_t>{entity->id});
    EXPECT_EQ(entity_table().global_list, nullptr);

    // Becoming Global changes nothing until the next activation, which moves it.
    entity_flags_set(entity.get(), ENTITY_GLOBAL, true);
    EXPECT_EQ(ids_of(grid.cells[665].entities), std::vector<int32_t>{entity->id});
    // The second pass activates an entity that is already in the global list; it must still appear
    // there exactly once.
    for (int twice = 0; twice < 2; ++twice) {
        entity_activate(entity.get());
        EXPECT_EQ(ids_of(entity_table().global_list), std::vector<int32_t>{entity->id});
        EXPECT_EQ(grid.cells[665].entities, nullptr);
    }
    entity_flags_set(entity.get(), ENTITY_GLOBAL, false);
    entity_activate(entity.get());
    EXPECT_EQ(entity_table().global_list, nullptr);
    EXPECT_EQ(ids_of(grid.cells[665].entities), std::vector<int32_t>{entity->id});

    EXPECT_EQ(entity_remove(entity.get()), 0);
    EXPECT_EQ(grid.cells[665].entities, nullptr);
    EXPECT_EQ(entity_table().entity_list->id, 0);
    EXPECT_EQ(entity_table().entity_list->next, nullptr);
}

TEST_F(EntityTest, RemovalTellsEveryUserThatKnowsTheEntity) {
    set_server_module("RET\n");
    EXPECT_EQ(spawn_id(), 0);
    const EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
    std::vector<User*> knowing;
    for (int i = 0; i < 5; ++i) {
        knowing.push_back(add_user());
        knowing.back()->account.store(i);
        known_add(knowing.back(), entity->id);
    }
    User* stranger = add_user();
    User* avatar_user = add_user();
    // The link between user and avatar has two ends, set separately; the removal has to clear
    // both.
    user_set_avatar(avatar_user, entity.get());
    entity_set_user(entity.get(), avatar_user);

    EXPECT_EQ(entity_remove(entity.get()), 0);
    // One event of four values is expected per user, so a repeated notice would fail the
    // comparison as surely as a missing one.
    const std::vector<std::vector<int32_t>> removed = {{EVENT_REMOVED, entity->id, 0, 0}};
    for (User* user : knowing) {
        EXPECT_EQ(queued_client_events(user), removed);
        EXPECT_FALSE(known_contains(user, entity->id));
    }
    EXPECT_TRUE(queued_client_events(stranger).empty());
    EXPECT_EQ(avatar_user->avatar, nullptr);
    EXPECT_EQ(entity->user, nullptr);
    EXPECT_TRUE(avatar_user->named_by.empty());
    EXPECT_TRUE(entity->removed.load());
    EXPECT_EQ(entity_lookup(entity->id), nullptr);
    // A second removal is refused.
    EXPECT_EQ(entity_remove(entity.get()), 1);
}

TEST_F(EntityTest, TheServerEntityCannotBeRemoved) {
    const EntityRef server = entity_spawn(nullptr, nullptr, nullptr, -1);
    ASSERT_EQ(server->id, 0);
    EXPECT_EQ(entity_remove(server.get()), 1);
    EXPECT_EQ(entity_lookup(0), server);
}

TEST_F(EntityTest, ALaterEntityWithTheSameIdHasAnotherSerial) {
    EXPECT_EQ(spawn_id(), 0);
    EntityRef first = entity_spawn(nullptr, nullptr, nullptr, -1);
    const int32_t id = first->id;
    const uint64_t serial = first->serial;
    EXPECT_EQ(entity_lookup_serial(id, serial), first);
    entity_remove(first.get());
    // The freed ID# is the lowest free one, so it is handed out again at once. Only the serial
    // tells the two entities apart, and a lookup with the old serial finds nothing.
    const EntityRef second = entity_spawn(nullptr, nullptr, nullptr, -1);
    ASSERT_EQ(second->id, id);
    EXPECT_NE(second->serial, serial);
    EXPECT_EQ(entity_lookup_serial(id, serial), nullptr);
    // The reference held here keeps the removed record readable; nothing finds it by its ID#.
    EXPECT_TRUE(first->removed.load());
    EXPECT_EQ(entity_lookup(id), second);
}

TEST_F(EntityTest, AnEntityDestroyedByItsOwnStartEventIsGoneAndNotQueued) {
    EXPECT_EQ(spawn_id(), 0);
    // Event 1 opens, selects and destroys its own entity, then reports the result.
    const std::string events = module_file(R"(
        POP.8 r0
        POP.8 r1
        ARGR.8 r1
        ARGI.8 1
        NATIVE entity_open
        POP.8 r5
        ARGR.8 r1
        NATIVE entity_select
        POP.8 r5
        NATIVE entity_destroy
        POP.8 r5
        ARGI.8 7
        ARGR.8 r1
        ARGR.8 r5
        NATIVE 245
        POP.8 r5
        RET
)");
    const std::string queue = module_file("RET\n");
    StdoutCapture capture;
    // The start event runs inside entity_spawn, so the entity is already gone when the spawn would
    // return it, and the caller gets null.
    EXPECT_EQ(entity_spawn(queue.c_str(), events.c_str(), nullptr, -1), nullptr);
    EXPECT_EQ(capture.text(), "");
    // The probe received the marker 7, the entity's ID# 1 from r1, and entity_destroy's result 0
    // from r5.
    EXPECT_EQ(probe_args(), (std::vector<std::vector<int64_t>>{{7, 1, 0}}));
    EXPECT_EQ(entity_lookup(1), nullptr);
    EXPECT_EQ(queued_event_count(), 0);
}

TEST_F(EntityTest, TheStartEventsRunWithTheNewId) {
    const std::string events = module_file(probe_event_lines(1) + "RET\n");
    const std::string queue = module_file("RET\n");
    StdoutCapture capture;
    const EntityRef entity = entity_spawn(queue.c_str(), events.c_str(), nullptr, 4);
    ASSERT_NE(entity, nullptr);
    // The leading 1 is the tag given to probe_event_lines; the event's own arguments follow, with
    // the requested ID# 4 after the event number.
    EXPECT_EQ(probe_args(), (std::vector<std::vector<int64_t>>{{1, EVENT_START, 4, 0, 0}}));
    // The event module's start event has already run, while the one for the queue module is still
    // waiting.
    EXPECT_EQ(queued_event_count(), 1);
    // rfind with position 0 matches only at the start of the text, so this is a prefix test that
    // leaves the varying address out.
    EXPECT_EQ(capture.text().rfind("Allocate 0x", 0), 0u);
}

TEST_F(EntityTest, AModuleThatCannotBeLoadedLeavesItsFieldEmpty) {
    StdoutCapture capture;
    const EntityRef entity = entity_spawn("missing-queue.xc", "missing-events.xc", nullptr, -1);
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->event_module, nullptr);
    EXPECT_EQ(entity->queue_module, nullptr);
    // The event module is tried before the queue module, the reverse of the argument order.
    // Neither failure stops the spawn.
    EXPECT_EQ(capture.text(),
              "Can't load module missing-events.xc!\nCan't load module missing-queue.xc!\n");
}

TEST_F(EntityTest, DataBlocksAreCheckedInSixtyFourBitsAndGrowZeroed) {
    const EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
    Entity* e = entity.get();
    EXPECT_EQ(entity_data_resize(e, ENTITY_BLOCK_1, DATA_BLOCK_MAX + 1), 1);
    EXPECT_EQ(entity_data_resize(e, ENTITY_BLOCK_1, -1), 1);
    ASSERT_EQ(entity_data_resize(e, ENTITY_BLOCK_1, 8), 0);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(entity_data_write(e, ENTITY_BLOCK_1, 0, 8, bytes), 0);
    // Shrinking to 2 drops bytes 3 to 8; growing to 6 must then give zeros rather than the old 3,
    // 4, 5, 6.
    ASSERT_EQ(entity_data_resize(e, ENTITY_BLOCK_1, 2), 0);
    ASSERT_EQ(entity_data_resize(e, ENTITY_BLOCK_1, 6), 0);
    uint8_t out[8] = {};
    ASSERT_EQ(entity_data_read(e, ENTITY_BLOCK_1, 0, 6, out), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 2, 0, 0, 0, 0}));
    struct Case {
        int64_t offset;
        int64_t n;
        int result;
    };
    // The block holds 6 bytes. Offset 6 with length 0 is accepted as the very end, but offset 7 is
    // refused even for no bytes. The rows with the largest numbers would wrap to a negative end if
    // offset and length were simply added, INT32_MAX + 2 in 32 bits and INT64_MAX + 2 in 64.
    const Case cases[] = {
        {0, 6, 0},  {6, 0, 0}, {5, 1, 0},         {0, 7, 1},         {-1, 1, 1},
        {1, -1, 1}, {7, 0, 1}, {INT64_MAX, 2, 1}, {2, INT64_MAX, 1}, {INT32_MAX, 2, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entity_data_read(e, ENTITY_BLOCK_1, c.offset, c.n, out), c.result)
            << c.offset << " + " << c.n;
        EXPECT_EQ(entity_data_write(e, ENTITY_BLOCK_1, c.offset, c.n, bytes), c.result)
            << c.offset << " + " << c.n;
    }
    // The second block is a block of its own.
    EXPECT_EQ(entity_data_read(e, ENTITY_BLOCK_2, 0, 1, out), 1);
}

}  // namespace
