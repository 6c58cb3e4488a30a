// The assembler: assembly text to the bytes of a module file. Two passes over the source: the
// first checks every line, sizes the instructions, places labels and collects data blocks and
// constants; the second encodes the code with every name resolved.
#include "assembler.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "natives/native_index.h"
#include "syntax.h"
#include "vm/opcodes.h"

// Turns source text into code bytes by running the same line routine twice over one Assembler,
// with final_pass telling the runs apart. Each line is tokenized, its labels are defined at the
// current offset, and the rest goes to a directive or an instruction, which parses its operands in
// both passes but emits bytes only in the second. The symbols and data blocks gathered in the
// first pass stay in the Assembler for the second, while offset starts again from 0. An error
// anywhere is thrown by fail with its column and caught in assemble_passes, which adds the file
// and line. assemble then wraps the code in a module with its blocks, and assemble_stream returns
// the code alone.
std::string AsmError::text() const {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message;
}

namespace {

using Int = __int128;

enum TokenKind { TOK_END, TOK_IDENT, TOK_INT, TOK_REAL, TOK_CHAR, TOK_STRING, TOK_PUNCT };

// The defaults make an end-of-line token, which tokenize uses as it is. The value is 128 bits wide
// so that the whole unsigned 64-bit range and its negatives fit without wrapping before check_fits
// looks at them.
struct Token {
    TokenKind kind = TOK_END;
    std::string text;  // identifier text, punctuation, or decoded string contents
    Int value = 0;     // integer and character literals
    double real = 0;   // real literals
    int column = 1;
};

// Raised inside the assembler only; assemble() turns it into an AsmError.
struct AsmFailure {
    int column;
    std::string message;
};

[[noreturn]] void fail(int column, std::string message) {
    throw AsmFailure{column, std::move(message)};
}

// A '.' may begin an identifier, which is how directives such as .equ become one token. It also
// means ".5" is not read as a number: a real needs a digit in front of the point.
bool is_ident_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}
bool is_ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Decodes one escape or plain character at s[i] (inside a string or character literal).
uint8_t read_char(std::string_view s, size_t& i, int base_column) {
    const int column = base_column + static_cast<int>(i);
    if (s[i] != '\\') return static_cast<uint8_t>(s[i++]);
    if (++i >= s.size()) fail(column, "unfinished escape sequence");
    const char c = s[i++];
    switch (c) {
        case 'n': return '\n';
        case 't': return '\t';
        case 'r': return '\r';
        // This is the zero byte alone, not the start of an octal number: \012 gives the byte 0 and
        // then the characters 1 and 2.
        case '0': return 0;
        case 'a': return '\a';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'v': return '\v';
        case 'e': return 27;
        case '\\': return '\\';
        case '\'': return '\'';
        case '"': return '"';
        // Takes one or two digits and leaves the rest as text: \x1F is 1 * 16 + 15 = 31, and \x414
        // is the byte 0x41 followed by the character 4.
        case 'x': {
            int value = 0;
            int digits = 0;
            while (i < s.size() && digits < 2 && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                const char h = s[i++];
                value = value * 16 + (std::isdigit(static_cast<unsigned char>(h))
                                          ? h - '0'
                                          : (std::tolower(h) - 'a' + 10));
                ++digits;
            }
            if (digits == 0) fail(column, "expected hexadecimal digits after \\x");
            return static_cast<uint8_t>(value);
        }
        default: fail(column, std::string("unknown escape sequence \\") + c);
    }
}

// Called with i on a digit and leaves i behind the number. Underscores may separate digits and are
// dropped. A sign is never part of the number; parse_term and parse_immediate handle the minus.
Token read_number(std::string_view line, size_t& i) {
    Token t;
    t.column = static_cast<int>(i) + 1;
    const size_t start = i;
    if (line[i] == '0' && i + 1 < line.size() &&
        (line[i + 1] == 'x' || line[i + 1] == 'X' || line[i + 1] == 'b' || line[i + 1] == 'B')) {
        const int base = (line[i + 1] == 'x' || line[i + 1] == 'X') ? 16 : 2;
        i += 2;
        Int value = 0;
        size_t digits = 0;
        while (i < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) {
            const char c = line[i];
            if (c == '_') {
                ++i;
                continue;
            }
            // The 99 stands for letters that are no hexadecimal digit; being above both bases, it
            // makes the check below refuse them. In a binary number, a digit from 2 up fails the
            // same way.
            int d = std::isdigit(static_cast<unsigned char>(c))    ? c - '0'
                    : std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                   : 99;
            if (d >= base)
                fail(static_cast<int>(i) + 1, std::string("invalid digit '") + c + "' in number");
            value = value * base + d;
            // Checking after each digit keeps the value small enough that the next multiplication
            // cannot overflow 128 bits, however long the number is.
            if (value > (static_cast<Int>(1) << 64)) fail(t.column, "number too large");
            ++i;
            ++digits;
        }
        if (digits == 0) fail(t.column, "expected digits after the number's prefix");
        t.kind = TOK_INT;
        t.value = value;
        return t;
    }
    bool real = false;
    while (i < line.size()) {
        const char c = line[i];
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '_') {
            ++i;
        } else if (c == '.' || c == 'e' || c == 'E') {
            // The scan only collects characters and does not check their order. Something like
            // "1.2.3" or "1e" gets through here and is refused below, where strtod stops before
            // the end of the text.
            real = true;
            ++i;
            if ((c == 'e' || c == 'E') && i < line.size() && (line[i] == '+' || line[i] == '-'))
                ++i;
        } else {
            break;
        }
    }
    // A letter glued to the number is an error here, so that "12ab" is not split into the number
    // 12 and the name ab.
    if (i < line.size() && is_ident_char(line[i])) {
        fail(static_cast<int>(i) + 1, std::string("invalid character '") + line[i] + "' in number");
    }
    std::string text;
    for (size_t k = start; k < i; ++k)
        if (line[k] != '_') text += line[k];
    if (real) {
        char* end = nullptr;
        t.real = std::strtod(text.c_str(), &end);
        if (!end || *end != '\0') fail(t.column, "malformed real number '" + text + "'");
        t.kind = TOK_REAL;
        t.text = text;
        return t;
    }
    Int value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        if (value > (static_cast<Int>(1) << 64)) fail(t.column, "number too large");
    }
    t.kind = TOK_INT;
    t.value = value;
    return t;
}

// Splits one line into tokens; a ';' outside a literal starts a comment.
std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // A ';' inside a string or character literal does not get here, because those branches
        // consume the literal whole.
        if (c == ';') break;
        // Skipping '\r' lets sources with CRLF line ends assemble, since split_lines cuts only at
        // '\n'.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        Token t;
        t.column = static_cast<int>(i) + 1;
        if (std::isdigit(static_cast<unsigned char>(c))) {
            tokens.push_back(read_number(line, i));
            continue;
        }
        if (is_ident_start(c)) {
            const size_t start = i;
            while (i < line.size() && is_ident_char(line[i])) ++i;
            t.kind = TOK_IDENT;
            t.text = std::string(line.substr(start, i - start));
        } else if (c == '"') {
            ++i;
            std::string text;
            for (;;) {
                if (i >= line.size()) fail(t.column, "unterminated string");
                if (line[i] == '"') {
                    ++i;
                    break;
                }
                // An escaped quote is consumed by read_char, so the test above sees only a quote
                // that ends the string. The base column 1 turns the index i into a column counted
                // from 1.
                text += static_cast<char>(read_char(line, i, 1));
            }
            t.kind = TOK_STRING;
            t.text = text;
        } else if (c == '\'') {
            ++i;
            if (i >= line.size() || line[i] == '\'') fail(t.column, "empty character literal");
            t.value = read_char(line, i, 1);
            if (i >= line.size() || line[i] != '\'')
                fail(t.column, "unterminated character literal");
            ++i;
            t.kind = TOK_CHAR;
        } else if (c == ',' || c == ':' || c == '+' || c == '-') {
            t.kind = TOK_PUNCT;
            t.text = std::string(1, c);
            ++i;
        } else {
            fail(t.column, std::string("unexpected character '") + c + "'");
        }
        tokens.push_back(std::move(t));
    }
    Token end;
    end.column = static_cast<int>(line.size()) + 1;
    tokens.push_back(end);
    return tokens;
}

// Words a token for the "but found" part of an error message.
std::string describe(const Token& t) {
    switch (t.kind) {
        case TOK_END: return "end of line";
        case TOK_IDENT: return "'" + t.text + "'";
        case TOK_INT:
        case TOK_REAL: return "a number";
        case TOK_CHAR: return "a character";
        case TOK_STRING: return "a string";
        case TOK_PUNCT: return "'" + t.text + "'";
    }
    return "?";
}

enum SymbolKind { SYM_LABEL, SYM_BLOCK, SYM_CONSTANT };

// What value holds depends on the kind: a label's offset from the start of the code, a data
// block's index in blocks, or a constant's number. Expressions use all three alike.
struct Symbol {
    SymbolKind kind;
    Int value;
};

// State for one source over both passes. It has to start empty, because symbols and blocks are
// filled in the first pass and never cleared.
struct Assembler {
    std::map<std::string, Symbol> symbols;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint8_t> code;
    size_t offset = 0;  // code offset of the line being assembled
    bool final_pass = false;
    // Set while parsing a value that is stored in the first pass. A name still counting as 0 at
    // that moment would be stored as 0 for good, since the second pass does not store it again.
    bool require_known = false;  // names must be defined above (constants, block contents)

    // The tokens of the line being assembled and the read position.
    std::vector<Token> tokens;
    size_t pos = 0;

    const Token& peek() const { return tokens[pos]; }
    // Stays on the last token, TOK_END, instead of running past it, so reading on after the end of
    // the line is harmless. The reference points into tokens and lasts until the next line is
    // tokenized.
    const Token& next() { return tokens[pos < tokens.size() - 1 ? pos++ : pos]; }
    bool at_punct(char c) const { return peek().kind == TOK_PUNCT && peek().text[0] == c; }

    void expect_comma() {
        if (!at_punct(',')) fail(peek().column, "expected ',' but found " + describe(peek()));
        next();
    }
    void expect_end() {
        if (peek().kind != TOK_END)
            fail(peek().column, "expected end of line but found " + describe(peek()));
    }

    // True for r0 to r15 in either case, with r set only then. Leading zeros are refused, so r05
    // is not a register, and neither is r16; both are ordinary names that a source may define.
    static bool register_number(const Token& t, int& r) {
        if (t.kind != TOK_IDENT || t.text.size() < 2 || t.text.size() > 3) return false;
        if (t.text[0] != 'r' && t.text[0] != 'R') return false;
        int value = 0;
        for (size_t i = 1; i < t.text.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(t.text[i]))) return false;
            value = value * 10 + (t.text[i] - '0');
        }
        if (t.text.size() == 3 && t.text[1] == '0') return false;
        if (value > 15) return false;
        r = value;
        return true;
    }

    int parse_register() {
        const Token& t = peek();
        int r = 0;
        if (!register_number(t, r))
            fail(t.column, "expected a register (r0..r15) but found " + describe(t));
        next();
        return r;
    }

    // An integer expression: terms joined by '+' and '-'; a term is a number, a character or
    // a name. Names unknown in the first pass count as 0 there.
    Int parse_expression() {
        Int value = parse_term();
        while (at_punct('+') || at_punct('-')) {
            // Terms are applied from left to right: 10 - 3 + 2 is 7 + 2 = 9.
            const bool plus = next().text[0] == '+';
            const Int term = parse_term();
            value = plus ? value + term : value - term;
        }
        return value;
    }

    Int parse_term() {
        // Each leading minus flips the sign, so 5 - -3 gives 8 and - -4 gives 4.
        bool negative = false;
        while (at_punct('-')) {
            next();
            negative = !negative;
        }
        const Token& t = peek();
        Int value = 0;
        if (t.kind == TOK_INT || t.kind == TOK_CHAR) {
            value = t.value;
        } else if (t.kind == TOK_IDENT) {
            int r = 0;
            // Tested before the symbols so that a register in a number's place gets its own
            // message. define refuses register names, so no symbol is hidden by this.
            if (register_number(t, r))
                fail(t.column, "expected a number but found register " + t.text);
            auto found = symbols.find(t.text);
            if (found != symbols.end()) {
                value = found->second.value;
            } else if (final_pass || require_known) {
                // In the second pass every definition of the source has been seen, so a name
                // absent here does not exist. In the first pass it may still follow, and that is
                // an error only where the value is stored at once.
                fail(t.column, require_known && !final_pass
                                   ? "'" + t.text + "' must be defined above this line"
                                   : "unknown name '" + t.text + "'");
            }
        } else if (t.kind == TOK_REAL) {
            fail(t.column,
                 "a real number is allowed only as the whole immediate of a width-4 or width-8 "
                 "LOADI or ARGI");
        } else {
            fail(t.column, "expected a number or a name but found " + describe(t));
        }
        next();
        return negative ? -value : value;
    }

    // A value that must fit in bytes (as a signed or an unsigned number).
    uint64_t parse_sized(int bytes, const char* what) {
        // The column is taken before parsing, so a misfit is reported at the start of the
        // expression rather than behind it.
        const int column = peek().column;
        const Int value = parse_expression();
        check_fits(value, bytes, column, what);
        // A negative value becomes its two's complement here, and emit then takes the low bytes:
        // -1 in 2 bytes is FF FF.
        return static_cast<uint64_t>(value);
    }

    static void check_fits(Int value, int bytes, int column, const char* what) {
        // The range runs from the lowest signed to the highest unsigned number of that size: for 1
        // byte the limit is 256, so -128 to 255 pass. The 128-bit type is needed for 8 bytes,
        // where the limit is 2^64.
        const Int limit = static_cast<Int>(1) << (8 * bytes);
        if (value < -(limit / 2) || value >= limit) {
            fail(column, std::string(what) + " does not fit in " + std::to_string(bytes) +
                             (bytes == 1 ? " byte" : " bytes"));
        }
    }

    // An immediate of an instruction with width bytes; a lone real is encoded as binary32 or
    // binary64 at widths 4 and 8.
    uint64_t parse_immediate(int bytes) {
        const Token& t = peek();
        // at_punct('-') is tested first: it shows that the current token is not the closing
        // TOK_END, so looking at pos + 1 stays within tokens.
        const bool negative_real = at_punct('-') && tokens[pos + 1].kind == TOK_REAL;
        if (t.kind == TOK_REAL || negative_real) {
            const int column = t.column;
            if (negative_real) next();
            // Only one number is taken. With "1.5 + 2" the '+' is left over, and expect_end
            // reports it.
            const double x = negative_real ? -next().real : next().real;
            if (bytes == 8) {
                uint64_t bits;
                std::memcpy(&bits, &x, 8);
                return bits;
            }
            if (bytes == 4) {
                const float f = static_cast<float>(x);
                // A finite double too large for binary32 turns into infinity in the cast, as 1e39
                // does, and is refused instead of being stored as infinity.
                if (std::isinf(f) && !std::isinf(x))
                    fail(column, "real number out of range for 4 bytes");
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                return bits;
            }
            fail(column, "a real immediate needs width 4 or 8");
        }
        return parse_sized(bytes, "immediate");
    }

    // Writes the low bytes first: 0x1234 in 2 bytes gives 34 12. The first pass writes nothing, so
    // code cannot tell positions there; offset does that in both passes.
    void emit(uint64_t value, int bytes) {
        if (!final_pass) return;
        for (int i = 0; i < bytes; ++i) code.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }

    void define(const Token& name, SymbolKind kind, Int value) {
        int r = 0;
        if (register_number(name, r)) fail(name.column, "'" + name.text + "' is a register name");
        if (name.text[0] == '.') fail(name.column, "names may not begin with '.'");
        auto found = symbols.find(name.text);
        // The second pass meets every definition again, so it has to leave before the duplicate
        // check, which would otherwise refuse each of them.
        if (final_pass) return;  // defined in the first pass
        if (found != symbols.end()) fail(name.column, "'" + name.text + "' is already defined");
        symbols[name.text] = Symbol{kind, value};
    }

    void assemble_line(std::string_view line) {
        tokens = tokenize(line);
        pos = 0;
        // Labels.
        while (peek().kind == TOK_IDENT && tokens[pos + 1].kind == TOK_PUNCT &&
               tokens[pos + 1].text == ":") {
            // Several labels may stand before one instruction, or alone on a line; they all get
            // the offset of the next byte of code.
            define(peek(), SYM_LABEL, static_cast<Int>(offset));
            next();
            next();
        }
        if (peek().kind == TOK_END) return;
        const Token word = next();
        if (word.kind != TOK_IDENT)
            fail(word.column, "expected an instruction or a directive but found " + describe(word));
        if (word.text[0] == '.') {
            directive(word);
        } else {
            instruction(word);
        }
        // Directives and instructions take only the tokens they need, so this is where leftover
        // operands are caught.
        expect_end();
    }

    Token expect_name(const char* what) {
        const Token& t = peek();
        if (t.kind != TOK_IDENT)
            fail(t.column, std::string("expected ") + what + " but found " + describe(t));
        return next();
    }

    // Byte items: numbers (-128..255) and strings, separated by commas.
    std::vector<uint8_t> parse_bytes() {
        std::vector<uint8_t> bytes;
        for (;;) {
            if (peek().kind == TOK_STRING) {
                const std::string& s = next().text;
                bytes.insert(bytes.end(), s.begin(), s.end());
            } else {
                bytes.push_back(static_cast<uint8_t>(parse_sized(1, "byte value")));
            }
            if (!at_punct(',')) break;
            next();
        }
        return bytes;
    }

    // Directive names ignore case; the symbols they define do not.
    void directive(const Token& word) {
        const std::string name = upper(word.text);
        if (name == ".EQU") {
            const Token symbol = expect_name("a name");
            expect_comma();
            // The constant is stored in the first pass, so it can use only names defined above it.
            // An error leaves the flag set, which does no harm because assembling stops there.
            require_known = true;
            const Int value = parse_expression();
            require_known = false;
            define(symbol, SYM_CONSTANT, value);
        } else if (name == ".STRING" || name == ".BLOCK") {
            const Token symbol = expect_name("the block's name");
            std::vector<uint8_t> bytes;
            if (name == ".STRING") {
                if (peek().kind != TOK_STRING)
                    fail(peek().column, "expected a string but found " + describe(peek()));
                const std::string& s = next().text;
                bytes.assign(s.begin(), s.end());
                // A .string gets a closing zero byte, so even "" makes a block of one byte. A
                // .block holds exactly the bytes written.
                bytes.push_back(0);
            } else {
                if (peek().kind == TOK_END) fail(peek().column, "expected the block's bytes");
                require_known = true;
                bytes = parse_bytes();
                require_known = false;
            }
            // A block of length 0 would look like the four zero bytes that end the block list in
            // module_bytes.
            if (bytes.empty()) fail(symbol.column, "a data block may not be empty");
            if (!final_pass) {
                // The symbol's value is the block's index, so the first block of a source is 0 and
                // the next is 1. The blocks are kept from the first pass; adding them again in the
                // second would double them.
                define(symbol, SYM_BLOCK, static_cast<Int>(blocks.size()));
                blocks.push_back(std::move(bytes));
            }
        } else if (name == ".BYTE") {
            const std::vector<uint8_t> bytes = parse_bytes();
            if (final_pass) code.insert(code.end(), bytes.begin(), bytes.end());
            // Advances in both passes while the bytes are added only in the second, so labels
            // behind the data get the same offset each time.
            offset += bytes.size();
        } else {
            fail(word.column,
                 "unknown directive '" + word.text + "' (expected .equ, .string, .block or .byte)");
        }
    }

    // Finds the opcode of a mnemonic with an optional width suffix (ADD.4).
    uint8_t lookup(const Token& word) {
        // Mnemonics ignore case. The text is split at the first dot: ADD.4 becomes the base ADD
        // and the suffix 4.
        const std::string text = upper(word.text);
        const size_t dot = text.find('.');
        const std::string base = text.substr(0, dot);
        const std::string suffix = dot == std::string::npos ? "" : text.substr(dot + 1);
        for (int op = 0; op < 256; ++op) {
            const OpcodeInfo& info = OPCODES[static_cast<size_t>(op)];
            // Only the first opcode of a width family counts as a match; the opcodes for the other
            // widths are reached by adding k below.
            if (!info.mnemonic || info.base != op || base != info.mnemonic) continue;
            if (!info.has_width) {
                if (!suffix.empty()) fail(word.column, base + " takes no width suffix");
                return static_cast<uint8_t>(op);
            }
            static const char* const widths[4] = {"1", "2", "4", "8"};
            for (int k = 0; k < 4; ++k) {
                // The four widths have consecutive opcodes, so suffix 4, third in the list, gives
                // op + 2.
                if (suffix == widths[k]) return static_cast<uint8_t>(op + k);
            }
            fail(word.column, base + " needs a width suffix: " + base + ".1, .2, .4 or .8");
        }
        fail(word.column, "unknown instruction '" + word.text + "'");
    }

    int parse_native() {
        const Token& t = peek();
        // A name the source has defined wins over a native of that name. Names defined further
        // down are not known yet in the first pass and are looked up as natives, so a constant for
        // a native number belongs above its first use.
        if (t.kind == TOK_IDENT && !symbols.count(t.text)) {
            const int32_t number = native_number(t.text);
            if (number < 0) fail(t.column, "unknown native '" + t.text + "'");
            next();
            return number;
        }
        // The mask brings a negative number into the unsigned 16-bit range: -1 becomes 65535.
        return static_cast<int>(parse_sized(2, "native number") & 0xFFFF);
    }

    // Returns the word's position in ROUTE_SELECTORS, which instruction adds to ROUTE_LOCAL to get
    // the opcode.
    int parse_route() {
        const Token& t = peek();
        if (t.kind == TOK_IDENT) {
            const std::string word = upper(t.text);
            for (int i = 0; i < 4; ++i) {
                if (word == ROUTE_SELECTORS[i]) {
                    next();
                    return i;
                }
            }
        }
        fail(t.column,
             "expected a routing selection (LOCAL, A, INPUT or B) but found " + describe(t));
    }

    // One side of a conversion: a kind letter and a width (i4), as in CONVERT i1, i4.
    void parse_conversion_side(int& kind, int& k) {
        const Token& t = peek();
        if (t.kind == TOK_IDENT && t.text.size() == 2) {
            const char letter =
                static_cast<char>(std::tolower(static_cast<unsigned char>(t.text[0])));
            const char width = t.text[1];
            for (int i = 0; i < 4; ++i) {
                if (letter != CONVERT_KINDS[i]) continue;
                for (int w = 0; w < 4; ++w) {
                    // The position in "1248" is the width index, so i4 gives k = 2. The kind is
                    // likewise the letter's position in CONVERT_KINDS.
                    if (width == "1248"[w]) {
                        kind = i;
                        k = w;
                        next();
                        return;
                    }
                }
            }
        }
        fail(t.column,
             "expected a conversion side (u, i, x or f followed by 1, 2, 4 or 8) but found " +
                 describe(t));
    }

    uint8_t parse_conversion() {
        const Token& t = peek();
        // The finished byte can be given as a number or a defined name instead of two sides. A
        // symbol that is itself called i4 would therefore be read as a number here.
        if (t.kind == TOK_INT || (t.kind == TOK_IDENT && symbols.count(t.text))) {
            return static_cast<uint8_t>(parse_sized(1, "conversion byte"));
        }
        int source_kind = 0, source_k = 0, target_kind = 0, target_k = 0;
        parse_conversion_side(source_kind, source_k);
        expect_comma();
        parse_conversion_side(target_kind, target_k);
        return convert_byte(source_kind, source_k, target_kind, target_k);
    }

    uint8_t parse_two_registers() {
        const int hi = parse_register();
        expect_comma();
        const int lo = parse_register();
        // The first register goes in the high four bits: r3, r10 gives 0x3A. Registers stop at 15,
        // so the two halves cannot overlap.
        return static_cast<uint8_t>(hi << 4 | lo);
    }

    // Emits the opcode and then its operands in the order the layout asks for. The bytes emitted
    // must add up to info.length, because the first pass places labels by that length alone; a new
    // layout has to keep the two equal.
    void instruction(const Token& word) {
        const uint8_t op = lookup(word);
        const OpcodeInfo& info = OPCODES[op];
        const int w = width_of(info.width_index);
        // Handled before the opcode is emitted, because here the operand chooses the opcode and no
        // operand byte follows.
        if (info.layout == OPS_ROUTE) {
            emit(static_cast<uint64_t>(ROUTE_LOCAL + parse_route()), 1);
            offset += info.length;
            return;
        }
        emit(op, 1);
        switch (info.layout) {
            case OPS_NONE: break;
            case OPS_REG: emit(static_cast<uint64_t>(parse_register()), 1); break;
            case OPS_REG2: emit(parse_two_registers(), 1); break;
            case OPS_REG_IMM: {
                emit(static_cast<uint64_t>(parse_register()), 1);
                expect_comma();
                emit(parse_immediate(w), w);
                break;
            }
            case OPS_REG_ADDR: {
                emit(static_cast<uint64_t>(parse_register()), 1);
                expect_comma();
                emit(parse_sized(4, "address"), 4);
                break;
            }
            case OPS_ADDR_REG: {
                // Source order and byte order agree: the address stands first in the text and in
                // the code, the register after it.
                const uint64_t address = parse_sized(4, "address");
                expect_comma();
                emit(address, 4);
                emit(static_cast<uint64_t>(parse_register()), 1);
                break;
            }
            // A label goes in as it is, counted from the start of the code and not from this
            // instruction.
            case OPS_OFFSET: emit(parse_sized(4, "code offset"), 4); break;
            case OPS_NATIVE: emit(static_cast<uint64_t>(parse_native()), 2); break;
            case OPS_IMM: emit(parse_immediate(w), w); break;
            case OPS_REG2_REG: {
                const uint8_t b = parse_two_registers();
                expect_comma();
                emit(b, 1);
                emit(static_cast<uint64_t>(parse_register()), 1);
                break;
            }
            case OPS_U32: emit(parse_sized(4, "number"), 4); break;
            case OPS_CONVERT: emit(parse_conversion(), 1); break;
            case OPS_BITS1:
            case OPS_BITS2: {
                // Both layouts end in a start bit and a bit count; they differ only in whether the
                // first byte holds one register or a packed pair.
                const uint8_t b = info.layout == OPS_BITS1 ? static_cast<uint8_t>(parse_register())
                                                           : parse_two_registers();
                expect_comma();
                const uint64_t start = parse_sized(1, "start bit");
                expect_comma();
                const uint64_t count = parse_sized(1, "bit count");
                emit(b, 1);
                emit(start, 1);
                emit(count, 1);
                break;
            }
            case OPS_ROUTE: break;
        }
        offset += info.length;
    }

    // Writes each block as a 4-byte size, low byte first, and its bytes, then a size of zero as
    // the end mark, then the code up to the end. A .string "Hi" becomes 03 00 00 00 48 69 00.
    std::vector<uint8_t> module_bytes() const {
        std::vector<uint8_t> out;
        for (const auto& block : blocks) {
            const uint32_t size = static_cast<uint32_t>(block.size());
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
            out.insert(out.end(), block.begin(), block.end());
        }
        out.insert(out.end(), 4, 0);
        out.insert(out.end(), code.begin(), code.end());
        return out;
    }
};

std::vector<std::string_view> split_lines(std::string_view source) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // The <= also yields the empty line behind a final '\n', and one empty line for an empty
    // source. At the end of the text start becomes size + 1, which stops the loop.
    while (start <= source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        lines.push_back(source.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

namespace {

// Both passes over the source. False, with error set, when a line does not assemble.
bool assemble_passes(Assembler& as, std::string_view source, std::string_view file_name,
                     AsmError& error) {
    const std::vector<std::string_view> lines = split_lines(source);
    // Declared outside the try block so that the handler still knows which line failed; it counts
    // from 0, hence the + 1 in the error.
    size_t line_number = 0;
    try {
        for (int pass = 0; pass < 2; ++pass) {
            // Running all lines in the first pass before any in the second is what lets an
            // instruction name a label further down.
            as.final_pass = pass == 1;
            as.offset = 0;
            for (line_number = 0; line_number < lines.size(); ++line_number) {
                as.assemble_line(lines[line_number]);
            }
        }
    } catch (const AsmFailure& failure) {
        // The first failure ends the work, so one error is reported per call, and the output is
        // not built.
        error = AsmError{std::string(file_name), static_cast<int>(line_number) + 1, failure.column,
                         failure.message};
        return false;
    }
    // Code offsets are stored in 4 bytes, so larger code could not be addressed.
    if (as.offset > UINT32_MAX) {
        error = AsmError{std::string(file_name), static_cast<int>(lines.size()), 1,
                         "the code is larger than 4 GiB"};
        return false;
    }
    return true;
}

}  // namespace

// On failure the result carries the error and the module is left unset.
AsmOutput assemble(std::string_view source, std::string_view file_name) {
    AsmOutput out;
    Assembler as;
    if (!assemble_passes(as, source, file_name, out.error)) return out;
    out.ok = true;
    out.module = as.module_bytes();
    return out;
}

StreamAsmOutput assemble_stream(std::string_view source, std::string_view file_name) {
    StreamAsmOutput out;
    Assembler as;
    if (!assemble_passes(as, source, file_name, out.error)) return out;
    if (!as.blocks.empty()) {
        out.error = AsmError{std::string(file_name), 1, 1,
                             "an instruction stream has no data blocks (.string, .block)"};
        return out;
    }
    out.ok = true;
    out.code = std::move(as.code);
    return out;
}
