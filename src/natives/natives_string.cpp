// The string and memory natives (memcpy .. strlen) on the calling instance's heap. Every place
// is checked with heap_ref or heap_string before any byte is read or written, all of a native's
// places are checked before it changes anything, and sizes are summed in 64 bits.
#include <algorithm>
#include <cstring>

#include "natives/families.h"
#include "natives/support.h"
#include "platform/errors.h"

namespace {

// A count argument. Negative counts are refused like a range outside the heap, before any
// place is looked at.
bool read_count(Value v, int32_t* n) {
    *n = value_to_int(v);
    if (*n >= 0) return true;
    set_last_error(ERROR_ACCESS_DENIED);
    return false;
}

// heap_ref for a length computed in 64 bits: a length beyond any heap is refused.
uint8_t* heap_span(Instance* instance, Value v, int64_t n) {
    if (n > INT32_MAX) {
        set_last_error(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return heap_ref(instance, v, static_cast<int32_t>(n));
}

// Length of a string that heap_string accepted (its NUL lies inside the heap).
int64_t text_length(const uint8_t* s) {
    return static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(s)));
}

// The string arguments 0 and 1, both checked; false (nothing read) when either fails.
bool two_strings(Instance* instance, const Value* argv, uint8_t** a, uint8_t** b) {
    *a = heap_string(instance, argv[0]);
    *b = *a ? heap_string(instance, argv[1]) : nullptr;
    return *b != nullptr;
}

const char* as_text(const uint8_t* s) { return reinterpret_cast<const char*>(s); }

int sign_of_bytes(uint8_t a, uint8_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Byte-wise comparison of at most n bytes of two strings, unsigned, -1/0/1.
Value compare_strings(const uint8_t* a, const uint8_t* b, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return int_to_value(sign_of_bytes(a[i], b[i]));
        if (a[i] == 0) break;
    }
    return 0;
}

// Copies at most n bytes of src to dst and pads with NUL up to n bytes. The source bytes are
// moved first, so a destination that overlaps the source still gets the source as it was.
void copy_padded(uint8_t* dst, const uint8_t* src, int64_t n) {
    const int64_t copied = std::min(n, text_length(src));
    std::memmove(dst, src, static_cast<size_t>(copied));
    std::memset(dst + copied, 0, static_cast<size_t>(n - copied));
}

// Appends count bytes of src and a NUL at the end of the string dst, refusing a result that
// would not fit in the heap. dst_value is the destination as the script passed it.
bool append(Instance* instance, Value dst_value, uint8_t* dst, const uint8_t* src, int64_t count) {
    const int64_t dst_length = text_length(dst);
    if (!heap_span(instance, dst_value, dst_length + count + 1)) return false;
    std::memmove(dst + dst_length, src, static_cast<size_t>(count));
    dst[dst_length + count] = 0;
    return true;
}

// The first byte of the string s equal to c (its NUL when c is 0), or null.
const uint8_t* find_first(const uint8_t* s, uint8_t c) {
    return static_cast<const uint8_t*>(std::memchr(s, c, static_cast<size_t>(text_length(s) + 1)));
}

// The last byte of the string s equal to c (its NUL when c is 0), or null.
const uint8_t* find_last(const uint8_t* s, uint8_t c) {
    const uint8_t* found = nullptr;
    for (const uint8_t* p = s;; ++p) {
        if (*p == c) found = p;
        if (*p == 0) return found;
    }
}

// The host's message text for an error number, from whichever form of strerror_r the host
// library provides.
[[maybe_unused]] const char* host_error_text(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* host_error_text(const char* result, const char*) { return result; }

}  // namespace

Value native_memcpy(Instance* instance, int32_t argc, const Value* argv) {
    // memcpy copies as memmove does: overlapping ranges get the source bytes as they were
    // rather than the repeated pattern of a forward copy.
    return native_memmove(instance, argc, argv);
}

Value native_memmove(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return 0;
    int32_t n = 0;
    if (!read_count(argv[2], &n)) return 0;
    uint8_t* dst = heap_ref(instance, argv[0], n);
    const uint8_t* src = dst ? heap_ref(instance, argv[1], n) : nullptr;
    if (!src) return 0;
    std::memmove(dst, src, static_cast<size_t>(n));
    return argv[0];
}

Value native_strcpy(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    const uint8_t* src = heap_string(instance, argv[1]);
    if (!src) return 0;
    const int64_t size = text_length(src) + 1;
    uint8_t* dst = heap_span(instance, argv[0], size);
    if (!dst) return 0;
    std::memmove(dst, src, static_cast<size_t>(size));
    return argv[0];
}

Value native_strncpy(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return 0;
    int32_t n = 0;
    if (!read_count(argv[2], &n)) return 0;
    const uint8_t* src = heap_string(instance, argv[1]);
    if (!src) return 0;
    // A copy that takes the whole count from the source leaves no terminating NUL; the place
    // must still have room for one after it.
    const int64_t room = n <= text_length(src) ? int64_t{n} + 1 : int64_t{n};
    uint8_t* dst = heap_span(instance, argv[0], room);
    if (!dst) return 0;
    copy_padded(dst, src, n);
    return argv[0];
}

Value native_strcat(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    uint8_t* dst = nullptr;
    uint8_t* src = nullptr;
    if (!two_strings(instance, argv, &dst, &src)) return 0;
    return append(instance, argv[0], dst, src, text_length(src)) ? argv[0] : 0;
}

Value native_strncat(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return 0;
    int32_t n = 0;
    if (!read_count(argv[2], &n)) return 0;
    uint8_t* dst = nullptr;
    uint8_t* src = nullptr;
    if (!two_strings(instance, argv, &dst, &src)) return 0;
    return append(instance, argv[0], dst, src, std::min<int64_t>(n, text_length(src))) ? argv[0]
                                                                                       : 0;
}

Value native_memcmp(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return 0;
    int32_t n = 0;
    if (!read_count(argv[2], &n)) return 0;
    const uint8_t* a = heap_ref(instance, argv[0], n);
    const uint8_t* b = a ? heap_ref(instance, argv[1], n) : nullptr;
    if (!b) return 0;
    for (int32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return int_to_value(sign_of_bytes(a[i], b[i]));
    }
    return 0;
}

Value native_strcmp(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    uint8_t* a = nullptr;
    uint8_t* b = nullptr;
    if (!two_strings(instance, argv, &a, &b)) return 0;
    return compare_strings(a, b, INT64_MAX);
}

Value native_strncmp(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return 0;
    int32_t n = 0;
    if (!read_count(argv[2], &n)) return 0;
    uint8_t* a = nullptr;
    uint8_t* b = nullptr;
    if (!two_strings(instance, argv, &a, &b)) return 0;
    return compare_strings(a, b, n);
}

// The collation transform of the only locale is the identity, so strxfrm is strncpy that
// reports the source's length. With a count of 0 nothing is written, so no destination is
// needed: that is how a script asks for the length alone.
Value native_strxfrm(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return 0;
    int32_t n = 0;
    if (!read_count(argv[2], &n)) return 0;
    const uint8_t* src = heap_string(instance, argv[1]);
    if (!src) return 0;
    if (n > 0 || argv[0] != 0) {
        uint8_t* dst = heap_ref(instance, argv[0], n);
        if (!dst) return 0;
        copy_padded(dst, src, n);
    }
    return int_to_value(static_cast<int32_t>(text_length(src)));
}

Value native_memchr(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return 0;
    int32_t n = 0;
    if (!read_count(argv[2], &n)) return 0;
    const uint8_t* s = heap_ref(instance, argv[0], n);
    if (!s) return 0;
    const auto c = static_cast<uint8_t>(value_to_int(argv[1]));
    return heap_offset(instance,
                       static_cast<const uint8_t*>(std::memchr(s, c, static_cast<size_t>(n))));
}

Value native_strchr(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    const uint8_t* s = heap_string(instance, argv[0]);
    if (!s) return 0;
    return heap_offset(instance, find_first(s, static_cast<uint8_t>(value_to_int(argv[1]))));
}

Value native_strcspn(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    uint8_t* s = nullptr;
    uint8_t* set = nullptr;
    if (!two_strings(instance, argv, &s, &set)) return 0;
    return int_to_value(static_cast<int32_t>(std::strcspn(as_text(s), as_text(set))));
}

Value native_strpbrk(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    uint8_t* s = nullptr;
    uint8_t* set = nullptr;
    if (!two_strings(instance, argv, &s, &set)) return 0;
    const size_t at = std::strcspn(as_text(s), as_text(set));
    return s[at] == 0 ? 0 : heap_offset(instance, s + at);
}

Value native_strrchr(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    const uint8_t* s = heap_string(instance, argv[0]);
    if (!s) return 0;
    return heap_offset(instance, find_last(s, static_cast<uint8_t>(value_to_int(argv[1]))));
}

Value native_strspn(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    uint8_t* s = nullptr;
    uint8_t* set = nullptr;
    if (!two_strings(instance, argv, &s, &set)) return 0;
    return int_to_value(static_cast<int32_t>(std::strspn(as_text(s), as_text(set))));
}

Value native_strstr(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    uint8_t* s = nullptr;
    uint8_t* sub = nullptr;
    if (!two_strings(instance, argv, &s, &sub)) return 0;
    const char* found = std::strstr(as_text(s), as_text(sub));
    return found ? heap_offset(instance, s + (found - as_text(s))) : 0;
}

// Splits a string into tokens, continuing from the offset kept in the instance's strtok slot
// when no string is given. Leading delimiters are not skipped: each delimiter ends a token, so
// ",a" yields an empty token first. The continuation is checked as a string again on every
// call, because the script may have rewritten the heap since the previous one.
Value native_strtok(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    uint8_t* start = heap_string(instance, argv[0]);
    if (!start)
        start = heap_string(instance, instance ? instance->user_slots[RESULT_SLOT_STRTOK] : 0);
    if (!start) return 0;
    const uint8_t* delimiters = heap_string(instance, argv[1]);
    const char* set = delimiters ? as_text(delimiters) : "";
    const size_t token_length = std::strcspn(as_text(start), set);
    uint8_t* end = start + token_length;
    if (*end == 0) {
        instance->user_slots[RESULT_SLOT_STRTOK] = 0;
    } else {
        *end = 0;
        uint8_t* next = end + 1;
        next += std::strspn(as_text(next), set);
        instance->user_slots[RESULT_SLOT_STRTOK] = heap_offset(instance, next);
    }
    return heap_offset(instance, start);
}

Value native_memset(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return 0;
    int32_t n = 0;
    if (!read_count(argv[2], &n)) return 0;
    uint8_t* s = heap_ref(instance, argv[0], n);
    if (!s) return 0;
    std::memset(s, static_cast<uint8_t>(value_to_int(argv[1])), static_cast<size_t>(n));
    return 0;
}

Value native_strerror(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 0;
    char buffer[256] = {};
    const char* text =
        host_error_text(strerror_r(value_to_int(argv[0]), buffer, sizeof buffer), buffer);
    return slot_result(instance, RESULT_SLOT_STRERROR, text);
}

Value native_strlen(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 0;
    const uint8_t* s = heap_string(instance, argv[0]);
    if (!s) return 0;
    return int_to_value(static_cast<int32_t>(text_length(s)));
}
