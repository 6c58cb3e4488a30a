// The server's two message channels: the console (standard output) and the optional server
// log. Every write is one whole line in one system call, so lines from different threads
// never interleave.
#pragma once

#include <string>

inline constexpr size_t CONSOLE_REPORT_MAX = 1023;

// Writes the text and a line end to standard output in one write.
void console_line(const std::string& text);

// Writes the text as it is, without adding a line end, in one write: the operator console's
// banner, prompt and multi-line answers.
void console_text(const std::string& text);

// Formats with printf conventions, cuts the text to 1023 characters, writes it as a line.
void console_report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The server log's file in the program directory.
inline constexpr const char* LOG_FILE_NAME = "slog";

// Opens the server log for append. Returns false (and leaves the server without a log) when it
// cannot be opened.
bool log_open(const std::string& path);

// Writes a formatted line to the server log if one is open; otherwise does nothing.
void log_write(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Closes the server log if one is open.
void log_close();
