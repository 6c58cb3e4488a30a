// PLACEHOLDER until the assembler is built.
#include "assembler.h"

std::string AsmError::text() const {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message;
}
AsmOutput assemble(std::string_view, std::string_view file_name) {
    AsmOutput out;
    out.error = {std::string(file_name), 1, 1, "the assembler is not built yet"};
    return out;
}
DisasmOutput disassemble(const std::vector<uint8_t>&) { return {false, "", "not built"}; }
