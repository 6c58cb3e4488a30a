// fserv_serve: reads a download request, finds the file inside the program directory without
// following any link out of it, and sends exactly the size it announced, read through one
// fixed buffer.
#include "net/fserv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "net/xnet.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "platform/run_state.h"

namespace {

// A descriptor this code opened; closed when the holder goes.
struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    explicit OwnedFd(int descriptor) : fd(descriptor) {}
    OwnedFd(OwnedFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

// A file found for a request: the directory that holds it, its last component and its status.
struct FoundFile {
    OwnedFd directory;
    std::string leaf;
    struct stat status = {};
};

// The text for a console line: control bytes become \xNN, so a name cannot start lines of its
// own on the operator's console.
std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        shown += escape;
    }
    return shown;
}

std::vector<std::string> components_of(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Names that may be looked up at all: relative, and no component that starts with "." (no
// parent directory, and the world's private files stay private).
bool name_acceptable(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    for (const std::string& part : components_of(name)) {
        if (part.front() == '.') return false;
    }
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_server_log(const struct stat& status) {
    struct stat log = {};
    const std::string path = program_directory() + LOG_FILE_NAME;
    return ::stat(path.c_str(), &log) == 0 && same_file(log, status);
}

// Finds the regular file that `path` names inside the program directory. The path is resolved
// first; then the resolved components are walked down from the program directory refusing
// every link, so what is found is the file that was checked to lie inside, even if a component
// is swapped for a link meanwhile.
bool find_file(const std::string& path, FoundFile& found) {
    std::error_code error;
    const std::string root = std::filesystem::canonical(program_directory(), error).string();
    if (error) return false;
    const std::string resolved = std::filesystem::canonical(path, error).string();
    if (error) return false;
    const std::string prefix = root == "/" ? root : root + "/";
    if (resolved.size() <= prefix.size() || resolved.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::vector<std::string> parts = components_of(resolved.substr(prefix.size()));
    if (parts.empty()) return false;
    found.leaf = parts.back();
    parts.pop_back();
    found.directory = OwnedFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& part : parts) {
        if (found.directory.fd < 0) return false;
        found.directory = OwnedFd(::openat(found.directory.fd, part.c_str(),
                                           O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (found.directory.fd < 0) return false;
    if (::fstatat(found.directory.fd, found.leaf.c_str(), &found.status, AT_SYMLINK_NOFOLLOW) !=
        0) {
        return false;
    }
    return S_ISREG(found.status.st_mode) && !is_server_log(found.status);
}

// Opens the found file for reading; -1 unless it is still the file that was examined (a FIFO
// swapped in meanwhile neither blocks the open nor gets read).
OwnedFd open_found(const FoundFile& found) {
    OwnedFd file(::openat(found.directory.fd, found.leaf.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status = {};
    if (file.fd >= 0 && (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) ||
                         !same_file(status, found.status))) {
        return OwnedFd();
    }
    return file;
}

ssize_t read_some(int fd, char* buffer, size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, count);
        if (got >= 0 || errno != EINTR) return got;
    }
}

int32_t send_failed() {
    console_line("Error sending to fserv client");
    return FSERV_BROKEN;
}

// Sends the header and exactly `size` bytes of the file, a chunk at a time.
int32_t send_file(XnetSocket& socket, int fd, uint32_t size, const std::string& name) {
    const uint8_t header[5] = {FSERV_FILE, static_cast<uint8_t>(size),
                               static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
                               static_cast<uint8_t>(size >> 24)};
    if (!xnet_send(socket, header, sizeof header)) return send_failed();
    console_report("Sending file %s (%u bytes)", printable(name).c_str(), size);
    char chunk[FSERV_CHUNK];
    uint32_t left = size;
    while (left > 0) {
        const ssize_t got = read_some(fd, chunk, std::min<size_t>(left, sizeof chunk));
        if (got <= 0) {
            // The client counts on `size` bytes; anything else in their place would be taken
            // for the file.
            console_report("Fserv file %s came up short; closing the connection",
                           printable(name).c_str());
            return FSERV_BROKEN;
        }
        if (stop_flag.load()) return FSERV_BROKEN;
        if (!xnet_send(socket, chunk, static_cast<size_t>(got))) return send_failed();
        left -= static_cast<uint32_t>(got);
    }
    return FSERV_SERVED;
}

int32_t receive_client_time(XnetSocket& socket, int32_t& client_time) {
    uint8_t bytes[4] = {};
    if (!receive_exact(bytes, sizeof bytes, socket)) return 0;
    const uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                           static_cast<uint32_t>(bytes[2]) << 16 |
                           static_cast<uint32_t>(bytes[3]) << 24;
    client_time = static_cast<int32_t>(value);
    return 1;
}

}  // namespace

int32_t fserv_serve(XnetSocket& socket) {
    int32_t client_time = 0;
    if (!receive_client_time(socket, client_time)) {
        console_line("Error getting fserv file time");
        return FSERV_REFUSED;
    }
    char name_buffer[FSERV_NAME_SIZE] = {};
    if (!receive_string(name_buffer, sizeof name_buffer, socket)) {
        console_line("Error getting fserv file name");
        return FSERV_REFUSED;
    }
    const std::string name = name_buffer;
    const std::string path = program_directory() + name;
    FoundFile found;
    if (path.size() > FSERV_PATH_MAX || !name_acceptable(name) || !find_file(path, found)) {
        console_report("Fserv client asked for nonexistent file %s", printable(path).c_str());
        return FSERV_REFUSED;
    }
    // Times are compared as the signed 32-bit numbers the client sends.
    const auto file_time = static_cast<int32_t>(found.status.st_mtime);
    if (file_time < client_time) {
        return xnet_send_byte(socket, FSERV_CURRENT) ? FSERV_SERVED : send_failed();
    }
    const OwnedFd file = open_found(found);
    // The reply carries the size in 32 bits; a larger file cannot be announced.
    if (file.fd < 0 || static_cast<uint64_t>(found.status.st_size) > UINT32_MAX) {
        console_report("Can't open file %s for fserv read", printable(path).c_str());
        return FSERV_REFUSED;
    }
    return send_file(socket, file.fd, static_cast<uint32_t>(found.status.st_size), name);
}
