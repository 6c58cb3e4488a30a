// Spellings shared by the assembler and the disassembler: routing selector names and the
// kind letters of CONVERT's conversion byte, so that a listing always reads back as written.
#pragma once

#include <cstdint>
#include <string_view>

// ROUTE's operand, by opcode - 202.
inline constexpr std::string_view ROUTE_SELECTORS[4] = {"LOCAL", "A", "INPUT", "B"};

// CONVERT kinds by their two-bit code: 0 unsigned, 1 signed, 2 unsigned (second code), 3 real.
inline constexpr char CONVERT_KINDS[4] = {'u', 'i', 'x', 'f'};

// The conversion byte: source kind in bits 0-1, source width index in bits 2-3, target kind in
// bits 4-5, target width index in bits 6-7.
constexpr uint8_t convert_byte(int source_kind, int source_k, int target_kind, int target_k) {
    return static_cast<uint8_t>(source_kind | source_k << 2 | target_kind << 4 | target_k << 6);
}
