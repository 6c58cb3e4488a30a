// The character natives called from scripts: every entry of the class table through each class
// test, the documented examples, codes outside the table, the case mappings and short calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "unit/native_script.h"
#include "unit/script_harness.h"

namespace {

// The class bits of each code as the table lists them, by ranges of codes.
struct ClassRange {
    // Both ends belong to the range, so a single code such as the space is written {32, 32}.
    int first;
    int last;
    // The bits are those the masks further down select: 0x01 upper case, 0x02 lower case, 0x04
    // digit, 0x08 white space, 0x10 punctuation, 0x20 control, 0x80 hexadecimal digit. 0x40 is set
    // for the space alone and is what lets isprint accept it.
    uint16_t bits;
};
// clang-format off
constexpr ClassRange CLASS_RANGES[] = {
    {-1, -1, 0},      {0, 8, 0x20},     {9, 13, 0x28},    {14, 31, 0x20},   {32, 32, 0x48},
    {33, 47, 0x10},   {48, 57, 0x84},   {58, 64, 0x10},   {65, 70, 0x81},   {71, 90, 0x01},
    {91, 96, 0x10},   {97, 102, 0x82},  {103, 122, 0x02}, {123, 126, 0x10}, {127, 127, 0x20},
    {128, 255, 0},
};
// clang-format on

uint16_t listed_bits(int c) {
    // The ranges run from -1 to 255 without gap or overlap, so at most one matches and their order
    // does not matter.
    for (const ClassRange& r : CLASS_RANGES) {
        if (c >= r.first && c <= r.last) return r.bits;
    }
    // Reached for codes below -1 or above 255. The failure is recorded without stopping the test,
    // so a value is still needed to go on with.
    ADD_FAILURE() << "code " << c << " is in no range";
    return 0;
}

// A script that calls native for every code from -1 to 255 and stores each result as 4 bytes
// at offset 4 * (code + 1).
std::vector<int32_t> sweep(const char* native) {
    // r1 holds the code, r2 the byte offset, r4 the step and r5 the end. The loop repeats while r1
    // is below 256, so the 257 results take bytes 0 to 1027 of the heap.
    const ScriptRun run = run_script(std::string("        LOADI.4 r1, -1\n"
                                                 "        LOADI.4 r2, 0\n"
                                                 "        LOADI.4 r4, 4\n"
                                                 "        LOADI.4 r5, 256\n"
                                                 "next:   ARGR.4 r1\n"
                                                 "        NATIVE ") +
                                     native +
                                     "\n"
                                     "        POP.4 r3\n"
                                     "        STORER.4 r2, r3\n"
                                     "        ADD.4 r2, r4\n"
                                     "        INC.4 r1\n"
                                     "        ICMP.4 r1, r5\n"
                                     "        JL next\n"
                                     "        RET\n");
    std::vector<int32_t> results;
    // Without an instance there is no heap to read; the empty vector then fails the caller's size
    // check.
    if (!run.instance) return results;
    for (int i = 0; i < 257; ++i) {
        // The bytes are joined lowest first. Code 65 is at i = 66, bytes 264 to 267; from isupper
        // they are 01 00 00 00 and give 1.
        int32_t v = 0;
        for (int b = 0; b < 4; ++b)
            v |= static_cast<int32_t>(run.instance->heap[4 * i + b]) << (8 * b);
        results.push_back(v);
    }
    return results;
}

// The expected value is the masked entry, not a plain 0 or 1. For 'F' the entry is 0x81: isalnum
// gives 0x81 & 0x107 = 1, and isxdigit gives 0x81 & 0x80 = 0x80.
TEST(NativesCtype, EveryClassTestIsTheTableEntryUnderItsMask) {
    struct Case {
        const char* native;
        uint16_t mask;
    };
    const Case cases[] = {
        {"isalnum", 0x107}, {"isalpha", 0x103}, {"iscntrl", 0x20},  {"isdigit", 0x4},
        {"isgraph", 0x117}, {"islower", 0x2},   {"isprint", 0x157}, {"ispunct", 0x10},
        {"isspace", 0x8},   {"isupper", 0x1},   {"isxdigit", 0x80},
    };
    for (const Case& c : cases) {
        const std::vector<int32_t> results = sweep(c.native);
        // This has to end the test on failure, because the loop below indexes the results without
        // a bounds check.
        ASSERT_EQ(results.size(), 257u) << c.native;
        for (int code = -1; code <= 255; ++code) {
            EXPECT_EQ(results[static_cast<size_t>(code + 1)], listed_bits(code) & c.mask)
                << c.native << "(" << code << ")";
        }
    }
}

TEST(NativesCtype, ResultsAreTheClassBitsThemselves) {
    struct Case {
        const char* native;
        int64_t c;
        int64_t result;
    };
    // clang-format off
    const Case cases[] = {
        {"isalpha", 65, 1},     {"isalpha", 97, 2},    {"isxdigit", 70, 0x80},
        {"isspace", 9, 8},      {"isgraph", 32, 0},    {"iscntrl", -1, 0},
        {"isalnum", 'a', 2},    {"isalnum", '5', 4},   {"isprint", ' ', 0x40},
        // Only the low 32 bits of the argument count.
        {"isupper", 0x100000041, 1},
        // Codes outside -1..255 are in no class.
        {"isprint", -2, 0},     {"iscntrl", 256, 0},   {"isgraph", INT32_MIN, 0},
        {"isprint", INT32_MAX, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        const ScriptRun run = run_script(native_call_lines(c.native, {c.c}) + "RET\n");
        EXPECT_EQ(native_results(run), std::vector<int64_t>{c.result})
            << c.native << "(" << c.c << ")";
    }
}

// '@' and '[' lie just outside 'A' to 'Z', '`' and '{' just outside 'a' to 'z', so a bound that is
// off by one shows up. 300 must come back whole, not cut to a byte.
TEST(NativesCtype, CaseMappingsChangeOnlyAsciiLetters) {
    struct Case {
        const char* native;
        int64_t c;
        int64_t result;
    };
    const Case cases[] = {
        {"tolower", 'A', 'a'}, {"tolower", 'Z', 'z'},         {"tolower", '@', '@'},
        {"tolower", '[', '['}, {"tolower", 'a', 'a'},         {"tolower", 200, 200},
        {"tolower", -1, -1},   {"tolower", 300, 300},         {"toupper", 'a', 'A'},
        {"toupper", 'z', 'Z'}, {"toupper", '`', '`'},         {"toupper", '{', '{'},
        {"toupper", 'A', 'A'}, {"toupper", 0x100000061, 'A'},
    };
    for (const Case& c : cases) {
        const ScriptRun run = run_script(native_call_lines(c.native, {c.c}) + "RET\n");
        EXPECT_EQ(native_results(run), std::vector<int64_t>{c.result})
            << c.native << "(" << c.c << ")";
    }
}

// Nothing is pushed before NATIVE, yet a result is still expected: a list holding one 0, not an
// empty list.
TEST(NativesCtype, CallsWithoutTheCharacterReturnZero) {
    for (const char* native :
         {"isalnum", "isalpha", "iscntrl", "isdigit", "isgraph", "islower", "isprint", "ispunct",
          "isspace", "isupper", "isxdigit", "tolower", "toupper"}) {
        const ScriptRun run = run_script(std::string("NATIVE ") + native + "\nRET\n");
        EXPECT_EQ(native_results(run), std::vector<int64_t>{0}) << native;
    }
}

}  // namespace
