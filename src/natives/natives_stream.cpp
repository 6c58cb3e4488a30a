// The stream and file natives (35 to 44, 51 to 72): the C library's stream functions on top of
// the stream table. A script only ever names streams by number and files by a name that
// script_path confines to the program directory.
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>

#include "natives/families.h"
#include "natives/stream_table.h"
#include "natives/support.h"

namespace {

constexpr Value EOF_VALUE = static_cast<Value>(-1);

// The stream that argument i names (null when it names no stream).
StreamRef stream_arg(const Value* argv, int32_t i) { return stream_get(value_to_int(argv[i])); }

// A script's open mode: one of r, w, a, then at most one '+' and one 'b' in either order.
// Anything else (the host's own extensions among them) is refused. The host mode adds 'e', so
// script files never leak into child processes.
bool host_open_mode(const char* mode, std::string& host_mode) {
    if (!mode || mode[0] == '\0' || !std::strchr("rwa", mode[0])) return false;
    bool plus = false;
    bool binary = false;
    for (const char* c = mode + 1; *c; ++c) {
        if (*c == '+' && !plus) {
            plus = true;
        } else if (*c == 'b' && !binary) {
            binary = true;
        } else {
            return false;
        }
    }
    host_mode = std::string(mode) + "e";
    return true;
}

// The host path of the file named by the string argument i; empty when refused.
std::string path_arg(Instance* instance, const Value* argv, int32_t i) {
    const uint8_t* name = heap_string(instance, argv[i]);
    if (!name) return std::string();
    return script_path(reinterpret_cast<const char*>(name));
}

// Opens the file named by string argument name_index with the mode in string argument
// mode_index; null when a check or the host refuses.
FILE* open_arg(Instance* instance, const Value* argv, int32_t name_index, int32_t mode_index) {
    const uint8_t* name = heap_string(instance, argv[name_index]);
    const uint8_t* mode = heap_string(instance, argv[mode_index]);
    if (!name || !mode) return nullptr;
    std::string host_mode;
    if (!host_open_mode(reinterpret_cast<const char*>(mode), host_mode)) return nullptr;
    const std::string path = script_path(reinterpret_cast<const char*>(name));
    if (path.empty()) return nullptr;
    return std::fopen(path.c_str(), host_mode.c_str());
}

// Temporary names: 't', eight hexadecimal digits and ".tmp" (13 characters), drawn from a
// per-process random start and a counter so that threads never draw the same one.
constexpr int TMPNAM_TRIES = 64;

std::string tmpnam_candidate() {
    static std::atomic<uint64_t> next{std::random_device{}()};
    uint64_t x = next.fetch_add(0x9E3779B97F4A7C15ull);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    char name[16];
    std::snprintf(name, sizeof name, "t%08x.tmp", static_cast<unsigned>(x >> 32));
    return name;
}

// A temporary name that names no file of the program directory; empty if none was found.
std::string tmpnam_make() {
    for (int i = 0; i < TMPNAM_TRIES; ++i) {
        const std::string name = tmpnam_candidate();
        const std::string path = script_path(name.c_str());
        if (path.empty()) return std::string();
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return name;
    }
    return std::string();
}

Value write_byte(const StreamRef& stream, Value c) {
    if (!stream) return EOF_VALUE;
    const int byte = value_to_int(c) & 0xFF;
    return int_to_value(std::fputc(byte, stream_use(*stream)));
}

Value read_byte(const StreamRef& stream) {
    if (!stream) return EOF_VALUE;
    return int_to_value(std::fgetc(stream_use(*stream)));
}

// fread and fwrite: argument 0 must address argument 1 times argument 2 bytes; transfer moves
// whole items between them and the stream in argument 3 and returns how many it moved.
template <typename Transfer>
Value transfer_items(Instance* instance, int32_t argc, const Value* argv, Transfer transfer) {
    if (argc < 4) return EOF_VALUE;
    const int32_t size = value_to_int(argv[1]);
    const int32_t count = value_to_int(argv[2]);
    if (size < 0 || count < 0) return EOF_VALUE;
    const int64_t total = static_cast<int64_t>(size) * count;
    if (total > INT32_MAX) return EOF_VALUE;
    uint8_t* buf = heap_ref(instance, argv[0], static_cast<int32_t>(total));
    if (!buf) return EOF_VALUE;
    const StreamRef stream = stream_arg(argv, 3);
    if (!stream) return EOF_VALUE;
    if (total == 0) return 0;
    const size_t moved =
        transfer(buf, static_cast<size_t>(size), static_cast<size_t>(count), stream_use(*stream));
    return int_to_value(static_cast<int32_t>(moved));
}

// The host's buffering kind for a script's setvbuf mode (0 full, 64 line, 4 none); -1 for an
// unknown mode.
int buffer_kind(int32_t mode) {
    switch (mode) {
        case 0: return _IOFBF;
        case 64: return _IOLBF;
        case 4: return _IONBF;
        default: return -1;
    }
}

}  // namespace

Value native_remove(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    const std::string path = path_arg(instance, argv, 0);
    if (path.empty()) return 1;
    return std::remove(path.c_str()) == 0 ? 0 : EOF_VALUE;
}

Value native_rename(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 1;
    const std::string from = path_arg(instance, argv, 0);
    const std::string to = path_arg(instance, argv, 1);
    if (from.empty() || to.empty()) return 1;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : EOF_VALUE;
}

Value native_tmpfile(Instance*, int32_t, const Value*) {
    FILE* file = std::tmpfile();
    if (!file) return 0;
    return int_to_value(stream_add(file));
}

Value native_tmpnam(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 0;
    const std::string name = tmpnam_make();
    if (name.empty()) return 0;
    if (uint8_t* place = heap_ref(instance, argv[0], 14)) {
        std::memcpy(place, name.c_str(), name.size() + 1);
        return argv[0];
    }
    return slot_result(instance, RESULT_SLOT_TMPNAM, name.c_str());
}

Value native_fclose(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return EOF_VALUE;
    return int_to_value(stream_close(value_to_int(argv[0])));
}

Value native_fflush(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return EOF_VALUE;
    const StreamRef stream = stream_arg(argv, 0);
    if (!stream) return EOF_VALUE;
    return std::fflush(stream_use(*stream)) == 0 ? 0 : EOF_VALUE;
}

Value native_fopen(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    FILE* file = open_arg(instance, argv, 0, 1);
    if (!file) return 0;
    return int_to_value(stream_add(file));
}

Value native_freopen(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return 0;
    const int32_t n = value_to_int(argv[2]);
    const StreamRef old = stream_get(n);
    if (!old) return 0;
    const uint8_t* name = heap_string(instance, argv[0]);
    const uint8_t* mode = heap_string(instance, argv[1]);
    if (!name || !mode) return 0;
    std::string host_mode;
    if (!host_open_mode(reinterpret_cast<const char*>(mode), host_mode)) return 0;
    const std::string path = script_path(reinterpret_cast<const char*>(name));
    if (path.empty()) return 0;
    // As a reopen does, what the old stream holds is written out before the file is opened
    // (reopening a file for writing may truncate it).
    std::fflush(stream_use(*old));
    FILE* file = std::fopen(path.c_str(), host_mode.c_str());
    if (!stream_replace(n, old, file)) {
        if (file) std::fclose(file);  // another thread closed or replaced the slot first
        return 0;
    }
    return file ? argv[2] : 0;
}

Value native_setbuf(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    const StreamRef stream = stream_arg(argv, 0);
    if (!stream) return 0;
    if (heap_ref(instance, argv[1], 512)) stream_set_buffer(*stream, _IOFBF, 512);
    return 0;
}

Value native_setvbuf(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 4) return 0;
    const StreamRef stream = stream_arg(argv, 0);
    if (!stream) return 0;
    const int32_t size = value_to_int(argv[3]);
    if (!heap_ref(instance, argv[1], size)) return 0;
    const int kind = buffer_kind(value_to_int(argv[2]));
    if (kind < 0) return EOF_VALUE;
    if (kind != _IONBF && size < 2) return EOF_VALUE;
    return stream_set_buffer(*stream, kind, static_cast<size_t>(size)) == 0 ? 0 : EOF_VALUE;
}

Value native_fgetc(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return EOF_VALUE;
    return read_byte(stream_arg(argv, 0));
}

Value native_fgets(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return 0;
    const int32_t n = value_to_int(argv[1]);
    if (n < 1) return 0;
    uint8_t* buf = heap_ref(instance, argv[0], n);
    if (!buf) return 0;
    const StreamRef stream = stream_arg(argv, 2);
    if (!stream) return 0;
    if (!std::fgets(reinterpret_cast<char*>(buf), n, stream_use(*stream))) return 0;
    return argv[0];
}

Value native_fputc(Instance*, int32_t argc, const Value* argv) {
    if (argc < 2) return EOF_VALUE;
    return write_byte(stream_arg(argv, 1), argv[0]);
}

Value native_fputs(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return EOF_VALUE;
    const uint8_t* s = heap_string(instance, argv[0]);
    if (!s) return EOF_VALUE;
    const StreamRef stream = stream_arg(argv, 1);
    if (!stream) return EOF_VALUE;
    const int result = std::fputs(reinterpret_cast<const char*>(s), stream_use(*stream));
    return result < 0 ? EOF_VALUE : int_to_value(result);
}

Value native_getc(Instance* instance, int32_t argc, const Value* argv) {
    return native_fgetc(instance, argc, argv);
}

Value native_getchar(Instance*, int32_t, const Value*) {
    return read_byte(stream_get(STREAM_STDIN));
}

// Reads a line of standard input into the heap without its newline. A line longer than the
// space from the destination to the end of the heap is cut there; the rest of it is read and
// dropped, so the next read starts at the next line.
Value native_gets(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return 0;
    uint8_t* dst = heap_ref(instance, argv[0], 1);
    if (!dst) return 0;
    const StreamRef stream = stream_get(STREAM_STDIN);
    if (!stream) return 0;
    const size_t room = static_cast<size_t>(instance->heap.data() + instance->heap_size - dst) - 1;
    size_t length = 0;
    bool any = false;
    int c = 0;
    FILE* file = stream_use(*stream);
    ::flockfile(file);
    while ((c = ::getc_unlocked(file)) != EOF && c != '\n') {
        any = true;
        if (length < room) dst[length++] = static_cast<uint8_t>(c);
    }
    const bool failed = ::ferror_unlocked(file) != 0;
    ::funlockfile(file);
    if (failed || (c == EOF && !any)) return 0;
    dst[length] = 0;
    return argv[0];
}

Value native_putc(Instance* instance, int32_t argc, const Value* argv) {
    return native_fputc(instance, argc, argv);
}

Value native_putchar(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return EOF_VALUE;
    return write_byte(stream_get(STREAM_STDOUT), argv[0]);
}

Value native_puts(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return EOF_VALUE;
    const uint8_t* s = heap_string(instance, argv[0]);
    if (!s) return EOF_VALUE;
    const std::string line = std::string(reinterpret_cast<const char*>(s)) + "\n";
    return stream_write(stream_get(STREAM_STDOUT), line.data(), line.size()) ? 0 : EOF_VALUE;
}

Value native_ungetc(Instance*, int32_t argc, const Value* argv) {
    if (argc < 2) return EOF_VALUE;
    const StreamRef stream = stream_arg(argv, 1);
    if (!stream) return EOF_VALUE;
    // Pushing a byte back onto a stream that is not open for reading corrupts the host
    // stream's buffers at its next write; such a stream has nothing to push back onto.
    if (!__freadable(stream->file)) return EOF_VALUE;
    return int_to_value(std::ungetc(value_to_int(argv[0]), stream_use(*stream)));
}

Value native_fread(Instance* instance, int32_t argc, const Value* argv) {
    return transfer_items(instance, argc, argv,
                          [](uint8_t* buf, size_t size, size_t count, FILE* file) {
                              return std::fread(buf, size, count, file);
                          });
}

Value native_fwrite(Instance* instance, int32_t argc, const Value* argv) {
    return transfer_items(instance, argc, argv,
                          [](const uint8_t* buf, size_t size, size_t count, FILE* file) {
                              return std::fwrite(buf, size, count, file);
                          });
}

Value native_fgetpos(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 1;
    const StreamRef stream = stream_arg(argv, 0);
    if (!stream) return 1;
    uint8_t* pos = heap_ref(instance, argv[1], 4);
    if (!pos) return 1;
    const off_t position = ::ftello(stream->file);
    if (position < 0) return EOF_VALUE;
    heap_store(instance, pos, static_cast<Value>(position), 4);
    return 0;
}

Value native_fseek(Instance*, int32_t argc, const Value* argv) {
    if (argc < 3) return EOF_VALUE;
    const StreamRef stream = stream_arg(argv, 0);
    if (!stream) return EOF_VALUE;
    int whence = 0;
    switch (value_to_int(argv[2])) {
        case 0: whence = SEEK_SET; break;
        case 1: whence = SEEK_CUR; break;
        case 2: whence = SEEK_END; break;
        default: return EOF_VALUE;
    }
    return ::fseeko(stream_use(*stream), value_to_int(argv[1]), whence) == 0 ? 0 : EOF_VALUE;
}

Value native_fsetpos(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 1;
    const StreamRef stream = stream_arg(argv, 0);
    if (!stream) return 1;
    const uint8_t* pos = heap_ref(instance, argv[1], 4);
    if (!pos) return 1;
    const off_t position = heap_load(instance, pos, 4);
    return ::fseeko(stream_use(*stream), position, SEEK_SET) == 0 ? 0 : EOF_VALUE;
}

// Positions are 32-bit: a position that does not fit is a failure.
Value native_ftell(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return EOF_VALUE;
    const StreamRef stream = stream_arg(argv, 0);
    if (!stream) return EOF_VALUE;
    const off_t position = ::ftello(stream->file);
    if (position < 0 || position > INT32_MAX) return EOF_VALUE;
    return int_to_value(static_cast<int32_t>(position));
}

Value native_rewind(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return 0;
    if (const StreamRef stream = stream_arg(argv, 0)) std::rewind(stream_use(*stream));
    return 0;
}

Value native_clearerr(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return 0;
    if (const StreamRef stream = stream_arg(argv, 0)) std::clearerr(stream->file);
    return 0;
}

Value native_feof(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return EOF_VALUE;
    const StreamRef stream = stream_arg(argv, 0);
    if (!stream) return EOF_VALUE;
    return std::feof(stream->file) ? 16 : 0;
}

Value native_ferror(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return EOF_VALUE;
    const StreamRef stream = stream_arg(argv, 0);
    if (!stream) return EOF_VALUE;
    return std::ferror(stream->file) ? 32 : 0;
}

Value native_perror(Instance* instance, int32_t argc, const Value* argv) {
    const int number = errno;  // before anything here can change it
    if (argc < 1) return 0;
    char message[256];
    std::string line;
    const uint8_t* s = heap_string(instance, argv[0]);
    if (s && s[0]) line = std::string(reinterpret_cast<const char*>(s)) + ": ";
    line += ::strerror_r(number, message, sizeof message);
    line += '\n';
    stream_write(stream_get(STREAM_STDERR), line.data(), line.size());
    return 0;
}
