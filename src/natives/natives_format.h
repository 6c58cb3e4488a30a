// The formatter and the piecewise scanner behind the formatted output and input natives.
// Script arguments are untyped values, so neither hands them to the host's variadic functions
// as they are: each conversion is rebuilt from what the script wrote and given exactly one
// argument (or destination) of the type that the conversion letter implies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "vm/instance.h"

// Output: widths and precisions above this are cut to it (a field never grows beyond a few
// KiB, whatever the script wrote); one call produces at most FORMAT_TEXT_MAX characters, a
// longer text is a formatting failure. Each conversion is produced into a scratch area of
// FORMAT_SCRATCH bytes first, or through a buffer of its full size when it does not fit.
inline constexpr int32_t FORMAT_FIELD_MAX = 4096;
inline constexpr size_t FORMAT_TEXT_MAX = size_t{1} << 20;
inline constexpr size_t FORMAT_SCRATCH = 256;

// Input: the largest field width handed to the host scanner, and so the longest string that
// one string conversion reads.
inline constexpr int32_t SCAN_FIELD_MAX = 1023;

// Formats fmt with values[0 .. available - 1] into out. False (out then undefined) when the
// format needs more values than are available or the text would be too long.
bool format_text(Instance* instance, const char* fmt, int32_t available, const Value* values,
                 std::string& out);

// Where the scanner reads: a host stream whose own position advances, or a private copy of a
// text with the position reached so far.
struct ScanSource {
    FILE* file = nullptr;
    std::string text;
    size_t position = 0;
};

// Scans the source piece by piece with format, storing into the places argv[first_destination]
// and on. Returns the scan count, or 0 when a conversion finds no destination or a destination
// fails its check. With report_reals, every real conversion prints "Read %g for %s" to the
// scripts' standard output.
int32_t scan_pieces(Instance* instance, ScanSource& source, const char* format, int32_t argc,
                    const Value* argv, int32_t first_destination, bool report_reals);
