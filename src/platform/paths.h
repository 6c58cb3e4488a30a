// The program directory: where the server's executable lives. Every file the server opens by
// name (modules, downloads, script files, the log) is this directory followed by the name.
#pragma once

#include <string>

inline constexpr size_t PROGRAM_DIRECTORY_MAX = 1023;

// The directory with its trailing '/'; empty until set.
const std::string& program_directory();

// Sets the directory from the path of the running executable (/proc/self/exe). Returns false
// when that path cannot be read or its directory is longer than PROGRAM_DIRECTORY_MAX.
bool program_directory_from_executable();

// Sets the directory explicitly (a trailing '/' is added when missing); used by tests.
void set_program_directory(const std::string& directory);
