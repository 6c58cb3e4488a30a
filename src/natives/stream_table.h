// The process-wide stream table: the small numbers through which scripts reach host streams
// (1 to 3 are the process's standard streams, scripts' own streams get 4 up), and the rule that
// confines every file name a script gives to the program directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

inline constexpr int32_t STREAM_STDIN = 1;
inline constexpr int32_t STREAM_STDOUT = 2;
inline constexpr int32_t STREAM_STDERR = 3;
inline constexpr int32_t FIRST_SCRIPT_STREAM = 4;

// Longest host path that script_path produces.
inline constexpr size_t SCRIPT_PATH_MAX = 255;

// Largest buffer that setbuf/setvbuf can give one of the process's standard streams (their
// buffers live in static storage, see ScriptStream).
inline constexpr size_t STANDARD_BUFFER_MAX = 65536;

// One host stream in the table. A record is shared: the table holds one reference and every
// native that is using the stream holds another, so a stream that one thread closes while
// another is still reading or writing it is closed when that operation has finished, never
// under it.
struct ScriptStream {
    FILE* file = nullptr;
    // 0 for a stream the table owns and closes; 1 to 3 for the process's own standard
    // streams, which are never closed and whose buffers are static storage (the host flushes
    // them after every exit handler has run, so their buffers must outlive everything).
    int32_t standard = 0;
    std::mutex buffer_lock;          // guards buffer and every change of the buffering
    std::unique_ptr<char[]> buffer;  // the buffer setbuf/setvbuf gave an owned stream
    // Set (through stream_use) before a native first reads, writes, positions or pushes back
    // onto the stream. From then on setbuf and setvbuf refuse it: C allows them only before
    // any such operation, and a buffer changed under pushed-back bytes makes the host free
    // memory that is not its own at the next positioning.
    std::atomic<bool> used{false};

    ScriptStream() = default;
    ScriptStream(const ScriptStream&) = delete;
    ScriptStream& operator=(const ScriptStream&) = delete;
    ~ScriptStream();  // closes an owned stream (before its buffer is freed)
};

using StreamRef = std::shared_ptr<ScriptStream>;

// Creates the table with its four first slots (slot 0 unused, then standard input, output and
// error; count 4) and registers stream_table_cleanup with the process's exit handlers. Makes
// standard output line-buffered, as on a console, so that a script's finished lines appear at
// once even when the output is a pipe or a file. Runs once; later calls do nothing.
void stream_table_setup();

// Closes every stream from FIRST_SCRIPT_STREAM up and shrinks the table to its first four
// slots. The standard streams are left alone.
void stream_table_cleanup();

// Puts a host stream that the caller opened into the lowest empty slot from 4 up (the table
// grows by one slot when there is none) and returns its number; the table owns it from then on.
int32_t stream_add(FILE* file);

// The stream in slot n for 1 <= n < count; null for an empty slot or any other n.
StreamRef stream_get(int32_t n);

// Closes the stream in slot n for 4 <= n < count and returns 0; any other n returns -1 and
// changes nothing. Closing the last slot drops it together with the empty slots before it,
// down to slot 5 (slot 4 goes only when it is itself the one closed).
int32_t stream_close(int32_t n);

// Puts a fresh host stream (or none, when file is null) into slot n in place of expected, for
// 1 <= n < count. Returns false, leaving the slot and file alone, when slot n no longer holds
// expected (another thread closed or replaced it first).
bool stream_replace(int32_t n, const StreamRef& expected, FILE* file);

// The number of slots (4 for a table without script streams).
int32_t stream_count();

// The host stream of a stream that a native is about to read, write, position or push back
// onto; marks it used first.
FILE* stream_use(ScriptStream& stream);

// Writes the bytes in one host call; true when all of them were written.
bool stream_write(const StreamRef& stream, const char* data, size_t length);

// Gives the stream a buffer of its own of the kind (_IOFBF, _IOLBF or _IONBF) and size, and
// returns the host's result (0, or nonzero when it refuses). A stream already used is refused
// (-1) and left as it is.
int stream_set_buffer(ScriptStream& stream, int kind, size_t size);

// The host path of a script's file name: the program directory followed by the name. Empty
// (refused) for a name that starts with '/' or contains "..", or when the path would be longer
// than max characters.
std::string script_path(const char* name, size_t max = SCRIPT_PATH_MAX);
