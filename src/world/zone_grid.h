// The zone grid: the world box cut into cubic zones, each with a list of the entities filed in
// it and a list of the users whose avatar is filed there; the world bounds that motion keeps
// every location within. It decides which users hear about which entities: an entity is of
// interest to the users in its own zone and the zones around it. Guarded by entity_lock.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "math/vec3.h"

struct Entity;
struct User;

// A grid may have at most this many zones (two list heads each).
inline constexpr int64_t ZONE_COUNT_MAX = int64_t{1} << 24;

// The zone number of a point that lies in no zone: before the first set-up, for a coordinate
// that is not finite, and for a point so far outside that its number does not fit.
inline constexpr int32_t ZONE_NONE = -1;

// One zone's two lists, side by side: a walk over the cells around a zone reads both from the
// same cache lines.
struct ZoneCell {
    Entity* entities = nullptr;  // the head of its entity list
    User* users = nullptr;       // the head of its user list
};

struct ZoneGrid {
    double sx = 0, sy = 0, sz = 0, d = 0;  // world size and zone size
    double hx = 0, hy = 0, hz = 0;         // half sizes: world coordinates to grid coordinates
    int64_t nx = 0, ny = 0, nz = 0;        // zones per axis
    int64_t count = 0;                     // nx * ny * nz; 0 before the first set-up
    // The offsets i * (ny * nz) + j * nz + k for i, j, k in -1, 0, 1 (i outermost), each kept
    // once: in a world fewer than three zones deep on an axis some of the 27 repeat, and a
    // repeated offset would tell the same users twice.
    std::vector<int64_t> neighbours;
    std::vector<int64_t> neighbours_sorted;  // the same, ascending, to look offsets up
    // For a move by delta zones: the offsets o whose cell (new + o) was not around the old zone,
    // that is o + delta is not an offset. Filled as moves come; the few deltas of ordinary
    // motion are looked up, not recomputed (at most FRESH_CACHE_MAX deltas are kept).
    std::unordered_map<int64_t, std::vector<int64_t>> fresh_offsets;
    std::vector<ZoneCell> cells;
    Vec3 lower;  // the world bounds used by motion
    Vec3 upper;
};

inline constexpr size_t FRESH_CACHE_MAX = 4096;

// The cells around a zone: zone + each neighbour offset that lies inside the grid, in the
// order of the offsets, each cell once. A zone outside the grid or -1 may still have cells
// around it inside the grid (the offsets are not tested per axis); an empty grid has none.
struct ZoneCells {
    int32_t count = 0;
    int32_t cell[27] = {};
};

ZoneGrid& zone_grid();  // entity_lock

// Sets the world up (the native world_setup): sizes and zone size, counts, offsets, bounds and
// empty lists, then files the existing entities and users again in the new grid (without
// notifications: entities outside it stay unfiled until their next motion). Returns 0, or 1
// (keeping the old grid) for a size that is not a finite number above 0, more than
// ZONE_COUNT_MAX zones, or a failed allocation. Takes motion_lock and entity_lock.
int zone_grid_set(double sx, double sy, double sz, double d);

// The world size and zone size (sx, sy, sz, d). Takes entity_lock.
void zone_grid_size(double out[4]);

// The zone number of a point: trunc((x + hx) / d) * (ny * nz) + trunc((y + hy) / d) * nz +
// trunc((z + hz) / d), truncating toward zero and with no test per axis, or ZONE_NONE.
int32_t zone_index(const ZoneGrid& grid, const Vec3& point);

ZoneCells zone_cells_around(const ZoneGrid& grid, int32_t zone);

// Recomputes the entity's zone from its location and moves it (and its user) to that zone's
// lists; with notify, tells the users who newly have it near, and its own user about the
// entities it newly has near (entity_introduce). Nothing moves for a Global entity or a zone
// outside the grid (vzone still takes the new number). The caller holds entity_lock (and
// motion_lock, or is otherwise sure that no motion native writes the location meanwhile).
void zone_assign(Entity* entity, bool notify);

// Unlinks the entity from the list it is in (global_list or a zone cell's), if any, and links
// it into the one given (ENTITY_IN_GLOBAL_LIST, a zone cell, or ENTITY_UNLINKED for none): the
// one place that changes these links, so an entity is never in two lists. entity_lock.
void entity_relink(Entity* entity, int32_t list);

// Files the user in a zone cell's user list, or none (ZONE_NONE). entity_lock.
void user_relink(User* user, int32_t zone, Entity* by);

// Frees the grid (the exit clean-up and tests): count 0, no lists, sizes 0.
void zone_grid_reset();
