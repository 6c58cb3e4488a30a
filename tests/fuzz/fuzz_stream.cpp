// libFuzzer target for instruction streams: arbitrary bytes arrive, in chunks the input
// chooses, on the connection of a streamed run (a user's output stream) or of a routed run
// whose module keeps handing control to the peer and forwarding its registers and heap bytes.
// The input is a mode byte (bit 0: routed; bit 1: the second routed module), two bytes of
// stream buffer size for the streamed run, then chunks: a length byte (1 + byte % 64) and that
// many bytes. The connection is in memory: receives take the chunks in turn, sends are
// counted. Every instruction executes as received code, so the natives that reach the host are
// refused; those that stop the machine or read standard input do nothing here.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "natives/native_index.h"
#include "platform/errors.h"
#include "vm/connection.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "vm/native_table.h"

namespace {

constexpr uint32_t HEAP = 10240;
constexpr uint32_t MAX_BUFFER = 1024;
constexpr uint32_t MIN_BUFFER = 8;
constexpr uint32_t CLOSED = 12;  // the connection layer's code for a peer that closed

// A received endless loop ends after this many instructions rather than the server's ten
// million, so that the fuzzer spends its time on more inputs.
constexpr RunLimits FUZZ_LIMITS = [] {
    RunLimits limits;
    limits.received_instructions = 100000;
    return limits;
}();

const char* const NEUTRALISED_NATIVES[] = {
    "system", "exit", "abort", "server_shutdown", "getchar", "gets", "scanf",
};

// Module code of the routed runs (a module file: no data blocks, then the code).
//   loop: ROUTE A / HANDOVER / UNROUTE / JMP loop
const std::vector<uint8_t> HANDING_OVER = {0, 0, 0, 0, 203, 207, 206, 153, 0, 0, 0, 0};
//   loop: ROUTE INPUT / RECVMEM r1, r2 / RECVREG r3 / PONG / ROUTE B / INC.4 r4 / UNROUTE /
//         UNROUTE / ROUTE A / HANDOVER / UNROUTE / JMP loop
const std::vector<uint8_t> FORWARDING = {0,    0,   0,   0,   204,  209, 0x12, 208,
                                         0x03, 242, 205, 169, 0x04, 206, 206,  203,
                                         207,  206, 153, 0,   0,    0,   0};

// The peer's side of the connection, in memory.
struct MemoryConnection {
    std::vector<std::vector<uint8_t>> chunks;
    size_t chunk = 0;
    size_t offset = 0;  // within the current chunk
    int32_t state = 0;
    size_t sent = 0;
};

MemoryConnection& connection_of(XnetSocket* endpoint) {
    return *reinterpret_cast<MemoryConnection*>(endpoint);
}

int32_t memory_send(XnetSocket* endpoint, const uint8_t*, size_t count) {
    connection_of(endpoint).sent += count;
    set_last_error(ERROR_SUCCESS);
    return 1;
}

int32_t memory_receive(XnetSocket* endpoint, uint8_t* buffer, int32_t count, int32_t) {
    MemoryConnection& c = connection_of(endpoint);
    if (c.chunk >= c.chunks.size()) {
        c.state = 0;
        set_last_error(CLOSED);
        return 0;
    }
    const std::vector<uint8_t>& bytes = c.chunks[c.chunk];
    const size_t n = std::min(static_cast<size_t>(count), bytes.size() - c.offset);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(c.offset), n, buffer);
    c.offset += n;
    if (c.offset == bytes.size()) {
        ++c.chunk;
        c.offset = 0;
    }
    set_last_error(ERROR_SUCCESS);
    return static_cast<int32_t>(n);
}

int32_t memory_exchange_state(XnetSocket* endpoint, int32_t state) {
    MemoryConnection& c = connection_of(endpoint);
    const int32_t previous = c.state;
    c.state = state;
    return previous;
}

void memory_wake() {}

const VmConnectionOps MEMORY_OPS = {memory_send, memory_receive, memory_exchange_state, memory_wake,
                                    CONNECTION_WAIT_FOREVER};

void redirect(int fd, int flags) {
    const int null_fd = ::open("/dev/null", flags);
    if (null_fd >= 0) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    natives_register_all();
    for (const NativeEntry& entry : NATIVE_INDEX) {
        for (const char* name : NEUTRALISED_NATIVES) {
            if (std::string_view(entry.name) == name) {
                native_table().slots[entry.number].fn = native_nop;
            }
        }
    }
    vm_connection_ops_install(&MEMORY_OPS);
    redirect(STDIN_FILENO, O_RDONLY);
    redirect(STDOUT_FILENO, O_WRONLY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool is_routed = data[0] & 1;
    const uint32_t buffer =
        MIN_BUFFER + (static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8) %
                         (MAX_BUFFER - MIN_BUFFER + 1);
    MemoryConnection connection;
    for (size_t pos = 3; pos < size;) {
        const size_t n = std::min<size_t>(1 + data[pos] % 64, size - pos - 1);
        ++pos;
        if (n == 0) break;
        connection.chunks.emplace_back(data + pos, data + pos + n);
        pos += n;
    }
    XnetSocket* endpoint = reinterpret_cast<XnetSocket*>(&connection);
    std::unique_ptr<Module> module;
    if (is_routed) {
        const std::vector<uint8_t>& file = (data[0] & 2) ? FORWARDING : HANDING_OVER;
        module = module_parse(file.data(), file.size());
    } else {
        module = module_create_stream(buffer);
    }
    if (!module) __builtin_trap();
    if (instance_run(module.get(), HEAP, nullptr, endpoint, endpoint, endpoint, 0, nullptr,
                     &FUZZ_LIMITS) != 1) {
        __builtin_trap();
    }
    // Received code may have asked the machine to stop; every run starts afresh.
    vm_stop_requested.store(0);
    set_last_error(ERROR_SUCCESS);
    return 0;
}
