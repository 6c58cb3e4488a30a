// The time natives called from scripts: the fixed 25-character text, broken-down times in new
// heap blocks, mktime leaving its tm alone, time with and without a place, difftime in 32 bits,
// strftime's bounds, refused references and short calls.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "natives/support.h"
#include "platform/errors.h"
#include "platform/threads.h"
#include "unit/native_heap.h"
#include "unit/native_script.h"
#include "unit/script_harness.h"

namespace {

using Tm = std::array<int32_t, 9>;  // sec, min, hour, mday, mon, year, wday, yday, isdst

// 1 February 2000 03:04:05 UTC, a Tuesday.
constexpr int64_t FEB_2000 = 949374245;
// Months count from 0 and years from 1900, so 1 and 100 stand for February 2000. The day of the
// year also counts from 0: January's 31 days come first, which gives 31.
constexpr Tm FEB_2000_TM = {5, 4, 3, 1, 1, 100, 2, 31, 0};

// A broken-down time takes nine 4-byte fields, so this one fills 200 to 235. It must stay clear of
// the calendar time at 40, the format text that the strftime tests put at 100 and the destination
// at 300.
constexpr int64_t TM_AT = 200;   // a broken-down time in the static area
constexpr int64_t TIME_AT = 40;  // a calendar time in the static area
constexpr int64_t DST = 300;     // strftime's destination

// Reserves 0..1000 as static data and writes tm at TM_AT and the calendar time t at TIME_AT.
std::string with_times(const Tm& tm, int64_t t = FEB_2000) {
    std::string src = "        HEAPINIT 1000\n";
    for (size_t i = 0; i < tm.size(); ++i) {
        // Field i goes to TM_AT + 4 * i, in the order of Tm: the year, field 5, lands at 220.
        src += "        LOADI.4 r1, " + std::to_string(tm[i]) + "\n        STOREA.4 " +
               std::to_string(TM_AT + 4 * static_cast<int64_t>(i)) + ", r1\n";
    }
    // The calendar time is stored in four bytes, so t has to fit in an int32_t.
    return src + "        LOADI.4 r1, " + std::to_string(t) + "\n        STOREA.4 " +
           std::to_string(TIME_AT) + ", r1\n";
}

// Reads the nine fields back from the heap as the run left it, with the same 4-byte spacing that
// with_times writes. It serves for a block a native returned as well as for TM_AT.
Tm heap_tm(const ScriptRun& run, int64_t at) {
    Tm tm{};
    for (size_t i = 0; i < tm.size(); ++i) tm[i] = heap_int(run, at + 4 * static_cast<int64_t>(i));
    return tm;
}

TEST(NativesTime, AsctimeWritesTheFixedTwentyFiveCharacterText) {
    struct Case {
        Tm tm;
        const char* text;
    };
    // The last two cases sit at the ends of the four-digit year: 8099 + 1900 is 9999 and -1900 +
    // 1900 is 0, written as 0000.
    const Case cases[] = {
        {FEB_2000_TM, "Tue Feb 01 03:04:05 2000\n"},
        {{59, 59, 23, 31, 11, 99, 6, 364, 0}, "Sat Dec 31 23:59:59 1999\n"},
        {{0, 0, 0, 9, 0, 0, 0, 0, 0}, "Sun Jan 09 00:00:00 1900\n"},
        // Fields are written as given, not checked against each other.
        {{7, 8, 9, 99, 5, 8099, 3, 0, 1}, "Wed Jun 99 09:08:07 9999\n"},
        {{0, 0, 0, 1, 0, -1900, 1, 0, 0}, "Mon Jan 01 00:00:00 0000\n"},
    };
    for (const Case& c : cases) {
        const ScriptRun run = run_script(with_times(c.tm) + native_call_lines("asctime", {TM_AT}) +
                                         REPORT_LAST_ERROR);
        const std::vector<int64_t> results = native_results(run);
        // The size is asserted before results[0] is read, since indexing an empty vector would be
        // undefined.
        ASSERT_EQ(results.size(), 1u);
        ASSERT_NE(results[0], 0) << c.text;
        EXPECT_EQ(heap_text(run, results[0]), c.text);
        // Besides returning the address of the text, asctime leaves it in the instance's own slot
        // for asctime results. The failure test below expects 0 there.
        EXPECT_EQ(run.instance->user_slots[RESULT_SLOT_ASCTIME], static_cast<uint64_t>(results[0]));
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    }
}

// Each case spoils one field of a time that otherwise formats well, so a zero result can be put
// down to that field. Day 100 needs three digits where the text has two, and year 8100 gives
// 10000, one digit too many.
TEST(NativesTime, AsctimeOfFieldsThatDoNotFitTheTextReturnsZero) {
    struct Case {
        const char* what;
        size_t field;
        int32_t value;
    };
    // clang-format off
    const Case cases[] = {
        {"day of week 7", 6, 7},     {"day of week -1", 6, -1},   {"month 12", 4, 12},
        {"month -1", 4, -1},         {"day 100", 3, 100},         {"day -1", 3, -1},
        {"hour 100", 2, 100},        {"minute -1", 1, -1},        {"second 100", 0, 100},
        {"year 8100", 5, 8100},      {"year -1", 5, -1},          {"year INT32_MIN", 5, INT32_MIN},
    };
    // clang-format on
    for (const Case& c : cases) {
        Tm tm = FEB_2000_TM;
        tm[c.field] = c.value;
        const ScriptRun run =
            run_script(with_times(tm) + native_call_lines("asctime", {TM_AT}) + REPORT_LAST_ERROR);
        EXPECT_EQ(native_results(run), std::vector<int64_t>{0}) << c.what;
        EXPECT_EQ(run.instance->user_slots[RESULT_SLOT_ASCTIME], 0u) << c.what;
        EXPECT_EQ(run.instance->heap_blocks.size(), 2u) << c.what;  // nothing allocated
    }
}

// The zeroed tm that with_times writes plays no part here; gmtime is given the calendar time at
// TIME_AT.
TEST(NativesTime, GmtimeFillsANewBlockWithTheUtcFields) {
    const ScriptRun run =
        run_script(with_times({}) + native_call_lines("gmtime", {TIME_AT}) + "RET\n");
    const std::vector<int64_t> results = native_results(run);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_NE(results[0], 0);
    EXPECT_EQ(heap_tm(run, results[0]), FEB_2000_TM);
    ASSERT_EQ(run.instance->heap_blocks.size(), 2u);
    EXPECT_EQ(run.instance->heap_blocks[1].first, results[0]);
    // Both ends of a block are inclusive, hence the + 1. Nine fields of four bytes make 36.
    EXPECT_EQ(run.instance->heap_blocks[1].last - run.instance->heap_blocks[1].first + 1, 36);
}

TEST(NativesTime, CtimeIsTheTextOfTheLocalTimeAndMktimeItsInverse) {
    // The times include both signs and the epoch itself. Each is taken through localtime and back
    // through mktime, so the test holds in whatever time zone the machine is set to.
    for (int64_t t : {FEB_2000, int64_t{0}, int64_t{INT32_MAX}, int64_t{INT32_MIN} + 86400}) {
        // localtime into a block, asctime of that block, ctime of the time, mktime of the block.
        const ScriptRun run =
            run_script(with_times({}, t) + native_call_lines("localtime", {TIME_AT}) +
                       "        POP.4 r2\n"
                       "        PUSH.4 r2\n"
                       "        ARGR.4 r2\n"
                       "        NATIVE asctime\n" +
                       native_call_lines("ctime", {TIME_AT}) +
                       "        ARGR.4 r2\n"
                       "        NATIVE mktime\n" +
                       REPORT_LAST_ERROR);
        // The results come in call order: 0 is localtime's block, 1 asctime's text, 2 ctime's text
        // and 3 mktime's time. The POP and PUSH in the script copy the block's address to r2 for
        // the later calls and still leave it among the results.
        const std::vector<int64_t> results = native_results(run);
        ASSERT_EQ(results.size(), 4u) << t;
        ASSERT_NE(results[1], 0) << t;
        ASSERT_NE(results[2], 0) << t;
        EXPECT_EQ(heap_text(run, results[2]).size(), 25u) << t;
        EXPECT_EQ(heap_text(run, results[2]), heap_text(run, results[1])) << t;
        EXPECT_EQ(run.instance->user_slots[RESULT_SLOT_CTIME], static_cast<uint64_t>(results[2]));
        EXPECT_EQ(results[3], t);
    }
}

TEST(NativesTime, MktimeNormalisesACopyAndLeavesTheHeapAlone) {
    // 32 January is 1 February: both give the same calendar time.
    Tm overflowing = FEB_2000_TM;
    // Day 32 of month 0 must carry over into day 1 of month 1. The day of the week and of the year
    // keep their February values, which mktime does not use as input.
    overflowing[3] = 32;
    overflowing[4] = 0;
    // A negative isdst makes mktime work out for itself whether daylight saving applies. Both
    // times use it, so the two runs are resolved by the same rule.
    overflowing[8] = -1;
    Tm plain = FEB_2000_TM;
    plain[8] = -1;
    const ScriptRun a =
        run_script(with_times(overflowing) + native_call_lines("mktime", {TM_AT}) + "RET\n");
    const ScriptRun b =
        run_script(with_times(plain) + native_call_lines("mktime", {TM_AT}) + "RET\n");
    ASSERT_EQ(native_results(a).size(), 1u);
    // Without this check two failed calls, both giving -1, would pass the comparison that follows.
    EXPECT_NE(native_results(a)[0], -1);
    EXPECT_EQ(native_results(a), native_results(b));
    // The fields still read 32 and 0 after the call, so the carry into February was not written
    // back to the script's heap.
    EXPECT_EQ(heap_tm(a, TM_AT), overflowing);

    // Times that a 32-bit calendar time cannot hold.
    for (int32_t year : {200, -100, INT32_MAX}) {
        Tm tm = FEB_2000_TM;
        tm[5] = year;
        const ScriptRun run =
            run_script(with_times(tm) + native_call_lines("mktime", {TM_AT}) + "RET\n");
        EXPECT_EQ(native_results(run), std::vector<int64_t>{-1}) << year;
    }
}

TEST(NativesTime, TimeReturnsTheCurrentTimeAndStoresItWhenThePlaceIsGood) {
    // The clock is read on both sides of the run, so the script's times can be checked against a
    // range instead of an exact value.
    const int64_t before = std::time(nullptr);
    const ScriptRun run =
        run_script(with_times({}, 0) + "NATIVE time\n" + native_call_lines("time", {0}) +
                   native_call_lines("time", {TIME_AT}) + "RET\n");
    const int64_t after = std::time(nullptr);
    const std::vector<int64_t> results = native_results(run);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], 0);  // no argument at all: no time
    EXPECT_GE(results[1], before);
    EXPECT_LE(results[1], after);
    EXPECT_GE(results[2], results[1]);
    EXPECT_EQ(heap_int(run, TIME_AT), results[2]);

    // A refused place still gets the time back; the failure is only in the last error.
    const ScriptRun refused =
        run_script(with_times({}) + native_call_lines("time", {10237}) + REPORT_LAST_ERROR);
    ASSERT_EQ(native_results(refused).size(), 1u);
    EXPECT_GE(native_results(refused)[0], before);
    EXPECT_EQ(refused.exit_code, ERROR_ACCESS_DENIED);
}

// The arguments are the times themselves, not references, so no static data is set up. INT32_MIN -
// 1 wraps round to 2147483647, and 0x100000005 is cut to 5, so that 5 - 7 gives -2.
TEST(NativesTime, DifftimeSubtractsIn32Bits) {
    struct Case {
        int64_t t1;
        int64_t t0;
        double result;
    };
    // clang-format off
    const Case cases[] = {
        {5, 7, -2.0}, {7, 5, 2.0}, {FEB_2000, 0, 949374245.0},
        {INT32_MIN, 1, 2147483647.0},   // wraps
        {0x100000005, 7, -2.0},         // only the low 32 bits count
    };
    // clang-format on
    for (const Case& c : cases) {
        const ScriptRun run = run_script(native_call_lines("difftime", {c.t1, c.t0}) + "RET\n");
        // The doubles are compared through their integer form, because native_results holds
        // int64_t values.
        EXPECT_EQ(native_results(run), std::vector<int64_t>{real64(c.result)})
            << c.t1 << " " << c.t0;
    }
}

TEST(NativesTime, ClockCountsMillisecondsSinceTheProcessStarted) {
    const int64_t before = clock_ms();
    const ScriptRun run = run_script("NATIVE clock\nRET\n");
    const int64_t after = clock_ms();
    ASSERT_EQ(native_results(run).size(), 1u);
    // Equality is allowed at both ends, since the whole run may fit within one millisecond.
    EXPECT_GE(native_results(run)[0], before);
    EXPECT_LE(native_results(run)[0], after);
}

// The arguments are the destination, its size, the format and the time. The size counts the
// closing NUL: the 19 characters of the first case succeed with 20 and give 0 with 19. %j counts
// days from 1, so the yday of 31 is printed as 032.
TEST(NativesTime, StrftimeFormatsIntoAPlaceOfMaxBytes) {
    struct Case {
        const char* format;
        int64_t max;
        int64_t result;
        const char* text;  // at DST afterwards, when the text fits
    };
    const Case cases[] = {
        {"%Y-%m-%d %H:%M:%S", 20, 19, "2000-02-01 03:04:05"},
        {"%a %b %j", 100, 11, "Tue Feb 032"},
        {"%Y-%m-%d %H:%M:%S", 19, 0, nullptr},  // no room for the NUL
        {"%%", 2, 1, "%"},
        {"x", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(with_times(FEB_2000_TM) + text_lines("format", 100, c.format) +
                       native_call_lines("strftime", {DST, c.max, 100, TM_AT}) + REPORT_LAST_ERROR);
        EXPECT_EQ(native_results(run), std::vector<int64_t>{c.result}) << c.format << " " << c.max;
        // When strftime returns 0 the C standard leaves the contents of the destination
        // unspecified, so those cases check the result alone.
        if (c.text) {
            EXPECT_EQ(heap_text(run, DST), c.text);
        }
        // Running out of room is reported through the result of 0 and does not set the last error.
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    }
}

TEST(NativesTime, RefusedReferencesGiveZeroAndTouchNothing) {
    struct Case {
        const char* native;
        std::vector<int64_t> args;
        uint32_t error;
    };
    // Address 0 counts as no reference and leaves the last error at success, while an address
    // outside the heap gives ERROR_ACCESS_DENIED. A tm at 10240 - 35 would need bytes 10205 to
    // 10240, one more than there are. Note that mktime answers 0 here, not the -1 it gives for a
    // time it cannot represent.
    const Case cases[] = {
        {"mktime", {10240 - 35}, ERROR_ACCESS_DENIED},
        {"mktime", {0}, ERROR_SUCCESS},
        {"asctime", {-8}, ERROR_ACCESS_DENIED},
        {"asctime", {0}, ERROR_SUCCESS},
        {"ctime", {10237}, ERROR_ACCESS_DENIED},
        {"ctime", {0}, ERROR_SUCCESS},
        {"gmtime", {10240}, ERROR_ACCESS_DENIED},
        {"gmtime", {0}, ERROR_SUCCESS},
        {"localtime", {-1}, ERROR_ACCESS_DENIED},
        {"strftime", {DST, 20, 100, 10240 - 35}, ERROR_ACCESS_DENIED},  // tm
        {"strftime", {10230, 20, 100, TM_AT}, ERROR_ACCESS_DENIED},     // dst
        {"strftime", {DST, -1, 100, TM_AT}, ERROR_ACCESS_DENIED},       // negative max
        {"strftime", {0, 20, 100, TM_AT}, ERROR_SUCCESS},
        {"strftime", {DST, 20, 10240, TM_AT}, ERROR_ACCESS_DENIED},  // fmt
        {"strftime", {DST, 20, 0, TM_AT}, ERROR_SUCCESS},
    };
    const std::string setup = with_times(FEB_2000_TM) + text_lines("format", 100, "%Y");
    // The same setup without the native call gives the heap to compare with, so a stray write
    // anywhere in it shows up, not just one near the arguments.
    const ScriptRun untouched = run_script(setup + "RET\n");
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(setup + native_call_lines(c.native, c.args) + REPORT_LAST_ERROR);
        EXPECT_EQ(native_results(run), std::vector<int64_t>{0}) << c.native << " " << c.args[0];
        EXPECT_EQ(run.exit_code, c.error) << c.native << " " << c.args[0];
        EXPECT_EQ(run.instance->heap, untouched.instance->heap) << c.native << " " << c.args[0];
        EXPECT_EQ(run.instance->heap_blocks.size(), 2u) << c.native;
    }
}

TEST(NativesTime, GmtimeAndLocaltimeWithoutHeapSpaceReturnZero) {
    // The static area leaves 28 bytes free: no room for a 36-byte block.
    for (const char* native : {"gmtime", "localtime"}) {
        // HEAPINIT 100 reserves bytes 0 to 100, which is 101 of the 129 in this heap and leaves
        // 28. TIME_AT lies inside the static area, so the reference is good and the failure comes
        // from the allocation.
        const ScriptRun run = run_script(
            "        HEAPINIT 100\n" + native_call_lines(native, {TIME_AT}) + REPORT_LAST_ERROR, {},
            129);
        EXPECT_EQ(native_results(run), std::vector<int64_t>{0}) << native;
        EXPECT_EQ(run.exit_code, ERROR_CURRENT_DIRECTORY) << native;
    }
}

TEST(NativesTime, ShortCallsReturnZero) {
    struct Case {
        const char* native;
        std::vector<int64_t> args;  // one fewer than the native needs
    };
    const Case cases[] = {
        {"difftime", {5}}, {"mktime", {}}, {"time", {}},      {"asctime", {}},
        {"ctime", {}},     {"gmtime", {}}, {"localtime", {}}, {"strftime", {DST, 20, 100}},
    };
    // The setup matches the full-length tests: strftime gets a good destination, size and format,
    // and the missing tm is what makes it fail.
    const std::string setup = with_times(FEB_2000_TM) + text_lines("format", 100, "%Y");
    const ScriptRun untouched = run_script(setup + "RET\n");
    for (const Case& c : cases) {
        const ScriptRun run = run_script(setup + native_call_lines(c.native, c.args) + "RET\n");
        EXPECT_EQ(native_results(run), std::vector<int64_t>{0}) << c.native;
        // A missing argument must not be replaced by some leftover value that is then used as an
        // address, so the whole heap is compared here too.
        EXPECT_EQ(run.instance->heap, untouched.instance->heap) << c.native;
    }
}

}  // namespace
