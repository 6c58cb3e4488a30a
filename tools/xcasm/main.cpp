// xcasm: assembles a script (.xcs) into a module file (.xc), or lists a module file as
// assembly that assembles back to the same bytes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "assembler.h"

namespace {

const char* const USAGE =
    "usage: xcasm SOURCE.xcs [-o MODULE.xc]     assemble (default output: SOURCE with .xc)\n"
    "       xcasm -d MODULE.xc [-o LISTING]     disassemble (default: standard output)\n";

bool read_file(const std::string& path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes through a temporary file and a rename, so a failed run leaves no partial output.
bool write_file(const std::string& path, const std::string& contents) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

std::string default_output(const std::string& source) {
    const size_t slash = source.rfind('/');
    const size_t dot = source.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        return source.substr(0, dot) + ".xc";
    }
    return source + ".xc";
}

}  // namespace

int main(int argc, char** argv) {
    bool listing = false;
    std::string input;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-d") {
            listing = true;
        } else if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && input.empty()) {
            input = arg;
        } else {
            std::fputs(USAGE, stderr);
            return 1;
        }
    }
    if (input.empty()) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    std::string contents;
    if (!read_file(input, contents)) {
        std::fprintf(stderr, "xcasm: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    if (listing) {
        const DisasmOutput out =
            disassemble(std::vector<uint8_t>(contents.begin(), contents.end()));
        if (!out.ok) {
            std::fprintf(stderr, "xcasm: %s is not a module file: %s\n", input.c_str(),
                         out.error.c_str());
            return 1;
        }
        if (output.empty()) {
            std::fputs(out.text.c_str(), stdout);
            return 0;
        }
        if (!write_file(output, out.text)) {
            std::fprintf(stderr, "xcasm: cannot write %s\n", output.c_str());
            return 1;
        }
        return 0;
    }
    const AsmOutput out = assemble(contents, input);
    if (!out.ok) {
        std::fprintf(stderr, "%s\n", out.error.text().c_str());
        return 1;
    }
    if (output.empty()) output = default_output(input);
    if (!write_file(output, std::string(out.module.begin(), out.module.end()))) {
        std::fprintf(stderr, "xcasm: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
