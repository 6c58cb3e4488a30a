// libFuzzer target for module files. The input is the raw bytes of a module file:
//  - the module parser either refuses them with ERROR_BAD_FORMAT or builds a module whose
//    blocks and code are exactly those bytes, with the zeroed padding the decoder relies on;
//  - the disassembler accepts exactly what the parser accepts, and its listing assembles back
//    to the same bytes, as the listing of `xcasm -d` promises.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "assembler.h"
#include "platform/errors.h"
#include "vm/module.h"

namespace {

uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The module holds the input's blocks in order, then its code, then zeros.
bool module_matches(const Module& module, const uint8_t* data, size_t size) {
    size_t pos = 0;
    for (const ModuleBlock& block : module.blocks) {
        if (size - pos < 4 || read_u32(data + pos) != block.size) return false;
        pos += 4;
        if (size - pos < block.size || std::memcmp(data + pos, block.data.get(), block.size) != 0)
            return false;
        pos += block.size;
    }
    if (size - pos < 4 || read_u32(data + pos) != 0) return false;
    pos += 4;
    const size_t code_size = size - pos;
    if (module.block_count != static_cast<int32_t>(module.blocks.size()) ||
        module.kind != MODULE_KIND_FILE || module.buffer_size != size ||
        module.code != module.code_buffer.get() || module.code_end != module.code + size + 1) {
        return false;
    }
    if (code_size > 0 && std::memcmp(module.code, data + pos, code_size) != 0) return false;
    for (size_t i = code_size; i < size + CODE_PADDING; ++i) {
        if (module.code[i] != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_last_error(ERROR_SUCCESS);
    const std::unique_ptr<Module> module = module_parse(data, size);
    if (!module && last_error() != ERROR_BAD_FORMAT) __builtin_trap();
    if (module && !module_matches(*module, data, size)) __builtin_trap();

    const std::vector<uint8_t> bytes(data, data + size);
    const DisasmOutput listing = disassemble(bytes);
    if (listing.ok != (module != nullptr)) __builtin_trap();
    if (listing.ok) {
        const AsmOutput again = assemble(listing.text, "<listing>");
        if (!again.ok || again.module != bytes) __builtin_trap();
    }
    set_last_error(ERROR_SUCCESS);
    return 0;
}
