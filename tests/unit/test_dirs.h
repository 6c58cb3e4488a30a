// A temporary program directory for the unit tests, removed at process exit.
#pragma once

#include <string>

// The directory (with its trailing '/'), created on first use.
const std::string& test_program_directory();

// Writes bytes to a file in the test program directory and returns its full path.
std::string write_test_file(const std::string& name, const std::string& bytes);
