// The stream table and the stream and file natives: numbering, reuse and shrinking, streams
// closed while in use, the standard streams, names confined to the program directory, reading,
// writing and positioning, buffering (only before a stream is used), reopening, temporary files
// and standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "natives/stream_table.h"
#include "natives/support.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "unit/io_script.h"
#include "unit/test_dirs.h"

namespace {

// The table is process-wide: every test here starts and ends without script streams, whatever
// other tests left open.
void close_script_streams() {
    // The start number is read once, while closing can shrink the table by several slots. Later
    // numbers may then lie outside it; stream_close answers -1 for those, which is ignored here.
    for (int32_t n = stream_count() - 1; n >= FIRST_SCRIPT_STREAM; --n) stream_close(n);
}

// The table outlives a single test, and the tests expect their first stream to get number 4.
// Clearing it on both sides keeps a stream left open by one test from shifting the numbers in the
// next.
struct StreamNatives : ::testing::Test {
    void SetUp() override {
        close_script_streams();
        // A count equal to FIRST_SCRIPT_STREAM means that only slot 0 and the three standard
        // streams are left.
        ASSERT_EQ(stream_count(), FIRST_SCRIPT_STREAM);
    }
    void TearDown() override { close_script_streams(); }
};

// lstat does not follow links, so a dangling symbolic link counts as existing. Any failure of
// lstat, not just a missing file, gives false.
bool file_exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

TEST_F(StreamNatives, TableNumbersFromFourReusesTheLowestEmptySlotAndShrinksFromTheEnd) {
    struct Step {
        char op;  // 'a': stream_add (result is the number), 'c': stream_close(n)
        int32_t n;
        int32_t result;
        int32_t count;  // stream_count() afterwards
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // clang-format off
    const Case cases[] = {
        {"numbers start at 4 and the lowest empty slot is reused",
         {{'a', 0, 4, 5}, {'a', 0, 5, 6}, {'c', 4, 0, 6}, {'a', 0, 4, 6}, {'c', 5, 0, 5},
          {'c', 4, 0, 4}}},
        {"closing the last slot drops the empty slots before it down to slot 5",
         {{'a', 0, 4, 5}, {'a', 0, 5, 6}, {'a', 0, 6, 7}, {'a', 0, 7, 8}, {'c', 5, 0, 8},
          {'c', 6, 0, 8}, {'c', 7, 0, 5}, {'c', 4, 0, 4}}},
        {"an empty slot 4 stays until it is itself closed",
         {{'a', 0, 4, 5}, {'a', 0, 5, 6}, {'a', 0, 6, 7}, {'c', 4, 0, 7}, {'c', 6, 0, 6},
          {'c', 5, 0, 5}, {'a', 0, 4, 5}, {'c', 4, 0, 4}}},
        {"closing an empty slot is no error of the table",
         {{'a', 0, 4, 5}, {'a', 0, 5, 6}, {'c', 4, 0, 6}, {'c', 4, 0, 6}, {'c', 5, 0, 5},
          {'c', 4, 0, 4}}},
        {"the standard streams and numbers outside the table cannot be closed",
         {{'a', 0, 4, 5}, {'c', 0, -1, 5}, {'c', 1, -1, 5}, {'c', 2, -1, 5}, {'c', 3, -1, 5},
          {'c', 5, -1, 5}, {'c', -1, -1, 5}, {'c', INT32_MAX, -1, 5}, {'c', 4, 0, 4}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Step& s : c.steps) {
            const int32_t result = s.op == 'a' ? stream_add(std::tmpfile()) : stream_close(s.n);
            EXPECT_EQ(result, s.result) << s.op << " " << s.n;
            // The count is checked after every step because shrinking depends on which slots are
            // empty. With 4 to 7 open, closing 5 and 6 leaves the count at 8, and closing 7 then
            // drops it to 5.
            EXPECT_EQ(stream_count(), s.count) << s.op << " " << s.n;
        }
        // Gives the next case an empty table even when an expectation above failed and left
        // streams open.
        close_script_streams();
    }
}

// Number 0 names no stream. A script number is valid just between stream_add and stream_close, so
// the same n is looked up before and after closing, with n + 1 as the first number past the table.
TEST_F(StreamNatives, GetHandsOutOnlyWhatTheTableHolds) {
    EXPECT_EQ(stream_get(0), nullptr);
    EXPECT_EQ(stream_get(-1), nullptr);
    EXPECT_EQ(stream_get(STREAM_STDIN)->file, stdin);
    EXPECT_EQ(stream_get(STREAM_STDOUT)->file, stdout);
    EXPECT_EQ(stream_get(STREAM_STDERR)->file, stderr);
    EXPECT_EQ(stream_get(FIRST_SCRIPT_STREAM), nullptr);
    const int32_t n = stream_add(std::tmpfile());
    ASSERT_NE(stream_get(n), nullptr);
    EXPECT_EQ(stream_get(n + 1), nullptr);
    stream_close(n);
    EXPECT_EQ(stream_get(n), nullptr);
}

// A stream closed through the table while a native still uses it stays open until that native
// lets go of it: the end of a pipe shows exactly when the host stream is closed.
TEST_F(StreamNatives, AStreamClosedWhileInUseClosesWhenItsUserLetsGo) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int32_t n = stream_add(::fdopen(fds[1], "w"));
    // This reference stands in for a native that is in the middle of using the stream.
    StreamRef in_use = stream_get(n);
    ASSERT_TRUE(in_use);
    // Closing succeeds at once and frees the number, although the host stream lives on through
    // in_use.
    EXPECT_EQ(stream_close(n), 0);
    EXPECT_EQ(stream_get(n), nullptr);
    ASSERT_TRUE(stream_write(in_use, "still open", 10));
    // The text sits in the host stream's buffer until it is flushed; without this the read below
    // would wait for bytes that are not in the pipe yet.
    ASSERT_EQ(std::fflush(in_use->file), 0);
    char bytes[32] = {};
    EXPECT_EQ(::read(fds[0], bytes, sizeof bytes), 10);
    in_use.reset();
    // A read from an empty pipe returns 0 only when no write end is open. Were the stream still
    // open, this read would block, so a failure here shows as a hanging test.
    EXPECT_EQ(::read(fds[0], bytes, sizeof bytes), 0);  // the write end is closed now
    ::close(fds[0]);
}

TEST_F(StreamNatives, ThreadsOpeningAndClosingAtOnceNeverShareANumber) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 300;
    // One counter per stream number. Eight threads hold at most 16 streams at once, so with the
    // lowest slot reused the numbers run from 4 to 19, and the 21 counters cover them.
    std::vector<std::atomic<int>> holders(THREADS * 2 + FIRST_SCRIPT_STREAM + 1);
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                const int32_t a = stream_add(std::tmpfile());
                const int32_t b = stream_add(std::tmpfile());
                for (int32_t n : {a, b}) {
                    // The increment returns the earlier value, so anything but 0 means another
                    // thread holds the same number right now. The range tests come first because n
                    // is used as an index.
                    if (n < 0 || static_cast<size_t>(n) >= holders.size() || holders[n]++ != 0) {
                        ++clashes;
                    }
                }
                for (int32_t n : {b, a}) {
                    // The counter has to drop before the close. Once the stream is closed another
                    // thread may get the number, and it would count a clash if this holder were
                    // still recorded.
                    if (n >= 0 && static_cast<size_t>(n) < holders.size()) --holders[n];
                    if (stream_close(n) != 0) ++clashes;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(clashes.load(), 0);
    // Slot 4 can stay behind empty when it was closed while higher slots were in use, since
    // shrinking stops at slot 5.
    EXPECT_LE(stream_count(), FIRST_SCRIPT_STREAM + 1);  // at most an empty slot 4 is left
}

TEST_F(StreamNatives, FopenNumbersStreamsAndReusesClosedNumbers) {
    IoScript s;
    s.text(16, "num-a.txt").text(48, "num-b.txt").text(80, "num-c.txt").text(112, "w");
    s.call("fopen", {16, 112}).keep(1);
    s.call("fopen", {48, 112}).keep(2);
    s.call("fclose", {"r1"});
    // Number 4 was freed by the fclose above while 5 is still open, so this fopen gets 4 again and
    // not 6.
    s.call("fopen", {80, 112}).keep(3);
    s.call("fclose", {"r2"}).call("fclose", {"r3"});
    const ScriptRun run = s.run();
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(native_results(run), (std::vector<int64_t>{4, 5, 0, 4, 0, 0}));
    EXPECT_EQ(stream_count(), FIRST_SCRIPT_STREAM);
}

TEST_F(StreamNatives, InventedStreamNumbersReachNoHostStream) {
    IoScript s;
    s.text(16, "text");
    // 1 << 32 has only zeros in its low 32 bits, so it tests a number that does not fit the
    // table's 32-bit index.
    for (int64_t n : std::vector<int64_t>{0, 4, 5, 99, -1, int64_t{1} << 32}) {
        s.call("fputs", {16, n}).call("fgetc", {n}).call("feof", {n}).call("fflush", {n});
    }
    for (int64_t n : {0, 1, 2, 3, 4, 99, -1}) s.call("fclose", {n});
    // The loop above tried to close stream 2. A flush that returns 0 shows that standard output is
    // still open.
    s.call("fflush", {2});
    // Six numbers with four calls each and seven fclose calls all give -1, 31 results in total;
    // the flush of stream 2 adds the final 0.
    std::vector<int64_t> expected(6 * 4 + 7, -1);
    expected.push_back(0);
    const ScriptRun run = s.run();
    EXPECT_EQ(native_results(run), expected);
    EXPECT_EQ(stream_count(), FIRST_SCRIPT_STREAM);
}

TEST_F(StreamNatives, NamesOutsideTheProgramDirectoryAndOddModesOpenNothing) {
    const std::string dir = test_program_directory();
    // This name would land outside the test's own directory, so the process id keeps a file of
    // another run from being taken for an escape.
    const std::string escape = "escape-" + std::to_string(::getpid()) + ".txt";
    // Directory and name together are one character longer than SCRIPT_PATH_MAX. The name used at
    // the end of the test is one shorter and exactly fits.
    const std::string long_name(SCRIPT_PATH_MAX - dir.size() + 1, 'n');
    struct Case {
        std::string name;
        const char* mode;
    };
    // clang-format off
    const Case cases[] = {
        {"/etc/hostname", "r"}, {"a/../b", "w"}, {"..", "r"}, {"../" + escape, "w"},
        {"x/..", "r"}, {long_name, "w"},
        {"mode.txt", "rw"}, {"mode.txt", "r+x"}, {"mode.txt", ""}, {"mode.txt", "w,ccs=UTF-8"},
        {"mode.txt", "wx"}, {"mode.txt", "w++"}, {"mode.txt", "bw"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.mode);
        IoScript s;
        // The mode is placed at 400 so that the long name, which starts at 16, has 384 bytes of
        // room including its NUL.
        s.text(16, c.name).text(400, c.mode).text(420, "ok.txt");
        s.call("fopen", {16, 400}).call("remove", {16}).call("rename", {16, 420});
        s.call("rename", {420, 16});
        const ScriptRun run = s.run();
        // A refused name makes remove and rename return 1. mode.txt is an acceptable name, so
        // there the calls reach the host and return -1 because neither file exists.
        const bool name_refused = c.name != "mode.txt";
        EXPECT_EQ(native_results(run),
                  (std::vector<int64_t>{0, name_refused ? 1 : -1, name_refused ? 1 : -1,
                                        name_refused ? 1 : -1}));
    }
    // The results alone would not show a file that was created before the call failed, so the disk
    // is checked as well.
    EXPECT_FALSE(file_exists(dir + "../" + escape));
    EXPECT_FALSE(file_exists(dir + "mode.txt"));
    EXPECT_EQ(stream_count(), FIRST_SCRIPT_STREAM);

    // The longest name that still fits opens.
    const std::string longest(SCRIPT_PATH_MAX - dir.size(), 'n');
    IoScript s;
    s.text(16, longest).text(400, "w").call("fopen", {16, 400}).keep(1).call("fclose", {"r1"});
    EXPECT_EQ(native_results(s.run()), (std::vector<int64_t>{4, 0}));
    EXPECT_TRUE(file_exists(dir + longest));
}

TEST_F(StreamNatives, FilesLiveInTheProgramDirectoryAndItsSubdirectories) {
    // Puts a file into sub so that the directory exists before the script opens a file in it.
    write_test_file("sub/.keep", "");
    IoScript s;
    s.text(16, "sub/x.txt").text(48, "w").text(64, "in sub").text(96, "sub/y.txt");
    s.call("fopen", {16, 48}).keep(1).call("fputs", {64, "r1"}).call("fclose", {"r1"});
    s.call("rename", {16, 96}).call("remove", {96}).call("remove", {96});
    const ScriptRun run = s.run();
    const std::vector<int64_t> results = native_results(run);
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[0], 4);
    EXPECT_GE(results[1], 0);
    // These are fclose, rename, remove and the second remove, which fails because the file is
    // already gone. fputs is checked apart, as success is any value that is not negative.
    EXPECT_EQ((std::vector<int64_t>(results.begin() + 2, results.end())),
              (std::vector<int64_t>{0, 0, 0, -1}));
    EXPECT_FALSE(file_exists(test_program_directory() + "sub/y.txt"));

    // The first script removes its file, so a second one writes the file again and leaves it for
    // its contents to be read.
    IoScript keep;
    keep.text(16, "sub/x.txt").text(48, "w").text(64, "in sub");
    keep.call("fopen", {16, 48}).keep(1).call("fputs", {64, "r1"}).call("fclose", {"r1"});
    keep.run();
    EXPECT_EQ(read_file(test_program_directory() + "sub/x.txt"), "in sub");
}

TEST_F(StreamNatives, ReadWriteAndPositionARoundTrip) {
    IoScript s;
    s.text(16, "round.txt").text(48, "w+").text(64, "hello\nworld");
    s.call("fopen", {16, 48}).keep(1);
    // Only the low byte of 0x121 is written, which is 0x21 or '!'. The file then holds
    // "hello\nworld!?", 13 bytes.
    s.call("fputs", {64, "r1"}).call("fputc", {0x121, "r1"}).call("putc", {'?', "r1"});
    // A stream open for update needs a positioning call between writing and reading.
    s.call("rewind", {"r1"});
    s.call("fgets", {600, 100, "r1"});  // "hello\n"
    // Reads 'w' at offset 6, pushes 'W' back in its place and reads that. The position is then 7,
    // as if nothing had been pushed back.
    s.call("fgetc", {"r1"}).call("ungetc", {'W', "r1"}).call("getc", {"r1"});
    s.call("ftell", {"r1"});                                              // 7
    // Three before the end of 13 bytes is offset 10, the 'd'. Reading it moves the position to 11,
    // which fgetpos stores.
    s.call("fseek", {"r1", -3, 2}).call("fgetc", {"r1"});                 // 'd'
    s.call("fgetpos", {"r1", 700});                                       // 11 stored
    s.call("fgetc", {"r1"}).call("fgetc", {"r1"}).call("fgetc", {"r1"});  // '!', '?', EOF
    // The end mark shows as 16, not 1, and clearerr takes it back to 0. The third fgetc above had
    // to hit the end to set it.
    s.call("feof", {"r1"}).call("ferror", {"r1"}).call("clearerr", {"r1"}).call("feof", {"r1"});
    s.call("fsetpos", {"r1", 700}).call("fgetc", {"r1"});            // '!'
    s.call("fseek", {"r1", 0, 9});                                   // no such origin
    s.call("fseek", {"r1", 0, 0}).call("fread", {800, 2, 3, "r1"});  // "hello\n"
    s.call("fgets", {900, 1, "r1"});                                 // room for the NUL only
    // With no room at all fgets returns 0, whereas room for one byte still succeeds and stores an
    // empty string.
    s.call("fgets", {900, 0, "r1"});
    s.call("fclose", {"r1"});
    const ScriptRun run = s.run();
    const std::vector<int64_t> r = native_results(run);
    ASSERT_EQ(r.size(), 28u);
    EXPECT_EQ(r[0], 4);
    EXPECT_GE(r[1], 0);
    EXPECT_EQ((std::vector<int64_t>(r.begin() + 2, r.end())),
              (std::vector<int64_t>{'!', '?', 0, 600, 'w', 'W', 'W', 7,  0, 'd', 0,   '!', '?',
                                    -1,  16,  0, 0,   0,   0,   '!', -1, 0, 3,   900, 0,   0}));
    EXPECT_EQ(heap_text(run, 600), "hello\n");
    EXPECT_EQ(heap_load(run.instance.get(), run.instance->heap.data() + 700, 4), 11);
    // fread appends no NUL, so exactly 6 bytes are compared instead of reading a string with
    // heap_text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(run.instance->heap.data() + 800), 6),
              "hello\n");
    EXPECT_EQ(run.instance->heap[900], 0);
}

TEST_F(StreamNatives, NothingIsPushedBackOntoAStreamNotOpenForReading) {
    // The host stream's buffers would be corrupted by the next write after such a push-back.
    IoScript s;
    s.text(16, "unget.txt").text(48, "w").text(64, "r");
    s.call("fopen", {16, 48}).keep(1);
    // The stream was opened with "w", so ungetc returns -1, and the 'B' written next must be the
    // only byte in the file.
    s.call("ungetc", {'A', "r1"}).call("fputc", {'B', "r1"}).call("fclose", {"r1"});
    s.call("ungetc", {'A', 2});
    s.call("fopen", {16, 64}).keep(2).call("fgetc", {"r2"});
    // On a stream open for reading the push-back works, even with a byte other than the one just
    // read. The file itself keeps its "B".
    s.call("ungetc", {'Z', "r2"}).call("fgetc", {"r2"}).call("fclose", {"r2"});
    const ScriptRun run = s.run();
    EXPECT_EQ(native_results(run), (std::vector<int64_t>{4, -1, 'B', 0, -1, 4, 'B', 'Z', 'Z', 0}));
    EXPECT_EQ(read_file(test_program_directory() + "unget.txt"), "B");
}

TEST_F(StreamNatives, ShortBuffersAndBadPlacesReadAndWriteNothing) {
    IoScript s;
    s.text(16, "short.txt").text(48, "w+").text(64, "0123456789");
    s.call("fopen", {16, 48}).keep(1).call("fputs", {64, "r1"}).call("rewind", {"r1"});
    s.call("fread", {IO_HEAP - 9, 5, 2, "r1"});  // needs 10 bytes, 9 are left
    s.call("fread", {800, -1, 2, "r1"});
    s.call("fread", {0, 1, 1, "r1"});
    // The same 10 bytes are now the source of a write. Had the 9 available bytes been written,
    // they would show in the file at the end.
    s.call("fwrite", {IO_HEAP - 9, 5, 2, "r1"});
    s.call("fgetc", {"r1"});                  // nothing was read: '0'
    s.call("fgets", {IO_HEAP - 4, 5, "r1"});  // 5 bytes from 4 before the end
    // The position takes 4 bytes, and only 3 are left here.
    s.call("fgetpos", {"r1", IO_HEAP - 3});
    s.call("fsetpos", {"r1", -5});
    s.call("fread", {800, 0, 5, "r1"});
    s.call("fclose", {"r1"});
    const ScriptRun run = s.run();
    const std::vector<int64_t> r = native_results(run);
    ASSERT_EQ(r.size(), 13u);
    // The natives refuse in different ways: fread and fwrite return -1, fgets 0, fgetpos and
    // fsetpos 1. The fread of width 0 is no refusal and returns 0 items.
    EXPECT_EQ((std::vector<int64_t>(r.begin() + 3, r.end())),
              (std::vector<int64_t>{-1, -1, -1, -1, '0', 0, 1, 1, 0, 0}));
    // Shows that the part that would have fitted was not filled before the call was refused.
    for (uint32_t i = IO_HEAP - 9; i < IO_HEAP; ++i) EXPECT_EQ(run.instance->heap[i], 0) << i;
    EXPECT_EQ(read_file(test_program_directory() + "short.txt"), "0123456789");
}

TEST_F(StreamNatives, BufferingIsTheStreamsOwnAndNeverTheScriptsHeap) {
    // Each case sets the buffering of a fresh stream, writes its text and then asks a second
    // stream on the same file how much of it the host has written so far.
    struct Case {
        const char* what;
        const char* native;
        std::vector<Arg> args;  // after the stream
        int64_t result;
        const char* text;
        int64_t written;
    };
    // Mode 4 is unbuffered, 0 fully buffered and 64 line buffered. "ab\ncd" with line buffering
    // has its first 3 bytes written, up to the newline, while "cd" waits.
    const Case cases[] = {
        {"files are fully buffered", "setbuf", {0}, 0, "abc", 0},  // a 0 buffer changes nothing
        {"unbuffered", "setvbuf", {300, 4, 256}, 0, "abc", 3},
        {"fully buffered", "setvbuf", {300, 0, 256}, 0, "abc", 0},
        {"setbuf: fully buffered", "setbuf", {400}, 0, "abc", 0},
        {"line buffered", "setvbuf", {300, 64, 256}, 0, "ab\ncd", 3},
        {"no such mode", "setvbuf", {300, 7, 256}, -1, "abc", 0},
        {"too small a buffer", "setvbuf", {300, 64, 1}, -1, "abc", 0},
        {"no buffer", "setvbuf", {0, 0, 256}, 0, "abc", 0},
        {"not 16 bytes of heap", "setvbuf", {IO_HEAP - 8, 0, 16}, 0, "abc", 0},
    };
    for (const Case& c : cases) {
        IoScript s;
        s.text(16, "buf.txt").text(48, "w").text(52, "r").text(64, c.text);
        // The writer is opened first because "w" creates and empties the file; the reader then
        // finds it and starts from size 0.
        s.call("fopen", {16, 48}).keep(1).call("fopen", {16, 52}).keep(2);
        std::vector<Arg> args = {"r1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        s.call(c.native, args).call("fputs", {64, "r1"});
        // Seeking the reader to its end makes ftell report the file's size, which counts only what
        // has left the writer's buffer.
        s.call("fseek", {"r2", 0, 2}).call("ftell", {"r2"});
        s.call("fclose", {"r1"}).call("fclose", {"r2"});
        const ScriptRun run = s.run();
        const std::vector<int64_t> r = native_results(run);
        ASSERT_EQ(r.size(), 8u) << c.what;
        EXPECT_EQ(r[2], c.result) << c.what;
        EXPECT_EQ(r[5], c.written) << c.what;
        // Spans the buffers that the cases name at 300 and 400. A byte other than 0 would mean
        // that the host stream used script memory as its buffer.
        for (uint32_t i = 300; i < 912; ++i) ASSERT_EQ(run.instance->heap[i], 0) << c.what << i;
        // After closing, the whole text is in the file, whatever the buffering was.
        EXPECT_EQ(read_file(test_program_directory() + "buf.txt"), c.text) << c.what;
    }
}

TEST_F(StreamNatives, BufferingIsRefusedOnceTheStreamHasBeenUsed) {
    // What a script does to a fresh stream before it calls setvbuf, and what setvbuf returns.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::vector<Arg>>> before;
        int64_t result;
    };
    // Refused buffering calls, repeated ones, and reading the position or the marks leave a stream
    // unused. A read, write, flush, seek or push-back marks it as used, even when it moves no
    // data.
    const Case cases[] = {
        {"nothing", {}, 0},
        {"a refused setvbuf", {{"setvbuf", {"r1", 300, 7, 256}}}, 0},
        {"setbuf and setvbuf", {{"setbuf", {"r1", 400}}, {"setvbuf", {"r1", 300, 4, 256}}}, 0},
        {"the position read", {{"ftell", {"r1"}}, {"fgetpos", {"r1", 900}}}, 0},
        {"the marks read and cleared",
         {{"feof", {"r1"}}, {"ferror", {"r1"}}, {"clearerr", {"r1"}}},
         0},
        {"fgetc", {{"fgetc", {"r1"}}}, -1},
        {"fgets", {{"fgets", {600, 4, "r1"}}}, -1},
        {"fread", {{"fread", {600, 1, 2, "r1"}}}, -1},
        {"fscanf", {{"fscanf", {"r1", 64, 600}}}, -1},
        {"fputc", {{"fputc", {'x', "r1"}}}, -1},
        {"fputs", {{"fputs", {80, "r1"}}}, -1},
        {"fwrite", {{"fwrite", {80, 1, 2, "r1"}}}, -1},
        {"fprintf", {{"fprintf", {"r1", 80}}}, -1},
        {"fflush", {{"fflush", {"r1"}}}, -1},
        {"fseek", {{"fseek", {"r1", 1, 0}}}, -1},
        {"fsetpos", {{"fgetpos", {"r1", 900}}, {"fsetpos", {"r1", 900}}}, -1},
        {"rewind", {{"rewind", {"r1"}}}, -1},
        {"ungetc", {{"ungetc", {'x', "r1"}}}, -1},
    };
    // Written once for all cases. Some of them change its first bytes, which does not matter as
    // only the result of setvbuf is compared.
    write_test_file("used.txt", "abcdef");
    for (const Case& c : cases) {
        IoScript s;
        // "r+" permits both reading and writing, so one mode serves every call in the table.
        s.text(16, "used.txt").text(48, "r+").text(64, "%c").text(80, "xy");
        s.call("fopen", {16, 48}).keep(1);
        for (const auto& [native, args] : c.before) s.call(native, args);
        s.call("setvbuf", {"r1", 300, 0, 256});
        s.call("fclose", {"r1"});
        const ScriptRun run = s.run();
        const std::vector<int64_t> r = native_results(run);
        // The results are one for fopen, one for each call before, then setvbuf and fclose, which
        // puts setvbuf second from the end.
        ASSERT_EQ(r.size(), c.before.size() + 3) << c.what;
        EXPECT_EQ(r[r.size() - 2], c.result) << c.what;
    }
}

// fgetc, two ungetc into the host's push-back area, setvbuf, rewind: with setvbuf let through,
// rewind frees the push-back area, which is then the stream's buffer (for the standard streams
// static storage). Refused, the stream reads on from the start.
TEST_F(StreamNatives, PushedBackBytesAndANewBufferNeverMeet) {
    const std::string sequence = "abc";
    // Only the generated code and its results matter here: the file case appends it to a script
    // that has set r1, and the standard input case runs it directly.
    auto run_sequence = [](Arg stream) {
        IoScript s;
        s.call("fgetc", {stream}).call("ungetc", {'x', stream}).call("ungetc", {'y', stream});
        s.call("setvbuf", {stream, 300, 0, 256}).call("setbuf", {stream, 600});
        s.call("rewind", {stream}).call("fgetc", {stream}).call("fgetc", {stream});
        return s;
    };
    // After 'a' is read and 'x' and 'y' are pushed back, setvbuf returns -1. setbuf returns 0
    // although it is refused too, having no failure value. rewind drops the pushed-back bytes, so
    // 'a' and 'b' follow.
    const std::vector<int64_t> expected = {'a', 'x', 'y', -1, 0, 0, 'a', 'b'};

    IoScript s;
    write_test_file("pushed.txt", sequence);
    s.text(16, "pushed.txt").text(48, "r");
    s.call("fopen", {16, 48}).keep(1);
    const IoScript on_file = run_sequence("r1");
    s.code += on_file.code;
    s.call("fclose", {"r1"});
    std::vector<int64_t> with_file = {4};
    with_file.insert(with_file.end(), expected.begin(), expected.end());
    with_file.push_back(0);
    EXPECT_EQ(native_results(s.run()), with_file);

    // Standard input belongs to the whole process, so this half runs in a child that gets the
    // bytes as its input. The results come back as text.
    const ChildRun child = run_in_child(sequence, [&] {
        std::string report;
        for (int64_t v : native_results(run_sequence(STREAM_STDIN).run())) {
            report += std::to_string(v) + " ";
        }
        return report;
    });
    EXPECT_EQ(child.status, 0);
    std::string report;
    for (int64_t v : expected) report += std::to_string(v) + " ";
    EXPECT_EQ(child.report, report);
}

TEST_F(StreamNatives, StandardOutputTakesABufferOfItsOwnUpToALimit) {
    const ChildRun child = run_in_child("", [] {
        IoScript s;
        s.text(16, "abc");
        // One byte above the limit is refused with -1. This does not count as use, so the next
        // setvbuf still succeeds.
        s.call("setvbuf", {2, 100, 64, static_cast<int>(STANDARD_BUFFER_MAX) + 1});
        s.call("setvbuf", {2, 100, 0, 4096}).call("fputs", {16, 2});
        // The stream has been written to by now, so this changes nothing, but setbuf returns 0 all
        // the same.
        s.call("setbuf", {2, 100}).call("fputs", {16, 2});
        // The heap is made large enough to hold even the oversized buffer at 100, so the refusal
        // above comes from the limit and not from the end of the heap.
        const ScriptRun run = s.run(STANDARD_BUFFER_MAX + 4096);
        std::string report;
        for (int64_t v : native_results(run)) report += std::to_string(v) + " ";
        // Checks the largest range that the calls named, so any use of script memory as the output
        // buffer adds text to the report and fails the comparison.
        for (size_t i = 100; i < 100 + STANDARD_BUFFER_MAX + 1; ++i) {
            if (run.instance->heap[i] != 0) return report + "heap touched";
        }
        return report;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.report, "-1 0 1 0 1 ");
    EXPECT_EQ(child.output, "abcabc");
}

TEST_F(StreamNatives, FreopenOfStandardOutputRedirectsPrintfIntoTheFile) {
    const ChildRun child = run_in_child("", [] {
        IoScript s;
        s.text(16, "redirected.txt").text(48, "w").text(64, "%s %d\n").text(80, "printf");
        s.text(96, "and puts");
        // freopen keeps the number and returns 2, so printf and puts, which name no stream, follow
        // it into the file. The 9 is the length of "printf 5\n".
        s.call("freopen", {16, 48, 2}).call("printf", {64, 80, 5}).call("puts", {96});
        s.call("putchar", {'!'}).call("fflush", {2});
        std::string report;
        for (int64_t v : native_results(s.run())) report += std::to_string(v) + " ";
        return report;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.report, "2 9 0 33 0 ");
    // Nothing reaches the child's original output, not even text still buffered when it ends.
    EXPECT_EQ(child.output, "");
    EXPECT_EQ(read_file(test_program_directory() + "redirected.txt"), "printf 5\nand puts\n!");
}

TEST_F(StreamNatives, FreopenThatFailsEmptiesTheSlotAndARefusedOneLeavesIt) {
    IoScript s;
    s.text(16, "reopen.txt").text(48, "w").text(52, "r").text(64, "no-dir/x.txt");
    s.text(96, "/etc/hostname").text(128, "text");
    // Both streams are open on the same file, so slot 5 keeps the table from shrinking while slot
    // 4 is emptied below.
    s.call("fopen", {16, 48}).keep(1).call("fopen", {16, 48}).keep(2);
    s.call("freopen", {64, 52, "r1"});  // the host cannot open it: the slot is emptied
    // Both kinds of failure make freopen return 0. This write returns -1 and so shows that slot 4
    // no longer holds a stream.
    s.call("fputs", {128, "r1"});
    s.call("freopen", {96, 52, "r2"});  // refused: the stream stays
    s.call("freopen", {16, 48, 99});    // no such stream
    // Succeeds with the same number 5, which it could not do if the refused call had emptied the
    // slot.
    s.call("freopen", {16, 48, "r2"}).call("fputs", {128, "r2"});
    s.call("fclose", {"r1"}).call("fclose", {"r2"});
    const ScriptRun run = s.run();
    const std::vector<int64_t> r = native_results(run);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ((std::vector<int64_t>{r[0], r[1], r[2], r[3], r[4], r[5], r[6]}),
              (std::vector<int64_t>{4, 5, 0, -1, 0, 0, 5}));
    EXPECT_GE(r[7], 0);
    // Closing the emptied slot 4 still returns 0, because the slot remains in the table below the
    // open stream 5.
    EXPECT_EQ(r[8], 0);
    EXPECT_EQ(r[9], 0);
    EXPECT_EQ(read_file(test_program_directory() + "reopen.txt"), "text");
}

TEST_F(StreamNatives, TmpfileAndTmpnam) {
    IoScript s;
    s.text(64, "xyz").text(80, "w");
    s.call("tmpfile").keep(1).call("fputs", {64, "r1"}).call("rewind", {"r1"});
    s.call("fgetc", {"r1"}).call("fclose", {"r1"});
    s.call("tmpnam", {16});                    // into the 14 bytes at 16
    s.call("tmpnam", {0}).keep(2);             // into the result block
    // A name has up to 13 characters and a NUL, so 14 bytes are needed and a shorter place is
    // treated like 0.
    s.call("tmpnam", {IO_HEAP - 13}).keep(3);  // 13 bytes are too few: the result block
    s.call("fopen", {"r3", 80}).keep(4).call("fclose", {"r4"});
    const ScriptRun run = s.run();
    const std::vector<int64_t> r = native_results(run);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0], 4);
    EXPECT_EQ((std::vector<int64_t>{r[2], r[3], r[4], r[5]}),
              (std::vector<int64_t>{0, 'x', 0, 16}));
    EXPECT_GT(r[6], static_cast<int64_t>(IO_STATIC));
    EXPECT_GT(r[7], static_cast<int64_t>(IO_STATIC));
    // The slot remembers where the result block lies, and that is the offset the script was given.
    EXPECT_EQ(static_cast<int64_t>(run.instance->user_slots[RESULT_SLOT_TMPNAM]), r[7]);
    EXPECT_EQ(r[8], 4);
    // The second name is read through r[7], the latest call that used the result block, since it
    // is the one passed to fopen.
    const std::string names[] = {heap_text(run, 16), heap_text(run, static_cast<uint32_t>(r[7]))};
    for (const std::string& name : names) {
        EXPECT_GE(name.size(), 1u);
        EXPECT_LE(name.size(), 13u);
        // Without a slash the name stays directly in the program directory and can be passed to
        // fopen as it is.
        EXPECT_EQ(name.find('/'), std::string::npos);
    }
    EXPECT_NE(names[0], names[1]);
    // tmpnam only makes up a name and creates no file. The second name exists because the script
    // opened it for writing.
    EXPECT_FALSE(file_exists(test_program_directory() + names[0]));
    EXPECT_TRUE(file_exists(test_program_directory() + names[1]));
}

TEST_F(StreamNatives, PerrorWritesTheHostMessageToStandardError) {
    IoScript s;
    s.text(16, "missing.txt").text(48, "r").text(64, "ctx").text(80, "");
    // The failed fopen sets the host error, and each perror must leave it unchanged for the next.
    // An empty text and a reference of 0 both print the message without a prefix.
    s.call("fopen", {16, 48}).call("perror", {64}).call("perror", {80}).call("perror", {0});
    // A reference past the heap also prints the bare message. The call without arguments prints
    // nothing, so six results go with four lines.
    s.call("perror", {IO_HEAP + 5}).call("perror");
    ::testing::internal::CaptureStderr();
    const ScriptRun run = s.run();
    std::fflush(stderr);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(native_results(run), (std::vector<int64_t>{0, 0, 0, 0, 0, 0}));
    // The expected text comes from the host, so the test does not depend on its wording.
    const std::string message = std::strerror(ENOENT);
    EXPECT_EQ(written, "ctx: " + message + "\n" + message + "\n" + message + "\n" + message + "\n");
}

TEST_F(StreamNatives, StandardInputLinesAreCutAtTheEndOfTheHeap) {
    const std::string input = "first line\n" + std::string(100, 'x') + "\ntail";
    const ChildRun child = run_in_child(input, [] {
        IoScript s;
        // From 8 bytes before the end, 7 characters and the NUL fit. The other 93 are read and
        // dropped, so getchar returns the 't' of "tail" (116) and not another 'x'.
        s.call("gets", {100}).call("gets", {IO_HEAP - 8}).call("getchar");
        // The first gets takes "ail", which ends without a newline. The second finds the end of
        // input and returns 0 without touching the buffer, so "ail" is still at 200 in the report.
        s.call("gets", {200}).call("gets", {200}).call("getchar").call("gets", {0});
        const ScriptRun run = s.run();
        std::string report;
        for (int64_t v : native_results(run)) report += std::to_string(v) + " ";
        report += "|" + heap_text(run, 100) + "|" + heap_text(run, IO_HEAP - 8) + "|" +
                  heap_text(run, 200) + "|";
        return report;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.report,
              "100 " + std::to_string(IO_HEAP - 8) + " 116 200 0 -1 0 |first line|xxxxxxx|ail|");
}

}  // namespace
