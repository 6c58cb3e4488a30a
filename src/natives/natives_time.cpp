// Time natives (clock .. strftime). Calendar times are signed 32-bit counts of seconds since
// 1970-01-01 00:00:00 UTC; a broken-down time in the heap is nine signed 32-bit little-endian
// integers (36 bytes) in the order of the fields of TM_FIELDS. Only the host's reentrant time
// conversions are used: natives run on many threads at once.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "natives/families.h"
#include "natives/support.h"
#include "platform/threads.h"

namespace {

constexpr int32_t TM_BYTES = 36;
constexpr int32_t TIME_BYTES = 4;

// The heap layout of a broken-down time, field by field.
constexpr int std::tm::*TM_FIELDS[] = {
    &std::tm::tm_sec,  &std::tm::tm_min,  &std::tm::tm_hour, &std::tm::tm_mday,  &std::tm::tm_mon,
    &std::tm::tm_year, &std::tm::tm_wday, &std::tm::tm_yday, &std::tm::tm_isdst,
};

std::tm tm_load(Instance* instance, const uint8_t* place) {
    std::tm tm = {};
    for (int field = 0; field < 9; ++field) {
        tm.*TM_FIELDS[field] = static_cast<int>(heap_load(instance, place + 4 * field, 4));
    }
    return tm;
}

void tm_store(Instance* instance, uint8_t* place, const std::tm& tm) {
    for (int field = 0; field < 9; ++field) {
        heap_store(instance, place + 4 * field, int_to_value(tm.*TM_FIELDS[field]), 4);
    }
}

// The calendar time stored at the 4-byte place.
std::time_t time_load(Instance* instance, const uint8_t* place) {
    return static_cast<std::time_t>(heap_load(instance, place, 4));
}

int32_t time_now() { return static_cast<int32_t>(static_cast<int64_t>(std::time(nullptr))); }

constexpr const char* DAY_NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* MONTH_NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr int TIME_TEXT_LENGTH = 25;

bool two_digits(int n) { return n >= 0 && n <= 99; }

// The fixed 25-character text ("Tue Feb 01 03:04:05 2000\n"). False, with text untouched, when
// a field is outside its name table or does not fit its two digits, so that the text could not
// keep its length.
bool time_text(const std::tm& tm, char (&text)[TIME_TEXT_LENGTH + 1]) {
    const int century = tm.tm_year / 100 + 19;
    const int year_in_century = tm.tm_year % 100;
    if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11 ||
        !two_digits(tm.tm_mday) || !two_digits(tm.tm_hour) || !two_digits(tm.tm_min) ||
        !two_digits(tm.tm_sec) || !two_digits(century) || !two_digits(year_in_century))
        return false;
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %02d%02d\n", DAY_NAMES[tm.tm_wday],
                  MONTH_NAMES[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, century,
                  year_in_century);
    return true;
}

using TimeConversion = std::tm* (*)(const std::time_t*, std::tm*);

// A new 36-byte block holding the broken-down time of the calendar time at argument 0.
Value broken_down_block(Instance* instance, int32_t argc, const Value* argv,
                        TimeConversion convert) {
    if (argc < 1) return 0;
    const uint8_t* time_place = heap_ref(instance, argv[0], TIME_BYTES);
    if (!time_place) return 0;
    const std::time_t t = time_load(instance, time_place);
    std::tm tm = {};
    if (!convert(&t, &tm)) return 0;
    uint8_t* block = heap_alloc_place(instance, TM_BYTES);
    if (!block) return 0;
    tm_store(instance, block, tm);
    return heap_offset(instance, block);
}

}  // namespace

Value native_clock(Instance*, int32_t, const Value*) {
    return int_to_value(static_cast<int32_t>(clock_ms()));
}

// The difference is taken in 32-bit arithmetic (wrapping), as the calendar times are 32-bit.
Value native_difftime(Instance*, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    const uint32_t difference =
        static_cast<uint32_t>(value_to_int(argv[0])) - static_cast<uint32_t>(value_to_int(argv[1]));
    return real64_to_value(static_cast<double>(static_cast<int32_t>(difference)));
}

// The host normalises a copy; the broken-down time in the heap stays as the script wrote it.
KESTRANE_NATIVE(mktime) {
    if (argc < 1) return 0;
    const uint8_t* tm_place = heap_ref(instance, argv[0], TM_BYTES);
    if (!tm_place) return 0;
    std::tm tm = tm_load(instance, tm_place);
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) || t < INT32_MIN || t > INT32_MAX)
        return int_to_value(-1);
    return int_to_value(static_cast<int32_t>(t));
}

// With no argument at all the result is 0; a place that fails its check still gets the time
// returned, the failure showing only in the last error.
KESTRANE_NATIVE(time) {
    if (argc < 1) return 0;
    const int32_t now = time_now();
    if (uint8_t* place = heap_ref(instance, argv[0], TIME_BYTES)) {
        heap_store(instance, place, int_to_value(now), 4);
    }
    return int_to_value(now);
}

KESTRANE_NATIVE(asctime) {
    if (argc < 1) return 0;
    const uint8_t* tm_place = heap_ref(instance, argv[0], TM_BYTES);
    if (!tm_place) return 0;
    char text[TIME_TEXT_LENGTH + 1];
    if (!time_text(tm_load(instance, tm_place), text)) return 0;
    return slot_result(instance, RESULT_SLOT_ASCTIME, text);
}

KESTRANE_NATIVE(ctime) {
    if (argc < 1) return 0;
    const uint8_t* time_place = heap_ref(instance, argv[0], TIME_BYTES);
    if (!time_place) return 0;
    const std::time_t t = time_load(instance, time_place);
    std::tm tm = {};
    char text[TIME_TEXT_LENGTH + 1];
    if (!localtime_r(&t, &tm) || !time_text(tm, text)) return 0;
    return slot_result(instance, RESULT_SLOT_CTIME, text);
}

KESTRANE_NATIVE(gmtime) { return broken_down_block(instance, argc, argv, gmtime_r); }

KESTRANE_NATIVE(localtime) { return broken_down_block(instance, argc, argv, localtime_r); }

// The format is copied out of the heap first, so the host writes dst without reading a text
// that dst may overlap.
KESTRANE_NATIVE(strftime) {
    if (argc < 4) return 0;
    const int32_t max = value_to_int(argv[1]);
    const uint8_t* tm_place = heap_ref(instance, argv[3], TM_BYTES);
    if (!tm_place) return 0;
    uint8_t* dst = heap_ref(instance, argv[0], max);
    if (!dst) return 0;
    const char* format = reinterpret_cast<const char*>(heap_string(instance, argv[2]));
    if (!format) return 0;
    const std::string format_copy(format);
    const std::tm tm = tm_load(instance, tm_place);
    const size_t written = std::strftime(reinterpret_cast<char*>(dst), static_cast<size_t>(max),
                                         format_copy.c_str(), &tm);
    return int_to_value(static_cast<int32_t>(written));
}
