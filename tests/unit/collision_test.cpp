// The collision facade: a 12-triangle box against a floor, the handler's keys and closest points,
// response precedence and clearing, what a mesh inside another reports, placements that are not
// finite or not rotations, pieces of one owner and stationary objects, and the order of reports.
#include "collision/collision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "unit/collision_shapes.h"

namespace {

struct Report {
    int32_t a = 0;
    int32_t b = 0;
    bool has_contact = false;
    CollisionContact contact;
};

void record(void* client, int32_t a, int32_t b, const CollisionContact* contact) {
    Report r;
    r.a = a;
    r.b = b;
    if (contact != nullptr) {
        r.has_contact = true;
        r.contact = *contact;
    }
    static_cast<std::vector<Report>*>(client)->push_back(r);
}

constexpr int32_t FLOOR = 1;
constexpr int32_t BOX = 7;

// A world with a floor (slot 1, stationary, at y = 0) and a box of half size 0.5 (slot 7),
// answered by a smart default response into `reports`.
struct FloorWorld {
    CollisionWorldPtr world = collision_world_new();
    std::vector<Report> reports;

    FloorWorld() {
        EXPECT_TRUE(collision_object_create(*world, FLOOR, floor_shape(50), 100, true));
        EXPECT_TRUE(collision_object_create(*world, BOX, box_shape(0.5), 200, false));
        EXPECT_TRUE(collision_object_place(*world, FLOOR, MATRIX_IDENTITY));
        collision_set_default_response(*world, response(COLLISION_RESPONSE_SMART));
    }
    CollisionResponse response(CollisionResponseType type) { return {type, record, &reports}; }
    void place(int32_t slot, const Vec3& at) {
        EXPECT_TRUE(collision_object_place(*world, slot, matrix_translation(at)));
    }
    int32_t test() {
        reports.clear();
        return collision_test(*world);
    }
};

TEST(Collision, BoxAgainstFloorTouchingOrNot) {
    FloorWorld w;
    struct Case {
        double y;
        int32_t answered;
    };
    const Case cases[] = {{0.6, 0},  {0.4, 1},    {0.0, 1},   {-0.45, 1},
                          {-0.6, 0}, {0.5001, 0}, {0.4999, 1}};
    for (const Case& c : cases) {
        w.place(BOX, {3, c.y, -2});
        EXPECT_EQ(w.test(), c.answered) << c.y;
        ASSERT_EQ(w.reports.size(), static_cast<size_t>(c.answered));
        if (c.answered != 0) {
            EXPECT_EQ(w.reports[0].a, FLOOR);  // the lower slot first
            EXPECT_EQ(w.reports[0].b, BOX);
            EXPECT_TRUE(w.reports[0].has_contact);
        }
    }
}

TEST(Collision, ClosestPointsAreOfThePreviousPlacementsInLocalCoordinates) {
    FloorWorld w;
    // The floor stands at y = -2 with its own plane at local y = 0; the box was 0.1 above it
    // and has now sunk into it.
    w.place(FLOOR, {0, -2, 0});
    w.place(BOX, {3, -1.4, 1});
    collision_proceed(*w.world);
    w.place(BOX, {3, -1.7, 1});
    ASSERT_EQ(w.test(), 1);
    const CollisionContact& c = w.reports[0].contact;
    // point_a is on the floor in its local coordinates, point_b on the box's bottom face (local
    // y = -0.5), and the two are 0.1 apart vertically at the previous placements.
    EXPECT_NEAR(c.point_a.y, 0, 1e-9);
    EXPECT_NEAR(c.point_b.y, -0.5, 1e-9);
    EXPECT_NEAR(c.point_a.x, c.point_b.x + 3, 1e-9);
    EXPECT_NEAR(c.point_a.z, c.point_b.z + 1, 1e-9);
    EXPECT_LE(std::abs(c.point_b.x), 0.5 + 1e-9);
    EXPECT_LE(std::abs(c.point_b.z), 0.5 + 1e-9);
    // Without a proceed the previous placement stays where it was.
    w.place(BOX, {3, -1.8, 1});
    ASSERT_EQ(w.test(), 1);
    EXPECT_NEAR(w.reports[0].contact.point_b.y, -0.5, 1e-9);
    EXPECT_NEAR(w.reports[0].contact.point_a.y, 0, 1e-9);
}

TEST(Collision, FirstPlacementIsAlsoThePreviousOne) {
    FloorWorld w;
    // The box appears overlapping the floor: its previous placement is where it appeared, so
    // the points lie on the two intersecting triangles (in their planes).
    w.place(BOX, {0, 0.3, 0});
    ASSERT_EQ(w.test(), 1);
    EXPECT_NEAR(w.reports[0].contact.point_a.y, 0, 1e-9);
    const Vec3 b = w.reports[0].contact.point_b;
    EXPECT_LE(std::max({std::abs(b.x), std::abs(b.y), std::abs(b.z)}), 0.5 + 1e-9);
    EXPECT_NEAR(std::max({std::abs(b.x), std::abs(b.y), std::abs(b.z)}), 0.5, 1e-9);  // on a face
}

TEST(Collision, ResponsePrecedencePairOverObjectOverDefault) {
    enum Set { UNSET = -1 };
    struct Case {
        int deflt, object_floor, object_box, pair;  // a response type, or UNSET
        int32_t answered;
        bool contact;
    };
    const Case cases[] = {
        {COLLISION_RESPONSE_SMART, UNSET, UNSET, UNSET, 1, true},
        {COLLISION_RESPONSE_NONE, UNSET, UNSET, UNSET, 0, false},
        {COLLISION_RESPONSE_NONE, UNSET, COLLISION_RESPONSE_SIMPLE, UNSET, 1, false},
        {COLLISION_RESPONSE_SMART, UNSET, COLLISION_RESPONSE_SIMPLE, UNSET, 1, false},
        {COLLISION_RESPONSE_SMART, UNSET, COLLISION_RESPONSE_NONE, UNSET, 0, false},
        {COLLISION_RESPONSE_SMART, COLLISION_RESPONSE_NONE, COLLISION_RESPONSE_SIMPLE, UNSET, 0,
         false},
        {COLLISION_RESPONSE_NONE, COLLISION_RESPONSE_SMART, COLLISION_RESPONSE_NONE, UNSET, 1,
         true},
        {COLLISION_RESPONSE_SMART, UNSET, UNSET, COLLISION_RESPONSE_NONE, 0, false},
        {COLLISION_RESPONSE_NONE, UNSET, COLLISION_RESPONSE_SIMPLE, COLLISION_RESPONSE_NONE, 0,
         false},
        {COLLISION_RESPONSE_NONE, UNSET, UNSET, COLLISION_RESPONSE_SMART, 1, true},
        {COLLISION_RESPONSE_NONE, COLLISION_RESPONSE_NONE, COLLISION_RESPONSE_NONE,
         COLLISION_RESPONSE_SIMPLE, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        FloorWorld w;
        w.place(BOX, {0, 0.4, 0});
        collision_set_default_response(*w.world,
                                       w.response(static_cast<CollisionResponseType>(c.deflt)));
        if (c.object_floor != UNSET) {
            collision_set_object_response(
                *w.world, FLOOR, w.response(static_cast<CollisionResponseType>(c.object_floor)));
        }
        if (c.object_box != UNSET) {
            collision_set_object_response(
                *w.world, BOX, w.response(static_cast<CollisionResponseType>(c.object_box)));
        }
        if (c.pair != UNSET) {
            collision_set_pair_response(*w.world, BOX, FLOOR,
                                        w.response(static_cast<CollisionResponseType>(c.pair)));
        }
        EXPECT_EQ(w.test(), c.answered);
        ASSERT_EQ(w.reports.size(), static_cast<size_t>(c.answered));
        if (c.answered != 0) {
            EXPECT_EQ(w.reports[0].has_contact, c.contact);
        }
    }
}

TEST(Collision, ClearingResponsesFallsBack) {
    FloorWorld w;
    w.place(BOX, {0, 0.4, 0});
    collision_clear_default_response(*w.world);
    EXPECT_EQ(w.test(), 0);
    // An object response with no handler still counts the pair.
    ASSERT_TRUE(collision_set_object_response(*w.world, BOX,
                                              {COLLISION_RESPONSE_SIMPLE, nullptr, nullptr}));
    EXPECT_EQ(w.test(), 1);
    EXPECT_TRUE(w.reports.empty());
    EXPECT_TRUE(collision_clear_object_response(*w.world, BOX));
    EXPECT_FALSE(collision_clear_object_response(*w.world, BOX));
    EXPECT_EQ(w.test(), 0);
    collision_set_default_response(*w.world, w.response(COLLISION_RESPONSE_SIMPLE));
    ASSERT_TRUE(
        collision_set_pair_response(*w.world, FLOOR, BOX, w.response(COLLISION_RESPONSE_NONE)));
    EXPECT_EQ(w.test(), 0);
    EXPECT_TRUE(
        collision_clear_pair_response(*w.world, BOX, FLOOR));  // either order names the pair
    EXPECT_FALSE(collision_clear_pair_response(*w.world, BOX, FLOOR));
    EXPECT_EQ(w.test(), 1);
    // Responses name objects that exist; the design's root pieces (slot 0) have none.
    EXPECT_FALSE(collision_set_object_response(*w.world, 0, w.response(COLLISION_RESPONSE_SIMPLE)));
    EXPECT_FALSE(
        collision_set_pair_response(*w.world, 0, BOX, w.response(COLLISION_RESPONSE_NONE)));
}

TEST(Collision, RemovingAnObjectDropsItsResponses) {
    FloorWorld w;
    w.place(BOX, {0, 0.4, 0});
    collision_set_pair_response(*w.world, FLOOR, BOX, w.response(COLLISION_RESPONSE_NONE));
    collision_set_object_response(*w.world, BOX, w.response(COLLISION_RESPONSE_NONE));
    EXPECT_EQ(w.test(), 0);
    ASSERT_TRUE(collision_object_remove(*w.world, BOX));
    EXPECT_FALSE(collision_object_remove(*w.world, BOX));
    EXPECT_FALSE(collision_object_exists(*w.world, BOX));
    EXPECT_EQ(w.test(), 0);
    ASSERT_TRUE(collision_object_create(*w.world, BOX, box_shape(0.5), 200, false));
    w.place(BOX, {0, 0.4, 0});
    EXPECT_EQ(w.test(), 1);  // the new object in the same slot answers by the default
    EXPECT_FALSE(collision_clear_pair_response(*w.world, FLOOR, BOX));
}

TEST(Collision, ObjectResponsesAloneFindTheirPairsAmongMany) {
    // With no default only objects with responses are asked about; each of their pairs is
    // answered once even when both objects of it answer.
    CollisionWorldPtr world = collision_world_new();
    std::vector<Report> reports;
    for (int32_t i = 1; i <= 50; ++i) {
        ASSERT_TRUE(
            collision_object_create(*world, i, box_shape(0.5), static_cast<uint64_t>(i), false));
        ASSERT_TRUE(collision_object_place(*world, i, matrix_translation({0.8 * i, 0, 0})));
    }
    const CollisionResponse answer = {COLLISION_RESPONSE_SIMPLE, record, &reports};
    collision_set_object_response(*world, 10, answer);
    collision_set_object_response(*world, 11, answer);
    collision_set_pair_response(*world, 30, 31, answer);
    EXPECT_EQ(collision_test(*world), 4);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const Report& r : reports) got.emplace_back(r.a, r.b);
    const std::vector<std::pair<int32_t, int32_t>> want = {{9, 10}, {10, 11}, {11, 12}, {30, 31}};
    EXPECT_EQ(got, want);
}

TEST(Collision, MeshWhollyInsideAnotherIsNotReported) {
    // Overlap means intersecting triangles: a small box floating inside a big one touches none
    // of its faces, so the pair is not answered; once it pokes through a face it is.
    CollisionWorldPtr world = collision_world_new();
    ASSERT_TRUE(collision_object_create(*world, 1, box_shape(5), 1, false));
    ASSERT_TRUE(collision_object_create(*world, 2, box_shape(0.5), 2, false));
    collision_set_default_response(*world, {COLLISION_RESPONSE_SIMPLE, nullptr, nullptr});
    collision_object_place(*world, 1, MATRIX_IDENTITY);
    collision_object_place(*world, 2, matrix_translation({1, 1, 1}));
    EXPECT_EQ(collision_test(*world), 0);
    collision_object_place(*world, 2, matrix_translation({4.8, 1, 1}));
    EXPECT_EQ(collision_test(*world), 1);
}

TEST(Collision, NonFinitePlacementIsIgnored) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    FloorWorld w;
    w.place(BOX, {0, 0.4, 0});
    const int elements[] = {0, 5, 9, 12, 13, 14};
    for (const int e : elements) {
        for (const double bad : {nan, inf, -inf}) {
            Matrix4 m = matrix_translation({0, 10, 0});
            m.m[e] = bad;
            EXPECT_FALSE(collision_object_place(*w.world, BOX, m)) << e;
            EXPECT_EQ(w.test(), 1) << e;  // still where it was, touching the floor
        }
    }
    Matrix4 column_three = matrix_translation({0, 10, 0});
    column_three.m[3] = nan;  // column 3 is never read
    EXPECT_TRUE(collision_object_place(*w.world, BOX, column_three));
    EXPECT_EQ(w.test(), 0);
    EXPECT_FALSE(collision_object_place(*w.world, 99, MATRIX_IDENTITY));
}

TEST(Collision, PlacementThatIsNotARotationIsOrthonormalised) {
    FloorWorld w;
    struct Case {
        Matrix4 rotation;  // the block before the translation is set
        double y;
        int32_t answered;
    };
    Matrix4 scaled = MATRIX_IDENTITY;
    scaled.m[0] = scaled.m[5] = scaled.m[10] = 3;  // a box scaled 3 times would reach the floor
    Matrix4 sheared = MATRIX_IDENTITY;
    sheared.m[4] = 2;  // y shears into x; the nearest rotation turns 45 degrees about z
    Matrix4 mirrored = MATRIX_IDENTITY;
    mirrored.m[5] = -1;
    Matrix4 zero = MATRIX_IDENTITY;
    zero.m[0] = zero.m[5] = zero.m[10] = 0;
    // A 45-degree turn about z, scaled by 2: the box stands on an edge, reaching down 0.707.
    Matrix4 turned = matrix_axis_rotation({0, 0, 1}, 45);
    for (const int i : {0, 1, 4, 5}) turned.m[i] *= 2;
    const Case cases[] = {
        {scaled, 1.0, 0},   {scaled, 0.45, 1},  {sheared, 0.65, 1},
        {sheared, 0.75, 0}, {mirrored, 0.6, 0}, {mirrored, 0.45, 1},
        {zero, 0.6, 0},     {turned, 0.65, 1},  {turned, 0.75, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        Matrix4 m = c.rotation;
        m.m[13] = c.y;
        EXPECT_TRUE(collision_object_place(*w.world, BOX, m));
        EXPECT_EQ(w.test(), c.answered);
    }
}

TEST(Collision, TurnedBoxTouchesOnceItsLowestCornerDips) {
    // The broadphase boxes follow the placed shape closely; a box that were too small would miss
    // these contacts just below the lowest corner.
    struct Turn {
        Vec3 axis;
        double degrees;
    };
    const double r = 1 / std::sqrt(3.0);
    const Turn turns[] = {
        {{0, 0, 1}, 30}, {{1, 0, 0}, 45}, {{r, r, r}, 70}, {{0, 1, 0}, 10}, {{r, -r, r}, 200}};
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.degrees);
        const Matrix4 turn = matrix_axis_rotation(t.axis, t.degrees);
        double lowest = 0;
        for (const double x : {-0.5, 0.5}) {
            for (const double y : {-0.5, 0.5}) {
                for (const double z : {-0.5, 0.5})
                    lowest = std::min(lowest, point_transform({x, y, z}, turn).y);
            }
        }
        FloorWorld w;
        Matrix4 m = turn;
        m.m[12] = 7;
        m.m[13] = -lowest - 0.0005;
        collision_object_place(*w.world, BOX, m);
        EXPECT_EQ(w.test(), 1);
        m.m[13] = -lowest + 0.0005;
        collision_object_place(*w.world, BOX, m);
        EXPECT_EQ(w.test(), 0);
    }
}

TEST(Collision, BroadphaseFollowsFewAndManyMoves) {
    CollisionWorldPtr world = collision_world_new();
    collision_set_default_response(*world, {COLLISION_RESPONSE_SIMPLE, nullptr, nullptr});
    // A new object is tested at the identity placement until it is placed.
    ASSERT_TRUE(collision_object_create(*world, 500, box_shape(0.5), 500, true));
    ASSERT_TRUE(collision_object_create(*world, 501, box_shape(0.5), 501, false));
    collision_object_place(*world, 501, matrix_translation({0.5, 0.5, 0.5}));
    EXPECT_EQ(collision_test(*world), 1);
    // A hundred boxes 3 units apart along x: none touches another.
    for (int32_t i = 1; i <= 100; ++i) {
        collision_object_create(*world, i, box_shape(0.5), static_cast<uint64_t>(i), false);
        collision_object_place(*world, i, matrix_translation({3.0 * i, 100, 0}));
    }
    EXPECT_EQ(collision_test(*world), 1);
    // One box moves next to another (few moves since the last test) ...
    collision_object_place(*world, 40, matrix_translation({3.0 * 41 - 0.9, 100, 0}));
    EXPECT_EQ(collision_test(*world), 2);
    // ... then every box moves 200 along z and box 40 back to its place (many moves).
    for (int32_t i = 1; i <= 100; ++i)
        collision_object_place(*world, i, matrix_translation({3.0 * i, 100, 200}));
    EXPECT_EQ(collision_test(*world), 1);
    collision_object_place(*world, 70, matrix_translation({3.0 * 71 - 0.9, 100, 200}));
    EXPECT_EQ(collision_test(*world), 2);
    // Removing objects (placed but not yet tested, or tested) leaves the rest consistent.
    collision_object_place(*world, 10, matrix_translation({0, 0, 0}));
    EXPECT_TRUE(collision_object_remove(*world, 10));
    EXPECT_TRUE(collision_object_remove(*world, 71));
    EXPECT_TRUE(collision_object_remove(*world, 500));
    EXPECT_EQ(collision_test(*world), 0);
    EXPECT_EQ(collision_object_count(*world), 99);
}

TEST(Collision, OneOwnersPiecesAndStationaryPairsAreNeverTested) {
    CollisionWorldPtr world = collision_world_new();
    collision_set_default_response(*world, {COLLISION_RESPONSE_SIMPLE, nullptr, nullptr});
    // Slots 1 and 2 belong to one owner, 3 to another; all three overlap each other.
    collision_object_create(*world, 1, box_shape(0.5), 40, false);
    collision_object_create(*world, 2, box_shape(0.5), 40, false);
    collision_object_create(*world, 3, box_shape(0.5), 41, false);
    for (int32_t slot = 1; slot <= 3; ++slot) {
        collision_object_place(*world, slot, matrix_translation({0.3 * slot, 0.1 * slot, 0}));
    }
    EXPECT_EQ(collision_test(*world), 2);  // (1, 3) and (2, 3)
    ASSERT_TRUE(collision_object_set_stationary(*world, 3, true));
    EXPECT_EQ(collision_test(*world), 2);
    ASSERT_TRUE(collision_object_set_stationary(*world, 1, true));
    EXPECT_EQ(collision_test(*world), 1);  // (2, 3): 1 and 3 are both stationary now
    // A stationary object that answers by its object response still skips stationary pairs.
    collision_clear_default_response(*world);
    collision_set_object_response(*world, 3, {COLLISION_RESPONSE_SIMPLE, nullptr, nullptr});
    EXPECT_EQ(collision_test(*world), 1);
    ASSERT_TRUE(collision_object_set_stationary(*world, 1, false));
    EXPECT_EQ(collision_test(*world), 2);
    EXPECT_FALSE(collision_object_set_stationary(*world, 9, true));
}

// Builds a row of overlapping boxes in the given creation order and returns the reports.
std::vector<std::pair<int32_t, int32_t>> reports_in_order(const std::vector<int32_t>& slots) {
    CollisionWorldPtr world = collision_world_new();
    std::vector<Report> reports;
    collision_set_default_response(*world, {COLLISION_RESPONSE_SMART, record, &reports});
    for (const int32_t slot : slots) {
        collision_object_create(*world, slot, box_shape(0.5), static_cast<uint64_t>(slot), false);
        // Slot s stands at x = 0.9 s, so it overlaps s - 1 and s + 1 only.
        collision_object_place(*world, slot, matrix_translation({0.9 * slot, 0.1 * (slot % 3), 0}));
    }
    collision_test(*world);
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (const Report& r : reports) pairs.emplace_back(r.a, r.b);
    return pairs;
}

TEST(Collision, ReportsComeInSlotPairOrderWhateverTheCreationOrder) {
    std::vector<int32_t> slots;
    for (int32_t s = 1; s <= 200; ++s) slots.push_back(s);
    const auto ascending = reports_in_order(slots);
    std::vector<std::pair<int32_t, int32_t>> want;
    for (int32_t s = 1; s < 200; ++s) want.emplace_back(s, s + 1);
    EXPECT_EQ(ascending, want);
    std::reverse(slots.begin(), slots.end());
    EXPECT_EQ(reports_in_order(slots), want);
    // An interleaved order (odd slots first) gives the same reports too.
    std::stable_partition(slots.begin(), slots.end(), [](int32_t s) { return s % 2 == 1; });
    EXPECT_EQ(reports_in_order(slots), want);
}

TEST(Collision, ShapesAndObjectsRefuseWhatTheyCannotHold) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CollisionShapePtr empty = collision_shape_new();
    EXPECT_FALSE(collision_shape_end(*empty));
    CollisionWorldPtr world = collision_world_new();
    EXPECT_FALSE(collision_object_create(*world, 1, std::move(empty), 1, false));
    EXPECT_FALSE(collision_object_create(*world, 1, nullptr, 1, false));

    CollisionShapePtr shape = collision_shape_new();
    EXPECT_FALSE(collision_shape_add_triangle(*shape, {0, 0, 0}, {nan, 0, 0}, {0, 1, 0}));
    EXPECT_TRUE(
        collision_shape_add_triangle(*shape, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}));  // collinear: kept
    EXPECT_TRUE(collision_shape_add_triangle(*shape, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    EXPECT_EQ(collision_shape_triangle_count(*shape), 2);
    CollisionShapePtr open = collision_shape_new();
    collision_shape_add_triangle(*open, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_FALSE(collision_object_create(*world, 1, std::move(open), 1, false));  // not ended
    EXPECT_TRUE(collision_shape_end(*shape));
    EXPECT_FALSE(collision_shape_end(*shape));
    EXPECT_FALSE(collision_shape_add_triangle(*shape, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}));
    ASSERT_TRUE(collision_object_create(*world, 1, std::move(shape), 1, false));
    EXPECT_FALSE(collision_object_create(*world, 1, box_shape(1), 2, false));  // slot taken
    EXPECT_EQ(collision_object_count(*world), 1);
}

TEST(Collision, DegenerateTrianglesAreKeptAndGiveFinitePoints) {
    // A sliver (collinear points) standing through the floor, and a box with a collapsed face.
    FloorWorld w;
    CollisionShapePtr sliver = collision_shape_new();
    ASSERT_TRUE(collision_shape_add_triangle(*sliver, {0, -1, 0}, {0, 0, 0}, {0, 1, 0}));
    ASSERT_TRUE(collision_shape_end(*sliver));
    ASSERT_TRUE(collision_object_create(*w.world, 3, std::move(sliver), 300, false));
    w.place(3, {10, 0, 10});
    w.place(BOX, {0, 5, 0});
    collision_proceed(*w.world);
    w.place(3, {10, 0.2, 10});
    EXPECT_EQ(w.test(), 1);
    for (const Report& r : w.reports) {
        ASSERT_TRUE(r.has_contact);
        for (const Vec3& p : {r.contact.point_a, r.contact.point_b}) {
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        }
    }
}

TEST(Collision, ShapeTriangleLimit) {
    CollisionShapePtr shape = collision_shape_new();
    for (int32_t i = 0; i < COLLISION_SHAPE_MAX_TRIANGLES; ++i) {
        ASSERT_TRUE(collision_shape_add_triangle(*shape, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    }
    EXPECT_FALSE(collision_shape_add_triangle(*shape, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    EXPECT_EQ(collision_shape_triangle_count(*shape), COLLISION_SHAPE_MAX_TRIANGLES);
}

}  // namespace
