// The mathematics natives called from scripts: binary64 results of the host's functions, the
// parts that frexp and modf store in the heap (and their refused places), the integer absolute
// values, and short calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "unit/native_script.h"
#include "unit/script_harness.h"

namespace {

// The single result of one call of native with args.
int64_t call(const char* native, const std::vector<int64_t>& args) {
    const ScriptRun run = run_script(native_call_lines(native, args) + "RET\n");
    const std::vector<int64_t> results = native_results(run);
    EXPECT_EQ(results.size(), 1u) << native;
    return results.empty() ? 0 : results[0];
}

TEST(NativesMath, RealNativesReturnTheHostsBinary64Results) {
    struct Case {
        const char* native;
        std::vector<double> args;
        double result;
    };
    // clang-format off
    const Case cases[] = {
        {"acos", {1.0}, 0.0},          {"asin", {0.5}, std::asin(0.5)},
        {"atan", {1.0}, std::atan(1.0)}, {"atan2", {1.0, 2.0}, std::atan2(1.0, 2.0)},
        {"atan2", {1.0, -1.0}, std::atan2(1.0, -1.0)},
        {"cos", {0.0}, 1.0},           {"sin", {1.0}, std::sin(1.0)},
        {"tan", {0.5}, std::tan(0.5)}, {"cosh", {1.0}, std::cosh(1.0)},
        {"sinh", {1.0}, std::sinh(1.0)}, {"tanh", {0.5}, std::tanh(0.5)},
        {"exp", {1.0}, std::exp(1.0)}, {"log", {1.0}, 0.0},
        {"log10", {1000.0}, 3.0},      {"pow", {2.0, 10.0}, 1024.0},
        {"pow", {9.0, 0.5}, 3.0},      {"sqrt", {2.25}, 1.5},
        {"ceil", {-1.5}, -1.0},        {"ceil", {1.25}, 2.0},
        {"floor", {-1.5}, -2.0},       {"floor", {1.75}, 1.0},
        {"fabs", {-3.0}, 3.0},         {"fmod", {7.5, 2.0}, 1.5},
        {"fmod", {-7.5, 2.0}, -1.5},   {"log", {0.0}, -HUGE_VAL},
        {"exp", {1000.0}, HUGE_VAL},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<int64_t> args;
        for (double a : c.args) args.push_back(real64(a));
        EXPECT_EQ(value_to_real64(call(c.native, args)), c.result) << c.native;
    }
    // Domain errors give the host's NaN; nothing is reported.
    EXPECT_TRUE(std::isnan(value_to_real64(call("sqrt", {real64(-1.0)}))));
    EXPECT_TRUE(std::isnan(value_to_real64(call("acos", {real64(2.0)}))));
}

TEST(NativesMath, LdexpTakesAnIntegerExponent) {
    EXPECT_EQ(value_to_real64(call("ldexp", {real64(1.5), 3})), 12.0);
    EXPECT_EQ(value_to_real64(call("ldexp", {real64(1.0), -1})), 0.5);
    // Only the low 32 bits of the exponent count.
    EXPECT_EQ(value_to_real64(call("ldexp", {real64(1.0), 0x100000002})), 4.0);
}

TEST(NativesMath, FrexpAndModfStoreTheirSecondPartAtThePlace) {
    struct Case {
        const char* native;
        double x;
        double result;
        int width;       // bytes stored at the place
        int64_t stored;  // their value
    };
    const Case cases[] = {
        {"frexp", 12.0, 0.75, 4, 4},        {"frexp", -0.375, -0.75, 4, -1},
        {"frexp", 0.0, 0.0, 4, 0},          {"modf", -3.25, -0.25, 8, real64(-3.0)},
        {"modf", 2.5, 0.5, 8, real64(2.0)},
    };
    constexpr int PLACE = 100;
    for (const Case& c : cases) {
        // The place starts filled with 0xAA so that a store of 0 shows.
        const ScriptRun run = run_script(
            "        HEAPINIT 200\n"
            "        LOADI.8 r1, -0x5555555555555556\n"
            "        STOREA.8 100, r1\n" +
            native_call_lines(c.native, {real64(c.x), PLACE}) + REPORT_LAST_ERROR);
        EXPECT_EQ(run.exit_code, ERROR_SUCCESS) << c.native;
        EXPECT_EQ(native_results(run), std::vector<int64_t>{real64(c.result)}) << c.native << c.x;
        int64_t stored = 0;
        std::memcpy(&stored, &run.instance->heap[PLACE], 8);
        if (c.width == 4) {
            EXPECT_EQ(static_cast<int32_t>(stored), c.stored) << c.native << c.x;
            EXPECT_EQ(static_cast<uint32_t>(stored >> 32), 0xAAAAAAAAu) << "frexp stores 4 bytes";
        } else {
            EXPECT_EQ(stored, c.stored) << c.native << c.x;
        }
    }
}

TEST(NativesMath, FrexpAndModfWithoutAValidPlaceComputeNothing) {
    struct Case {
        const char* native;
        int64_t place;
        uint32_t error;
    };
    constexpr int64_t HEAP = 256;
    const Case cases[] = {
        {"frexp", 0, ERROR_SUCCESS},               // no place
        {"frexp", HEAP - 3, ERROR_ACCESS_DENIED},  // 4 bytes from here end one byte past the heap
        {"frexp", -4, ERROR_ACCESS_DENIED},
        {"modf", 0, ERROR_SUCCESS},
        {"modf", HEAP - 7, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script("        HEAPINIT 200\n" +
                           native_call_lines(c.native, {real64(12.0), c.place}) + REPORT_LAST_ERROR,
                       {}, HEAP);
        EXPECT_EQ(native_results(run), std::vector<int64_t>{0}) << c.native << " " << c.place;
        EXPECT_EQ(run.exit_code, c.error) << c.native << " " << c.place;
        EXPECT_EQ(run.instance->heap, std::vector<uint8_t>(HEAP, 0)) << c.native << " " << c.place;
    }
    // The last bytes of the heap are a valid place.
    const ScriptRun run =
        run_script("        HEAPINIT 200\n" + native_call_lines("frexp", {real64(12.0), HEAP - 4}) +
                       REPORT_LAST_ERROR,
                   {}, HEAP);
    EXPECT_EQ(native_results(run), std::vector<int64_t>{real64(0.75)});
    EXPECT_EQ(run.instance->heap[HEAP - 4], 4);
}

TEST(NativesMath, AbsoluteValuesOfIntegers) {
    struct Case {
        int64_t x;
        int64_t result;
    };
    // clang-format off
    const Case cases[] = {
        {5, 5}, {-5, 5}, {0, 0}, {INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN},   // has no positive counterpart
        {0x1FFFFFFFF, 1},         // the low 32 bits read as -1
    };
    // clang-format on
    for (const char* native : {"abs", "labs"}) {
        for (const Case& c : cases) EXPECT_EQ(call(native, {c.x}), c.result) << native << c.x;
    }
}

TEST(NativesMath, ShortCallsReturnZero) {
    struct Case {
        const char* native;
        std::vector<int64_t> args;  // one fewer than the native needs
    };
    // clang-format off
    const Case cases[] = {
        {"acos", {}},  {"asin", {}},  {"atan", {}},  {"cos", {}},   {"sin", {}},
        {"tan", {}},   {"cosh", {}},  {"sinh", {}},  {"tanh", {}},  {"exp", {}},
        {"log", {}},   {"log10", {}}, {"sqrt", {}},  {"ceil", {}},  {"fabs", {}},
        {"floor", {}}, {"abs", {}},   {"labs", {}},
        {"atan2", {real64(1.0)}}, {"pow", {real64(2.0)}}, {"fmod", {real64(2.0)}},
        {"ldexp", {real64(2.0)}}, {"frexp", {real64(2.0)}}, {"modf", {real64(2.0)}},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(call(c.native, c.args), 0) << c.native;
}

}  // namespace
