// bsearch and qsort called from scripts: with comparisons that always say "equal", the element
// bsearch settles on for each count, qsort leaving the array as it was, and the references,
// counts and comparison offsets both refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "unit/native_script.h"
#include "unit/script_harness.h"

namespace {

// Runs short scripts that call bsearch and qsort on a 40-byte array in the script heap, then
// checks the natives' results, the exit code and, for qsort, the array bytes. call_with_cmp writes
// the argument and call lines, and with_array puts them behind code that fills the array and loads
// the comparison offset into r1, so that setup has to run first. The refusal tables go through
// expect_refusals, which can also replace the label with a plain number as the comparison offset.
constexpr int64_t KEY = 50;
// Has to equal the 100 that with_array loads into r14, because array_bytes and the expected
// results count from here.
constexpr int64_t BASE = 100;
constexpr int64_t BEYOND_CODE = 100000;

// Reserves 0..200 as static data, puts the bytes 1, 2, 3 ... 40 at BASE and loads the offset of
// the label cmp (a code offset inside the script) into r1.
std::string with_array(const std::string& call) {
    std::string src = ".block array ";
    // The last value ends the line instead of taking a comma. Byte BASE + k holds k + 1, so a
    // moved element would show.
    for (int i = 1; i <= 40; ++i) src += std::to_string(i) + (i < 40 ? ", " : "\n");
    return src +
           "        HEAPINIT 200\n"
           "        LOADI.4 r14, 100\n"
           "        LOADI.4 r15, array\n"
           "        BLOCKCOPY r14, r15\n"
           "        LOADI.4 r1, cmp\n" +
           call +
           "        ALLOC r13, r12\n"
           "cmp:    RET\n";
}

// The arguments go out in the order given and r1 follows as the last one, the comparison. The
// lines only make sense inside with_array, which loads r1.
std::string call_with_cmp(const char* native, std::vector<int64_t> args) {
    std::string src;
    for (int64_t a : args) src += "        ARGI.8 " + std::to_string(a) + "\n";
    return src + "        ARGR.4 r1\n        NATIVE " + native + "\n";
}

std::vector<uint8_t> array_bytes(const ScriptRun& run) {
    return std::vector<uint8_t>(run.instance->heap.begin() + BASE,
                                run.instance->heap.begin() + BASE + 40);
}

TEST(NativesSearch, BsearchSettlesOnTheFirstProbe) {
    struct Case {
        int64_t count;
        int64_t width;
        int64_t result;
    };
    // The result is BASE + (count - 1) / 2 * width, with the division rounded down. For 10
    // elements of 4 bytes that is element 4, BASE + 16; for 6 it is element 2, BASE + 8. A count
    // of 0 finds nothing, while a width of 0 still gives BASE.
    const Case cases[] = {
        {0, 4, 0},        {1, 4, BASE},     {2, 4, BASE},     {3, 4, BASE + 4},
        {4, 4, BASE + 4}, {5, 4, BASE + 8}, {6, 4, BASE + 8}, {10, 4, BASE + 16},
        {5, 1, BASE + 2}, {7, 3, BASE + 9}, {3, 0, BASE},
    };
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(with_array(call_with_cmp("bsearch", {KEY, BASE, c.count, c.width})));
        EXPECT_EQ(native_results(run), std::vector<int64_t>{c.result})
            << c.count << " elements of " << c.width;
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    }
}

TEST(NativesSearch, QsortLeavesTheArrayAsItWas) {
    struct Case {
        int64_t count;
        int64_t width;
    };
    // {40, 1} and {10, 4} cover the whole array, {4, 3} has an odd width, and the last two have a
    // total size of 0.
    const Case cases[] = {{5, 1}, {40, 1}, {4, 3}, {10, 4}, {1, 8}, {0, 4}, {7, 0}};
    std::vector<uint8_t> original;
    for (int i = 1; i <= 40; ++i) original.push_back(static_cast<uint8_t>(i));
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(with_array(call_with_cmp("qsort", {BASE, c.count, c.width})));
        EXPECT_EQ(native_results(run), std::vector<int64_t>{0});
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
        // All 40 bytes are compared, not just count * width, so a write behind the sorted part
        // would fail too.
        EXPECT_EQ(array_bytes(run), original) << c.count << " elements of " << c.width;
    }
}

struct Refusal {
    const char* what;
    std::vector<int64_t> args;  // the arguments before the comparison offset
    int64_t cmp;                // the comparison offset; LABEL for the script's label
    uint32_t error;
};
// Marks a case that uses r1. An offset of -1 itself therefore cannot be put in a table.
constexpr int64_t LABEL = -1;

void expect_refusals(const char* native, const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        std::vector<int64_t> args = c.args;
        // A plain offset becomes the last argument here; for LABEL, call_with_cmp appends r1 in
        // the same place.
        if (c.cmp != LABEL) args.push_back(c.cmp);
        const ScriptRun run = run_script(with_array(
            c.cmp == LABEL ? call_with_cmp(native, args) : native_call_lines(native, args)));
        EXPECT_EQ(native_results(run), std::vector<int64_t>{0}) << native << ": " << c.what;
        // The result is 0 in every case, so only the exit code separates a zero reference or
        // comparison (success) from a bad one (access denied).
        EXPECT_EQ(run.exit_code, c.error) << native << ": " << c.what;
    }
}

TEST(NativesSearch, BadReferencesCountsAndComparisonsFindAndSortNothing) {
    // clang-format off
    expect_refusals("bsearch", {
        {"no comparison", {KEY, BASE, 4, 4}, 0, ERROR_SUCCESS},
        {"comparison beyond the code", {KEY, BASE, 4, 4}, BEYOND_CODE, ERROR_ACCESS_DENIED},
        {"no key", {0, BASE, 4, 4}, LABEL, ERROR_SUCCESS},
        {"key past the heap", {10237, BASE, 4, 4}, LABEL, ERROR_ACCESS_DENIED},
        {"no base", {KEY, 0, 4, 4}, LABEL, ERROR_SUCCESS},
        {"array past the heap", {KEY, 10000, 61, 4}, LABEL, ERROR_ACCESS_DENIED},
        {"negative count", {KEY, BASE, -1, 4}, LABEL, ERROR_ACCESS_DENIED},
        {"negative width", {KEY, BASE, 4, -4}, LABEL, ERROR_ACCESS_DENIED},
        // 0x10000 * 0x10000 is 0 in 32 bits: the size must not wrap.
        {"size beyond 32 bits", {KEY, BASE, 0x10000, 0x10000}, LABEL, ERROR_ACCESS_DENIED},
        {"size beyond any heap", {KEY, BASE, 0x7FFFFFFF, 2}, LABEL, ERROR_ACCESS_DENIED},
    });
    // clang-format on
    // clang-format off
    expect_refusals("qsort", {
        {"no comparison", {BASE, 4, 4}, 0, ERROR_SUCCESS},
        {"comparison beyond the code", {BASE, 4, 4}, BEYOND_CODE, ERROR_ACCESS_DENIED},
        {"no base", {0, 4, 4}, LABEL, ERROR_SUCCESS},
        {"array past the heap", {10000, 61, 4}, LABEL, ERROR_ACCESS_DENIED},
        {"negative count", {BASE, -2, 4}, LABEL, ERROR_ACCESS_DENIED},
        {"negative width", {BASE, 2, -4}, LABEL, ERROR_ACCESS_DENIED},
        {"size beyond 32 bits", {BASE, 0x10000, 0x10000}, LABEL, ERROR_ACCESS_DENIED},
    });
    // clang-format on
}

// Each call lacks its width. Two results show that the first short call does not end the script.
TEST(NativesSearch, ShortCallsReturnZero) {
    const ScriptRun run = run_script(
        with_array(call_with_cmp("bsearch", {KEY, BASE, 4}) + call_with_cmp("qsort", {BASE, 4})));
    EXPECT_EQ(native_results(run), (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
}

}  // namespace
