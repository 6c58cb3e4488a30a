// The formatted output and input natives: conversions and their values, too few values, the
// text written in one piece, '%n' in both directions, destinations too short, the scan count
// with its negative pieces at the end of input, and formats written to make the host read or
// write what it was not given (which must print and store something defined instead).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "natives/natives_format.h"
#include "natives/stream_table.h"
#include "platform/errors.h"
#include "unit/io_script.h"
#include "unit/test_dirs.h"

namespace {

// The heap size of the runs. Tests place data at HEAP minus a few bytes to check the exact end of
// the heap, so the size given to a run and this constant must agree.
constexpr uint32_t HEAP = 16384;
// Not 0, because the natives treat reference 0 as no string at all.
constexpr uint32_t FMT = 16;      // the format
constexpr uint32_t STR = 2048;    // a string value ("strings")
// The 600 characters and their NUL end at 2700, well before DST, so a result written there cannot
// overlap its own source.
constexpr uint32_t LONG = 2100;   // a long string value
constexpr uint32_t PLACE = 1000;  // a 4-byte place for %n
constexpr uint32_t DST = 4096;    // sprintf's destination

const std::string LONG_TEXT(600, 'L');

// Gives the four bytes of v as they lie in the script's heap, lowest first: le32(10) is 0A 00 00
// 00. The cast to unsigned comes before the shift, so negative values give their two's complement
// bytes, FF four times for -1.
std::string le32(int32_t v) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
    return bytes;
}

// One sprintf call and what it must leave behind. The values follow the destination and the format
// in the argument list, and the result is the length without the NUL, or 0 if the call fails.
struct PrintCase {
    const char* what;
    std::string fmt;
    std::vector<Arg> values;
    int64_t result;
    std::string text;
    // The run's expected exit code. A bad place can set it although the call still prints: "%s"
    // with -1 returns 6, writes "(null)" and leaves ERROR_ACCESS_DENIED.
    uint32_t error = ERROR_SUCCESS;
};

// Runs each case in a script and heap of its own, so nothing stored by one case can reach the
// next. A run without an instance ends the whole list, since the assertion returns from this
// function.
void run_sprintf_cases(const std::vector<PrintCase>& cases) {
    for (const PrintCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.fmt);
        IoScript s;
        s.text(FMT, c.fmt).text(STR, "strings").text(LONG, LONG_TEXT);
        std::vector<Arg> args = {DST, FMT};
        args.insert(args.end(), c.values.begin(), c.values.end());
        s.call("sprintf", args);
        const ScriptRun run = s.run(HEAP);
        ASSERT_TRUE(run.instance);
        EXPECT_EQ(native_results(run), std::vector<int64_t>{c.result});
        EXPECT_EQ(run.exit_code, c.error);
        // Cases that fail as a whole expect an empty text here, which is what the destination
        // holds when nothing was written to it.
        EXPECT_EQ(heap_text(run, DST), c.text);
    }
}

// A missing value fails the whole call: "%d %d" with one value gives 0 and no text, not the first
// number. "%%" also demands that a value is left but does not use it up. In "%a|%d" the search for
// a conversion runs from 'a' over '|' to the next '%', which prints a percent sign; the 'd' after
// it is then plain text, giving "%d".
TEST(FormatNatives, SprintfConvertsEachValueAsItsConversionSays) {
    // clang-format off
    run_sprintf_cases({
        {"an integer is the low 32 bits", "x=%d\n", {int64_t{0x100000007}}, 4, "x=7\n"},
        {"%% needs an unused value", "100%%", {}, 0, ""},
        {"%% uses none", "100%%", {0}, 4, "100%"},
        {"a real with width and precision", "%5.2f", {real64(3.14159)}, 5, " 3.14"},
        {"%p is eight upper-case digits", "%p", {255}, 8, "000000FF"},
        {"%p of -1", "%p", {-1}, 8, "FFFFFFFF"},
        {"%p takes a width", "%12p|%-10p|%#p", {255, 1, 2}, 32,
         "    000000FF|00000001  |00000002"},
        {"a NUL character adds nothing", "a%cb", {0}, 2, "ab"},
        {"%c is the low byte", "%c%c", {'h', 0x169}, 2, "hi"},
        {"unsigned conversions", "%x %X %o %u", {-1, -1, -1, -1}, 40,
         "ffffffff FFFFFFFF 37777777777 4294967295"},
        {"flags", "%+d|% d|%05d|%-4d|%#x", {5, 5, 5, 5, 255}, 21, "+5| 5|00005|5   |0xff"},
        {"reals", "%e %g %G %E", {real64(1234.5), real64(1234.5), real64(0.0001), real64(-2.0)},
         40, "1.234500e+03 1234.5 0.0001 -2.000000E+00"},
        {"strings", "%s and %.3s", {STR, STR}, 15, "strings and str"},
        {"a string longer than the scratch area", "%s", {LONG}, 600, LONG_TEXT},
        {"a field wider than the scratch area", "%300d", {1}, 300, std::string(299, ' ') + "1"},
        {"0 is no string", "%s", {0}, 6, "(null)"},
        {"a place outside the heap is no string", "%s", {-1}, 6, "(null)", ERROR_ACCESS_DENIED},
        {"a place beyond the heap is no string", "%s", {HEAP + 5}, 6, "(null)", ERROR_ACCESS_DENIED},
        {"too few values", "%d %d", {1}, 0, ""},
        {"a specification cut off by the end", "abc%5", {}, 5, "abc%5"},
        {"a lone percent sign at the end", "%", {}, 1, "%"},
        {"letters that are no conversion run on to the next", "%ab d|", {5}, 2, "5|"},
        {"... and so does a percent sign", "%a|%d", {5}, 2, "%d"},
    });
    // clang-format on
}

// A '*' takes no value, so in "%*d|" the 42 is the number and not the width. The length letters do
// not change a value's size either: "%hhd" prints 300, not 44. In "%2$d %1$d" the digits act as
// widths and the values keep their order, so 7 and 8 print as " 7 8".
TEST(FormatNatives, HostileSpecificationsPrintSomethingDefined) {
    // The padding of a field cut to FORMAT_FIELD_MAX: the digit takes the last place. A cut
    // precision counts only the decimals, so that text is two characters longer, for the "1." in
    // front.
    const std::string wide(FORMAT_FIELD_MAX - 1, ' ');
    // clang-format off
    run_sprintf_cases({
        {"* width consumes nothing", "%*d|", {42}, 3, "42|"},
        {"* width with a flag", "%-*d|", {42}, 3, "42|"},
        {"* precision is dropped", "%.*f", {real64(1.5)}, 8, "1.500000"},
        {"ll", "%lld", {int64_t{0x100000005}}, 1, "5"},
        {"I64", "%I64d", {int64_t{0x100000005}}, 1, "5"},
        {"hh and h print the whole integer", "%hhd %hd", {300, 70000}, 9, "300 70000"},
        {"j z t q", "%jd %zd %td %qd", {1, 2, 3, 4}, 7, "1 2 3 4"},
        {"L and l before a real", "%Lf %lf", {real64(2.5), real64(2.5)}, 17,
         "2.500000 2.500000"},
        {"a wide string is a narrow one", "%ls", {STR}, 7, "strings"},
        {"a wide character is a narrow one", "%lc", {'A'}, 1, "A"},
        {"positions are widths", "%2$d %1$d", {7, 8}, 4, " 7 8"},
        {"the grouping flag is dropped", "%'d", {1234567}, 7, "1234567"},
        {"flags a conversion cannot take", "%#d %0s %+c %.5c", {5, STR, 'x', 'y'}, 13,
         "5 strings x y"},
        {"an absurd width is cut", "%999999d", {1}, FORMAT_FIELD_MAX, wide + "1"},
        {"a width beyond every integer", "%99999999999999999999d", {1}, FORMAT_FIELD_MAX,
         wide + "1"},
        {"an absurd precision is cut", "%.999999f", {real64(1.0)}, FORMAT_FIELD_MAX + 2,
         "1." + std::string(FORMAT_FIELD_MAX, '0')},
        {"%n at a place outside the heap", "ab%ncd", {-1}, 4, "abcd", ERROR_ACCESS_DENIED},
        {"%n at the heap's last bytes", "ab%ncd", {HEAP - 2}, 4, "abcd", ERROR_ACCESS_DENIED},
        {"%n with a width prints nothing", "ab%5ncd", {PLACE}, 4, "abcd"},
    });
    // clang-format on
}

// Three characters precede the "%n", so 3 is stored, while the call's own result is the full
// length of 7.
TEST(FormatNatives, PercentNStoresTheCountSoFar) {
    IoScript s;
    s.text(FMT, "abc%n def");
    s.call("sprintf", {DST, FMT, PLACE});
    const ScriptRun run = s.run(HEAP);
    EXPECT_EQ(native_results(run), std::vector<int64_t>{7});
    EXPECT_EQ(heap_text(run, DST), "abc def");
    // Compared as raw bytes, because the zero bytes of the stored 3 would end a text read.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(run.instance->heap.data() + PLACE), 4),
              le32(3));
}

// The format is read from a private copy: a '%n' that overwrites the format's own NUL, or a
// destination on top of the format, changes nothing about the text.
TEST(FormatNatives, TheFormatIsReadBeforeAnythingIsStored) {
    // The seven characters of the format occupy FMT to FMT + 6, so FMT + 7 is its NUL. The "%n"
    // stores 2 over it, and a format read in place would then run on past "XYZ".
    IoScript s;
    s.text(FMT, "ab%nXYZ").text(100, "ab%d");
    s.call("sprintf", {DST, FMT, FMT + 7});
    // Destination and format are both at 100: "ab%d" is replaced by "ab5" while it is being
    // converted.
    s.call("sprintf", {100, 100, 5});
    const ScriptRun run = s.run(HEAP);
    EXPECT_EQ(native_results(run), (std::vector<int64_t>{5, 3}));
    EXPECT_EQ(heap_text(run, DST), "abXYZ");
    EXPECT_EQ(heap_text(run, 100), "ab5");
}

// The four letters and their NUL fill the last five bytes of the heap exactly, so even a partial
// write of "hello" would show. The other calls fail for a destination of 0, a format outside the
// heap and a missing format, each with result 0.
TEST(FormatNatives, SprintfOneByteShortLeavesTheDestinationUnchanged) {
    IoScript s;
    s.text(FMT, "hello").text(HEAP - 5, "ZZZZ");
    s.call("sprintf", {HEAP - 5, FMT});  // needs 6 bytes, 5 are left
    s.call("sprintf", {0, FMT});
    s.call("sprintf", {DST, -1});
    s.call("sprintf", {DST});
    const ScriptRun run = s.run(HEAP);
    EXPECT_EQ(native_results(run), (std::vector<int64_t>{0, 0, 0, 0}));
    EXPECT_EQ(heap_text(run, HEAP - 5), "ZZZZ");
    EXPECT_EQ(heap_text(run, DST), "");

    // One byte lower, the five letters and the NUL end on the heap's last byte and the call
    // succeeds. Together the two scripts fix the limit from both sides.
    IoScript fits;
    fits.text(FMT, "hello").call("sprintf", {HEAP - 6, FMT});
    const ScriptRun exact = fits.run(HEAP);
    EXPECT_EQ(native_results(exact), std::vector<int64_t>{5});
    EXPECT_EQ(heap_text(exact, HEAP - 6), "hello");
}

// Runs s with standard output captured and returns what it printed.
std::string printed(const IoScript& s, ScriptRun& run, uint32_t heap = HEAP) {
    ::testing::internal::CaptureStdout();
    // The run is handed back through the parameter because the return value is the captured text.
    run = s.run(heap);
    // Moves text still held in the stdio buffer into the capture before it is read.
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// The captured text holds only the four calls that succeed, joined in call order; the others must
// add nothing, not even a beginning. Handle 2 reaches standard output. An unknown stream gives -1,
// whereas a missing or bad format gives 0, so the two failures can be told apart.
TEST(FormatNatives, PrintfAndFprintfWriteTheWholeTextOrNothing) {
    IoScript s;
    s.text(FMT, "x=%d\n").text(100, "100%%").text(200, "%s|").text(300, "to %d\n");
    s.call("printf", {FMT, int64_t{0x100000007}});
    s.call("printf", {100});
    s.call("printf", {100, 0});
    s.call("printf", {200, -1});
    s.call("fprintf", {2, 300, 2});
    s.call("fprintf", {99, 300, 2});
    s.call("fprintf", {2});
    s.call("printf", {-1});
    s.call("printf");
    ScriptRun run;
    const std::string out = printed(s, run);
    EXPECT_EQ(native_results(run), (std::vector<int64_t>{4, 0, 4, 7, 5, -1, 0, 0, 0}));
    EXPECT_EQ(out, "x=7\n100%(null)|to 2\n");
}

// Fills the text to exactly FORMAT_TEXT_MAX, which must pass, and then adds one character, which
// must print nothing and return 0.
TEST(FormatNatives, ATextBeyondTheLimitFailsAsAWhole) {
    const int fields = static_cast<int>(FORMAT_TEXT_MAX / FORMAT_FIELD_MAX);
    std::string fmt;
    // The width is written out as a number. Should FORMAT_FIELD_MAX grow beyond 4096, this width
    // must follow it, or the fields no longer add up to the limit.
    for (int i = 0; i < fields; ++i) fmt += "%4096d";
    IoScript at_limit;
    at_limit.text(FMT, fmt);
    std::vector<Arg> args = {FMT};
    for (int i = 0; i < fields; ++i) args.emplace_back(i);
    at_limit.call("printf", args);
    ScriptRun run;
    EXPECT_EQ(printed(at_limit, run).size(), FORMAT_TEXT_MAX);
    EXPECT_EQ(native_results(run), std::vector<int64_t>{static_cast<int64_t>(FORMAT_TEXT_MAX)});

    IoScript beyond;
    beyond.text(FMT, fmt + "x");
    // The "x" needs no value. The spare one rules out a shortage of values as the reason for the
    // failure.
    args.emplace_back(0);
    beyond.call("printf", args);
    EXPECT_EQ(printed(beyond, run), "");
    EXPECT_EQ(native_results(run), std::vector<int64_t>{0});
}

// One sscanf call: its source and format, the places passed after them, the count it returns and
// the bytes it may change, given as pairs of heap offset and content.
struct ScanCase {
    const char* what;
    std::string src;
    std::string fmt;
    std::vector<Arg> dests;
    int64_t result;
    std::vector<std::pair<uint32_t, std::string>> stored = {};  // every other byte stays
    uint32_t error = ERROR_SUCCESS;
};

constexpr uint32_t SRC = 200;
// D0, D1 and D2 lie 40 bytes apart, which leaves room for short strings and for further values at
// D0 + 4 and D0 + 8. BIG has space for the longest field with its NUL, and all four lie beyond the
// end of the 1200-character source at SRC.
constexpr uint32_t D0 = 4000, D1 = 4040, D2 = 4080, BIG = 6000;

// Compares two heaps: one from a script that only places the texts, one from the same script with
// the sscanf call added. The first, patched with the bytes the case lists, must equal the second,
// so a stray write anywhere in the heap fails the case.
void run_sscanf_cases(const std::vector<ScanCase>& cases) {
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": \"" + c.fmt + "\"");
        IoScript setup;
        setup.text(FMT, c.fmt).text(SRC, c.src);
        // Copied before the call is added, so that setup keeps describing the heap without it.
        IoScript call = setup;
        std::vector<Arg> args = {SRC, FMT};
        args.insert(args.end(), c.dests.begin(), c.dests.end());
        call.call("sscanf", args);
        ScriptRun before = setup.run(HEAP);
        ScriptRun after;
        EXPECT_EQ(printed(call, after), "");  // sscanf reports nothing
        ASSERT_TRUE(before.instance && after.instance);
        EXPECT_EQ(native_results(after), std::vector<int64_t>{c.result});
        EXPECT_EQ(after.exit_code, c.error);
        std::vector<uint8_t> expected = before.instance->heap;
        for (const auto& [at, bytes] : c.stored) {
            std::copy(bytes.begin(), bytes.end(), expected.begin() + at);
        }
        // Both heaps have HEAP bytes, so the comparison covers them completely, and the first
        // difference gives the offset shown in the message.
        const auto diff =
            std::mismatch(expected.begin(), expected.end(), after.instance->heap.begin());
        EXPECT_TRUE(diff.first == expected.end())
            << "heap differs at " << (diff.first - expected.begin());
    }
}

// Built by count, since appending the literal "\0" would add nothing: a C string ends at its first
// NUL.
const std::string NUL(1, '\0');

// The result is a sum over the pieces of the format. A stored conversion adds 1, and a piece met
// at the end of input adds -1: "%d,%d" on an empty text has three pieces and gives -3, and "%d%d"
// on "5" gives 1 - 1 = 0. "%n" and "%%" add nothing, so the second "%n" in its case stores 1. Too
// few destinations or a bad place make the result 0, but values stored earlier stay.
TEST(FormatNatives, SscanfStoresEachConversionAndCountsEveryPiece) {
    // clang-format off
    run_sscanf_cases({
        {"two numbers", "10 20", "%d %d", {D0, D1}, 2, {{D0, le32(10)}, {D1, le32(20)}}},
        {"the empty text", "", "%d", {D0}, -1},
        {"input that ends early", "5", "%d%d", {D0, D1}, 0, {{D0, le32(5)}}},
        {"every piece at the end adds -1", "", "%d,%d", {D0, D1}, -3},
        {"a binary32 real", "2.5", "%f", {D0}, 1, {{D0, le32(0x40200000)}}},
        {"%e", "-1.5e2", "%e", {D0}, 1, {{D0, le32(static_cast<int32_t>(0xC3160000))}}},
        {"strings", "abc def", "%s %s", {D0, D1}, 2, {{D0, "abc" + NUL}, {D1, "def" + NUL}}},
        {"a string width", "abcdef", "%2s", {D0}, 1, {{D0, "ab" + NUL}}},
        {"a scanset", "abcd", "%[a-b]", {D0}, 1, {{D0, "ab" + NUL}}},
        {"a negated scanset", "xy,7", "%[^,],%d", {D0, D1}, 2, {{D0, "xy" + NUL}, {D1, le32(7)}}},
        {"one character", "xyz", "%c%c", {D0, D1}, 2, {{D0, "x"}, {D1, "y"}}},
        {"bases", "ff 0x1F 777 -1 0x10", "%x %p %o %u %i", {D0, D1, D2, D0 + 4, D0 + 8}, 5,
         {{D0, le32(255)}, {D1, le32(31)}, {D2, le32(511)}, {D0 + 4, le32(-1)},
          {D0 + 8, le32(16)}}},
        {"an integer is stored in 32 bits", "4294967301", "%d", {D0}, 1, {{D0, le32(5)}}},
        {"%n stores the count, not a number of characters", "ab 12 34", "ab %n%d %n%d",
         {D0, D1, D2, D0 + 4}, 2, {{D0, le32(0)}, {D1, le32(12)}, {D2, le32(1)},
                                   {D0 + 4, le32(34)}}},
        {"suppressed conversions use no destination", "1 2", "%*d %d", {D0}, 1,
         {{D0, le32(2)}}},
        {"a percent sign", "5%", "%d%%", {D0}, 1, {{D0, le32(5)}}},
        {"a mismatch stores nothing", "x", "%d", {D0}, 0},
        {"too few destinations", "1 2", "%d%d", {D0}, 0, {{D0, le32(1)}}},
        {"a destination outside the heap", "5", "%d", {-1}, 0, {}, ERROR_ACCESS_DENIED},
        {"a destination at the heap's last bytes", "5", "%d", {HEAP - 3}, 0, {},
         ERROR_ACCESS_DENIED},
        {"a string one byte too long for its place", "abc", "%s", {HEAP - 3}, 0, {},
         ERROR_ACCESS_DENIED},
        {"a string that just fits", "abc", "%s", {HEAP - 4}, 1, {{HEAP - 4, "abc" + NUL}}},
        {"a bad place stops the scan, what came before stays", "1 2 3", "%d %d %d",
         {D0, -1, D1}, 0, {{D0, le32(1)}}, ERROR_ACCESS_DENIED},
        {"the source may be a destination", "123", "%d", {SRC}, 1, {{SRC, le32(123)}}},
    });
    // clang-format on
}

// Length letters never change how much is stored: "%lld" writes 4 bytes and "%lf" a binary32. A
// scanset without its ']' ends the scan but keeps the count so far, so "%d%[abc" on "7abc" gives
// 1. As in the output natives, "%2$d %1$d" means widths 2 and 1, and the destinations are used in
// order: 12 goes to D0 and 3 to D1.
TEST(FormatNatives, HostileScanSpecificationsStoreOnlyWhatTheyMay) {
    // Longer than SCAN_FIELD_MAX but shorter than the width 1500, so it is the limit that stops
    // the field, not the end of the input or the width.
    const std::string many(1200, 'x');
    // clang-format off
    run_sscanf_cases({
        {"ll stores 4 bytes", "5", "%lld", {D0}, 1, {{D0, le32(5)}}},
        {"hh stores 4 bytes", "5", "%hhd", {D0}, 1, {{D0, le32(5)}}},
        {"l before a real stores binary32", "2.5", "%lf", {D0}, 1, {{D0, le32(0x40200000)}}},
        {"L before a real", "2.5", "%Lg", {D0}, 1, {{D0, le32(0x40200000)}}},
        {"a wide string is a narrow one", "wide", "%ls", {D0}, 1, {{D0, "wide" + NUL}}},
        {"m allocates nothing", "str", "%ms", {D0}, 1, {{D0, "str" + NUL}}},
        {"a string is at most 1023 characters", many, "%s", {BIG}, 1,
         {{BIG, std::string(SCAN_FIELD_MAX, 'x') + NUL}}},
        {"a wider string width is cut", many, "%1500s", {BIG}, 1,
         {{BIG, std::string(SCAN_FIELD_MAX, 'x') + NUL}}},
        {"a scanset is at most 1023 characters", many, "%[x]", {BIG}, 1,
         {{BIG, std::string(SCAN_FIELD_MAX, 'x') + NUL}}},
        {"%c reads one character whatever its width", "abc", "%1000c", {D0}, 1, {{D0, "a"}}},
        {"%[ without ] ends the scan", "abc", "%[abc", {D0}, 0},
        {"%[ without ] after a conversion", "7abc", "%d%[abc", {D0, D1}, 1, {{D0, le32(7)}}},
        {"an empty scanset matches nothing", "a]", "%[]", {D0}, 0},
        {"an empty negated scanset matches nothing", "a]", "%[^]", {D0}, 0},
        {"a lone ] is an empty scanset", "a", "%]", {D0}, 0},
        {"positions are widths", "12 3", "%2$d %1$d", {D0, D1}, 2,
         {{D0, le32(12)}, {D1, le32(3)}}},
        {"an absurd width", "123", "%99999999999d", {D0}, 1, {{D0, le32(123)}}},
        {"a suppressed conversion with length letters", "5 6", "%*lld %d", {D0}, 1,
         {{D0, le32(6)}}},
        {"%n at a bad place", "5", "%d%n", {D0, -1}, 0, {{D0, le32(5)}}, ERROR_ACCESS_DENIED},
        {"a format that ends in a percent sign", "5", "%d%", {D0}, 1, {{D0, le32(5)}}},
    });
    // clang-format on
}

// The report line repeats the specification as written, "%lf" included, and appears for reals
// alone: the "%d" next to the "%f" prints nothing.
TEST(FormatNatives, FscanfReportsItsRealsAndSscanfDoesNot) {
    write_test_file("reals.txt", "2.5 7");
    IoScript s;
    s.text(FMT, "%f %d").text(100, "reals.txt").text(120, "r").text(140, "%lf");
    s.text(SRC, "2.5 7");
    // The handle is kept in r1 for the later calls. It is also the first entry of the results,
    // which is why the expected list begins with the register's value.
    s.call("fopen", {100, 120}).keep(1);
    s.call("fscanf", {"r1", FMT, D0, D1});
    // Without the rewind, the second fscanf would start at the end of the file and have no real to
    // read.
    s.call("rewind", {"r1"}).call("fscanf", {"r1", 140, D2});
    // Stored 8 bytes further on, so these values do not replace those of the first fscanf and both
    // can be checked.
    s.call("sscanf", {SRC, FMT, D0 + 8, D1 + 8});
    // An unknown stream gives 0 here, unlike fprintf, which returns -1 for it.
    s.call("fscanf", {99, FMT, D0});
    s.call("fscanf", {"r1"});
    s.call("fclose", {"r1"});
    ScriptRun run;
    const std::string out = printed(s, run);
    EXPECT_EQ(native_results(run),
              (std::vector<int64_t>{static_cast<int64_t>(run.reg(1)), 2, 0, 1, 2, 0, 0, 0}));
    EXPECT_EQ(out, "Read 2.5 for %f\nRead 2.5 for %lf\n");
    const uint8_t* heap = run.instance->heap.data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(heap + D0), 4), le32(0x40200000));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(heap + D1), 4), le32(7));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(heap + D2), 4), le32(0x40200000));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(heap + D0 + 8), 4), le32(0x40200000));
}

// Runs in a child process, which can be given a standard input of its own.
TEST(FormatNatives, ScanfReadsStandardInput) {
    const ChildRun child = run_in_child("2.5\n10 20\n", [] {
        IoScript s;
        s.text(FMT, "%f").text(100, "%d %d").text(200, "%d");
        // The third call meets the end of input and returns -1. It must leave D0 alone, so the 2.5
        // from the first call is still there when the heap is read.
        s.call("scanf", {FMT, D0}).call("scanf", {100, D1, D2}).call("scanf", {200, D0});
        // A format reference of 0 and a call without arguments both return 0.
        s.call("scanf", {0}).call("scanf");
        const ScriptRun run = s.run(HEAP);
        std::string report;
        for (int64_t v : native_results(run)) report += std::to_string(v) + " ";
        for (uint32_t at : {D0, D1, D2}) {
            // Taken with an explicit length of 4, as the values contain zero bytes that would cut
            // a C string short.
            report += std::string(reinterpret_cast<const char*>(run.instance->heap.data() + at), 4);
        }
        return report;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.output, "Read 2.5 for %f\n");
    // Five results as text, then the raw bytes at D0, D1 and D2: the binary32 2.5, then 10 and 20.
    EXPECT_EQ(child.report, "1 2 -1 0 0 " + le32(0x40200000) + le32(10) + le32(20));
}

}  // namespace
