// Small helpers shared by the instruction-set tests: 64-bit values printed in hexadecimal so
// that a failing register comparison shows which bytes differ.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
    return text;
}
