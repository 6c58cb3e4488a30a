// Console and log output: formatted messages cut to 1023 characters, and lines that stay whole
// when many threads write at once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/output.h"
#include "unit/stdout_capture.h"
#include "unit/test_dirs.h"

namespace {

// Reads the bytes untranslated. A path that cannot be opened gives an empty string, which the log
// test's "kept\n" check then reports.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A final newline adds no empty line, but a blank line in between is kept: "a\n\nb\n" gives "a",
// "", "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ConsoleReport, CutsMessagesTo1023Characters) {
    struct Case {
        size_t length;
        size_t written;
    };
    // The cut starts between 1023, which fits, and 1024, which loses one character. The newline
    // comes on top of the cut, so the longest output is 1024 bytes.
    const Case cases[] = {{0, 0}, {1022, 1022}, {1023, 1023}, {1024, 1023}, {5000, 1023}};
    for (const Case& c : cases) {
        const std::string message(c.length, 'x');
        StdoutCapture capture;
        console_report("%s", message.c_str());
        EXPECT_EQ(capture.text(), std::string(c.written, 'x') + "\n") << "length " << c.length;
    }
}

TEST(ConsoleReport, FormatsWithPrintfConventions) {
    StdoutCapture capture;
    console_report("Server event %d exited with error code %d", 21, 6);
    console_line("Can't load server.xc!");
    EXPECT_EQ(capture.text(), "Server event 21 exited with error code 6\nCan't load server.xc!\n");
}

// Every thread writes lines of its own letter; each line must come out whole.
void expect_whole_lines(const std::string& text, size_t line_length, int threads, int per_thread) {
    std::map<char, int> counts;
    for (const std::string& line : lines_of(text)) {
        // Must come before the use of line[0]: an empty line stops here. A failed ASSERT leaves
        // only this helper, not the calling test.
        ASSERT_EQ(line.size(), line_length);
        ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "interleaved line";
        ++counts[line[0]];
    }
    // Catches a thread whose lines are all missing, since the loop below sees only letters that
    // occurred.
    ASSERT_EQ(counts.size(), static_cast<size_t>(threads));
    for (const auto& [letter, count] : counts) EXPECT_EQ(count, per_thread) << letter;
}

constexpr int kThreads = 8;
constexpr int kLinesEach = 200;
// Stays under the 1023-character cut, so a wrong length means mixed or lost output, not
// truncation.
constexpr size_t kLineLength = 1000;

// kThreads threads each write kLinesEach lines of kLineLength copies of their own letter.
void write_from_threads(void (*write)(const std::string& line)) {
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads may still be
        // starting.
        writers.emplace_back([t, write] {
            const std::string line(kLineLength, static_cast<char>('a' + t));
            for (int i = 0; i < kLinesEach; ++i) write(line);
        });
    }
    for (std::thread& writer : writers) writer.join();
}

TEST(ConsoleLine, LinesFromManyThreadsNeverInterleave) {
    StdoutCapture capture;
    write_from_threads([](const std::string& line) { console_report("%s", line.c_str()); });
    expect_whole_lines(capture.text(), kLineLength, kThreads, kLinesEach);
}

// The messages written before opening and after closing are far shorter than kLineLength, so
// either one reaching the file would fail the length check in expect_whole_lines.
TEST(ServerLog, WritesWholeLinesOnlyWhileOpen) {
    const std::string path = write_test_file("slog-test", "kept\n");
    log_write("before the log is open");
    ASSERT_TRUE(log_open(path));
    write_from_threads([](const std::string& line) { log_write("%s", line.c_str()); });
    log_close();
    log_write("after the log is closed");

    const std::string text = read_file(path);
    // Opened for append: what was there stays.
    ASSERT_EQ(text.substr(0, 5), "kept\n");
    expect_whole_lines(text.substr(5), kLineLength, kThreads, kLinesEach);
}

TEST(ServerLog, OpeningFailsForAPathThatCannotBeAFile) {
    // A directory cannot be opened for writing. The write that follows has no expectation of its
    // own; it only has to return without crashing.
    EXPECT_FALSE(log_open(test_program_directory()));
    log_write("goes nowhere");
}

}  // namespace
