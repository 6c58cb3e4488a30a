// An ordered set of numbers below 2^24 (the free ID#s of the entity table): a bitmap with three
// summary levels above it, so the lowest member, an insertion and a removal each touch one word
// per level and never scan the table.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int32_t ID_SET_LIMIT = 1 << 24;

struct IdSet {
    // levels[0] has one bit per number; a bit of levels[k + 1] is set when word number (its
    // index) of levels[k] is not zero. Words are added as higher numbers arrive.
    std::vector<uint64_t> levels[4];
};

// n must be 0 <= n < ID_SET_LIMIT.
void id_set_insert(IdSet& set, int32_t n);
void id_set_erase(IdSet& set, int32_t n);
bool id_set_contains(const IdSet& set, int32_t n);

// The lowest member, or -1 when the set is empty.
int32_t id_set_lowest(const IdSet& set);

void id_set_clear(IdSet& set);
