// Creation and removal of the unit tests' temporary program directory.
#include "unit/test_dirs.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
struct TestDirectory {
    std::string path;
    TestDirectory() {
        // mkdtemp overwrites the six X's in place, so the pattern must be a writable string; on
        // failure path stays empty.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrane-unit-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) path = std::string(made) + "/";
    }
    ~TestDirectory() {
        std::error_code ignored;
        // A forked child that exits normally also runs this destructor; the process id check keeps
        // it from deleting the directory its parent still uses.
        if (!path.empty() && ::getpid() == owner) std::filesystem::remove_all(path, ignored);
    }
    pid_t owner = ::getpid();
};
}  // namespace

const std::string& test_program_directory() {
    static TestDirectory directory;
    return directory.path;
}

std::string write_test_file(const std::string& name, const std::string& bytes) {
    const std::string path = test_program_directory() + name;
    // Lets name carry subdirectories: "a/b.bin" creates "a" first, since ofstream creates no
    // directories.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}
