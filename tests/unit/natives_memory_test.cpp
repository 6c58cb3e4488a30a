// The allocation natives called from scripts: first-fit places, blocks of 0 bytes, the wrapping
// calloc product, freeing from inside a block, and realloc moving, shrinking and refusing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "unit/native_script.h"
#include "unit/script_harness.h"

namespace {

// Static data 0..100, so the first block starts at 101.
constexpr const char* SETUP = "        HEAPINIT 100\n";

// This only builds script text and runs nothing. Cases join these pieces with +, so the order of
// joining is the order of the calls and of the values expected in results.
std::string c(const char* native, const std::vector<int64_t>& args) {
    return native_call_lines(native, args);
}

// Stores the four bytes "ABCD" at a fixed heap offset.
std::string store_abcd(uint32_t at) {
    // The store puts the lowest byte first, so 0x44434241 lands as 41 42 43 44, which is "ABCD".
    // It overwrites r1.
    return "        LOADI.4 r1, 0x44434241\n        STOREA.4 " + std::to_string(at) + ", r1\n";
}

// results needs one entry for each native call in body, including those made by shared prefixes
// and the 0 that free returns. The defaults let a case that succeeds and checks no bytes stop
// after results.
struct Case {
    const char* what;
    std::string body;
    std::vector<int64_t> results;
    uint32_t error = ERROR_SUCCESS;  // the last native's error
    uint32_t bytes_at = 0;           // bytes to look for after the run (none when empty)
    std::string bytes = {};
};

// Each case gets its own run, so its places start again at 101 whatever earlier cases allocated.
// The ASSERT leaves the whole function, so cases after one that fails to assemble are not run.
void run_cases(const std::vector<Case>& cases, const char* setup = SETUP) {
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const ScriptRun run = run_script(std::string(setup) + k.body + REPORT_LAST_ERROR);
        ASSERT_TRUE(run.assembled && run.instance);
        EXPECT_EQ(run.exit_code, k.error);
        EXPECT_EQ(native_results(run), k.results);
        // The comparison uses the length of k.bytes and not a terminator, so expected NUL bytes
        // count as well.
        if (!k.bytes.empty()) {
            const auto from = run.instance->heap.begin() + k.bytes_at;
            EXPECT_EQ(std::string(from, from + static_cast<std::ptrdiff_t>(k.bytes.size())),
                      k.bytes);
        }
    }
}

TEST(MemoryNatives, MallocAndFree) {
    // In the first case the blocks cover 101..110 and 111..120; free(105) releases the first one,
    // and its gap takes the 8 bytes at 101. The heap has 10240 bytes, so 10240 - 101 = 10139 is
    // the largest block that fits. Offset 10240 passes as a place but lies in no block, while
    // 10241 is refused as a place, hence the two different errors.
    run_cases({
        {"first fit, and free from the middle of a block",
         c("malloc", {10}) + c("malloc", {10}) + c("free", {105}) + c("malloc", {8}),
         {101, 111, 0, 101}},
        {"malloc(0) covers no byte", c("malloc", {0}) + c("malloc", {4}), {101, 101}},
        {"a block of 0 bytes cannot be freed",
         c("malloc", {0}) + c("free", {101}),
         {101, 0},
         ERROR_CURRENT_DIRECTORY},
        {"malloc of a negative size", c("malloc", {-1}), {0}, ERROR_CURRENT_DIRECTORY},
        {"malloc of the whole heap", c("malloc", {10240}), {0}, ERROR_CURRENT_DIRECTORY},
        {"malloc of all that is left",
         c("malloc", {10139}) + c("malloc", {1}),
         {101, 0},
         ERROR_CURRENT_DIRECTORY},
        {"malloc ignores high bits", c("malloc", {(int64_t{1} << 32) + 4}), {101}},
        {"free of no place", c("free", {0}), {0}},
        {"free inside the static area", c("free", {50}), {0}, ERROR_CURRENT_DIRECTORY},
        {"free of the offset just past the heap", c("free", {10240}), {0}, ERROR_CURRENT_DIRECTORY},
        {"free of an offset outside the heap", c("free", {10241}), {0}, ERROR_ACCESS_DENIED},
        {"short: malloc and free without arguments",
         c("malloc", {10}) + c("free", {}) + c("malloc", {}) + c("malloc", {1}),
         {101, 0, 0, 111}},
    });
}

TEST(MemoryNatives, MallocWithoutStaticArea) {
    // The empty setup replaces SETUP, so the heap is never initialised and even 4 bytes are
    // refused.
    run_cases({{"no HEAPINIT", c("malloc", {4}), {0}, ERROR_CURRENT_DIRECTORY}}, "");
}

TEST(MemoryNatives, Calloc) {
    // A freed block leaves its bytes behind; calloc must clear them.
    const std::string dirty =
        c("malloc", {12}) + store_abcd(101) + store_abcd(105) + store_abcd(109) + c("free", {101});
    // The dirty prefix adds 101 and 0 to the results, so calloc's own result comes third. The
    // product is kept to 32 bits: 0x80000001 * 2 = 0x100000002 becomes 2, so two bytes are cleared
    // and the old "CD" stays after them. That expected string needs its explicit length 4, since
    // it starts with NUL and would otherwise be empty, which skips the byte check.
    run_cases({
        {"calloc clears the block",
         dirty + c("calloc", {3, 4}),
         {101, 0, 101},
         ERROR_SUCCESS,
         101,
         std::string(12, '\0')},
        {"calloc(0, n) covers no byte", c("calloc", {0, 5}) + c("malloc", {4}), {101, 101}},
        {"the product wraps to 0", c("calloc", {0x10000, 0x10000}) + c("malloc", {4}), {101, 101}},
        {"the product wraps to 2",
         dirty + c("calloc", {0x80000001LL, 2}),
         {101, 0, 101},
         ERROR_SUCCESS,
         101,
         std::string("\0\0CD", 4)},
        {"a product too large for the heap", c("calloc", {100, 200}), {0}, ERROR_CURRENT_DIRECTORY},
        {"a product that reads as negative",
         c("calloc", {0x40000000, 2}),
         {0},
         ERROR_CURRENT_DIRECTORY},
        {"short: one argument", c("calloc", {4}) + c("malloc", {1}), {0, 101}},
    });
}

TEST(MemoryNatives, Realloc) {
    // Fills 101..108 with "ABCDABCD" and adds one result, 101, to each case that starts with it.
    const std::string block = c("malloc", {8}) + store_abcd(101) + store_abcd(105);
    // The new block is taken while the old one is still held, so even shrinking moves the bytes
    // from 101 to 109, and the following malloc finds 101 free. With the old block held, 10240 -
    // 109 = 10131 bytes are left, too few for 10200. The malloc(1) after that refusal succeeds and
    // resets the error, so a separate case without it checks the error realloc leaves.
    run_cases({
        {"growing copies the old bytes to a new place and frees the old block",
         block + c("realloc", {101, 16}) + c("malloc", {8}),
         {101, 109, 101},
         ERROR_SUCCESS,
         109,
         "ABCDABCD"},
        {"shrinking keeps the first size bytes",
         block + c("realloc", {101, 4}) + c("malloc", {8}),
         {101, 109, 101},
         ERROR_SUCCESS,
         109,
         "ABCD"},
        {"realloc(0, 16) allocates nothing", c("realloc", {0, 16}) + c("malloc", {1}), {0, 101}},
        {"a place inside a block is refused",
         block + c("malloc", {1}) + c("realloc", {105, 16}),
         {101, 109, 0},
         ERROR_CURRENT_DIRECTORY},
        {"the static area is refused",
         c("realloc", {int64_t{1} << 32, 4}),
         {0},
         ERROR_CURRENT_DIRECTORY},
        {"no room keeps the old block",
         block + c("realloc", {101, 10200}) + c("malloc", {1}),
         {101, 0, 109},
         ERROR_SUCCESS,
         101,
         "ABCDABCD"},
        {"no room leaves the allocator's error",
         block + c("realloc", {101, 10200}),
         {101, 0},
         ERROR_CURRENT_DIRECTORY},
        {"a place outside the heap", c("realloc", {10241, 4}), {0}, ERROR_ACCESS_DENIED},
        {"short: one argument", block + c("realloc", {101}) + c("malloc", {1}), {101, 0, 109}},
        // A block of 0 bytes and the block after it start at the same offset; realloc works on
        // the block that free would release, so the bytes move with it.
        {"a block that shares its start with a block of 0 bytes",
         c("malloc", {0}) + c("malloc", {4}) + store_abcd(101) + c("realloc", {101, 8}) +
             c("malloc", {4}),
         {101, 101, 105, 101},
         ERROR_SUCCESS,
         105,
         "ABCD"},
    });
}

}  // namespace
