// The server under a thousand users: the real server binary on a loopback port, driven by a
// load of bots (an input and an output stream each, all in one zone). It measures the logins'
// latency at 100 logins per second (connect to the end of the welcome), the server's processor
// time and resident memory while every user is idle, a say to every user (from one user's
// output stream to the last copy's arrival), and the stop: half the users vanish abruptly in
// the middle of traffic and the server is interrupted at once; it must exit with code 0.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_process.h"
#include "e2e/test_client.h"
#include "e2e/test_world.h"
#include "net/xnet.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int USERS = 1000;
constexpr int LOGIN_INTERVAL_MS = 10;  // 100 logins per second
constexpr int IDLE_MEASURE_MS = 10000;
constexpr int SAYS_UNDER_TRAFFIC = 20;

constexpr uint8_t RECVREG = 208;
constexpr uint64_t EVENT_WELCOME_END = 12;
constexpr uint64_t EVENT_TEXT = 17;

// Milliseconds between two times in microseconds.
double ms_between(int64_t from_us, int64_t to_us) {
    return static_cast<double>(to_us - from_us) / 1000.0;
}

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

// The world: every login is an account with an avatar at the centre (one zone for all); the
// output stream takes the avatar over; a Global entity says every "say" message to every user;
// the welcome's end and each text are reported to the program as one RECVREG of the event
// number.
TestWorld load_world() {
    TestWorld world;
    world.text("chat", "chat.xc");
    world.on(1, world_setup() + make_entity("", "chat", true) + "        RET\n");
    world.on(8, login_to_account() + "        RET\n");
    world.on(22, take_account_avatar() + "        RET\n");
    const std::string report = "        ROUTE INPUT\n        RECVREG r0\n        UNROUTE\n";
    world.on(12, report + "        RET\n");
    world.on(17, report + "        RET\n");
    return world;
}

// The chat entity's event module: binds the message "say" at its start, and says the
// message's text when it hears one.
TestWorld chat_module() {
    TestWorld chat;
    chat.text("say", "say");
    const std::string select_self =
        call_native("entity_open", {"r1", "0"}) + call_native("entity_select", {"r1"});
    chat.on(1, select_self +
                   "        LOADI.4 r14, 600\n        LOADI.4 r15, say\n"
                   "        BLOCKCOPY r14, r15\n" +
                   call_native("entity_on_message", {"r14", "100"}) + "        RET\n");
    chat.on(100, select_self + call_native("event_get_text1", {"600"}) +
                     call_native("entity_say", {"600"}) + "        RET\n");
    return chat;
}

// Received code that sends the message "say" with a text, as a user's program types it.
std::string say_code() {
    return stream_code(R"(
        LOADI.8 r1, 0x796173        ; "say"
        STOREA.8 100, r1
        LOADI.8 r1, 0x6f6c6c6568    ; "hello"
        STOREA.8 108, r1
        ARGI.4 100
        ARGI.4 108
        NATIVE user_send_message
        POP.8 r1
)");
}

struct Bot {
    TestConnection input;
    TestConnection output;
    std::string pending;  // bytes of a report not yet whole
    bool acknowledged = false;
    std::atomic<int64_t> login_started{0};
    std::atomic<int64_t> welcomed{0};
    std::atomic<int64_t> last_text{0};
    std::atomic<int32_t> texts{0};
    bool gone = false;
};

// Reads every bot's input stream: the acknowledgement, the reports, and pings (answered).
struct Reader {
    std::vector<std::unique_ptr<Bot>>& bots;
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::atomic<bool> quit{false};
    std::thread thread;

    explicit Reader(std::vector<std::unique_ptr<Bot>>& b) : bots(b) {
        thread = std::thread([this] { run(); });
    }
    ~Reader() {
        quit.store(true);
        thread.join();
        ::close(epoll);
    }

    void watch(size_t index) {
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.u64 = index;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, bots[index]->input.socket.handle, &event);
    }

    void forget(size_t index) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, bots[index]->input.socket.handle, nullptr);
    }

    void take(Bot& bot, const char* bytes, size_t count) {
        const int64_t at = now_us();
        for (size_t i = 0; i < count; ++i) {
            const auto byte = static_cast<uint8_t>(bytes[i]);
            if (!bot.acknowledged) {
                bot.acknowledged = byte == 1;
                continue;
            }
            if (bot.pending.empty() && byte == 0xF2) {
                xnet_send_byte(bot.input.socket, 0xF3);
                continue;
            }
            if (bot.pending.empty() && byte != RECVREG) continue;
            bot.pending.push_back(static_cast<char>(byte));
            if (bot.pending.size() < 10) continue;
            const uint64_t event = value_of(bot.pending.substr(2));
            bot.pending.clear();
            if (event == EVENT_WELCOME_END) bot.welcomed.store(at);
            if (event == EVENT_TEXT) {
                bot.last_text.store(at);
                bot.texts.fetch_add(1);
            }
        }
    }

    void run() {
        epoll_event events[256];
        char buffer[65536];
        while (!quit.load()) {
            const int ready = ::epoll_wait(epoll, events, 256, 50);
            for (int i = 0; i < ready; ++i) {
                Bot& bot = *bots[events[i].data.u64];
                const ssize_t got =
                    ::recv(bot.input.socket.handle, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got > 0) take(bot, buffer, static_cast<size_t>(got));
                if (got == 0) forget(events[i].data.u64);
            }
        }
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const double last = static_cast<double>(values.size() - 1);
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * last));
    return values[at];
}

// The server's processor time (user and system) in clock ticks, and its resident memory.
int64_t process_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    int64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

int64_t status_value(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
    }
    return -1;
}

// Waits (bounded) until done() holds.
template <typename Done>
bool wait_until(Done done, int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void abrupt_close(TestConnection& connection) {
    const linger at_once = {1, 0};
    ::setsockopt(connection.socket.handle, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
    xnet_close(connection.socket);
}

void BM_ThousandUsers(benchmark::State& state) {
    xnet_raise_open_file_limit();
    for (auto _ : state) {
        ServerProcess server;
        write_world_file(server, "server.xc", assemble_world(load_world().source()));
        write_world_file(server, "chat.xc", assemble_world(chat_module().source()));
        if (!server_launch(server) || !wait_listening(server.port, E2E_WAIT_MS)) {
            state.SkipWithError("the server did not start");
            return;
        }
        std::vector<std::unique_ptr<Bot>> bots;
        for (int i = 0; i < USERS; ++i) bots.push_back(std::make_unique<Bot>());
        Reader reader(bots);

        // Logins at a steady rate; each bot's output stream opens once it is welcomed.
        const Clock::time_point start = Clock::now();
        for (size_t i = 0; i < bots.size(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(LOGIN_INTERVAL_MS * i));
            Bot& bot = *bots[i];
            bot.login_started.store(now_us());
            const std::string name = "bot" + std::to_string(i);
            if (!test_connect(bot.input, server.port) ||
                !test_send(bot.input, stream_request(1, name, "secret"))) {
                state.SkipWithError("a login failed");
                return;
            }
            reader.watch(i);
        }
        const bool welcomed = wait_until(
            [&] {
                return std::all_of(bots.begin(), bots.end(),
                                   [](const auto& b) { return b->welcomed.load() != 0; });
            },
            60000);
        std::vector<double> logins;
        for (const auto& bot : bots) {
            if (bot->welcomed.load()) {
                logins.push_back(ms_between(bot->login_started.load(), bot->welcomed.load()));
            }
        }
        for (size_t i = 0; i < bots.size(); ++i) {
            open_stream(bots[i]->output, server.port, 2, "bot" + std::to_string(i), "secret",
                        E2E_WAIT_MS);
        }

        // Idle: every user logged in on both streams, nothing happening.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const int64_t ticks_before = process_ticks(server.pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(IDLE_MEASURE_MS));
        const int64_t ticks = process_ticks(server.pid) - ticks_before;
        const double idle_cpu = 100.0 * static_cast<double>(ticks) /
                                static_cast<double>(sysconf(_SC_CLK_TCK)) /
                                (IDLE_MEASURE_MS / 1000.0);
        const int64_t rss_kb = status_value(server.pid, "VmRSS");
        const int64_t threads = status_value(server.pid, "Threads");

        // A say from one user's program to every user.
        const int64_t said = now_us();
        test_send(bots[0]->output, say_code());
        const bool heard = wait_until(
            [&] {
                return std::all_of(bots.begin(), bots.end(),
                                   [](const auto& b) { return b->texts.load() >= 1; });
            },
            10000);
        std::vector<double> says;
        for (const auto& bot : bots) {
            if (bot->texts.load() >= 1) says.push_back(ms_between(said, bot->last_text.load()));
        }

        // Traffic, half the users vanishing in the middle of it, and the stop at once.
        for (int i = 0; i < SAYS_UNDER_TRAFFIC; ++i) {
            test_send(bots[static_cast<size_t>(i + 1)]->output, say_code());
        }
        for (size_t i = 0; i < bots.size(); i += 2) {
            reader.forget(i);
            abrupt_close(bots[i]->input);
            abrupt_close(bots[i]->output);
        }
        const Clock::time_point stopping = Clock::now();
        send_signal(server, SIGINT);
        const bool ended = wait_for_end(server, E2E_WAIT_MS);
        const double stop_ms =
            std::chrono::duration<double, std::milli>(Clock::now() - stopping).count();

        state.counters["welcomed"] = static_cast<double>(logins.size());
        state.counters["login_p50_ms"] = percentile(logins, 0.50);
        state.counters["login_p99_ms"] = percentile(logins, 0.99);
        state.counters["idle_cpu_pct"] = idle_cpu;
        state.counters["rss_MB"] = static_cast<double>(rss_kb) / 1024.0;
        state.counters["server_threads"] = static_cast<double>(threads);
        state.counters["say_heard"] = static_cast<double>(says.size());
        state.counters["say_p99_ms"] = percentile(says, 0.99);
        state.counters["say_last_ms"] = percentile(says, 1.0);
        state.counters["stop_ms"] = stop_ms;
        state.counters["exit_code"] = ended ? exit_code(server) : -1;
        if (!welcomed || !heard || !ended || exit_code(server) != 0) {
            state.SkipWithError("the load did not complete: see the counters");
        }
    }
}
BENCHMARK(BM_ThousandUsers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
