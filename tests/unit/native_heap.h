// Heap contents for tests of natives: script lines that put a text into the heap before a
// call, and readers of what a call left there.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "unit/script_harness.h"

// Lines that copy text and a terminating NUL to heap offset at, through a data block of the
// given name (any bytes, quotes included). They use r14 and r15.
inline std::string text_lines(const char* block, int64_t at, const std::string& text) {
    std::string src = std::string(".block ") + block + " ";
    for (char ch : text) src += std::to_string(static_cast<uint8_t>(ch)) + ", ";
    return src + "0\n        LOADI.4 r14, " + std::to_string(at) + "\n        LOADI.4 r15, " +
           block + "\n        BLOCKCOPY r14, r15\n";
}

// The NUL-terminated text at offset.
inline std::string heap_text(const ScriptRun& run, int64_t offset) {
    return reinterpret_cast<const char*>(run.instance->heap.data() + offset);
}

// The signed 32-bit little-endian integer at offset.
inline int32_t heap_int(const ScriptRun& run, int64_t offset) {
    int32_t v;
    std::memcpy(&v, run.instance->heap.data() + offset, sizeof v);
    return v;
}
