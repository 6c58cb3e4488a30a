// The client's native table and print_line. The offer is an allowlist of number ranges: a
// native is offered only when a row below names it, with the server's function for that number
// (the computing natives behave the same on both sides) or the client's own. Every other
// number, reserved ones included, refuses routed code with ERROR_ACCESS_DENIED and the
// native's usual failure value.
#include "client_natives.h"

#include <memory>

#include "client_connection.h"
#include "natives/native_index.h"
#include "natives/support.h"
#include "platform/errors.h"

namespace {

// print_line(string s): s as one line on the user's terminal, made visible. 0, or 1 without a
// valid string.
Value client_print_line(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    const uint8_t* s = heap_string(instance, argv[0]);
    if (!s) return 1;
    ClientConnection* connection = client_connection_of(instance->input_endpoint);
    if (connection && connection->on_print) {
        connection->on_print(connection->owner, visible_text(reinterpret_cast<const char*>(s)));
    }
    return 0;
}

// A row the client does not offer. native_call refuses routed code before it gets here; the
// function refuses as well, for any caller that is not routed code.
Value client_refused(Instance*, int32_t, const Value*) {
    set_last_error(ERROR_ACCESS_DENIED);
    return 0;
}

struct ClientOffer {
    int32_t first;
    int32_t last;
    NativeFn own;  // the client's own function, or nullptr for the server's
};

// clang-format off
constexpr ClientOffer CLIENT_OFFERS[] = {
    // first last own                  what routed code may do on the client
    {  0,  12, nullptr},            // character classes, tolower, toupper
    { 13,  34, nullptr},            // mathematics
    { 49,  50, nullptr},            // sprintf, sscanf: formatting within the heap
    { 73,  80, nullptr},            // number conversions; rand, srand (a generator of its own)
    { 81,  84, nullptr},            // heap blocks: calloc, free, malloc, realloc
    { 90,  92, nullptr},            // bsearch, qsort, abs
    { 94,  94, nullptr},            // labs
    { 96, 116, nullptr},            // strings and memory
    {117, 125, nullptr},            // time: clocks, conversions, formatting
    {196, 197, client_print_line},  // print_line: one line on the user's terminal
    {200, 202, nullptr},            // matrices
};
// clang-format on

const ClientOffer* offer_of(int32_t number) {
    for (const ClientOffer& offer : CLIENT_OFFERS) {
        if (number >= offer.first && number <= offer.last) return &offer;
    }
    return nullptr;
}

std::unique_ptr<NativeTable> build_table() {
    auto table = std::make_unique<NativeTable>();
    for (const NativeEntry& entry : NATIVE_INDEX) {
        const ClientOffer* offer = offer_of(entry.number);
        if (!offer) {
            native_register(*table, client_refused, NATIVE_REFUSED, entry.refused_result);
        } else {
            native_register(*table, offer->own ? offer->own : entry.fn, NATIVE_ALLOWED,
                            entry.refused_result);
        }
    }
    return table;
}

// The length of the UTF-8 sequence at text[i] that encodes a character the terminal shows
// (U+00A0 and up, no surrogates, at most U+10FFFF), or 0.
size_t shown_sequence(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i + k) & 0x3Fu);
    }
    const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < shortest[length] || code > 0x10FFFF) return 0;  // overlong or too large
    if (code >= 0xD800 && code <= 0xDFFF) return 0;            // a surrogate
    if (code < 0xA0) return 0;                                 // a C1 control
    return length;
}

}  // namespace

const NativeTable& client_native_table() {
    static const std::unique_ptr<NativeTable> table = build_table();
    return *table;
}

bool client_offers(int32_t number) {
    return number >= 0 && number < NATIVE_COUNT && offer_of(number) != nullptr;
}

std::string visible_text(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += '^';
            out += static_cast<char>(c ^ 0x40);  // ^@ .. ^_, and ^? for DEL
            ++i;
        } else if (const size_t n = shown_sequence(text, i)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
            ++i;
        }
    }
    return out;
}
