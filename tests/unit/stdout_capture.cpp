// Redirection of standard output to a file for the duration of a capture.
#include "unit/stdout_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "unit/test_dirs.h"

// Points descriptor 1 at a file until the first call of text, which flushes what stdio still
// buffers into the file before it restores the saved descriptor; later calls, such as the
// destructor's, just read the file again.
StdoutCapture::StdoutCapture() : path(write_test_file("stdout-capture", "")) {
    std::fflush(stdout);
    saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture() { text(); }

std::string StdoutCapture::text() {
    if (saved >= 0) {
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        saved = -1;
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
