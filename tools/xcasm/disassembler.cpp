// The disassembler: a module file's bytes to a listing that assembles back to the same bytes.
// Blocks become .string or .block lines, every jump target inside the code gets a label, and
// bytes that no instruction spelling reproduces (undefined opcodes, ignored register nibbles,
// a cut-off last instruction) are written as .byte lines with the meaning in a comment.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "assembler.h"
#include "natives/native_index.h"
#include "syntax.h"
#include "vm/opcodes.h"

namespace {

uint64_t read_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

std::string hex(uint64_t v) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << v;
    return out.str();
}

// Signed decimal when the value reads naturally that way, else hexadecimal.
std::string integer(uint64_t v, int bytes) {
    const int bits = 8 * bytes;
    const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
    v &= mask;
    const uint64_t sign = 1ull << (bits - 1);
    if (v < 65536) return std::to_string(v);
    if (v & sign) {
        const uint64_t magnitude = (~v + 1) & mask;
        if (magnitude < 65536) return "-" + std::to_string(magnitude);
    }
    return hex(v);
}

std::string quoted(const uint8_t* data, size_t size) {
    std::string out = "\"";
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case 0: out += "\\0"; break;
            default:
                if (c >= 32 && c < 127) {
                    out += static_cast<char>(c);
                } else {
                    static const char digits[] = "0123456789ABCDEF";
                    out += "\\x";
                    out += digits[c >> 4];
                    out += digits[c & 15];
                }
        }
    }
    return out + "\"";
}

// A block that is text with one NUL at its end is listed as .string.
bool is_text(const std::vector<uint8_t>& block) {
    if (block.size() < 1 || block.back() != 0) return false;
    for (size_t i = 0; i + 1 < block.size(); ++i) {
        const uint8_t c = block[i];
        if (c == 0) return false;
        if ((c < 32 || c >= 127) && c != '\n' && c != '\t' && c != '\r') return false;
    }
    return true;
}

std::string block_line(size_t number, const std::vector<uint8_t>& block) {
    const std::string name = "block" + std::to_string(number);
    if (is_text(block)) return ".string " + name + " " + quoted(block.data(), block.size() - 1);
    std::string line = ".block  " + name + " ";
    for (size_t i = 0; i < block.size(); ++i) {
        if (i) line += ", ";
        line += std::to_string(block[i]);
    }
    return line;
}

std::string reg(int r) { return "r" + std::to_string(r); }

// A comment with the real value of a width-4 or width-8 immediate that looks like one.
std::string real_comment(uint64_t bits, int bytes) {
    double x = 0;
    if (bytes == 4) {
        float f;
        const uint32_t b = static_cast<uint32_t>(bits);
        std::memcpy(&f, &b, 4);
        x = f;
    } else if (bytes == 8) {
        std::memcpy(&x, &bits, 8);
    } else {
        return "";
    }
    const double magnitude = std::fabs(x);
    if (!std::isfinite(x) || magnitude < 1e-6 || magnitude > 1e12 || x == std::floor(x)) return "";
    std::ostringstream out;
    out.precision(bytes == 4 ? 9 : 17);
    out << "  ; " << x;
    return out.str();
}

// One line of the code listing: an instruction, or raw bytes.
struct Item {
    size_t offset;
    size_t length;
    bool raw;  // written as .byte
};

struct Listing {
    const uint8_t* code;
    size_t size;
    std::vector<Item> items;
    std::set<size_t> targets;  // jump targets that get a label

    // Length of the instruction at offset, 0 if it runs past the end of the code.
    size_t length_at(size_t offset) const {
        const OpcodeInfo& info = OPCODES[code[offset]];
        const size_t length = info.mnemonic ? info.length : 1;
        return offset + length <= size ? length : 0;
    }

    std::string label(size_t offset) const { return "L" + std::to_string(offset); }

    std::string target(uint64_t offset) const {
        return targets.count(offset) ? label(offset) : std::to_string(offset);
    }

    // Decodes the code from its start; an instruction that would cover a jump target is
    // written as bytes up to the target, so that every target starts a line. Returns the jump
    // targets that the decoded instructions name.
    std::set<size_t> sweep(const std::set<size_t>& split_at) {
        items.clear();
        std::set<size_t> found;
        for (size_t offset = 0; offset < size;) {
            const size_t decoded = length_at(offset);
            const size_t length = decoded ? decoded : size - offset;
            const auto inside = split_at.upper_bound(offset);
            if (inside != split_at.end() && *inside < offset + length) {
                items.push_back({offset, *inside - offset, true});
                offset = *inside;
                continue;
            }
            if (decoded == 0) {
                items.push_back({offset, length, true});  // an instruction cut off by the end
                break;
            }
            const OpcodeInfo& info = OPCODES[code[offset]];
            if (info.mnemonic && info.layout == OPS_OFFSET) {
                const uint64_t to = read_le(code + offset + 1, 4);
                if (to <= size) found.insert(static_cast<size_t>(to));
            }
            items.push_back({offset, length, false});
            offset += length;
        }
        return found;
    }

    // Splitting can change what decodes after a target, and with it the targets; a few rounds
    // reach a listing whose targets all start lines.
    void decode() {
        std::set<size_t> split_at;
        std::set<size_t> found = sweep(split_at);
        for (int round = 0; round < 16; ++round) {
            if (std::includes(split_at.begin(), split_at.end(), found.begin(), found.end())) break;
            split_at.insert(found.begin(), found.end());
            found = sweep(split_at);
        }
        std::set<size_t> starts;
        for (const Item& item : items) starts.insert(item.offset);
        starts.insert(size);  // a label may stand after the last instruction
        for (size_t t : found) {
            if (starts.count(t)) targets.insert(t);
        }
    }

    // The instruction at offset in assembly, or "" when only .byte reproduces its bytes.
    std::string spell(size_t offset) const {
        const uint8_t op = code[offset];
        const OpcodeInfo& info = OPCODES[op];
        const uint8_t* p = code + offset + 1;
        const int w = width_of(info.width_index);
        std::string name = info.mnemonic;
        if (info.has_width) name += "." + std::to_string(w);
        // One-byte instructions have no register byte; the last one may end the code.
        const uint8_t regs = info.length > 1 ? p[0] : 0;
        const int hi = regs >> 4, lo = regs & 15;
        switch (info.layout) {
            case OPS_NONE: return name;
            case OPS_ROUTE: return name + " " + std::string(ROUTE_SELECTORS[op - ROUTE_LOCAL]);
            case OPS_REG: return hi ? "" : name + " " + reg(lo);
            case OPS_REG2: return name + " " + reg(hi) + ", " + reg(lo);
            case OPS_REG_IMM: {
                if (hi) return "";
                const uint64_t v = read_le(p + 1, w);
                return name + " " + reg(lo) + ", " + integer(v, w) + real_comment(v, w);
            }
            case OPS_REG_ADDR:
                return hi ? "" : name + " " + reg(lo) + ", " + std::to_string(read_le(p + 1, 4));
            case OPS_ADDR_REG:
                return (p[4] >> 4)
                           ? ""
                           : name + " " + std::to_string(read_le(p, 4)) + ", " + reg(p[4] & 15);
            case OPS_OFFSET: return name + " " + target(read_le(p, 4));
            case OPS_NATIVE: {
                const int number = static_cast<int>(read_le(p, 2));
                const char* native = native_name(number);
                if (native && native_number(native) == number) return name + " " + native;
                return name + " " + std::to_string(number);
            }
            case OPS_IMM: {
                const uint64_t v = read_le(p, w);
                return name + " " + integer(v, w) + real_comment(v, w);
            }
            case OPS_REG2_REG:
                return (p[1] >> 4) ? ""
                                   : name + " " + reg(hi) + ", " + reg(lo) + ", " + reg(p[1] & 15);
            case OPS_U32: return name + " " + std::to_string(read_le(p, 4));
            case OPS_CONVERT: {
                const uint8_t c = p[0];
                const auto side = [](int kind, int k) {
                    return std::string(1, CONVERT_KINDS[kind]) + std::to_string(width_of(k));
                };
                return name + " " + side(c & 3, (c >> 2) & 3) + ", " + side((c >> 4) & 3, c >> 6);
            }
            case OPS_BITS1:
                return hi ? ""
                          : name + " " + reg(lo) + ", " + std::to_string(p[1]) + ", " +
                                std::to_string(p[2]);
            case OPS_BITS2:
                return name + " " + reg(hi) + ", " + reg(lo) + ", " + std::to_string(p[1]) + ", " +
                       std::to_string(p[2]);
        }
        return "";
    }

    std::string bytes_line(size_t offset, size_t count) const {
        std::string line = ".byte ";
        for (size_t i = 0; i < count; ++i) {
            if (i) line += ", ";
            line += std::to_string(code[offset + i]);
        }
        return line;
    }

    std::string text() const {
        std::ostringstream out;
        for (const Item& item : items) {
            if (targets.count(item.offset)) out << label(item.offset) << ":\n";
            const OpcodeInfo& info = OPCODES[code[item.offset]];
            if (item.raw) {
                const bool cut = item.offset + length_at(item.offset) > item.offset + item.length ||
                                 length_at(item.offset) == 0;
                out << "        " << bytes_line(item.offset, item.length);
                if (info.mnemonic && cut) out << "  ; part of " << info.mnemonic;
                out << "\n";
                continue;
            }
            const std::string spelled = info.mnemonic ? spell(item.offset) : "";
            if (!spelled.empty()) {
                out << "        " << spelled << "\n";
            } else if (info.mnemonic) {
                out << "        " << bytes_line(item.offset, item.length) << "  ; " << info.mnemonic
                    << " with an ignored register nibble\n";
            } else {
                out << "        " << bytes_line(item.offset, 1) << "\n";
            }
        }
        if (targets.count(size)) out << label(size) << ":\n";
        return out.str();
    }
};

}  // namespace

DisasmOutput disassemble(const std::vector<uint8_t>& bytes) {
    DisasmOutput out;
    std::vector<std::vector<uint8_t>> blocks;
    size_t pos = 0;
    for (;;) {
        if (bytes.size() - pos < 4) {
            out.error = "the file ends inside a block header";
            return out;
        }
        const uint64_t length = read_le(bytes.data() + pos, 4);
        pos += 4;
        if (length == 0) break;
        if (bytes.size() - pos < length) {
            out.error = "the file ends inside block " + std::to_string(blocks.size());
            return out;
        }
        blocks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                            bytes.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    }
    std::ostringstream text;
    text << "; " << blocks.size() << (blocks.size() == 1 ? " data block, " : " data blocks, ")
         << bytes.size() - pos << " code bytes\n";
    for (size_t i = 0; i < blocks.size(); ++i) text << block_line(i, blocks[i]) << "\n";
    if (!blocks.empty()) text << "\n";
    Listing listing{bytes.data() + pos, bytes.size() - pos, {}, {}};
    listing.decode();
    text << listing.text();
    out.ok = true;
    out.text = text.str();
    return out;
}
