// The conversion natives called from scripts: integer conversions in 32 bits with their end
// offsets, the optional end place (absent, valid, refused), real conversions, bad strings and
// short calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "unit/native_heap.h"
#include "unit/native_script.h"
#include "unit/script_harness.h"

namespace {

constexpr int64_t TEXT = 100;  // where the text goes
constexpr int64_t END = 40;    // the end place

// A script that reserves 0..200 as static data, puts text (with its NUL) at TEXT and fills the
// end place with 0xEE bytes so that a store shows.
std::string with_text(const std::string& text) {
    return "        HEAPINIT 200\n" + text_lines("text", TEXT, text) +
           "        LOADI.4 r1, -0x11111112\n"
           "        STOREA.4 40, r1\n";
}

int32_t end_place(const ScriptRun& run) { return heap_int(run, END); }

constexpr int32_t END_UNTOUCHED = -0x11111112;

TEST(NativesConvert, IntegerConversionsStoreTheOffsetOfTheFirstUnconvertedCharacter) {
    struct Case {
        const char* native;
        const char* text;
        int64_t base;
        int64_t result;  // the whole 64-bit result
        int32_t end;     // index into the text of the first unconverted character
    };
    const Case cases[] = {
        {"strtol", "12abc", 10, 12, 2},
        {"strtol", "  -42x", 10, -42, 5},
        {"strtol", "0x1F", 16, 31, 4},
        {"strtol", "0x1F", 0, 31, 4},
        {"strtol", "077", 0, 63, 3},
        {"strtol", "zz", 36, 1295, 2},
        {"strtol", "abc", 10, 0, 0},
        {"strtol", "", 10, 0, 0},
        {"strtol", "2147483647", 10, INT32_MAX, 10},
        // Beyond 32 bits the result saturates; the whole number is still consumed.
        {"strtol", "2147483648", 10, INT32_MAX, 10},
        {"strtol", "-99999999999", 10, INT32_MIN, 12},
        {"strtol", "99999999999999999999999", 10, INT32_MAX, 23},
        // Bases the conversion does not know convert nothing.
        {"strtol", "12", 1, 0, 0},
        {"strtol", "12", 37, 0, 0},
        {"strtol", "12", -1, 0, 0},
        {"strtoul", "4294967295", 10, 0xFFFFFFFF, 10},  // zero-extended, not sign-extended
        {"strtoul", "4294967296", 10, 0xFFFFFFFF, 10},
        {"strtoul", "99999999999999999999999", 10, 0xFFFFFFFF, 23},
        {"strtoul", "-1", 10, 0xFFFFFFFF, 2},
        {"strtoul", "-4294967295", 10, 1, 11},
        {"strtoul", "-4294967296", 10, 0xFFFFFFFF, 11},
        {"strtoul", " ff", 16, 255, 3},
        {"strtoul", "- 1", 10, 0, 0},
        {"strtoul", "12", 40, 0, 0},
    };
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(with_text(c.text) + native_call_lines(c.native, {TEXT, END, c.base}) +
                       REPORT_LAST_ERROR);
        EXPECT_EQ(native_results(run), std::vector<int64_t>{c.result})
            << c.native << "(\"" << c.text << "\", " << c.base << ")";
        EXPECT_EQ(end_place(run), TEXT + c.end) << c.native << "(\"" << c.text << "\")";
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS) << c.native << "(\"" << c.text << "\")";
    }
}

TEST(NativesConvert, StrtodReadsARealAndItsEnd) {
    struct Case {
        const char* text;
        double result;
        int32_t end;
    };
    // clang-format off
    const Case cases[] = {
        {"1.5e3xyz", 1500.0, 5}, {"  -0.25", -0.25, 7}, {"nope", 0.0, 0}, {"0x10", 16.0, 4},
    };
    // clang-format on
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(with_text(c.text) + native_call_lines("strtod", {TEXT, END}) + "RET\n");
        EXPECT_EQ(native_results(run), std::vector<int64_t>{real64(c.result)}) << c.text;
        EXPECT_EQ(end_place(run), TEXT + c.end) << c.text;
    }
}

TEST(NativesConvert, TheEndPlaceIsOptionalAndARefusedOneStillConverts) {
    struct Case {
        const char* native;
        std::vector<int64_t> args;  // with the end place as argument 1
        int64_t result;
        uint32_t error;
    };
    const Case cases[] = {
        // No end place: nothing is stored.
        {"strtol", {TEXT, 0, 10}, 12, ERROR_SUCCESS},
        {"strtoul", {TEXT, 0, 10}, 12, ERROR_SUCCESS},
        {"strtod", {TEXT, 0}, real64(12.0), ERROR_SUCCESS},
        // An end place outside the heap: the result stands, the failure is in the last error.
        {"strtol", {TEXT, 10237, 10}, 12, ERROR_ACCESS_DENIED},
        {"strtoul", {TEXT, -4, 10}, 12, ERROR_ACCESS_DENIED},
        {"strtod", {TEXT, 10240}, real64(12.0), ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        const ScriptRun run = run_script(with_text("12abc") + native_call_lines(c.native, c.args) +
                                         REPORT_LAST_ERROR);
        EXPECT_EQ(native_results(run), std::vector<int64_t>{c.result}) << c.native;
        EXPECT_EQ(run.exit_code, c.error) << c.native;
        EXPECT_EQ(end_place(run), END_UNTOUCHED) << c.native;
    }
    // The last four bytes of the heap are a valid end place.
    const ScriptRun run =
        run_script(with_text("12abc") + native_call_lines("strtol", {TEXT, 10236, 10}) + "RET\n");
    EXPECT_EQ(heap_int(run, 10236), TEXT + 2);
}

TEST(NativesConvert, AtoiAtolAndAtofConvertWithoutAnEnd) {
    struct Case {
        const char* native;
        const char* text;
        int64_t result;
    };
    // clang-format off
    const Case cases[] = {
        {"atoi", "  123abc", 123},    {"atoi", "-7", -7},       {"atoi", "x1", 0},
        {"atoi", "99999999999", INT32_MAX},                       {"atol", "-2147483648", INT32_MIN},
        {"atol", "0x10", 0},          {"atof", "2.5", real64(2.5)}, {"atof", "-1e-1", real64(-0.1)},
        {"atof", "abc", real64(0.0)},
    };
    // clang-format on
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(with_text(c.text) + native_call_lines(c.native, {TEXT}) + "RET\n");
        EXPECT_EQ(native_results(run), std::vector<int64_t>{c.result})
            << c.native << "(" << c.text << ")";
    }
}

TEST(NativesConvert, BadStringsConvertNothingAndTouchNothing) {
    // A heap of 256 bytes whose last 8 bytes are text without a NUL.
    constexpr uint32_t HEAP = 256;
    const std::string setup =
        "        HEAPINIT 200\n"
        "        LOADI.8 r1, 0x3131313131313131\n"
        "        STOREA.8 248, r1\n"
        "        LOADI.4 r1, -0x11111112\n"
        "        STOREA.4 40, r1\n";
    struct Case {
        const char* native;
        std::vector<int64_t> args;
        uint32_t error;
    };
    const Case cases[] = {
        {"atoi", {248}, ERROR_ACCESS_DENIED},  // runs to the end of the heap without a NUL
        {"atol", {256}, ERROR_ACCESS_DENIED},
        {"atof", {-1}, ERROR_ACCESS_DENIED},
        {"atoi", {0}, ERROR_SUCCESS},  // no string at all
        {"strtod", {248, END}, ERROR_ACCESS_DENIED},
        {"strtol", {248, END, 10}, ERROR_ACCESS_DENIED},
        {"strtoul", {0, END, 10}, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(setup + native_call_lines(c.native, c.args) + REPORT_LAST_ERROR, {}, HEAP);
        EXPECT_EQ(native_results(run), std::vector<int64_t>{0}) << c.native;
        EXPECT_EQ(run.exit_code, c.error) << c.native;
        EXPECT_EQ(end_place(run), END_UNTOUCHED) << c.native;
    }
}

TEST(NativesConvert, ShortCallsReturnZeroAndStoreNothing) {
    struct Case {
        const char* native;
        std::vector<int64_t> args;  // one fewer than the native needs
    };
    // clang-format off
    const Case cases[] = {
        {"atof", {}}, {"atoi", {}}, {"atol", {}},
        {"strtod", {TEXT}}, {"strtol", {TEXT, END}}, {"strtoul", {TEXT, END}},
    };
    // clang-format on
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(with_text("12") + native_call_lines(c.native, c.args) + "RET\n");
        EXPECT_EQ(native_results(run), std::vector<int64_t>{0}) << c.native;
        EXPECT_EQ(end_place(run), END_UNTOUCHED) << c.native;
    }
}

}  // namespace
