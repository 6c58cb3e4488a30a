// fserv over real loopback connections: the time comparison, the reply's header and chunks,
// the names that count as nonexistent (parents, absolute names, links out, directories, FIFOs,
// the log, dot-files, paths too long), broken requests, and files that change while they are
// sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/fserv.h"
#include "net/xnet.h"
#include "platform/paths.h"
#include "platform/run_state.h"
#include "unit/net_pair.h"
#include "unit/stdout_capture.h"
#include "unit/test_dirs.h"

namespace {

constexpr int32_t FILE_TIME = 1000000000;

std::string request(int32_t client_time, const std::string& name) {
    const auto time = static_cast<uint32_t>(client_time);
    std::string bytes = {static_cast<char>(time), static_cast<char>(time >> 8),
                         static_cast<char>(time >> 16), static_cast<char>(time >> 24)};
    return bytes + name + std::string(1, '\0');
}

std::string header(uint32_t size) {
    return {static_cast<char>(FSERV_FILE), static_cast<char>(size), static_cast<char>(size >> 8),
            static_cast<char>(size >> 16), static_cast<char>(size >> 24)};
}

// A file of the program directory whose modification time is FILE_TIME.
std::string make_file(const std::string& name, const std::string& bytes) {
    const std::string path = write_test_file(name, bytes);
    const timespec times[2] = {{FILE_TIME, 0}, {FILE_TIME, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
}

struct Served {
    int32_t result = -1;
    std::string reply;   // every byte the client received
    std::string output;  // the console lines
};

// Sends the request bytes, lets fserv answer them, and collects what the client got.
Served serve(const std::string& request_bytes) {
    Served served;
    LoopbackPair pair;
    EXPECT_TRUE(pair.ready);
    if (!pair.ready) return served;
    peer_send(pair.peer, request_bytes);
    {
        StdoutCapture capture;
        served.result = fserv_serve(pair.server);
        served.output = capture.text();
    }
    xnet_shutdown(pair.server);
    served.reply = peer_receive(pair.peer, 1 << 20);
    return served;
}

std::string nonexistent_line(const std::string& name) {
    return ("Fserv client asked for nonexistent file " + program_directory() + name)
               .substr(0, 1023) +
           "\n";
}

// A file outside the program directory (in a sibling directory), for names and links that
// lead out of it.
std::string outside_file() {
    static const std::string path = [] {
        const std::string directory =
            std::filesystem::path(test_program_directory()).parent_path().string() + "-outside";
        std::filesystem::create_directories(directory);
        const std::string file = directory + "/secret";
        FILE* out = std::fopen(file.c_str(), "w");
        std::fputs("outside", out);
        std::fclose(out);
        return file;
    }();
    return path;
}

struct FservFiles : ::testing::Test {
    static void SetUpTestSuite() {
        make_file("world.txt", "hello");
        make_file("models/tree.x", "leaves");
        make_file("empty", "");
        make_file(".secret", "hidden");
        make_file("models/.private", "hidden");
        make_file("slog", "log lines");
        const std::string dir = test_program_directory();
        std::filesystem::create_directories(dir + "emptydir");
        std::error_code ignored;
        std::filesystem::create_symlink("world.txt", dir + "inside-link", ignored);
        std::filesystem::create_symlink(outside_file(), dir + "outside-link", ignored);
        std::filesystem::create_directory_symlink(
            std::filesystem::path(outside_file()).parent_path(), dir + "outside-dir", ignored);
        std::filesystem::create_hard_link(dir + "slog", dir + "log-copy", ignored);
        mkfifo((dir + "pipe").c_str(), 0644);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(outside_file()).parent_path(), ignored);
    }
};

TEST_F(FservFiles, SendsTheFileUnlessTheClientsCopyIsNewer) {
    struct Case {
        int32_t client_time;
        bool sent;
    };
    const Case cases[] = {{FILE_TIME, true}, {FILE_TIME - 1, true},  {0, true},
                          {-1, true},        {FILE_TIME + 1, false}, {INT32_MAX, false}};
    for (const Case& c : cases) {
        const Served served = serve(request(c.client_time, "world.txt"));
        EXPECT_EQ(served.result, FSERV_SERVED) << c.client_time;
        if (c.sent) {
            EXPECT_EQ(served.reply, header(5) + "hello") << c.client_time;
            EXPECT_EQ(served.output, "Sending file world.txt (5 bytes)\n");
        } else {
            EXPECT_EQ(served.reply, std::string(1, static_cast<char>(FSERV_CURRENT)));
            EXPECT_EQ(served.output, "");
        }
    }
}

TEST_F(FservFiles, ServesFilesInsideThroughSubdirectoriesAndLinks) {
    struct Case {
        const char* name;
        std::string reply;
    };
    const Case cases[] = {{"empty", header(0)},
                          {"models/tree.x", header(6) + "leaves"},
                          {"models//tree.x", header(6) + "leaves"},
                          {"inside-link", header(5) + "hello"}};
    const size_t descriptors = open_descriptor_count();
    for (const Case& c : cases) {
        const Served served = serve(request(0, c.name));
        EXPECT_EQ(served.result, FSERV_SERVED) << c.name;
        EXPECT_EQ(served.reply, c.reply) << c.name;
    }
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(FservFiles, NamesOutsideTheServedFilesCountAsNonexistent) {
    const char* const names[] = {
        "",  // the directory itself
        "missing.txt",
        "..",
        "../secret",
        "models/../world.txt",  // a parent component, though it leads back inside
        "./world.txt",
        ".secret",  // private files of the world
        "models/.private",
        "slog",          // the server log, by name
        "log-copy",      // and by another link to the same file
        "outside-link",  // a link out of the directory
        "outside-dir/secret",
        "emptydir",
        "models/",
        "pipe",  // a FIFO: never opened, never waited on
        "world.txt/",
    };
    for (const char* name : names) {
        const Served served = serve(request(0, name));
        EXPECT_EQ(served.result, FSERV_REFUSED) << name;
        EXPECT_EQ(served.reply, "") << name;
        EXPECT_EQ(served.output, nonexistent_line(name)) << name;
    }
}

TEST_F(FservFiles, AbsoluteNamesAndPathsTooLongCountAsNonexistent) {
    const std::string outside = outside_file();
    const Served absolute = serve(request(0, outside));
    EXPECT_EQ(absolute.result, FSERV_REFUSED);
    EXPECT_EQ(absolute.reply, "");
    EXPECT_EQ(absolute.output, nonexistent_line(outside));

    // The name fits its buffer, but the directory and the name together do not fit a path.
    const std::string long_name =
        std::string(1023 - program_directory().size(), 'a') + "/" + "world.txt";
    ASSERT_LE(long_name.size(), 1023u);
    const Served too_long = serve(request(0, long_name));
    EXPECT_EQ(too_long.result, FSERV_REFUSED);
    EXPECT_EQ(too_long.output, nonexistent_line(long_name));
}

TEST_F(FservFiles, ControlCharactersOfANameAreShownNotWritten) {
    const Served served = serve(request(0, "no\nsuch"));
    EXPECT_EQ(served.result, FSERV_REFUSED);
    EXPECT_EQ(served.output,
              "Fserv client asked for nonexistent file " + program_directory() + "no\\x0Asuch\n");
}

TEST_F(FservFiles, BrokenRequestsAreRefused) {
    struct Case {
        const char* what;
        std::string bytes;  // sent before the client closes
        const char* output;
    };
    const Case cases[] = {
        {"a time of two bytes", std::string("\x01\x02", 2), "Error getting fserv file time\n"},
        {"a name of 1024 characters without its NUL", std::string(4, '\0') + std::string(1024, 'n'),
         "Error getting fserv file name\n"},
        {"a name cut off by the close", std::string(4, '\0') + "world",
         "Error getting fserv file name\n"},
    };
    for (const Case& c : cases) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ready);
        peer_send(pair.peer, c.bytes);
        ::shutdown(pair.peer.handle, SHUT_WR);
        StdoutCapture capture;
        EXPECT_EQ(fserv_serve(pair.server), FSERV_REFUSED) << c.what;
        EXPECT_EQ(capture.text(), c.output) << c.what;
    }
}

TEST_F(FservFiles, AFileTooLargeToAnnounceIsNotServed) {
    const std::string path = test_program_directory() + "huge";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);  // sparse: takes no room
        ::close(fd);
    }
    const Served served = serve(request(0, "huge"));
    std::filesystem::remove(path);
    EXPECT_EQ(served.result, FSERV_REFUSED);
    EXPECT_EQ(served.reply, "");
    EXPECT_EQ(served.output, "Can't open file " + path + " for fserv read\n");
}

TEST_F(FservFiles, AnUnreadableFileCannotBeOpened) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    const std::string path = make_file("locked", "x");
    ::chmod(path.c_str(), 0);
    const Served served = serve(request(0, "locked"));
    std::filesystem::remove(path);
    EXPECT_EQ(served.result, FSERV_REFUSED);
    EXPECT_EQ(served.output, "Can't open file " + path + " for fserv read\n");
}

// A connection of records instead of a byte stream: each send arrives as one record, so the
// chunks in which fserv sends show.
TEST_F(FservFiles, AFileIsSentInChunksOf1024Bytes) {
    std::string bytes(2500, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    make_file("chunks.bin", bytes);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    set_receive_timeout(ends[1], NET_TEST_TIMEOUT_MS);
    XnetSocket server;
    server.kind = XNET_STREAM;
    server.state = XNET_CONNECTED;
    server.handle = ends[0];
    // receive_string takes the name a byte at a time: one record per byte.
    const std::string sent = request(0, "chunks.bin");
    ASSERT_EQ(::send(ends[1], sent.data(), 4, 0), 4);
    for (size_t i = 4; i < sent.size(); ++i) ASSERT_EQ(::send(ends[1], &sent[i], 1, 0), 1);
    {
        StdoutCapture capture;
        EXPECT_EQ(fserv_serve(server), FSERV_SERVED);
    }
    xnet_close(server);
    std::vector<size_t> sizes;
    std::string received;
    char record[4096];
    for (ssize_t n; (n = ::recv(ends[1], record, sizeof record, 0)) > 0;) {
        sizes.push_back(static_cast<size_t>(n));
        received.append(record, static_cast<size_t>(n));
    }
    ::close(ends[1]);
    EXPECT_EQ(sizes, (std::vector<size_t>{5, 1024, 1024, 452}));
    EXPECT_TRUE(received == header(2500) + bytes);
}

// A transfer that cannot be finished must not be followed by anything the client would take
// for the rest of the file: fserv reports that the connection must close.
TEST_F(FservFiles, ATransferThatBreaksOffClosesTheConnection) {
    const size_t size = 4 << 20;
    struct Case {
        const char* what;
        void (*during)(const std::string& path);
        void (*after)();
        const char* line;  // printed after "Sending file big.bin (4194304 bytes)"
    };
    const Case cases[] = {
        {"the file shrinks", [](const std::string& path) { ::truncate(path.c_str(), 0); }, [] {},
         "Fserv file big.bin came up short; closing the connection\n"},
        {"the server stops", [](const std::string&) { stop_flag.store(1); },
         [] { stop_flag.store(0); }, ""},
    };
    for (const Case& c : cases) {
        const std::string path = make_file("big.bin", std::string(size, 'b'));
        LoopbackPair pair;
        ASSERT_TRUE(pair.ready);
        // Small buffers keep most of the file unread while the client waits.
        const int small = 4096;
        setsockopt(pair.server.handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(pair.peer.handle, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        peer_send(pair.peer, request(0, "big.bin"));
        StdoutCapture capture;
        std::atomic<int32_t> result{-1};
        std::thread server([&] { result.store(fserv_serve(pair.server)); });
        EXPECT_EQ(peer_receive(pair.peer, 5), header(static_cast<uint32_t>(size))) << c.what;
        c.during(path);
        // Read what comes until fserv has given up and nothing more is on the way.
        size_t received = 0;
        char chunk[65536];
        while (received < size) {
            if (xnet_wait_readable(pair.peer, 20) != 1) {
                if (result.load() != -1) break;
                continue;
            }
            const int64_t n = xnet_receive(pair.peer, chunk, sizeof chunk);
            if (n <= 0) break;
            received += static_cast<size_t>(n);
        }
        server.join();
        c.after();
        EXPECT_EQ(result.load(), FSERV_BROKEN) << c.what;
        EXPECT_LT(received, size) << c.what;
        EXPECT_EQ(capture.text(),
                  "Sending file big.bin (" + std::to_string(size) + " bytes)\n" + c.line)
            << c.what;
    }
}

}  // namespace
