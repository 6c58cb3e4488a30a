// The client tests' fixtures: a fake server on a loopback port (the test speaks the server's
// side of the connection protocol by hand), the client run on a thread of its own with a pipe
// for its typed lines and its output captured, and a stand-in for the server's stream run
// that executes what the client sends and records the user natives it calls. Every wait has
// a time bound, so a fault fails a test instead of hanging it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client_loop.h"
#include "net/xnet.h"
#include "unit/client_streams.h"
#include "vm/connection.h"

inline constexpr int CLIENT_TEST_WAIT_MS = 10000;

// A listener on a free loopback port.
struct FakeServer {
    XnetSocket listener;
    uint16_t port = 0;

    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Accepts the next connection into socket (closed by the caller, or by close_socket).
    // False when none comes in time.
    bool accept(XnetSocket& socket, int timeout_ms = CLIENT_TEST_WAIT_MS);
};

// Reads a connection's opening: its kind byte and two strings.
struct Opening {
    int kind = -1;
    std::string text1;
    std::string text2;
};
Opening read_opening(XnetSocket& socket);

// Accepts a stream, checks its opening (kind, name, password) and acknowledges it with its kind
// byte. False (with a test failure) when any of it goes wrong.
bool accept_stream(FakeServer& server, XnetSocket& socket, int kind, const std::string& name,
                   const std::string& password);

void send_bytes(XnetSocket& socket, const std::vector<uint8_t>& bytes);
// Receives exactly count bytes, or what came before the connection ended or the time ran out.
std::vector<uint8_t> receive_bytes(XnetSocket& socket, size_t count,
                                   int timeout_ms = CLIENT_TEST_WAIT_MS);
// Receives until the peer ends the connection (or the time runs out); true when it ended.
bool receive_until_end(XnetSocket& socket, std::vector<uint8_t>* bytes,
                       int timeout_ms = CLIENT_TEST_WAIT_MS);
void close_socket(XnetSocket& socket);

// The instructions a world routes to print text on the client: the text goes into the client's
// heap at addr by RECVMEM, then print_line shows it and its result is popped.
std::vector<uint8_t> print_stream(std::string_view text, uint32_t addr = 64);

// The assembled bytes of an instruction stream (a test failure when it does not assemble).
std::vector<uint8_t> stream_of(std::string_view source);

// What the client's output showed, in order.
struct CapturedOutput {
    std::mutex lock;  // guards texts and notices
    std::condition_variable changed;
    std::vector<std::string> texts;
    std::vector<std::string> notices;

    ClientOutput output();
    // Waits until a line of texts (or notices) contains part. True when one does.
    bool wait_text(std::string_view part, int timeout_ms = CLIENT_TEST_WAIT_MS);
    bool wait_notice(std::string_view part, int timeout_ms = CLIENT_TEST_WAIT_MS);
    std::vector<std::string> text_lines();
    std::vector<std::string> notice_lines();
};

// client_interactive on a thread of its own, with the typed lines written into a pipe. The
// destructor stops a client that is still running and puts the process's connection
// operations back.
struct ClientThread {
    CapturedOutput captured;
    ClientStop stop;
    int input[2] = {-1, -1};  // the pipe: the client reads input[0]
    std::thread thread;
    std::mutex lock;  // guards done and status
    std::condition_variable changed;
    bool done = false;
    int status = -1;
    const VmConnectionOps* saved_ops = nullptr;

    explicit ClientThread(const ClientOptions& options);
    ~ClientThread();
    ClientThread(const ClientThread&) = delete;
    ClientThread& operator=(const ClientThread&) = delete;

    void type(const std::string& line);  // the line and its line end
    void end_input();
    // Waits for the client to end; its exit status, or -1 when it is still running.
    int wait(int timeout_ms = CLIENT_TEST_WAIT_MS);
};

// A loopback port that refuses connections for as long as the record lives: it is bound (so no
// other test takes it meanwhile) but not listening.
struct RefusingPort {
    int fd = -1;
    uint16_t port = 0;

    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
};

ClientOptions test_login(uint16_t port, std::string name = "alice",
                         std::string password = "secret");

// A call of a user native that the server's stream run would make.
struct UserCall {
    std::string native;                // "user_send_message", "user_send_key" or "user_click"
    std::vector<std::string> strings;  // the string arguments
    std::vector<int32_t> numbers;      // the integer arguments
    bool operator==(const UserCall&) const = default;
};

// Executes an instruction stream as the server's run of a user's output stream would (received
// code on a stream module with a 10240-byte heap), with the user natives recording their calls.
// exit_code receives the run's end: 0 when it took every byte.
std::vector<UserCall> execute_as_server(const std::vector<uint8_t>& stream,
                                        uint32_t* exit_code = nullptr);

// Executes an instruction stream as the client executes what a world routes to it, and returns
// the lines it printed. exit_code receives the end of the first run that stopped (the client
// then goes on with a fresh one), or 0.
std::vector<std::string> execute_on_client(const std::vector<uint8_t>& stream,
                                           uint32_t* exit_code = nullptr);
