// The fake server, the client thread, captured output and the recording stand-in for the
// server's stream run used by the client tests.
#include "unit/client_support.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "assembler.h"
#include "client_natives.h"
#include "client_run.h"
#include "natives/native_index.h"
#include "natives/support.h"
#include "platform/threads.h"
#include "unit/net_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

// Turns a fixed deadline into the timeout for the next wait. The cast truncates, so 0.9 ms left
// gives 0, and a deadline already past gives 0 as well, never a negative count, which poll-style
// calls take as no limit.
int left_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Runs on the client's thread while the test thread may be waiting or copying, hence the lock. The
// context is the CapturedOutput that output() put into the ClientOutput.
void capture_text(void* context, const std::string& line) {
    CapturedOutput& captured = *static_cast<CapturedOutput*>(context);
    std::lock_guard<std::mutex> hold(captured.lock);
    captured.texts.push_back(line);
    captured.changed.notify_all();
}

void capture_notice(void* context, const std::string& line) {
    CapturedOutput& captured = *static_cast<CapturedOutput*>(context);
    std::lock_guard<std::mutex> hold(captured.lock);
    captured.notices.push_back(line);
    captured.changed.notify_all();
}

// The member pointer selects texts or notices, so both public waits share this body. Each wake
// scans the list from its start: a line that came before the call counts, and nothing is consumed,
// so a second wait for the same part succeeds at once.
bool wait_for(CapturedOutput& captured, std::vector<std::string> CapturedOutput::*lines,
              std::string_view part, int timeout_ms) {
    std::unique_lock<std::mutex> hold(captured.lock);
    return captured.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
        for (const std::string& line : captured.*lines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    });
}

// The user natives of the stand-in record into the calls of the thread's current execution.
thread_local std::vector<UserCall>* recorded = nullptr;

// A value that heap_string refuses is recorded as "<invalid>", so a bad address shows up in the
// test's comparison of calls instead of being dereferenced.
std::string string_argument(Instance* instance, Value v) {
    const uint8_t* s = heap_string(instance, v);
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("<invalid>");
}

// The result is 1 whether or not the call is recorded. Without a current execution on this thread,
// recorded is null and the call leaves no trace.
Value record_key(Instance*, int32_t argc, const Value* argv) {
    if (recorded && argc >= 1) {
        recorded->push_back({"user_send_key", {}, {static_cast<int32_t>(argv[0])}});
    }
    return 1;
}

Value record_message(Instance* instance, int32_t argc, const Value* argv) {
    if (recorded && argc >= 2) {
        // The strings are copied out of the instance's heap here, because the calls are compared
        // after the run has ended.
        recorded->push_back(
            {"user_send_message",
             {string_argument(instance, argv[0]), string_argument(instance, argv[1])},
             {}});
    }
    return 1;
}

Value record_click(Instance*, int32_t argc, const Value* argv) {
    if (recorded && argc >= 2) {
        recorded->push_back(
            {"user_click", {}, {static_cast<int32_t>(argv[0]), static_cast<int32_t>(argv[1])}});
    }
    return 1;
}

// The server's table with the three user natives recording.
const NativeTable& recording_table() {
    // Built once, on first use, and then shared by later executions.
    static const std::unique_ptr<NativeTable> table = [] {
        auto built = std::make_unique<NativeTable>();
        for (const NativeEntry& entry : NATIVE_INDEX) {
            NativeFn fn = entry.fn;
            if (entry.number == 188) fn = record_key;
            if (entry.number == 190) fn = record_message;
            if (entry.number == 192) fn = record_click;
            native_register(*built, fn, entry.access, entry.refused_result);
        }
        return built;
    }();
    return *table;
}

}  // namespace

FakeServer::FakeServer() {
    if (!xnet_create(listener, XNET_STREAM)) return;
    // Port 0 lets the system pick a free port, so the real number can be read from local_address
    // only after this call. When a step fails, port stays 0.
    if (!xnet_listen_on(listener, INADDR_LOOPBACK, 0, XNET_LISTEN_BACKLOG)) return;
    port = ntohs(listener.local_address.sin_port);
}

FakeServer::~FakeServer() {
    if (listener.kind != 0) xnet_close(listener);
}

bool FakeServer::accept(XnetSocket& socket, int timeout_ms) {
    // Waiting for readability first puts the time bound on the accept.
    if (xnet_wait_readable(listener, timeout_ms) != 1) return false;
    if (!xnet_create(socket, XNET_STREAM)) return false;
    if (xnet_accept(listener, socket) != 1) return false;
    // Bounds the blocking reads that follow, such as those of read_opening, when a client connects
    // and then sends too little.
    set_receive_timeout(socket.handle, CLIENT_TEST_WAIT_MS);
    return true;
}

Opening read_opening(XnetSocket& socket) {
    Opening opening;
    uint8_t kind = 0;
    char text[1024];
    if (!receive_exact(&kind, 1, socket)) return opening;
    if (!receive_string(text, sizeof text, socket)) return opening;
    opening.text1 = text;
    if (!receive_string(text, sizeof text, socket)) return opening;
    opening.text2 = text;
    // The kind is stored last, so an opening that breaks off keeps kind -1 even if text1 was
    // already read.
    opening.kind = kind;
    return opening;
}

bool accept_stream(FakeServer& server, XnetSocket& socket, int kind, const std::string& name,
                   const std::string& password) {
    if (!server.accept(socket)) {
        ADD_FAILURE() << "no connection of kind " << kind;
        return false;
    }
    const Opening opening = read_opening(socket);
    EXPECT_EQ(opening.kind, kind);
    EXPECT_EQ(opening.text1, name);
    EXPECT_EQ(opening.text2, password);
    // The expectations above report each difference but do not leave the function, so the same
    // comparison decides here. A wrong opening gets no acknowledgement.
    if (opening.kind != kind || opening.text1 != name || opening.text2 != password) return false;
    send_bytes(socket, {static_cast<uint8_t>(kind)});
    return true;
}

void send_bytes(XnetSocket& socket, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(xnet_send(socket, bytes.data(), bytes.size()), 1);
}

std::vector<uint8_t> receive_bytes(XnetSocket& socket, size_t count, int timeout_ms) {
    // One deadline covers the whole loop, so a peer that sends a byte now and then cannot stretch
    // the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<uint8_t> bytes;
    while (bytes.size() < count) {
        if (xnet_wait_readable(socket, left_ms(deadline)) != 1) break;
        uint8_t buffer[4096];
        // Never asks for more than is still missing, which leaves later bytes for the next call.
        // For a count of 5000 the first read takes at most 4096, and if it gets them all, the next
        // at most 904.
        const int64_t n =
            xnet_receive(socket, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

bool receive_until_end(XnetSocket& socket, std::vector<uint8_t>* bytes, int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (xnet_wait_readable(socket, left_ms(deadline)) != 1) return false;
        uint8_t buffer[4096];
        const int64_t n = xnet_receive(socket, buffer, sizeof buffer);
        // An error counts as the end too, so a reset connection gives true like an orderly close.
        // Only running out of time gives false.
        if (n <= 0) return true;
        if (bytes) bytes->insert(bytes->end(), buffer, buffer + n);
    }
}

void close_socket(XnetSocket& socket) {
    if (socket.kind != 0 && socket.handle >= 0) xnet_close(socket);
}

std::vector<uint8_t> print_stream(std::string_view text, uint32_t addr) {
    return stream_of(print_source(text, addr));
}

std::vector<uint8_t> stream_of(std::string_view source) {
    StreamAsmOutput out = assemble_stream(source, "<test>");
    if (!out.ok) ADD_FAILURE() << out.error.text();
    return std::move(out.code);
}

// The result holds a pointer to this record, which must therefore stay in place until the client
// has stopped using it.
ClientOutput CapturedOutput::output() { return {capture_text, capture_notice, this}; }

bool CapturedOutput::wait_text(std::string_view part, int timeout_ms) {
    return wait_for(*this, &CapturedOutput::texts, part, timeout_ms);
}

bool CapturedOutput::wait_notice(std::string_view part, int timeout_ms) {
    return wait_for(*this, &CapturedOutput::notices, part, timeout_ms);
}

// Returns a copy made under the lock, so the caller can walk it while the client's thread goes on
// adding lines.
std::vector<std::string> CapturedOutput::text_lines() {
    std::lock_guard<std::mutex> hold(lock);
    return texts;
}

std::vector<std::string> CapturedOutput::notice_lines() {
    std::lock_guard<std::mutex> hold(lock);
    return notices;
}

// The operations are saved before the thread starts, so they are the ones in place before this
// client ran.
ClientThread::ClientThread(const ClientOptions& options) : saved_ops(&vm_connection_ops()) {
    if (::pipe(input) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    // The options are captured by copy, since the caller's object may be gone while the client
    // still runs.
    thread = std::thread([this, options] {
        const ClientOutput output = captured.output();
        const int result = client_interactive(options, input[0], output, &stop);
        // Taken only after the client has ended. Holding it during the run would block wait() past
        // its time bound.
        std::lock_guard<std::mutex> hold(lock);
        status = result;
        done = true;
        changed.notify_all();
    });
}

// The order matters: the client is stopped and joined first, because until then it may read
// input[0] and use the connection operations. Only then are the pipe closed and the operations
// restored.
ClientThread::~ClientThread() {
    if (thread.joinable()) {
        client_stop(stop);
        thread.join();
    }
    for (int fd : input) {
        if (fd >= 0) ::close(fd);
    }
    vm_connection_ops_install(saved_ops);
}

void ClientThread::type(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void ClientThread::end_input() {
    if (input[1] >= 0) ::close(input[1]);
    // Marks the end as closed, so that neither a second call nor the destructor closes a
    // descriptor number that may since have been reused.
    input[1] = -1;
}

int ClientThread::wait(int timeout_ms) {
    std::unique_lock<std::mutex> hold(lock);
    // The predicate also covers a client that ended before this call, and repeated waits return
    // the same status.
    if (!changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] { return done; })) {
        return -1;
    }
    return status;
}

RefusingPort::RefusingPort() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port 0, so bind picks a free one and getsockname reads back which.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no port";
        return;
    }
    port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd >= 0) ::close(fd);
}

ClientOptions test_login(uint16_t port, std::string name, std::string password) {
    ClientOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    options.name = std::move(name);
    options.password = std::move(password);
    return options;
}

namespace {

// Called on the thread that runs execute, so the list needs no lock.
void capture_print(void* owner, const std::string& line) {
    static_cast<std::vector<std::string>*>(owner)->push_back(line);
}

// Runs the stream to its end on a connection that has received all of it, with a fresh run
// after each stop. The first stop's code goes to *code.
void execute(const std::vector<uint8_t>& stream, const NativeTable& natives,
             std::vector<std::string>* prints, uint32_t* code) {
    // Replaces the process's connection operations for the length of the run. Every path below
    // must reach the restore at the end, so leave the loop with break, not return.
    const VmConnectionOps* saved = client_connections_install();
    ClientConnection connection;
    connection.inbox = stream;
    connection.peer_closed = true;  // everything has arrived
    connection.on_print = capture_print;
    connection.owner = prints;
    ClientRun run;
    *code = 0;
    bool stopped = false;
    if (client_run_start(run, connection, natives)) {
        for (;;) {
            uint32_t stop = 0;
            const RunProgress progress =
                client_run_pump(run, connection, CLIENT_PUMP_BUDGET, &stop);
            if (progress == RUN_BUSY) continue;
            if (progress != RUN_STOPPED || !client_run_restart(run, connection)) break;
            // Later stops do not overwrite the first: runs that stop with 5 and then 7 leave 5.
            if (!stopped) *code = stop;
            stopped = true;
        }
        client_run_end(run);
    }
    vm_connection_ops_install(saved);
}

}  // namespace

std::vector<UserCall> execute_as_server(const std::vector<uint8_t>& stream, uint32_t* exit_code) {
    std::vector<UserCall> calls;
    std::vector<std::string> prints;
    uint32_t code = 0;
    // The recording natives reach the local list through this pointer. It is cleared right after
    // the run so that it does not outlive the list.
    recorded = &calls;
    execute(stream, recording_table(), &prints, &code);
    recorded = nullptr;
    if (exit_code) *exit_code = code;
    return calls;
}

std::vector<std::string> execute_on_client(const std::vector<uint8_t>& stream,
                                           uint32_t* exit_code) {
    std::vector<std::string> prints;
    uint32_t code = 0;
    execute(stream, client_native_table(), &prints, &code);
    if (exit_code) *exit_code = code;
    return prints;
}
