// libFuzzer target for fserv's requests. The input is what a client sends after its download
// kind bytes: fserv answers request after request until the input runs out. The program
// directory holds files fserv may serve and files it must never send (a dot-file, the log, a
// file reached through a link out of the directory); their marked contents must never appear
// in a reply.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/fserv.h"
#include "net/xnet.h"
#include "platform/paths.h"

namespace {

constexpr size_t MAX_INPUT = 32768;  // what the socket holds without a reader
constexpr int MAX_REQUESTS = 256;
constexpr const char* FORBIDDEN = "FORBIDDEN";

std::string& fuzz_root() {
    static std::string root;
    return root;
}

void remove_fuzz_root() {
    std::error_code ignored;
    std::filesystem::remove_all(fuzz_root(), ignored);
}

void write_file(const std::string& path, const std::string& text) {
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
}

// Takes what fserv has sent so far without waiting; aborts if a forbidden file leaked.
void drain(int fd, std::string& seen) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
        seen.append(buffer, static_cast<size_t>(n));
    }
    if (seen.find(FORBIDDEN) != std::string::npos) std::abort();
    // Keep only a tail long enough to hold a marker split across two reads.
    if (seen.size() > 64) seen.erase(0, seen.size() - 64);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/kestrane-fuzz-fserv-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    const std::string root = made;
    fuzz_root() = root;
    std::atexit(remove_fuzz_root);
    ::mkdir((root + "/world").c_str(), 0755);
    ::mkdir((root + "/world/models").c_str(), 0755);
    write_file(root + "/world/a", "served a");
    write_file(root + "/world/models/b", "served b");
    write_file(root + "/world/.private", FORBIDDEN);
    write_file(root + "/world/slog", FORBIDDEN);
    write_file(root + "/outside", FORBIDDEN);
    ::symlink("../outside", (root + "/world/out").c_str());
    ::symlink("models", (root + "/world/in").c_str());
    set_program_directory(root + "/world");
    // fserv reports every request on the console.
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT) return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    if (size > 0 && ::send(ends[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        ::close(ends[0]);
        ::close(ends[1]);
        return 0;
    }
    ::shutdown(ends[1], SHUT_WR);
    XnetSocket server;
    server.kind = XNET_STREAM;
    server.state = XNET_CONNECTED;
    server.handle = ends[0];
    std::string seen;
    for (int request = 0; request < MAX_REQUESTS && server.state == XNET_CONNECTED; ++request) {
        const int32_t result = fserv_serve(server);
        if (result != FSERV_SERVED && result != FSERV_REFUSED && result != FSERV_BROKEN) {
            std::abort();
        }
        drain(ends[1], seen);
        if (result == FSERV_BROKEN) break;
    }
    xnet_close(server);
    ::close(ends[1]);
    return 0;
}
