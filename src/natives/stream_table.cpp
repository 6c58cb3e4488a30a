// The stream table and script_path. The table's lock is a leaf lock of its own: it guards only
// the slots, is never held while a host stream is used, and streams are closed after it has
// been released.
#include "natives/stream_table.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/paths.h"

namespace {

struct StreamTable {
    std::mutex lock;                 // guards streams
    std::vector<StreamRef> streams;  // slot i = stream number i; count = streams.size()
};

StreamTable& stream_table() {
    static StreamTable table;
    return table;
}

// Buffers of the process's standard streams. Static storage, never freed: the host keeps using
// them until its very last flush at exit.
alignas(16) char standard_buffers[FIRST_SCRIPT_STREAM][STANDARD_BUFFER_MAX];

// Holds the host stream's own lock (the one every host operation on it takes) for its life.
struct HostStreamLock {
    FILE* file;
    explicit HostStreamLock(FILE* f) : file(f) { ::flockfile(file); }
    ~HostStreamLock() { ::funlockfile(file); }
    HostStreamLock(const HostStreamLock&) = delete;
    HostStreamLock& operator=(const HostStreamLock&) = delete;
};

StreamRef make_stream(FILE* file, int32_t standard) {
    auto stream = std::make_shared<ScriptStream>();
    stream->file = file;
    stream->standard = standard;
    return stream;
}

}  // namespace

ScriptStream::~ScriptStream() {
    if (file && standard == 0) std::fclose(file);
}

void stream_table_setup() {
    static std::once_flag once;
    std::call_once(once, [] {
        StreamTable& table = stream_table();
        {
            std::lock_guard<std::mutex> guard(table.lock);
            table.streams.clear();
            table.streams.push_back(nullptr);
            table.streams.push_back(make_stream(stdin, STREAM_STDIN));
            table.streams.push_back(make_stream(stdout, STREAM_STDOUT));
            table.streams.push_back(make_stream(stderr, STREAM_STDERR));
        }
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        std::atexit(stream_table_cleanup);
    });
}

void stream_table_cleanup() {
    StreamTable& table = stream_table();
    std::vector<StreamRef> closing;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (table.streams.size() <= static_cast<size_t>(FIRST_SCRIPT_STREAM)) return;
        closing.assign(table.streams.begin() + FIRST_SCRIPT_STREAM, table.streams.end());
        table.streams.resize(FIRST_SCRIPT_STREAM);
    }
    // The records close their streams here, outside the lock (or later, when a native on
    // another thread lets go of one).
}

int32_t stream_add(FILE* file) {
    StreamRef stream = make_stream(file, 0);
    StreamTable& table = stream_table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (size_t i = FIRST_SCRIPT_STREAM; i < table.streams.size(); ++i) {
        if (!table.streams[i]) {
            table.streams[i] = std::move(stream);
            return static_cast<int32_t>(i);
        }
    }
    table.streams.push_back(std::move(stream));
    return static_cast<int32_t>(table.streams.size() - 1);
}

StreamRef stream_get(int32_t n) {
    StreamTable& table = stream_table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (n < 1 || static_cast<size_t>(n) >= table.streams.size()) return nullptr;
    return table.streams[static_cast<size_t>(n)];
}

int32_t stream_close(int32_t n) {
    StreamTable& table = stream_table();
    StreamRef closing;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        std::vector<StreamRef>& streams = table.streams;
        const int32_t count = static_cast<int32_t>(streams.size());
        if (n < FIRST_SCRIPT_STREAM || n >= count) return -1;
        closing = std::move(streams[static_cast<size_t>(n)]);
        if (n == count - 1) {
            int32_t i = n - 1;
            while (i > FIRST_SCRIPT_STREAM && !streams[static_cast<size_t>(i)]) --i;
            streams.resize(static_cast<size_t>(i) + 1);
        }
    }
    return 0;  // the record closes the host stream as it goes out of scope, outside the lock
}

bool stream_replace(int32_t n, const StreamRef& expected, FILE* file) {
    StreamTable& table = stream_table();
    StreamRef old;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (n < 1 || static_cast<size_t>(n) >= table.streams.size()) return false;
        StreamRef& slot = table.streams[static_cast<size_t>(n)];
        if (slot != expected) return false;
        old = std::move(slot);
        slot = file ? make_stream(file, 0) : nullptr;
    }
    return true;  // the old record closes its stream here, outside the lock
}

int32_t stream_count() {
    StreamTable& table = stream_table();
    std::lock_guard<std::mutex> guard(table.lock);
    return static_cast<int32_t>(table.streams.size());
}

FILE* stream_use(ScriptStream& stream) {
    stream.used.store(true);
    return stream.file;
}

bool stream_write(const StreamRef& stream, const char* data, size_t length) {
    if (!stream) return false;
    if (length == 0) return true;
    return std::fwrite(data, 1, length, stream_use(*stream)) == length;
}

int stream_set_buffer(ScriptStream& stream, int kind, size_t size) {
    std::lock_guard<std::mutex> guard(stream.buffer_lock);
    // Under the host stream's own lock, an operation either ended before the test (and marked
    // the stream before it began) or waits until the buffering has changed.
    const HostStreamLock host_lock(stream.file);
    if (stream.used.load()) return -1;
    if (kind == _IONBF) {
        const int result = std::setvbuf(stream.file, nullptr, _IONBF, 0);
        if (result == 0) stream.buffer.reset();
        return result;
    }
    if (stream.standard != 0) {
        if (size > STANDARD_BUFFER_MAX) return -1;
        return std::setvbuf(stream.file, standard_buffers[stream.standard], kind, size);
    }
    auto fresh = std::make_unique_for_overwrite<char[]>(size);
    const int result = std::setvbuf(stream.file, fresh.get(), kind, size);
    // On success the host has flushed into the old buffer and no longer refers to it; on
    // failure it never took the fresh one.
    if (result == 0) stream.buffer = std::move(fresh);
    return result;
}

std::string script_path(const char* name, size_t max) {
    if (!name || name[0] == '/' || std::strstr(name, "..")) return std::string();
    const std::string& directory = program_directory();
    if (directory.empty()) return std::string();
    std::string path = directory + name;
    if (path.size() > max) return std::string();
    return path;
}
