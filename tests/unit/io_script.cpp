// Child processes for the input/output tests: standard input from a file, standard output
// into one, and a report file through which the child's body answers.
#include "unit/io_script.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "natives/stream_table.h"
#include "unit/test_dirs.h"

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

ChildRun run_in_child(const std::string& input, const std::function<std::string()>& body) {
    static std::atomic<int> runs{0};
    const std::string tag = "child" + std::to_string(::getpid()) + "-" + std::to_string(runs++);
    const std::string input_path = write_test_file(tag + ".in", input);
    const std::string output_path = test_program_directory() + tag + ".out";
    const std::string report_path = test_program_directory() + tag + ".report";

    std::fflush(nullptr);  // nothing buffered in this process is written twice
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in_fd = ::open(input_path.c_str(), O_RDONLY);
        const int out_fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0) ::_exit(2);
        ::dup2(in_fd, STDIN_FILENO);
        ::dup2(out_fd, STDOUT_FILENO);
        std::clearerr(stdin);
        // The child's standard input and output are fresh files, whatever scripts of this
        // process did with the old ones.
        for (const int32_t n : {STREAM_STDIN, STREAM_STDOUT}) {
            if (const StreamRef stream = stream_get(n)) stream->used.store(false);
        }
        const std::string report = body();
        std::fflush(nullptr);
        std::ofstream(report_path, std::ios::binary) << report;
        ::_exit(0);
    }
    ChildRun result;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    result.output = read_file(output_path);
    result.report = read_file(report_path);
    return result;
}
