// The program directory, found from the running executable's own path.
#include "platform/paths.h"

#include <unistd.h>

#include <climits>

namespace {
std::string& directory_storage() {
    static std::string directory;
    return directory;
}
}  // namespace

const std::string& program_directory() { return directory_storage(); }

bool program_directory_from_executable() {
    char path[PATH_MAX + 1] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0) return false;
    // readlink adds no terminating null, so the string takes its length from the call's result.
    const std::string full(path, static_cast<size_t>(length));
    const size_t cut = full.rfind('/');
    if (cut == std::string::npos || cut + 1 > PROGRAM_DIRECTORY_MAX) return false;
    // The slash is kept: in "/opt/srv/bin" the last one is at index 8, so the first 9 characters,
    // "/opt/srv/", are stored.
    directory_storage() = full.substr(0, cut + 1);
    return true;
}

void set_program_directory(const std::string& directory) {
    std::string value = directory;
    // An empty directory becomes "/", the root, not the current directory.
    if (value.empty() || value.back() != '/') value += '/';
    directory_storage() = value;
}
