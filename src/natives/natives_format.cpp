// The formatted output and input natives (45 to 50), with format_text and scan_pieces. A
// script's format never reaches the host as written: every conversion specification is parsed
// and rebuilt from its flags, width, precision and conversion letter only, so '*', length
// letters, positional arguments and the host's own extensions cannot make the host read an
// argument or write a place other than the one value or buffer given to it here.
#include "natives/natives_format.h"

#include <cstring>

#include "natives/families.h"
#include "natives/stream_table.h"
#include "natives/support.h"

namespace {

constexpr Value EOF_VALUE = static_cast<Value>(-1);

constexpr char OUTPUT_CONVERSIONS[] = "diouxXfeEgGcspn%";
constexpr char INPUT_CONVERSIONS[] = "diouxefgs]cpn%";

bool is_one_of(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Decimal digits at p (p moves past them), saturating at limit.
int32_t read_count(const char*& p, int32_t limit) {
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (n <= limit) n = n * 10 + (*p - '0');
    }
    return n > limit ? limit : static_cast<int32_t>(n);
}

// --- Output -------------------------------------------------------------------------------

// The flags that each conversion may carry without leaving defined behaviour.
const char* output_flags(char conversion) {
    switch (conversion) {
        case 'd':
        case 'i': return "-+ 0";
        case 'o':
        case 'x':
        case 'X': return "-#0";
        case 'u': return "-0";
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': return "-+ #0";
        default: return "-";  // c, s, p
    }
}

// The conversion specification from '%' (spec) up to its conversion letter (conversion),
// rebuilt for the host: flags, width and precision as written (each flag once, '*' dropped,
// numbers cut to FORMAT_FIELD_MAX), everything else (length letters and whatever else stands
// there) left out.
// '%p' becomes eight upper-case hexadecimal digits.
std::string host_output_spec(const char* spec, const char* conversion) {
    const char letter = *conversion;
    const char* allowed = output_flags(letter);
    std::string host = "%";
    const char* p = spec + 1;
    for (; p < conversion && is_one_of("-+ #0", *p); ++p) {
        if (is_one_of(allowed, *p) && host.find(*p) == std::string::npos) host += *p;
    }
    if (*p == '*') {
        ++p;
    } else if (*p >= '0' && *p <= '9') {
        host += std::to_string(read_count(p, FORMAT_FIELD_MAX));
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            ++p;
        } else {
            const int32_t precision = read_count(p, FORMAT_FIELD_MAX);
            if (letter != 'c' && letter != 'p') host += "." + std::to_string(precision);
        }
    }
    if (letter == 'p') return host + ".8X";
    return host + letter;
}

// Produces one conversion of value with the host formatter and appends it up to its first NUL,
// so the text never holds one.
template <typename T>
bool produce(std::string& out, const std::string& spec, T value) {
    char scratch[FORMAT_SCRATCH];
    const int n = std::snprintf(scratch, sizeof scratch, spec.c_str(), value);
    if (n < 0) return false;
    const size_t length = static_cast<size_t>(n);
    if (length < sizeof scratch) {
        out.append(scratch, ::strnlen(scratch, length));
        return true;
    }
    std::string large(length + 1, '\0');
    std::snprintf(large.data(), large.size(), spec.c_str(), value);
    out.append(large.data(), ::strnlen(large.data(), length));
    return true;
}

// Converts value for the conversion letter of spec .. conversion and appends the text.
bool convert_output(Instance* instance, const char* spec, const char* conversion, Value value,
                    std::string& out) {
    const std::string host = host_output_spec(spec, conversion);
    switch (*conversion) {
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': return produce(out, host, value_to_real64(value));
        case 'd':
        case 'i':
        case 'c': return produce(out, host, value_to_int(value));
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'p': return produce(out, host, static_cast<unsigned>(value_to_int(value)));
        case 's': {
            const uint8_t* s = heap_string(instance, value);
            return produce(out, host, s ? reinterpret_cast<const char*>(s) : "(null)");
        }
        case 'n':
            if (uint8_t* place = heap_ref(instance, value, 4)) {
                heap_store(instance, place, static_cast<Value>(out.size()), 4);
            }
            return true;
        default: return false;
    }
}

// Formats the format in argument format_index with the values after it into text.
bool format_arguments(Instance* instance, int32_t argc, const Value* argv, int32_t format_index,
                      std::string& text) {
    const uint8_t* fmt = heap_string(instance, argv[format_index]);
    if (!fmt) return false;
    const int32_t first_value = format_index + 1;
    return format_text(instance, reinterpret_cast<const char*>(fmt), argc - first_value,
                       argv + first_value, text);
}

// Writes the formatted text to the stream in one piece. The result is the formatted length
// whatever the write does; 0 when formatting fails.
Value print_to(Instance* instance, const StreamRef& stream, int32_t argc, const Value* argv,
               int32_t format_index) {
    std::string text;
    if (!format_arguments(instance, argc, argv, format_index, text)) return 0;
    stream_write(stream, text.data(), text.size());
    return int_to_value(static_cast<int32_t>(text.size()));
}

// --- Input --------------------------------------------------------------------------------

// One input conversion specification as the script wrote it.
struct InputSpec {
    std::string text;       // from '%' to its conversion character (or the end of the format)
    bool complete = false;  // false when the format ended first
    bool suppressed = false;
    int32_t width = 0;  // 0: none
    char conversion = 0;
    std::string set;  // '[' conversions: the characters between '[' and ']'
};

// Collects the conversion specification that starts at format[at] (a '%'); at moves past it.
InputSpec collect_input_spec(const std::string& format, size_t& at) {
    InputSpec spec;
    const size_t start = at;
    size_t i = at + 1;
    for (; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '[') {
            const size_t close = format.find(']', i + 1);
            if (close == std::string::npos) break;
            spec.set = format.substr(i + 1, close - i - 1);
            spec.conversion = ']';
            spec.complete = true;
            i = close;
            break;
        }
        if (is_one_of(INPUT_CONVERSIONS, c)) {
            spec.conversion = c;
            spec.complete = true;
            break;
        }
    }
    at = spec.complete ? i + 1 : format.size();
    spec.text = format.substr(start, at - start);
    const char* p = spec.text.c_str() + 1;
    if (*p == '*') {
        spec.suppressed = true;
        ++p;
    }
    spec.width = read_count(p, SCAN_FIELD_MAX);
    return spec;
}

// The piece handed to the host scanner for spec: '%', '*' when suppressed, the width (at most
// SCAN_FIELD_MAX; 1 for 'c'; SCAN_FIELD_MAX for strings without one) and a conversion of the
// scanner's own choosing (64-bit integers, binary64 reals, which this file then narrows).
std::string host_input_piece(const InputSpec& spec) {
    if (spec.conversion == '%') return "%%";
    std::string piece = spec.suppressed ? "%*" : "%";
    int32_t width = spec.width;
    if (spec.conversion == 'c') width = 1;
    if ((spec.conversion == 's' || spec.conversion == ']') && width == 0 && !spec.suppressed) {
        width = SCAN_FIELD_MAX;
    }
    if (width > 0) piece += std::to_string(width);
    switch (spec.conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x': return piece + "ll" + spec.conversion;
        case 'p': return piece + "llx";
        case 'e':
        case 'f':
        case 'g': return piece + "l" + spec.conversion;
        case ']': return piece + "[" + spec.set + "]";
        default: return piece + spec.conversion;  // s, c, n
    }
}

// A scanset that the host would read differently from the script ("[]" and "[^]" make the host
// take the ']' as a member); it matches nothing here.
bool empty_set(const InputSpec& spec) {
    return spec.conversion == ']' && (spec.set.empty() || spec.set == "^");
}

// Scans one piece with "%n" appended, which tells how far the piece read in a text source, so
// that the next piece goes on from there (a stream keeps its own position).
template <typename... Out>
int scan_piece(ScanSource& source, const std::string& piece, Out*... out) {
    int consumed = -1;
    const std::string counted = piece + "%n";
    if (source.file) return std::fscanf(source.file, counted.c_str(), out..., &consumed);
    const int result =
        std::sscanf(source.text.c_str() + source.position, counted.c_str(), out..., &consumed);
    if (consumed > 0) source.position += static_cast<size_t>(consumed);
    return result;
}

void report_real(double x, const std::string& spec) {
    char number[64];
    std::snprintf(number, sizeof number, "%g", x);
    const std::string line = std::string("Read ") + number + " for " + spec + "\n";
    stream_write(stream_get(STREAM_STDOUT), line.data(), line.size());
}

// What one conversion that stores into a destination does. Returns false when the destination
// fails its check (the scan then ends with 0); result receives the host scanner's result.
// Nothing is stored for a conversion that did not succeed.
struct ScanStep {
    Instance* instance;
    ScanSource& source;
    Value destination;
    int32_t count;
    bool report_reals;
};

bool scan_into(ScanStep& step, const InputSpec& spec, int& result) {
    Instance* instance = step.instance;
    const std::string piece = host_input_piece(spec);
    switch (spec.conversion) {
        case 'e':
        case 'f':
        case 'g': {
            double x = 0;
            result = scan_piece(step.source, piece, &x);
            uint8_t* place = heap_ref(instance, step.destination, 4);
            if (!place) return false;
            if (result != 1) return true;
            const Value stored = real32_to_value(x);
            if (step.report_reals) report_real(value_to_real32(stored), spec.text);
            heap_store(instance, place, stored, 4);
            return true;
        }
        case 'd':
        case 'i': {
            long long v = 0;
            result = scan_piece(step.source, piece, &v);
            uint8_t* place = heap_ref(instance, step.destination, 4);
            if (!place) return false;
            if (result == 1) heap_store(instance, place, static_cast<Value>(v), 4);
            return true;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'p': {
            uint8_t* early =
                spec.conversion == 'p' ? heap_ref(instance, step.destination, 4) : nullptr;
            if (spec.conversion == 'p' && !early) return false;
            unsigned long long v = 0;
            result = scan_piece(step.source, piece, &v);
            uint8_t* place = early ? early : heap_ref(instance, step.destination, 4);
            if (!place) return false;
            if (result == 1) heap_store(instance, place, static_cast<Value>(v), 4);
            return true;
        }
        case 's':
        case ']': {
            char text[SCAN_FIELD_MAX + 1] = {};
            result = empty_set(spec) ? 0 : scan_piece(step.source, piece, text);
            const size_t length = ::strnlen(text, SCAN_FIELD_MAX);
            uint8_t* place = heap_ref(instance, step.destination, static_cast<int32_t>(length + 1));
            if (!place) return false;
            if (result == 1) std::memcpy(place, text, length + 1);
            return true;
        }
        case 'c': {
            uint8_t* place = heap_ref(instance, step.destination, 1);
            if (!place) return false;
            char c = 0;
            result = scan_piece(step.source, piece, &c);
            if (result == 1) *place = static_cast<uint8_t>(c);
            return true;
        }
        case 'n': {
            uint8_t* place = heap_ref(instance, step.destination, 4);
            if (!place) return false;
            heap_store(instance, place, static_cast<Value>(step.count), 4);
            result = 0;
            return true;
        }
        default: result = 0; return true;
    }
}

}  // namespace

bool format_text(Instance* instance, const char* fmt, int32_t available, const Value* values,
                 std::string& out) {
    // A private copy: a '%n' may store into the heap bytes of the format itself.
    const std::string format(fmt);
    out.clear();
    out.reserve(FORMAT_SCRATCH);
    int32_t used = 0;
    const char* p = format.c_str();
    while (*p) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            const size_t length = next ? static_cast<size_t>(next - p) : std::strlen(p);
            out.append(p, length);
            p += length;
        } else {
            const char* conversion = p + 1;
            while (*conversion && !is_one_of(OUTPUT_CONVERSIONS, *conversion)) ++conversion;
            if (!*conversion) {
                out.append(p);
                break;
            }
            if (used >= available) return false;
            if (*conversion == '%') {
                out += '%';
            } else if (!convert_output(instance, p, conversion, values[used++], out)) {
                return false;
            }
            p = conversion + 1;
        }
        if (out.size() > FORMAT_TEXT_MAX) return false;
    }
    return out.size() <= FORMAT_TEXT_MAX;
}

int32_t scan_pieces(Instance* instance, ScanSource& source, const char* fmt, int32_t argc,
                    const Value* argv, int32_t first_destination, bool report_reals) {
    const std::string format(fmt);
    int32_t count = 0;
    int32_t next = first_destination;
    size_t at = 0;
    while (at < format.size()) {
        if (format[at] != '%') {
            count += scan_piece(source, std::string(1, format[at]));
            ++at;
            continue;
        }
        const InputSpec spec = collect_input_spec(format, at);
        if (!spec.complete) break;  // a specification cut off by the end of the format
        if (spec.suppressed || spec.conversion == '%') {
            if (!empty_set(spec)) count += scan_piece(source, host_input_piece(spec));
            continue;
        }
        if (next >= argc) return 0;
        ScanStep step{instance, source, argv[next++], count, report_reals};
        int result = 0;
        if (!scan_into(step, spec, result)) return 0;
        count += result;
    }
    return count;
}

namespace {

// fscanf and scanf: scans the stream with the format in argument format_index into the places
// after it, reporting real conversions.
Value scan_stream(Instance* instance, const StreamRef& stream, int32_t argc, const Value* argv,
                  int32_t format_index) {
    if (!stream) return 0;
    const uint8_t* fmt = heap_string(instance, argv[format_index]);
    if (!fmt) return 0;
    ScanSource source;
    source.file = stream_use(*stream);
    return int_to_value(scan_pieces(instance, source, reinterpret_cast<const char*>(fmt), argc,
                                    argv, format_index + 1, true));
}

}  // namespace

Value native_fprintf(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    const StreamRef stream = stream_get(value_to_int(argv[0]));
    if (!stream) return EOF_VALUE;
    return print_to(instance, stream, argc, argv, 1);
}

Value native_printf(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 0;
    return print_to(instance, stream_get(STREAM_STDOUT), argc, argv, 0);
}

Value native_sprintf(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    std::string text;
    if (!format_arguments(instance, argc, argv, 1, text)) return 0;
    uint8_t* dst = heap_ref(instance, argv[0], static_cast<int32_t>(text.size() + 1));
    if (!dst) return 0;
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return int_to_value(static_cast<int32_t>(text.size()));
}

Value native_fscanf(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    return scan_stream(instance, stream_get(value_to_int(argv[0])), argc, argv, 1);
}

Value native_scanf(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 0;
    return scan_stream(instance, stream_get(STREAM_STDIN), argc, argv, 0);
}

Value native_sscanf(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    const uint8_t* src = heap_string(instance, argv[0]);
    if (!src) return 0;
    const uint8_t* fmt = heap_string(instance, argv[1]);
    if (!fmt) return 0;
    ScanSource source;
    source.text = reinterpret_cast<const char*>(src);
    return int_to_value(
        scan_pieces(instance, source, reinterpret_cast<const char*>(fmt), argc, argv, 2, false));
}
