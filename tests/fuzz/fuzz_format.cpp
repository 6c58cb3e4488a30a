// libFuzzer target for the formatter and the piecewise scanner. The input is a format, a NUL, a
// source text, a NUL and then 8-byte values; the values are the formatter's arguments and the
// scanner's destinations, in a heap whose first bytes are the values' bytes again. The text
// that format_text makes must be free of NULs and within its limit.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "natives/native_index.h"
#include "natives/natives_format.h"
#include "platform/errors.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "vm/opcodes.h"

namespace {

constexpr uint32_t HEAP = 2048;
constexpr size_t MAX_VALUES = 16;

// The next NUL-terminated piece of the input (the rest when there is no NUL).
std::string take_text(const uint8_t*& data, const uint8_t* end) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, end - data));
    const uint8_t* stop = nul ? nul : end;
    std::string text(reinterpret_cast<const char*>(data), stop - data);
    data = nul ? nul + 1 : end;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    natives_register_all();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    const std::string format = take_text(data, end);
    const std::string source = take_text(data, end);
    std::vector<Value> values;
    while (end - data >= 8 && values.size() < MAX_VALUES) {
        Value v = 0;
        std::memcpy(&v, data, 8);
        // Mostly heap offsets, so that strings and places are found.
        values.push_back((v & 0x8000000000000000ull) ? v : v % (HEAP + 8));
        data += 8;
    }

    static const uint8_t no_blocks_and_ret[5] = {0, 0, 0, 0, OP_RET};
    const std::unique_ptr<Module> module = module_parse(no_blocks_and_ret, 5);
    if (!module) return 0;
    std::unique_ptr<Instance> instance =
        instance_create(module.get(), HEAP, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    if (!instance) return 0;
    // The heap holds strings made of the format and source bytes (NULs at every 64th byte).
    for (uint32_t i = 0; i < HEAP; ++i) {
        const std::string& from = (i / 64) % 2 ? source : format;
        instance->heap[i] = (i % 64 == 63 || from.empty()) ? 0 : from[i % from.size()];
    }

    std::string text;
    if (format_text(instance.get(), format.c_str(), static_cast<int32_t>(values.size()),
                    values.data(), text)) {
        if (text.size() > FORMAT_TEXT_MAX || text.find('\0') != std::string::npos) {
            __builtin_trap();
        }
    }

    ScanSource scan;
    scan.text = source;
    std::vector<Value> argv = {0, 0};
    argv.insert(argv.end(), values.begin(), values.end());
    scan_pieces(instance.get(), scan, format.c_str(), static_cast<int32_t>(argv.size()),
                argv.data(), 2, false);
    instance_destroy(std::move(instance));
    set_last_error(ERROR_SUCCESS);
    return 0;
}
