// Conversion natives (atof .. strtoul): text in the heap to numbers, with the optional end place
// that receives the heap offset of the first character not converted. Integer conversions work
// in 32 bits: values beyond the range saturate at its ends, as a 32-bit host library does.
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "natives/families.h"
#include "natives/support.h"

namespace {

// Bases the host's conversions accept: 0 (from the prefix) and 2 to 36.
bool base_valid(int32_t base) { return base == 0 || (base >= 2 && base <= 36); }

// Signed conversion of text (NUL-terminated inside the heap) in 32 bits; *end is the first
// character not converted (text itself when nothing converts).
int32_t convert_signed(const char* text, int32_t base, const char** end) {
    if (!base_valid(base)) {
        *end = text;
        return 0;
    }
    char* stop = nullptr;
    const long long wide = std::strtoll(text, &stop, base);
    *end = stop;
    if (wide > INT32_MAX) return INT32_MAX;
    if (wide < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(wide);
}

bool text_negative(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    return *text == '-';
}

// Unsigned conversion in 32 bits: a magnitude beyond 32 bits gives the largest value, and a
// leading minus negates the magnitude modulo 2^32.
uint32_t convert_unsigned(const char* text, int32_t base, const char** end) {
    if (!base_valid(base)) {
        *end = text;
        return 0;
    }
    char* stop = nullptr;
    errno = 0;
    const unsigned long long wide = std::strtoull(text, &stop, base);
    const bool out_of_range = errno == ERANGE;
    *end = stop;
    if (stop == text) return 0;
    if (out_of_range) return UINT32_MAX;
    const bool negative = text_negative(text);
    const unsigned long long magnitude = negative ? 0ull - wide : wide;
    if (magnitude > UINT32_MAX) return UINT32_MAX;
    return static_cast<uint32_t>(negative ? 0ull - magnitude : magnitude);
}

// Stores the offset of end at the end place when the script gave one. A place that fails its
// check leaves ERROR_ACCESS_DENIED; the conversion's result stands either way.
void store_end(Instance* instance, uint8_t* end_place, const char* end) {
    if (!end_place) return;
    heap_store(instance, end_place, heap_offset(instance, reinterpret_cast<const uint8_t*>(end)),
               4);
}

// strtol and strtoul: text, end place, base.
Value convert_with_base(Instance* instance, int32_t argc, const Value* argv,
                        Value (*convert)(const char* text, int32_t base, const char** end)) {
    if (argc < 3) return 0;
    const char* text = heap_text(instance, argv[0]);
    if (!text) return 0;
    uint8_t* end_place = heap_ref(instance, argv[1], 4);
    const char* end = nullptr;
    const Value result = convert(text, value_to_int(argv[2]), &end);
    store_end(instance, end_place, end);
    return result;
}

}  // namespace

KESTRANE_NATIVE(atof) {
    if (argc < 1) return 0;
    const char* text = heap_text(instance, argv[0]);
    if (!text) return 0;
    return real64_to_value(std::strtod(text, nullptr));
}

KESTRANE_NATIVE(atoi) {
    if (argc < 1) return 0;
    const char* text = heap_text(instance, argv[0]);
    if (!text) return 0;
    const char* end = nullptr;
    return int_to_value(convert_signed(text, 10, &end));
}

KESTRANE_NATIVE(atol) { return native_atoi(instance, argc, argv); }

KESTRANE_NATIVE(strtod) {
    if (argc < 2) return 0;
    const char* text = heap_text(instance, argv[0]);
    if (!text) return 0;
    uint8_t* end_place = heap_ref(instance, argv[1], 4);
    char* end = nullptr;
    const double result = std::strtod(text, &end);
    store_end(instance, end_place, end);
    return real64_to_value(result);
}

KESTRANE_NATIVE(strtol) {
    return convert_with_base(instance, argc, argv,
                             [](const char* text, int32_t base, const char** end) {
                                 return int_to_value(convert_signed(text, base, end));
                             });
}

KESTRANE_NATIVE(strtoul) {
    return convert_with_base(instance, argc, argv,
                             [](const char* text, int32_t base, const char** end) {
                                 return static_cast<Value>(convert_unsigned(text, base, end));
                             });
}
