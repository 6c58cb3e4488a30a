// The zone grid: zone numbers and cell boxes, the neighbour offsets (each kept once), set-up
// validation and re-filing, and zone moves with the introductions they cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "unit/world_support.h"
#include "world/client_queue.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/fanout.h"
#include "world/zone_grid.h"

namespace {

class ZoneTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        set_server_module("RET\n");
        // Entity 0 is the server entity; the tests' entities start at 1.
        entity_spawn(nullptr, nullptr, nullptr, -1);
    }

    // The centre of cell (ix, iy, iz) of the 100 / 10 grid.
    static Vec3 centre(int ix, int iy, int iz) {
        return {ix * 10.0 - 45, iy * 10.0 - 45, iz * 10.0 - 45};
    }

    EntityRef place(const Vec3& at) {
        EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
        entity->root_piece.location = at;
        std::lock_guard<RecursiveLock> guard(entity_lock);
        zone_assign(entity.get(), false);
        return entity;
    }

    // A user whose avatar stands at the point, filed there.
    User* user_at(const Vec3& at) {
        User* user = add_user();
        const EntityRef avatar = place(at);
        entity_set_user(avatar.get(), user);
        user_set_avatar(user, avatar.get());
        return user;
    }
};

const Vec3 ORIGIN = {0, 0, 0};

TEST_F(ZoneTest, ZoneNumbersAndCellBoxes) {
    ASSERT_EQ(zone_grid_set(100, 100, 100, 10), 0);
    const ZoneGrid& grid = zone_grid();
    EXPECT_EQ(grid.nx, 11);
    EXPECT_EQ(grid.count, 1331);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Vec3 point;
        int32_t zone;
    };
    const Case cases[] = {
        {{-50, -50, -50}, 0},
        {{0, 0, 0}, 665},
        {{-50.5, -50, -50}, 0},                   // truncated toward zero: still the first row
        {{-60.5, -50, -50}, -121},                // one row before the grid
        {{0, 0, 60}, 665 - 5 + 11},               // beyond the far end of z: the next row of y
        {{60, 60, 60}, 11 * 121 + 11 * 11 + 11},  // beyond the last zone
        {{nan, 0, 0}, ZONE_NONE},
        {{0, inf, 0}, ZONE_NONE},
        {{0, 0, -inf}, ZONE_NONE},
        {{1e300, 0, 0}, ZONE_NONE},
        {{0, -1e12, 0}, ZONE_NONE},  // its number does not fit 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zone_index(grid, c.point), c.zone)
            << c.point.x << " " << c.point.y << " " << c.point.z;
    }
    const EntityRef outside = place({-50.5, 0, 0});
    EXPECT_EQ(outside->zone_min.x, -60.0);
    EXPECT_EQ(outside->zone_max.x, -50.0);
    const EntityRef inside = place({3, -7, 12});
    EXPECT_EQ(inside->zone_min.x, 0.0);
    EXPECT_EQ(inside->zone_max.x, 10.0);
    EXPECT_EQ(inside->zone_min.y, -10.0);
    EXPECT_EQ(inside->zone_max.z, 20.0);
}

TEST_F(ZoneTest, BeforeTheFirstSetUpNothingHasAZone) {
    EXPECT_EQ(zone_index(zone_grid(), ORIGIN), ZONE_NONE);
    const EntityRef entity = place(ORIGIN);
    EXPECT_EQ(entity->vzone, ZONE_NONE);
    EXPECT_EQ(entity->listed_in, ENTITY_UNLINKED);
    EXPECT_EQ(zone_cells_around(zone_grid(), 0).count, 0);
    // The bounds pin every location to the origin.
    EXPECT_EQ(zone_grid().lower.x, 0.0);
    EXPECT_EQ(zone_grid().upper.z, 0.0);
}

TEST_F(ZoneTest, SetUpIsValidatedAndARefusalKeepsTheOldGrid) {
    ASSERT_EQ(zone_grid_set(100, 100, 100, 10), 0);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double sx, sy, sz, d;
    };
    const Case refused[] = {
        {0, 100, 100, 10},    {100, -1, 100, 10},      {100, 100, 100, 0},
        {100, 100, 100, -10}, {nan, 100, 100, 10},     {100, 100, inf, 10},
        {100, 100, 100, nan}, {100, 100, 100, 1e-300},  // the zone counts overflow
        {4096, 4096, 1, 1},                             // 4097 * 4097 * 2 zones: more than 2^24
    };
    for (const Case& c : refused) {
        EXPECT_EQ(zone_grid_set(c.sx, c.sy, c.sz, c.d), 1)
            << c.sx << " " << c.sy << " " << c.sz << " " << c.d;
        EXPECT_EQ(zone_grid().count, 1331);
    }
    // 4095 * 4095 zones, one deep: just under the limit.
    EXPECT_EQ(zone_grid_set(4094, 4094, 0.5, 1), 0);
    EXPECT_EQ(zone_grid().count, 4095 * 4095);
    // The bounds: x one unit inside the box, y and z one unit above it.
    ASSERT_EQ(zone_grid_set(100, 60, 40, 10), 0);
    EXPECT_EQ(zone_grid().lower.x, -49.0);
    EXPECT_EQ(zone_grid().upper.x, 49.0);
    EXPECT_EQ(zone_grid().lower.y, -29.0);
    EXPECT_EQ(zone_grid().upper.y, 31.0);
    EXPECT_EQ(zone_grid().upper.z, 21.0);
    double size[4];
    zone_grid_size(size);
    EXPECT_EQ(size[0], 100.0);
    EXPECT_EQ(size[1], 60.0);
    EXPECT_EQ(size[2], 40.0);
    EXPECT_EQ(size[3], 10.0);
}

TEST_F(ZoneTest, RepeatedNeighbourOffsetsAreKeptOnce) {
    struct Case {
        double sx, sy, sz, d;
        size_t offsets;
    };
    const Case cases[] = {
        {100, 100, 100, 10, 27},
        {100, 100, 5, 10, 15},  // one zone deep in z: k and j collapse
        {5, 5, 5, 10, 7},       // a single zone: i + j + k from -3 to 3
        {100, 15, 5, 10, 9},    // two zones along y, one along z: i * 2 + j + k
    };
    for (const Case& c : cases) {
        ASSERT_EQ(zone_grid_set(c.sx, c.sy, c.sz, c.d), 0);
        EXPECT_EQ(zone_grid().neighbours.size(), c.offsets) << c.sy << " " << c.sz;
        const ZoneCells cells = zone_cells_around(zone_grid(), 0);
        for (int32_t i = 0; i < cells.count; ++i) {
            for (int32_t j = 0; j < i; ++j) EXPECT_NE(cells.cell[i], cells.cell[j]);
        }
    }
}

TEST_F(ZoneTest, AFlatWorldTellsEachUserOnce) {
    ASSERT_EQ(zone_grid_set(100, 100, 1, 10), 0);
    std::vector<User*> near;
    for (int ix = 4; ix <= 6; ++ix) {
        for (int iy = 4; iy <= 6; ++iy)
            near.push_back(user_at({ix * 10.0 - 45, iy * 10.0 - 45, 0}));
    }
    const EntityRef speaker = place(ORIGIN);
    fanout_near(speaker.get(), FANOUT_SERVER_MODULE, EVENT_TEXT, 0, 0, true, "hello");
    for (User* user : near) {
        EXPECT_EQ(queued_client_events(user),
                  (std::vector<std::vector<int32_t>>{{EVENT_TEXT, speaker->id, 0, 0}}));
    }
}

TEST_F(ZoneTest, ASecondSetUpFilesTheEntitiesAndUsersAgain) {
    ASSERT_EQ(zone_grid_set(100, 100, 100, 10), 0);
    const EntityRef kept = place({30, 0, 0});
    const EntityRef dropped = place({45, 0, 0});
    User* user = user_at({30, 0, 0});
    ASSERT_EQ(zone_grid_set(40, 40, 40, 20), 0);
    const ZoneGrid& grid = zone_grid();
    // (30, 0, 0) lies in zone 2 * 9 + 1 * 3 + 1 of a 3 x 3 x 3 grid; (45, 0, 0) beyond it.
    EXPECT_EQ(kept->vzone, 22);
    EXPECT_EQ(kept->listed_in, 22);
    EXPECT_EQ(kept->zone_min.x, 20.0);
    EXPECT_EQ(dropped->vzone, 31);
    EXPECT_EQ(dropped->listed_in, ENTITY_UNLINKED);
    EXPECT_EQ(dropped->zone_max.x, ZONE_UNFILED_MAX_X);
    EXPECT_EQ(user->vzone, 22);
    EXPECT_EQ(grid.cells[22].users, user);
    int in_cell = 0;
    for (const Entity* e = grid.cells[22].entities; e; e = e->zone_next) ++in_cell;
    EXPECT_EQ(in_cell, 2);  // kept and the user's avatar
    // No notifications were sent.
    EXPECT_TRUE(queued_client_events(user).empty());
}

TEST_F(ZoneTest, AMoveAlongXIntroducesTheNewLayerOnly) {
    ASSERT_EQ(zone_grid_set(100, 100, 100, 10), 0);
    std::vector<User*> new_layer;
    for (int iy = 4; iy <= 6; ++iy) {
        for (int iz = 4; iz <= 6; ++iz) new_layer.push_back(user_at(centre(7, iy, iz)));
    }
    User* around_both = user_at(centre(6, 5, 5));
    User* old_only = user_at(centre(4, 5, 5));
    User* beyond = user_at(centre(8, 5, 5));
    const EntityRef mover = place(centre(5, 5, 5));
    for (const std::unique_ptr<User>& u : users) client_queue_discard(u.get());

    mover->root_piece.location = centre(6, 5, 5);
    {
        std::lock_guard<RecursiveLock> guard(entity_lock);
        zone_assign(mover.get(), true);
    }
    for (User* user : new_layer) {
        EXPECT_EQ(queued_client_events(user),
                  (std::vector<std::vector<int32_t>>{{EVENT_ANNOUNCE, mover->id, 0, 0}}));
        EXPECT_TRUE(known_contains(user, mover->id));
    }
    for (User* user : {around_both, old_only, beyond}) {
        EXPECT_TRUE(queued_client_events(user).empty());
    }
    // Moving back and forth again: the users now know it and are notified again.
    mover->root_piece.location = centre(5, 5, 5);
    {
        std::lock_guard<RecursiveLock> guard(entity_lock);
        zone_assign(mover.get(), true);
        mover->root_piece.location = centre(6, 5, 5);
        zone_assign(mover.get(), true);
    }
    EXPECT_EQ(queued_client_events(new_layer[0]).back(),
              (std::vector<int32_t>{EVENT_NOTIFY, mover->id, 0, 0}));
    EXPECT_EQ(queued_client_events(old_only),
              (std::vector<std::vector<int32_t>>{{EVENT_ANNOUNCE, mover->id, 0, 0}}));
}

TEST_F(ZoneTest, AMovingAvatarsUserHearsOfTheEntitiesNewlyNear) {
    ASSERT_EQ(zone_grid_set(100, 100, 100, 10), 0);
    std::vector<int32_t> newly;
    for (int iy = 4; iy <= 6; ++iy) newly.push_back(place(centre(7, iy, 5))->id);
    place(centre(6, 5, 5));  // already near
    place(centre(8, 5, 5));  // still too far
    User* user = user_at(centre(5, 5, 5));
    client_queue_discard(user);
    Entity* avatar = user->avatar;
    avatar->root_piece.location = centre(6, 5, 5);
    {
        std::lock_guard<RecursiveLock> guard(entity_lock);
        zone_assign(avatar, true);
    }
    std::vector<int32_t> announced;
    for (const std::vector<int32_t>& e : queued_client_events(user)) {
        EXPECT_EQ(e[0], EVENT_ANNOUNCE);
        announced.push_back(e[1]);
    }
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, newly);
    // The user follows its avatar into the new cell.
    EXPECT_EQ(user->vzone, avatar->vzone);
    EXPECT_EQ(zone_grid().cells[static_cast<size_t>(avatar->vzone)].users, user);
}

TEST_F(ZoneTest, TheFirstFilingIntroducesTheEntityToEveryUserNear) {
    ASSERT_EQ(zone_grid_set(100, 100, 100, 10), 0);
    User* near = user_at(centre(4, 4, 4));
    User* far = user_at(centre(1, 1, 1));
    client_queue_discard(near);
    const EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
    entity->root_piece.location = centre(5, 5, 5);
    {
        std::lock_guard<RecursiveLock> guard(entity_lock);
        zone_assign(entity.get(), true);
    }
    EXPECT_EQ(queued_client_events(near),
              (std::vector<std::vector<int32_t>>{{EVENT_ANNOUNCE, entity->id, 0, 0}}));
    EXPECT_TRUE(queued_client_events(far).empty());
}

TEST_F(ZoneTest, APointBeyondTheLastZoneKeepsTheOldList) {
    ASSERT_EQ(zone_grid_set(100, 100, 100, 10), 0);
    const EntityRef entity = place(centre(10, 10, 10));
    const int32_t cell = entity->listed_in;
    entity->root_piece.location = {70, 70, 70};
    {
        std::lock_guard<RecursiveLock> guard(entity_lock);
        zone_assign(entity.get(), true);
    }
    EXPECT_GE(entity->vzone, zone_grid().count);
    EXPECT_EQ(entity->listed_in, cell);
    EXPECT_EQ(zone_grid().cells[static_cast<size_t>(cell)].entities, entity.get());
}

}  // namespace
