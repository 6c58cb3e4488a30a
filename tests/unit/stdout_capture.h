// Captures what the code under test writes to standard output (console_line and friends), so
// tests can compare the server's messages.
#pragma once

#include <string>

// Sends standard output to a file in the test program directory while it lives.
struct StdoutCapture {
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Restores standard output and returns everything written since the capture began.
    std::string text();

    std::string path;
    int saved = -1;
};
