// The assembly of what a world routes to print a text on the client (as docs/client.md shows
// it): the text goes into the client's heap by RECVMEM, then print_line shows it and its
// result is popped. Shared by the client's tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Puts text and its NUL into the heap at addr by RECVMEM (r1 and r2 are used).
inline std::string put_string(uint32_t addr, std::string_view text) {
    std::string source = "LOADI.4 r1, " + std::to_string(addr) + "\nLOADI.4 r2, " +
                         std::to_string(text.size() + 1) + "\nRECVMEM r1, r2\n.byte ";
    for (const char c : text) source += std::to_string(static_cast<uint8_t>(c)) + ", ";
    return source + "0\n";
}

// Prints text on the client.
inline std::string print_source(std::string_view text, uint32_t addr = 64) {
    return put_string(addr, text) + "ARGR.4 r1\nNATIVE print_line\nPOP.8 r0\n";
}
