// The string and memory natives called from scripts: results, the bytes they write (and only
// those), references at the heap's edges, refused references and short argument lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "natives/families.h"
#include "natives/support.h"
#include "platform/errors.h"
#include "unit/native_script.h"
#include "unit/script_harness.h"

namespace {

// Every table case runs in a small heap reserved as static data end to end, so that the heap's
// last byte is easy to name.
constexpr uint32_t HEAP = 256;

// Bytes placed in the heap before the call. str() adds the terminating NUL; raw bytes do not.
struct Text {
    // Heap offset of the first byte. prelude() loads it into r14 as the place BLOCKCOPY writes to.
    uint32_t at;
    // The string's size decides how much is placed, so embedded NULs count. To make an
    // unterminated string, the rows end it on offset 255: "abc" at 253 fills 253 to 255 and leaves
    // no room for a NUL.
    std::string bytes;
};
// The added NUL counts in size(), so str("abc") is 4 bytes and str("") is 1. A literal passed in
// is cut at its first NUL, which is why rows with inner NULs build a std::string with an explicit
// length instead.
std::string str(const std::string& s) { return s + '\0'; }

// Builds the assembly source that runs before the native: one .block per text, then HEAPINIT, then
// one copy per text. The index i names the block in the first loop and is loaded into r15 as its
// number in the second, so both loops must walk the texts in the same order.
std::string prelude(const std::vector<Text>& texts, uint32_t heap_size) {
    std::string src;
    for (size_t i = 0; i < texts.size(); ++i) {
        src += ".block t" + std::to_string(i) + " ";
        for (size_t j = 0; j < texts[i].bytes.size(); ++j) {
            if (j) src += ", ";
            // The cast keeps bytes above 127 positive where char is signed: "\x80" is written as
            // 128, not -128.
            src += std::to_string(static_cast<uint8_t>(texts[i].bytes[j]));
        }
        src += "\n";
    }
    // The operand is the last reserved offset, not a size: 256 gives HEAPINIT 255. Reserving the
    // whole heap also leaves no room for a block allocated later, which the strerror test relies
    // on.
    src += "        HEAPINIT " + std::to_string(heap_size - 1) + "\n";
    for (size_t i = 0; i < texts.size(); ++i) {
        src += "        LOADI.4 r14, " + std::to_string(texts[i].at) + "\n";
        src += "        LOADI.4 r15, " + std::to_string(i) + "\n";
        src += "        BLOCKCOPY r14, r15\n";
    }
    return src;
}

// One table row. The defaults describe a call that succeeds and writes nothing, so a row that
// stops after result also claims that the last error is clear and the heap is untouched. A row
// that stops after error claims a refusal without a partial write.
struct Case {
    const char* what;
    std::vector<Text> texts;
    const char* native;
    std::vector<int64_t> args;
    // Signed, so that rows can write -1 directly, and 64 bits wide, so that a returned dst can
    // keep its high bits.
    int64_t result;
    uint32_t error = ERROR_SUCCESS;
    // Must satisfy changed_at + changed.size() <= HEAP, because run_cases() copies the bytes into
    // the expected heap without a bounds check.
    uint32_t changed_at = 0;   // where the call's writes start
    std::string changed = {};  // what the bytes there become; every other byte stays as it was
};

// Runs each row twice, once with the setup alone and once with the native call added. The first
// heap, patched with the row's changed bytes, is what the second must equal, so a stray write
// anywhere in the heap fails the row.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string setup = prelude(c.texts, HEAP);
        const ScriptRun before = run_script(setup + REPORT_LAST_ERROR, {}, HEAP);
        const ScriptRun after =
            run_script(setup + native_call_lines(c.native, c.args) + REPORT_LAST_ERROR, {}, HEAP);
        // Both instances are dereferenced below, so this has to stop on failure. It returns from
        // run_cases(), which means the rows after a failing one are not run.
        ASSERT_TRUE(before.assembled && after.assembled && before.instance && after.instance);
        // REPORT_LAST_ERROR turns the script's last error into its exit code, which is how the
        // error becomes visible here.
        EXPECT_EQ(after.exit_code, c.error);
        // Comparing whole vectors also checks that the call left exactly one result.
        EXPECT_EQ(native_results(after), std::vector<int64_t>{c.result});
        std::vector<uint8_t> expected = before.instance->heap;
        // For the first memcpy row this puts "abcd" at offsets 32 to 35. With an empty changed it
        // copies 0 bytes and the two heaps must be identical.
        std::memcpy(expected.data() + c.changed_at, c.changed.data(), c.changed.size());
        EXPECT_EQ(after.instance->heap, expected);
    }
}

// HIGH + 32 has 32 in its low 32 bits. Natives that return dst must give back the full value, high
// bits included, while the bytes land at offset 32.
constexpr int64_t HIGH = int64_t{1} << 32;  // high bits that no argument may depend on

// A range may end at the heap's last byte but not beyond: 255 + 1 = 256 fits, while 255 + 2 and
// 250 + 7 both give 257 and are refused without writing the part that would fit. A negative count
// is refused in the same way.
TEST(StringNatives, CopyAndFill) {
    // A dst of 0 returns 0 with no error, unlike an offset outside the heap. In the forward
    // overlap, copying "abcd" from 16 to 18 must give "abcd"; a plain byte loop from the front
    // would reread its own output and give "abab". memset returns 0 here, not dst as in the C
    // library.
    run_cases({
        {"memcpy copies n bytes", {{16, "abcd"}}, "memcpy", {32, 16, 4}, 32, 0, 32, "abcd"},
        {"memcpy returns dst as passed",
         {{16, "abcd"}},
         "memcpy",
         {HIGH + 32, 16, 2},
         HIGH + 32,
         0,
         32,
         "ab"},
        {"memcpy of 0 bytes", {{16, "abcd"}}, "memcpy", {32, 16, 0}, 32},
        {"memcpy to the last byte", {{16, "abcd"}}, "memcpy", {255, 16, 1}, 255, 0, 255, "a"},
        {"memcpy one past the heap",
         {{16, "abcd"}},
         "memcpy",
         {255, 16, 2},
         0,
         ERROR_ACCESS_DENIED},
        {"memcpy from one past the heap",
         {{16, "abcd"}},
         "memcpy",
         {32, 255, 2},
         0,
         ERROR_ACCESS_DENIED},
        {"memcpy negative count", {{16, "abcd"}}, "memcpy", {32, 16, -1}, 0, ERROR_ACCESS_DENIED},
        {"memcpy offset above 2^31",
         {{16, "abcd"}},
         "memcpy",
         {0x80000000LL, 16, 1},
         0,
         ERROR_ACCESS_DENIED},
        {"memcpy to no place", {{16, "abcd"}}, "memcpy", {0, 16, 4}, 0},
        {"memcpy overlapping forward", {{16, "abcdef"}}, "memcpy", {18, 16, 4}, 18, 0, 18, "abcd"},
        {"memmove overlapping forward",
         {{16, "abcdef"}},
         "memmove",
         {18, 16, 4},
         18,
         0,
         18,
         "abcd"},
        {"memmove overlapping backward",
         {{16, "abcdef"}},
         "memmove",
         {16, 18, 4},
         16,
         0,
         16,
         "cdef"},
        {"memmove refused", {{16, "abcd"}}, "memmove", {16, 253, 4}, 0, ERROR_ACCESS_DENIED},

        {"memset fills and returns 0", {{16, "abcd"}}, "memset", {16, 'z', 3}, 0, 0, 16, "zzz"},
        {"memset uses the low byte of c",
         {{16, "abcd"}},
         "memset",
         {16, 0x100 + 'z', 1},
         0,
         0,
         16,
         "z"},
        {"memset the last byte", {}, "memset", {255, 'q', 1}, 0, 0, 255, "q"},
        {"memset one past the heap", {}, "memset", {250, 'q', 7}, 0, ERROR_ACCESS_DENIED},
        {"memset negative count", {}, "memset", {16, 'q', -5}, 0, ERROR_ACCESS_DENIED},
    });
}

// strcpy needs room for the length plus the NUL: "abc" takes 4 bytes, so 252 + 4 = 256 fits and
// 253 + 4 = 257 is refused. The x bytes placed at dst in some rows make padding, or the lack of a
// terminator, show up in the comparison.
TEST(StringNatives, StringCopies) {
    // When n is at most the source length, strncpy checks n + 1 bytes but writes only n: with n =
    // 2, dst 253 passes (253 + 3 = 256) and 254 is refused. When n is larger it checks n bytes.
    // strxfrm returns the full source length, 3, even when it writes only 2 bytes, and with n = 0
    // it accepts a dst of 0.
    run_cases({
        {"strcpy copies with the NUL",
         {{16, str("abc")}, {32, "xxxxx"}},
         "strcpy",
         {32, 16},
         32,
         0,
         32,
         str("abc")},
        {"strcpy returns dst as passed",
         {{16, str("abc")}},
         "strcpy",
         {HIGH + 32, 16},
         HIGH + 32,
         0,
         32,
         str("abc")},
        {"strcpy ending at the last byte",
         {{16, str("abc")}},
         "strcpy",
         {252, 16},
         252,
         0,
         252,
         str("abc")},
        {"strcpy too close to the heap end",
         {{16, str("abc")}},
         "strcpy",
         {253, 16},
         0,
         ERROR_ACCESS_DENIED},
        {"strcpy from an unterminated string at the heap end",
         {{253, "abc"}},
         "strcpy",
         {32, 253},
         0,
         ERROR_ACCESS_DENIED},
        {"strcpy from no string", {}, "strcpy", {32, 0}, 0},

        {"strncpy pads with NUL",
         {{16, str("ab")}, {32, "xxxxxx"}},
         "strncpy",
         {32, 16, 5},
         32,
         0,
         32,
         std::string("ab\0\0\0", 5)},
        {"strncpy stops at n",
         {{16, str("abc")}, {32, "xxxxxx"}},
         "strncpy",
         {32, 16, 2},
         32,
         0,
         32,
         "ab"},
        {"strncpy n <= length needs n + 1 bytes",
         {{16, str("abc")}},
         "strncpy",
         {254, 16, 2},
         0,
         ERROR_ACCESS_DENIED},
        {"strncpy n <= length, n + 1 bytes left",
         {{16, str("abc")}},
         "strncpy",
         {253, 16, 2},
         253,
         0,
         253,
         "ab"},
        {"strncpy n > length needs n bytes",
         {{16, str("abc")}},
         "strncpy",
         {252, 16, 4},
         252,
         0,
         252,
         str("abc")},
        {"strncpy negative count",
         {{16, str("abc")}},
         "strncpy",
         {32, 16, -1},
         0,
         ERROR_ACCESS_DENIED},

        {"strxfrm copies as strncpy and returns the length",
         {{16, str("abc")}, {32, "xxxxx"}},
         "strxfrm",
         {32, 16, 5},
         3,
         0,
         32,
         std::string("abc\0\0", 5)},
        {"strxfrm cut at n",
         {{16, str("abc")}, {32, "xxxxx"}},
         "strxfrm",
         {32, 16, 2},
         3,
         0,
         32,
         "ab"},
        {"strxfrm asking for the length only", {{16, str("abc")}}, "strxfrm", {0, 16, 0}, 3},
        {"strxfrm past the heap end",
         {{16, str("abc")}},
         "strxfrm",
         {254, 16, 3},
         0,
         ERROR_ACCESS_DENIED},
    });
}

// In these rows changed starts at dst and so repeats the text already there. The whole result with
// its NUL must fit: "abcxyz" takes 7 bytes, so dst 249 ends at 256 and passes, while 250 ends at
// 257 and is refused.
TEST(StringNatives, Appends) {
    // Appending a string to itself works only if the source length is fixed before writing, since
    // the first byte written replaces the NUL that ends the source. strncat counts the bytes it
    // takes, not the whole source: 250 + 2 + 3 + 1 = 256 fits, and n = 4 is one byte too many.
    run_cases({
        {"strcat appends",
         {{16, str("ab")}, {32, str("cd")}},
         "strcat",
         {16, 32},
         16,
         0,
         16,
         str("abcd")},
        {"strcat returns dst as passed",
         {{16, str("ab")}, {32, str("cd")}},
         "strcat",
         {HIGH + 16, 32},
         HIGH + 16,
         0,
         16,
         str("abcd")},
        {"strcat of a string to itself",
         {{16, str("ab")}},
         "strcat",
         {16, 16},
         16,
         0,
         16,
         str("abab")},
        {"strcat result ending at the last byte",
         {{249, str("abc")}, {16, str("xyz")}},
         "strcat",
         {249, 16},
         249,
         0,
         249,
         str("abcxyz")},
        {"strcat result past the heap end",
         {{250, str("abc")}, {16, str("xyz")}},
         "strcat",
         {250, 16},
         0,
         ERROR_ACCESS_DENIED},
        {"strcat to an unterminated string",
         {{16, str("xyz")}, {253, "abc"}},
         "strcat",
         {253, 16},
         0,
         ERROR_ACCESS_DENIED},

        {"strncat appends n bytes and a NUL",
         {{16, str("ab")}, {32, str("cdef")}},
         "strncat",
         {16, 32, 2},
         16,
         0,
         16,
         str("abcd")},
        {"strncat with n beyond the source",
         {{16, str("ab")}, {32, str("cdef")}},
         "strncat",
         {16, 32, 9},
         16,
         0,
         16,
         str("abcdef")},
        {"strncat fit counts only the bytes taken",
         {{250, str("ab")}, {16, str("cdefgh")}},
         "strncat",
         {250, 16, 3},
         250,
         0,
         250,
         str("abcde")},
        {"strncat past the heap end",
         {{250, str("ab")}, {16, str("cdefgh")}},
         "strncat",
         {250, 16, 4},
         0,
         ERROR_ACCESS_DENIED},
        {"strncat negative count",
         {{16, str("ab")}, {32, str("cd")}},
         "strncat",
         {16, 32, -1},
         0,
         ERROR_ACCESS_DENIED},
    });
}

// The results are exactly -1, 0 or 1, which is stricter than the C library's promise of a sign.
TEST(StringNatives, Comparisons) {
    // The strings first differ at index 2, so a count of 2 sees them as equal and a count of 3
    // reaches the difference.
    const std::vector<Text> abc_abd = {{16, str("abc")}, {32, str("abd")}};
    // A refused comparison returns 0, the same as equal, so only the last error tells them apart.
    // The "\x80" rows expect 128 > 1; read as signed chars, -128 would reverse the order.
    run_cases({
        {"memcmp smaller", abc_abd, "memcmp", {16, 32, 3}, -1},
        {"memcmp larger", abc_abd, "memcmp", {32, 16, 3}, 1},
        {"memcmp equal prefix", abc_abd, "memcmp", {16, 32, 2}, 0},
        {"memcmp bytes are unsigned", {{16, "\x80"}, {32, "\x01"}}, "memcmp", {16, 32, 1}, 1},
        {"memcmp past the heap end", abc_abd, "memcmp", {16, 250, 7}, 0, ERROR_ACCESS_DENIED},

        {"strcmp equal", {{16, str("abc")}, {32, str("abc")}}, "strcmp", {16, 32}, 0},
        {"strcmp smaller", abc_abd, "strcmp", {16, 32}, -1},
        {"strcmp larger", abc_abd, "strcmp", {32, 16}, 1},
        {"strcmp prefix is smaller", {{16, str("ab")}, {32, str("abc")}}, "strcmp", {16, 32}, -1},
        {"strcmp bytes are unsigned",
         {{16, str("\x80")}, {32, str("\x01")}},
         "strcmp",
         {16, 32},
         1},
        {"strcmp with an invalid reference", abc_abd, "strcmp", {16, 300}, 0, ERROR_ACCESS_DENIED},

        {"strncmp of 0 bytes", abc_abd, "strncmp", {16, 32, 0}, 0},
        {"strncmp within the equal prefix", abc_abd, "strncmp", {16, 32, 2}, 0},
        {"strncmp reaching the difference", abc_abd, "strncmp", {16, 32, 3}, -1},
        {"strncmp stops at the NUL",
         {{16, str("ab")}, {32, str("ab")}},
         "strncmp",
         {16, 32, 50},
         0},
        {"strncmp negative count", abc_abd, "strncmp", {16, 32, -1}, 0, ERROR_ACCESS_DENIED},
    });
}

// Searches that yield a place return a heap offset, not an index into the string, and 0 when
// nothing is found. A refusal also returns 0 but sets the last error.
TEST(StringNatives, Searches) {
    // The letters sit at 16 to 21 and the NUL at 22, so the first 'b' is at 17, the last at 20,
    // and a search for 0 gives 22.
    const std::vector<Text> abcabc = {{16, str("abcabc")}};
    // strcspn and strspn return counts while strpbrk returns an offset: for "abcde" and the set
    // "dc" the first match is 'c' at index 2, giving 2 and 16 + 2 = 18. Offset 256 is the first
    // one outside the heap.
    run_cases({
        {"memchr finds the first", abcabc, "memchr", {16, 'c', 6}, 18},
        {"memchr uses the low byte of c", abcabc, "memchr", {16, 0x100 + 'c', 6}, 18},
        {"memchr only within n", abcabc, "memchr", {16, 'c', 2}, 0},
        {"memchr of the last byte", {{255, "z"}}, "memchr", {255, 'z', 1}, 255},
        {"memchr past the heap end", abcabc, "memchr", {250, 'c', 7}, 0, ERROR_ACCESS_DENIED},

        {"strchr finds the first", abcabc, "strchr", {16, 'b'}, 17},
        {"strchr of 0 finds the NUL", abcabc, "strchr", {16, 0}, 22},
        {"strchr uses the low byte of c", abcabc, "strchr", {16, 0x100 + 'b'}, 17},
        {"strchr not found", abcabc, "strchr", {16, 'z'}, 0},
        {"strrchr finds the last", abcabc, "strrchr", {16, 'b'}, 20},
        {"strrchr of 0 finds the NUL", abcabc, "strrchr", {16, 0}, 22},
        {"strrchr not found", abcabc, "strrchr", {16, 'z'}, 0},
        {"strrchr of an unterminated string",
         {{253, "abc"}},
         "strrchr",
         {253, 'a'},
         0,
         ERROR_ACCESS_DENIED},

        {"strcspn", {{16, str("abcde")}, {32, str("dc")}}, "strcspn", {16, 32}, 2},
        {"strcspn with no match", {{16, str("abcde")}, {32, str("xy")}}, "strcspn", {16, 32}, 5},
        {"strpbrk", {{16, str("abcde")}, {32, str("dc")}}, "strpbrk", {16, 32}, 18},
        {"strpbrk with no match", {{16, str("abcde")}, {32, str("xy")}}, "strpbrk", {16, 32}, 0},
        {"strspn", {{16, str("aabxa")}, {32, str("ab")}}, "strspn", {16, 32}, 3},
        {"strspn of an invalid set",
         {{16, str("aabxa")}},
         "strspn",
         {16, 256},
         0,
         ERROR_ACCESS_DENIED},

        {"strstr", {{16, str("hello world")}, {32, str("wor")}}, "strstr", {16, 32}, 22},
        {"strstr of an empty string", {{16, str("hello")}, {32, str("")}}, "strstr", {16, 32}, 16},
        {"strstr not found", {{16, str("hello")}, {32, str("low")}}, "strstr", {16, 32}, 0},

        {"strlen", {{16, str("abc")}}, "strlen", {16}, 3},
        {"strlen of an empty string", {{16, str("")}}, "strlen", {16}, 0},
        {"strlen with the NUL in the last byte", {{252, str("abc")}}, "strlen", {252}, 3},
        {"strlen ignores high bits", {{16, str("abc")}}, "strlen", {HIGH + 16}, 3},
        {"strlen of an unterminated string at the heap end",
         {{253, "abc"}},
         "strlen",
         {253},
         0,
         ERROR_ACCESS_DENIED},
        {"strlen of an offset one past the heap", {}, "strlen", {256}, 0, ERROR_ACCESS_DENIED},
    });
}

// With one argument fewer than it needs, each native returns 0 and does nothing, although the
// arguments it did get are valid.
TEST(StringNatives, ShortArgumentLists) {
    struct Short {
        const char* native;
        std::vector<int64_t> args;
    };
    // Each list lacks just the last argument, so a native that checked for too few would read past
    // what the script passed.
    const Short shorts[] = {
        {"memcpy", {32, 16}},  {"memmove", {32, 16}}, {"strcpy", {32}},      {"strncpy", {32, 16}},
        {"strcat", {16}},      {"strncat", {16, 32}}, {"memcmp", {16, 32}},  {"strcmp", {16}},
        {"strncmp", {16, 32}}, {"strxfrm", {32, 16}}, {"memchr", {16, 'b'}}, {"strchr", {16}},
        {"strcspn", {16}},     {"strpbrk", {16}},     {"strrchr", {16}},     {"strspn", {16}},
        {"strstr", {16}},      {"strtok", {16}},      {"memset", {16, 'z'}}, {"strerror", {}},
        {"strlen", {}},
    };
    std::vector<Case> cases;
    for (const Short& s : shorts) {
        // The native's name doubles as the trace label. The error stays at its default, so a short
        // list must return 0 without setting the last error, unlike a bad reference.
        cases.push_back({s.native, {{16, str("abc")}, {32, str("b")}}, s.native, s.args, 0});
    }
    run_cases(cases);
}

// In ",a,,b" the comma at 16 becomes a NUL and gives an empty token there. Of the doubled commas
// at 18 and 19 only the first is overwritten; the next call returns 20 and leaves the other in
// place. A trailing delimiter gives one empty token at the string's own NUL, 18 for "b,", before
// the 0 that ends the sequence.
TEST(StringNatives, StrtokYieldsEmptyTokensForEachDelimiter) {
    struct Sequence {
        const char* what;
        std::string text;
        // Its size also sets how many calls are made, and the final 0 is the call that finds no
        // more tokens.
        std::vector<int64_t> tokens;  // results of successive calls, the first with the text
        std::string after;            // the text's bytes after the calls
    };
    const Sequence sequences[] = {
        {"leading and doubled delimiters", ",a,,b", {16, 17, 20, 0}, std::string("\0a\0,b\0", 6)},
        {"trailing delimiter", "b,", {16, 18, 0}, std::string("b\0\0", 3)},
        {"no delimiter", "ab", {16, 0}, str("ab")},
        {"empty string", "", {16, 0}, str("")},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.what);
        std::string src = prelude({{16, str(s.text)}, {64, str(",")}}, HEAP);
        src += native_call_lines("strtok", {16, 64});
        // Starts at 1 because the call with the text is already in the script. A string reference
        // of 0 asks strtok to go on from where it stopped.
        for (size_t i = 1; i < s.tokens.size(); ++i) src += native_call_lines("strtok", {0, 64});
        const ScriptRun run = run_script(src + REPORT_LAST_ERROR, {}, HEAP);
        ASSERT_TRUE(run.instance);
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
        EXPECT_EQ(native_results(run), s.tokens);
        // Built from a range of bytes, so the comparison covers the NULs strtok wrote; a C string
        // comparison would stop at the first one.
        EXPECT_EQ(std::string(run.instance->heap.begin() + 16,
                              run.instance->heap.begin() + 16 + s.after.size()),
                  s.after);
        // Once the 0 has been returned the slot is cleared, so no continuation into a finished
        // string remains.
        EXPECT_EQ(run.instance->user_slots[RESULT_SLOT_STRTOK], 0u);
    }
}

// The instance's slot holds only the position, not the delimiters. In "a,b;c" the first call
// splits at the comma and returns 16; the next ones, given ";", return 18 and 20. A bad reference
// does not stop strtok: bad delimiters still return the token at 16 and a bad string acts like 0,
// but both set the last error.
TEST(StringNatives, StrtokContinuation) {
    struct Script {
        const char* what;
        std::string body;
        std::vector<int64_t> tokens;
        uint32_t error;
    };
    // Every script repeats this setup in its own run, so delimiters overwritten by one script do
    // not affect the next.
    const std::string setup = prelude({{16, str("a,b;c")}, {64, str(",")}, {72, str(";")}}, HEAP);
    const Script scripts[] = {
        {"a fresh instance has no continuation",
         native_call_lines("strtok", {0, 64}),
         {0},
         ERROR_SUCCESS},
        {"the delimiters may change between calls",
         native_call_lines("strtok", {16, 64}) + native_call_lines("strtok", {0, 72}) +
             native_call_lines("strtok", {0, 72}),
         {16, 18, 20},
         ERROR_SUCCESS},
        {"invalid delimiters are the empty set",
         native_call_lines("strtok", {16, 300}),
         {16},
         ERROR_ACCESS_DENIED},
        {"an invalid string continues from the slot",
         native_call_lines("strtok", {16, 64}) + native_call_lines("strtok", {300, 64}),
         {16, 18},
         ERROR_ACCESS_DENIED},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.what);
        const ScriptRun run = run_script(setup + s.body + REPORT_LAST_ERROR, {}, HEAP);
        ASSERT_TRUE(run.instance);
        EXPECT_EQ(run.exit_code, s.error);
        EXPECT_EQ(native_results(run), s.tokens);
    }
}

// The continuation is only an offset; if the script overwrites the rest of its string so that
// no NUL is left before the heap's end, the next call refuses to read past it.
TEST(StringNatives, StrtokRechecksTheContinuation) {
    // The bytes are 'a' at 250, the comma at 251, "bbb" at 252 to 254 and the NUL at 255, so after
    // the first call the continuation stands at 252.
    std::string src = prelude({{250, str("a,bbb")}, {64, str(",")}}, HEAP);
    src += native_call_lines("strtok", {250, 64});
    // Replaces the string's only remaining NUL, in the heap's last byte, with 'x'.
    src += "        LOADI.1 r1, 'x'\n        STOREA.1 255, r1\n";
    src += native_call_lines("strtok", {0, 64});
    const ScriptRun run = run_script(src + REPORT_LAST_ERROR, {}, HEAP);
    ASSERT_TRUE(run.instance);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(native_results(run), (std::vector<int64_t>{250, 0}));
    EXPECT_EQ(run.exit_code, ERROR_ACCESS_DENIED);
}

TEST(StringNatives, StrerrorKeepsOneResultBlock) {
    // Reserves offsets 0 to 99 of the 1024 bytes, so the first allocated block starts at 100.
    const std::string setup = "        HEAPINIT 99\n";
    const ScriptRun run = run_script(setup + native_call_lines("strerror", {2}) +
                                         native_call_lines("strerror", {2}) + REPORT_LAST_ERROR,
                                     {}, 1024);
    ASSERT_TRUE(run.instance);
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    // The second call frees the first call's block before it allocates, so it gets the same
    // place back.
    EXPECT_EQ(native_results(run), (std::vector<int64_t>{100, 100}));
    // The slot keeps the block's offset between calls; that is how a later call knows which block
    // to free.
    EXPECT_EQ(run.instance->user_slots[RESULT_SLOT_STRERROR], 100u);
    const char* text = reinterpret_cast<const char*>(run.instance->heap.data() + 100);
    // This needs the GNU form of strerror_r, which returns a char pointer that may not point into
    // host. Asking the host for the text avoids fixing its wording in the test.
    char host[256] = {};
    EXPECT_STREQ(text, strerror_r(2, host, sizeof host));

    // Here the static data fills the whole heap, so there is no room for the message block: the
    // native returns 0 and reports ERROR_CURRENT_DIRECTORY.
    const ScriptRun full = run_script(
        prelude({}, HEAP) + native_call_lines("strerror", {2}) + REPORT_LAST_ERROR, {}, HEAP);
    ASSERT_TRUE(full.instance);
    EXPECT_EQ(native_results(full), std::vector<int64_t>{0});
    EXPECT_EQ(full.exit_code, ERROR_CURRENT_DIRECTORY);
}

// Natives called without an instance reach no heap at all.
TEST(StringNatives, NoInstanceIsRefused) {
    // Three arguments are enough for each native listed, so the result comes from the null
    // instance and not from a short argument list.
    const Value args[] = {16, 32, 4};
    const NativeFn natives[] = {native_memcpy, native_strcpy,   native_strlen, native_strtok,
                                native_memset, native_strerror, native_strcat};
    for (NativeFn fn : natives) {
        // The natives are called directly, not through native_call, which would clear the last
        // error. Without this reset, the error left by one native could make the next one pass.
        set_last_error(ERROR_SUCCESS);
        EXPECT_EQ(fn(nullptr, 3, args), 0u);
        EXPECT_EQ(last_error(), ERROR_NOT_SAME_DEVICE);
    }
}

}  // namespace
