// The summary bitmap of IdSet.
#include "world/id_set.h"

namespace {

// Six bits of the number per level: 4 * 6 = 24 bits, so below ID_SET_LIMIT the top level needs
// only word 0.
constexpr int LEVELS = 4;

uint64_t bit_of(uint32_t index) { return uint64_t{1} << (index & 63); }

}  // namespace

void id_set_insert(IdSet& set, int32_t n) {
    uint32_t index = static_cast<uint32_t>(n);
    // 130 sets bit 2 of word 2, then bit 2 of word 0 in levels[1], then bit 0 in both levels
    // above.
    for (int k = 0; k < LEVELS; ++k) {
        std::vector<uint64_t>& words = set.levels[k];
        const uint32_t word = index >> 6;
        if (words.size() <= word) words.resize(word + 1, 0);
        words[word] |= bit_of(index);
        index = word;
    }
}

void id_set_erase(IdSet& set, int32_t n) {
    uint32_t index = static_cast<uint32_t>(n);
    for (int k = 0; k < LEVELS; ++k) {
        std::vector<uint64_t>& words = set.levels[k];
        const uint32_t word = index >> 6;
        // A number beyond the words was never inserted, so no summary bit needs clearing.
        if (words.size() <= word) return;
        words[word] &= ~bit_of(index);
        // The summary bit above stays while the word still has members.
        if (words[word] != 0) return;
        index = word;
    }
}

bool id_set_contains(const IdSet& set, int32_t n) {
    const uint32_t index = static_cast<uint32_t>(n);
    const std::vector<uint64_t>& words = set.levels[0];
    return (index >> 6) < words.size() && (words[index >> 6] & bit_of(index)) != 0;
}

int32_t id_set_lowest(const IdSet& set) {
    const std::vector<uint64_t>& top = set.levels[LEVELS - 1];
    if (top.empty() || top[0] == 0) return -1;
    uint32_t index = static_cast<uint32_t>(__builtin_ctzll(top[0]));
    for (int k = LEVELS - 2; k >= 0; --k) {
        // A set summary bit guarantees a nonzero word below; __builtin_ctzll is undefined for
        // zero. For 130 alone, index runs 0, 0, 2, 2 * 64 + 2.
        index = index * 64 + static_cast<uint32_t>(__builtin_ctzll(set.levels[k][index]));
    }
    return static_cast<int32_t>(index);
}

void id_set_clear(IdSet& set) {
    // All levels go together, since a leftover summary bit would lead id_set_lowest to a missing
    // word.
    for (std::vector<uint64_t>& words : set.levels) words.clear();
}
