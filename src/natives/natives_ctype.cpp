// Character natives (isalnum .. toupper): a fixed class table for -1 (end of file) to 255, so
// scripts see the same classes on every host whatever its locale.
#include <array>
#include <cstdint>

#include "natives/families.h"
#include "natives/support.h"

namespace {

// Class bits of the table entries.
constexpr uint16_t CLASS_UPPER = 0x1;
constexpr uint16_t CLASS_LOWER = 0x2;
constexpr uint16_t CLASS_DIGIT = 0x4;
constexpr uint16_t CLASS_SPACE = 0x8;
constexpr uint16_t CLASS_PUNCT = 0x10;
constexpr uint16_t CLASS_CONTROL = 0x20;
constexpr uint16_t CLASS_BLANK = 0x40;
constexpr uint16_t CLASS_HEX = 0x80;
constexpr uint16_t CLASS_ALPHA = 0x100;  // no entry carries it; the masks still include it

constexpr int CLASS_FIRST = -1;  // end of file
constexpr int CLASS_LAST = 255;

constexpr uint16_t class_of(int c) {
    if (c >= 0 && c <= 8) return CLASS_CONTROL;
    if (c >= 9 && c <= 13) return CLASS_CONTROL | CLASS_SPACE;
    if (c >= 14 && c <= 31) return CLASS_CONTROL;
    if (c == 32) return CLASS_BLANK | CLASS_SPACE;
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
        (c >= 123 && c <= 126))
        return CLASS_PUNCT;
    if (c >= 48 && c <= 57) return CLASS_HEX | CLASS_DIGIT;
    if (c >= 65 && c <= 70) return CLASS_HEX | CLASS_UPPER;
    if (c >= 71 && c <= 90) return CLASS_UPPER;
    if (c >= 97 && c <= 102) return CLASS_HEX | CLASS_LOWER;
    if (c >= 103 && c <= 122) return CLASS_LOWER;
    if (c == 127) return CLASS_CONTROL;
    return 0;  // end of file and 128..255
}

// Indexed by c + 1.
constexpr std::array<uint16_t, CLASS_LAST - CLASS_FIRST + 1> CLASS_TABLE = [] {
    std::array<uint16_t, CLASS_LAST - CLASS_FIRST + 1> table{};
    for (int c = CLASS_FIRST; c <= CLASS_LAST; ++c) table[static_cast<size_t>(c + 1)] = class_of(c);
    return table;
}();

// The class bits of the first argument under mask; 0 for a missing argument and for codes
// outside the table.
Value class_test(int32_t argc, const Value* argv, uint16_t mask) {
    if (argc < 1) return 0;
    const int32_t c = value_to_int(argv[0]);
    if (c < CLASS_FIRST || c > CLASS_LAST) return 0;
    return int_to_value(CLASS_TABLE[static_cast<size_t>(c + 1)] & mask);
}

}  // namespace

Value native_isalnum(Instance*, int32_t argc, const Value* argv) {
    return class_test(argc, argv, CLASS_ALPHA | CLASS_UPPER | CLASS_LOWER | CLASS_DIGIT);
}
Value native_isalpha(Instance*, int32_t argc, const Value* argv) {
    return class_test(argc, argv, CLASS_ALPHA | CLASS_UPPER | CLASS_LOWER);
}
Value native_iscntrl(Instance*, int32_t argc, const Value* argv) {
    return class_test(argc, argv, CLASS_CONTROL);
}
Value native_isdigit(Instance*, int32_t argc, const Value* argv) {
    return class_test(argc, argv, CLASS_DIGIT);
}
Value native_isgraph(Instance*, int32_t argc, const Value* argv) {
    return class_test(argc, argv,
                      CLASS_ALPHA | CLASS_PUNCT | CLASS_UPPER | CLASS_LOWER | CLASS_DIGIT);
}
Value native_islower(Instance*, int32_t argc, const Value* argv) {
    return class_test(argc, argv, CLASS_LOWER);
}
Value native_isprint(Instance*, int32_t argc, const Value* argv) {
    return class_test(
        argc, argv,
        CLASS_ALPHA | CLASS_BLANK | CLASS_PUNCT | CLASS_UPPER | CLASS_LOWER | CLASS_DIGIT);
}
Value native_ispunct(Instance*, int32_t argc, const Value* argv) {
    return class_test(argc, argv, CLASS_PUNCT);
}
Value native_isspace(Instance*, int32_t argc, const Value* argv) {
    return class_test(argc, argv, CLASS_SPACE);
}
Value native_isupper(Instance*, int32_t argc, const Value* argv) {
    return class_test(argc, argv, CLASS_UPPER);
}
Value native_isxdigit(Instance*, int32_t argc, const Value* argv) {
    return class_test(argc, argv, CLASS_HEX);
}

// The case mappings touch only the ASCII letters; every other value comes back unchanged.
Value native_tolower(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return 0;
    const int32_t c = value_to_int(argv[0]);
    return int_to_value(c >= 'A' && c <= 'Z' ? c + 32 : c);
}
Value native_toupper(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return 0;
    const int32_t c = value_to_int(argv[0]);
    return int_to_value(c >= 'a' && c <= 'z' ? c - 32 : c);
}
