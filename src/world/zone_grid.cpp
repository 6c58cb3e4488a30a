// The zone grid: set-up and re-filing, zone numbers, the cells around a zone, filing entities
// and users in the cells' lists, and zone changes with their introductions.
#include "world/zone_grid.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "platform/threads.h"
#include "world/entity.h"
#include "world/fanout.h"
#include "world/user.h"

ZoneGrid& zone_grid() {
    static ZoneGrid grid;
    return grid;
}

namespace {

bool valid_size(double v) { return std::isfinite(v) && v > 0; }

// trunc(s / d) + 1 zones along an axis, or -1 when that is more than a grid may hold.
int64_t zones_along(double s, double d) {
    const double q = std::trunc(s / d);
    if (!(q < static_cast<double>(ZONE_COUNT_MAX))) return -1;
    return static_cast<int64_t>(q) + 1;
}

void fill_neighbours(ZoneGrid& grid) {
    grid.neighbours.clear();
    for (int64_t i = -1; i <= 1; ++i) {
        for (int64_t j = -1; j <= 1; ++j) {
            for (int64_t k = -1; k <= 1; ++k) {
                const int64_t offset = i * (grid.ny * grid.nz) + j * grid.nz + k;
                bool seen = false;
                for (int64_t o : grid.neighbours) seen = seen || o == offset;
                if (!seen) grid.neighbours.push_back(offset);
            }
        }
    }
}

// The new grid's settings and empty lists; false when the sizes are refused or the lists
// cannot be allocated.
bool grid_build(ZoneGrid& grid, double sx, double sy, double sz, double d) {
    if (!valid_size(sx) || !valid_size(sy) || !valid_size(sz) || !valid_size(d)) return false;
    const int64_t nx = zones_along(sx, d);
    const int64_t ny = zones_along(sy, d);
    const int64_t nz = zones_along(sz, d);
    if (nx < 0 || ny < 0 || nz < 0) return false;
    if (nx * ny > ZONE_COUNT_MAX || nx * ny * nz > ZONE_COUNT_MAX) return false;
    grid.sx = sx;
    grid.sy = sy;
    grid.sz = sz;
    grid.d = d;
    grid.hx = sx / 2;
    grid.hy = sy / 2;
    grid.hz = sz / 2;
    grid.nx = nx;
    grid.ny = ny;
    grid.nz = nz;
    grid.count = nx * ny * nz;
    // The upper bounds of y and z lie one unit above the box, those of x one unit inside it:
    // that is where motion has always stopped.
    grid.lower = {1 - grid.hx, 1 - grid.hy, 1 - grid.hz};
    grid.upper = {grid.hx - 1, grid.hy + 1, grid.hz + 1};
    try {
        fill_neighbours(grid);
        grid.neighbours_sorted = grid.neighbours;
        std::sort(grid.neighbours_sorted.begin(), grid.neighbours_sorted.end());
        grid.cells.assign(static_cast<size_t>(grid.count), ZoneCell{});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The cell's bounds along one axis for coordinate c.
void cell_span(double c, double h, double d, double& low, double& high) {
    const double w = (c + h) / d;
    const double k = std::trunc(w);
    if (w >= 0) {
        low = k * d - h;
        high = (k + 1) * d - h;
    } else {
        low = (k - 1) * d - h;
        high = k * d - h;
    }
}

void set_cell_box(const ZoneGrid& grid, Entity* entity) {
    const Vec3& p = entity->root_piece.location;
    cell_span(p.x, grid.hx, grid.d, entity->zone_min.x, entity->zone_max.x);
    cell_span(p.y, grid.hy, grid.d, entity->zone_min.y, entity->zone_max.y);
    cell_span(p.z, grid.hz, grid.d, entity->zone_min.z, entity->zone_max.z);
}

bool in_grid(const ZoneGrid& grid, int64_t zone) { return zone >= 0 && zone < grid.count; }

bool is_offset(const ZoneGrid& grid, int64_t offset) {
    return std::binary_search(grid.neighbours_sorted.begin(), grid.neighbours_sorted.end(), offset);
}

// The offsets whose cells are around a zone but were not around the zone delta before it.
std::vector<int64_t> fresh_offsets_for(const ZoneGrid& grid, int64_t delta) {
    std::vector<int64_t> fresh;
    for (int64_t offset : grid.neighbours) {
        if (!is_offset(grid, offset + delta)) fresh.push_back(offset);
    }
    return fresh;
}

// The cells around zone that are not around old: a cell new + o was around old exactly when
// o + (new - old) is an offset, wherever the two zones lie. A zone of -1 (not filed) had no
// cells around it.
ZoneCells cells_newly_around(ZoneGrid& grid, int32_t zone, int32_t old) {
    if (old == ZONE_NONE) return zone_cells_around(grid, zone);
    const int64_t delta = static_cast<int64_t>(zone) - old;
    auto cached = grid.fresh_offsets.find(delta);
    std::vector<int64_t> computed;
    const std::vector<int64_t>* offsets = nullptr;
    if (cached != grid.fresh_offsets.end()) {
        offsets = &cached->second;
    } else if (grid.fresh_offsets.size() < FRESH_CACHE_MAX) {
        offsets = &grid.fresh_offsets.emplace(delta, fresh_offsets_for(grid, delta)).first->second;
    } else {
        computed = fresh_offsets_for(grid, delta);
        offsets = &computed;
    }
    ZoneCells fresh;
    for (int64_t offset : *offsets) {
        const int64_t cell = zone + offset;
        if (in_grid(grid, cell)) fresh.cell[fresh.count++] = static_cast<int32_t>(cell);
    }
    return fresh;
}

// Files every entity and user of the old grid in the new one, without notifications; an entity
// whose zone lies outside the new grid stays unfiled until its next motion finds it outside its
// cell. entity_lock.
void refile_all(ZoneGrid& grid, std::vector<Entity*>& filed, std::vector<User*>& users) {
    for (Entity* entity : filed) {
        const int32_t zone = zone_index(grid, entity->root_piece.location);
        entity->vzone = zone;
        if (in_grid(grid, zone)) {
            set_cell_box(grid, entity);
            entity_relink(entity, zone);
        } else {
            entity->zone_min = Vec3{};
            entity->zone_max = Vec3{ZONE_UNFILED_MAX_X, 0, 0};
        }
    }
    for (User* user : users) {
        Entity* by = user->zone_entity;
        user->zone_entity = nullptr;
        if (by && by->listed_in >= 0) user_relink(user, by->listed_in, by);
    }
}

}  // namespace

int zone_grid_set(double sx, double sy, double sz, double d) {
    ZoneGrid fresh;
    if (!grid_build(fresh, sx, sy, sz, d)) return 1;
    // Re-filing reads the entities' locations, which motion natives write under motion_lock.
    std::lock_guard<RecursiveLock> motion(motion_lock);
    std::lock_guard<RecursiveLock> guard(entity_lock);
    ZoneGrid& grid = zone_grid();
    // Every cell's lists are let go at once: the entities and users in them are unlinked here
    // and filed again in the new grid.
    std::vector<Entity*> filed;
    std::vector<User*> users;
    for (Entity* entity = entity_table().entity_list; entity; entity = entity->next) {
        if (entity->listed_in < 0) continue;
        filed.push_back(entity);
        entity->zone_next = nullptr;
        entity->zone_prev = nullptr;
        entity->listed_in = ENTITY_UNLINKED;
    }
    for (int64_t cell = 0; cell < grid.count; ++cell) {
        for (User* user = grid.cells[static_cast<size_t>(cell)].users; user;
             user = user->zone_next) {
            users.push_back(user);
        }
    }
    for (User* user : users) {
        user->zone_next = nullptr;
        user->zone_prev = nullptr;
        user->vzone = ZONE_NONE;
    }
    grid = std::move(fresh);
    refile_all(grid, filed, users);
    return 0;
}

void zone_grid_size(double out[4]) {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    const ZoneGrid& grid = zone_grid();
    out[0] = grid.sx;
    out[1] = grid.sy;
    out[2] = grid.sz;
    out[3] = grid.d;
}

int32_t zone_index(const ZoneGrid& grid, const Vec3& point) {
    if (grid.count == 0) return ZONE_NONE;
    // Each axis number is kept within 2^31 before it is converted, so no conversion or product
    // below can overflow; beyond that the point is so far outside that it has no zone.
    constexpr double AXIS_LIMIT = 2147483648.0;
    const double ix = std::trunc((point.x + grid.hx) / grid.d);
    const double iy = std::trunc((point.y + grid.hy) / grid.d);
    const double iz = std::trunc((point.z + grid.hz) / grid.d);
    if (!(std::fabs(ix) < AXIS_LIMIT && std::fabs(iy) < AXIS_LIMIT && std::fabs(iz) < AXIS_LIMIT)) {
        return ZONE_NONE;
    }
    const int64_t index = static_cast<int64_t>(ix) * (grid.ny * grid.nz) +
                          static_cast<int64_t>(iy) * grid.nz + static_cast<int64_t>(iz);
    if (index < INT32_MIN || index > INT32_MAX) return ZONE_NONE;
    return static_cast<int32_t>(index);
}

ZoneCells zone_cells_around(const ZoneGrid& grid, int32_t zone) {
    ZoneCells cells;
    if (zone == ZONE_NONE) return cells;
    for (int64_t offset : grid.neighbours) {
        const int64_t cell = zone + offset;
        if (in_grid(grid, cell)) cells.cell[cells.count++] = static_cast<int32_t>(cell);
    }
    return cells;
}

void zone_assign(Entity* entity, bool notify) {
    ZoneGrid& grid = zone_grid();
    const int32_t old = entity->vzone;
    const int32_t zone = zone_index(grid, entity->root_piece.location);
    entity->vzone = zone;
    if ((entity->flags.load() & ENTITY_GLOBAL) || !in_grid(grid, zone)) return;
    set_cell_box(grid, entity);
    entity_relink(entity, zone);
    const ZoneCells fresh = notify ? cells_newly_around(grid, zone, old) : ZoneCells{};
    for (int32_t i = 0; i < fresh.count; ++i) {
        for (User* user = grid.cells[static_cast<size_t>(fresh.cell[i])].users; user;
             user = user->zone_next) {
            entity_introduce(user, entity);
        }
    }
    User* own = entity->user;
    if (!own) return;
    for (int32_t i = 0; i < fresh.count; ++i) {
        for (Entity* other = grid.cells[static_cast<size_t>(fresh.cell[i])].entities; other;
             other = other->zone_next) {
            entity_introduce(own, other);
        }
    }
    user_relink(own, zone, entity);
}

void entity_relink(Entity* entity, int32_t list) {
    ZoneGrid& grid = zone_grid();
    EntityTable& table = entity_table();
    if (entity->listed_in != ENTITY_UNLINKED) {
        Entity*& head = entity->listed_in == ENTITY_IN_GLOBAL_LIST
                            ? table.global_list
                            : grid.cells[static_cast<size_t>(entity->listed_in)].entities;
        if (entity->zone_prev) entity->zone_prev->zone_next = entity->zone_next;
        else head = entity->zone_next;
        if (entity->zone_next) entity->zone_next->zone_prev = entity->zone_prev;
        entity->zone_next = nullptr;
        entity->zone_prev = nullptr;
    }
    entity->listed_in = list;
    if (list == ENTITY_UNLINKED) return;
    Entity*& head = list == ENTITY_IN_GLOBAL_LIST ? table.global_list
                                                  : grid.cells[static_cast<size_t>(list)].entities;
    entity->zone_next = head;
    if (head) head->zone_prev = entity;
    head = entity;
}

void user_relink(User* user, int32_t zone, Entity* by) {
    ZoneGrid& grid = zone_grid();
    if (in_grid(grid, user->vzone)) {
        User*& head = grid.cells[static_cast<size_t>(user->vzone)].users;
        if (user->zone_prev) user->zone_prev->zone_next = user->zone_next;
        else if (head == user) head = user->zone_next;
        if (user->zone_next) user->zone_next->zone_prev = user->zone_prev;
    }
    user->zone_next = nullptr;
    user->zone_prev = nullptr;
    user->vzone = ZONE_NONE;
    user->zone_entity = nullptr;
    if (!in_grid(grid, zone)) return;
    User*& head = grid.cells[static_cast<size_t>(zone)].users;
    user->zone_next = head;
    if (head) head->zone_prev = user;
    head = user;
    user->vzone = zone;
    user->zone_entity = by;
}

void zone_grid_reset() {
    std::lock_guard<RecursiveLock> guard(entity_lock);
    for (Entity* entity = entity_table().entity_list; entity; entity = entity->next) {
        if (entity->listed_in >= 0) {
            entity->zone_next = nullptr;
            entity->zone_prev = nullptr;
            entity->listed_in = ENTITY_UNLINKED;
        }
        entity->vzone = ZONE_NONE;
    }
    ZoneGrid& grid = zone_grid();
    for (int64_t cell = 0; cell < grid.count; ++cell) {
        User* user = grid.cells[static_cast<size_t>(cell)].users;
        while (user) {
            User* next = user->zone_next;
            user->zone_next = nullptr;
            user->zone_prev = nullptr;
            user->vzone = ZONE_NONE;
            user->zone_entity = nullptr;
            user = next;
        }
    }
    grid = ZoneGrid{};
}
