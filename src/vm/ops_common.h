// What every instruction family shares: the step results, the facts of an opcode taken from
// the opcode table at compile time, little-endian operand reads and writes, partial-width
// register writes, and the heap bound test.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/errors.h"
#include "vm/instance.h"
#include "vm/opcodes.h"

// Results of executing one instruction (vm_step's return values).
inline constexpr int STEP_STOP = 0;  // the run ends; the last error is its exit code
inline constexpr int STEP_CONTINUE = 1;
inline constexpr int STEP_HANDOVER = -1;  // a hand-over instruction executed

// The table facts of opcode OP: width index, width in bytes and executed length.
template <uint8_t OP>
struct OpFacts {
    static constexpr int K = OPCODES[OP].width_index;
    static constexpr int W = 1 << K;
    static constexpr int LENGTH = OPCODES[OP].length;
};

// Low w bytes of a value for width index k.
template <int K>
inline constexpr uint64_t WIDTH_MASK = K == 3 ? ~0ull : (1ull << (8 << K)) - 1;

// The n-byte little-endian number at p (n = 1..8), whatever the host's byte order or the
// alignment of p.
template <int N>
inline uint64_t load_le(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t v = 0;
        std::memcpy(&v, p, N);
        return v;
    } else {
        uint64_t v = 0;
        for (int i = 0; i < N; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
        return v;
    }
}

// Stores the low n bytes of v at p, least significant first.
template <int N>
inline void store_le(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, N);
    } else {
        for (int i = 0; i < N; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// The low w bytes of a register, zero-extended. On a little-endian host they are the first w
// bytes of the register's storage, read with one load of exactly w bytes: a load of the same
// width as the store before it is forwarded from that store without a stall.
template <int K>
inline uint64_t read_reg(const uint64_t& reg) {
    if constexpr (std::endian::native == std::endian::little && K < 3) {
        constexpr int W = 1 << K;
        using Narrow =
            std::conditional_t<W == 1, uint8_t, std::conditional_t<W == 2, uint16_t, uint32_t>>;
        Narrow v;
        std::memcpy(&v, &reg, W);
        return v;
    } else {
        return reg & WIDTH_MASK<K>;
    }
}

// Writes the low w bytes of reg from v; the other bytes keep their values.
template <int K>
inline void write_low(uint64_t& reg, uint64_t v) {
    if constexpr (K == 3) {
        reg = v;
    } else if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&reg, &v, 1 << K);  // the first w bytes of v are its low bytes
    } else {
        reg = (reg & ~WIDTH_MASK<K>) | (v & WIDTH_MASK<K>);
    }
}

// The low w bytes of v as a two's-complement number of width w.
template <int K>
inline int64_t as_signed(uint64_t v) {
    constexpr int SHIFT = 64 - (8 << K);
    return static_cast<int64_t>(v << SHIFT) >> SHIFT;
}

// The register nibbles of an operand byte.
inline int reg_hi(uint8_t b) { return b >> 4; }
inline int reg_lo(uint8_t b) { return b & 15; }

// The low 4 bytes of a register as an unsigned heap offset or length.
inline uint32_t low32(uint64_t reg) { return static_cast<uint32_t>(reg); }

// Whether n bytes from addr lie inside the heap. Both are 32-bit, so their sum cannot overflow
// the 64 bits it is computed in.
inline bool heap_fits(const Instance& instance, uint32_t addr, uint32_t n) {
    return static_cast<uint64_t>(addr) + n <= static_cast<uint64_t>(instance.heap_size);
}

// Moves the cursor past instruction OP and continues.
template <uint8_t OP>
inline int advance(uint64_t& pc) {
    pc += OpFacts<OP>::LENGTH;
    return STEP_CONTINUE;
}

// Out-of-line helpers (the colder instructions, in the families' .cpp files) execute and return
// their step result without touching the cursor, so that the hot loop's cursor never has its
// address taken; this moves the cursor past OP unless the run stops.
template <uint8_t OP>
inline int after(uint64_t& pc, int result) {
    if (result != STEP_STOP) pc += OpFacts<OP>::LENGTH;
    return result;
}

// Stops the run with code as its exit code.
inline int stop_with(uint32_t code) {
    set_last_error(code);
    return STEP_STOP;
}

// Whether one of the run's lists holds limit entries already, so that a push would pass it.
template <typename List>
inline bool list_full(const List& list, uint32_t limit) {
    return list.size() >= limit;
}

// Stops the run because one of its lists is full.
[[gnu::cold, gnu::noinline]] inline int stop_list_full() {
    return stop_with(ERROR_NOT_ENOUGH_MEMORY);
}

// Makes room for one more entry in a list that has none left, never beyond limit entries:
// false when the list holds limit entries already.
template <typename List>
[[gnu::noinline]] bool grow_within(List& list, uint32_t limit) {
    if (list_full(list, limit)) return false;
    const size_t doubled = list.capacity() < 8 ? 16 : list.capacity() * 2;
    list.reserve(doubled < limit ? doubled : limit);
    return true;
}

// Pushes v onto one of the run's lists; a full list stops the run with ERROR_NOT_ENOUGH_MEMORY
// and stays as it was. The limit is only looked at when the list has to grow, and it never
// grows beyond the limit, so the push that would pass it is the one that finds no room: the
// common push costs no more than an unbounded one.
template <typename List, typename T>
inline int push_limited(List& list, const uint32_t& limit, T v) {
    if (list.size() == list.capacity() && !grow_within(list, limit)) [[unlikely]] {
        return stop_list_full();
    }
    list.push_back(v);
    return STEP_CONTINUE;
}
