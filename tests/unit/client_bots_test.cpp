// The load mode: its latency histogram, the text a bot says and how a receiver reads its send
// time back, and a short run of bots on two threads against a fake server that welcomes every
// login and passes every say on to every bot.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_bots.h"
#include "unit/client_support.h"

namespace {

TEST(ClientBots, TheHistogramsPercentilesAreWithinItsBucketsWidth) {
    LatencyHistogram histogram;
    EXPECT_EQ(histogram_percentile(histogram, 0.5), 0u);
    for (uint64_t us = 1; us <= 100000; ++us) histogram_add(histogram, us);
    EXPECT_EQ(histogram.count, 100000u);
    EXPECT_EQ(histogram.max_us, 100000u);
    struct Case {
        double p;
        uint64_t exact;
    };
    for (const Case c : {Case{0.0001, 10}, Case{0.01, 1000}, Case{0.5, 50000}, Case{0.99, 99000},
                         Case{1.0, 100000}}) {
        const uint64_t got = histogram_percentile(histogram, c.p);
        EXPECT_GE(got, c.exact) << c.p;
        EXPECT_LE(got, c.exact + c.exact / 500 + 1) << c.p;
    }
    LatencyHistogram other;
    histogram_add(other, 5'000'000'000'000ull);  // beyond the top power: still counted
    histogram_merge(histogram, other);
    EXPECT_EQ(histogram.count, 100001u);
    EXPECT_EQ(histogram_percentile(histogram, 1.0), 5'000'000'000'000ull);
}

TEST(ClientBots, AReceiverReadsTheSendTimeOutOfWhateverTheWorldMadeOfTheText) {
    const std::string text = bot_say_text(7, 123456789);
    uint64_t sent = 0;
    EXPECT_TRUE(bot_say_time("bot3 says: " + text + " (near)", &sent));
    EXPECT_EQ(sent, 123456789u);
    for (const char* line : {"bot3 says: hello", "[kc ]", "[kc 12", "[kc 12x]"}) {
        EXPECT_FALSE(bot_say_time(line, &sent)) << line;
    }
}

// The server's side for the bots: every login welcomed, every say printed to every bot's
// input stream as "NAME says: TEXT", and a finished output stream closed with its input.
struct EchoServer {
    FakeServer server;
    std::atomic<bool> stop{false};
    std::thread thread;

    struct Stream {
        XnetSocket socket;
        int kind = 0;
        std::string name;
        std::vector<uint8_t> sent;  // an output stream's bytes so far
        size_t calls = 0;           // of them, the calls passed on already
    };
    std::vector<std::unique_ptr<Stream>> streams;

    EchoServer() {
        thread = std::thread([this] { serve(); });
    }
    ~EchoServer() {
        stop = true;
        thread.join();
        for (auto& stream : streams) close_socket(stream->socket);
    }

    void broadcast(const std::string& line) {
        const std::vector<uint8_t> bytes = print_stream(line);
        for (auto& stream : streams) {
            if (stream->kind == 1 && stream->socket.handle >= 0) {
                xnet_send(stream->socket, bytes.data(), bytes.size());
            }
        }
    }

    void take(Stream& stream) {
        uint8_t buffer[4096];
        const int64_t n = xnet_receive(stream.socket, buffer, sizeof buffer);
        if (n <= 0) {
            // A finished output stream ends its user: both streams close.
            for (auto& other : streams) {
                if (other->name == stream.name) close_socket(other->socket);
            }
            return;
        }
        stream.sent.insert(stream.sent.end(), buffer, buffer + n);
        const std::vector<UserCall> calls = execute_as_server(stream.sent);
        for (size_t i = stream.calls; i < calls.size(); ++i) {
            broadcast(stream.name + " says: " + calls[i].strings.at(1));
        }
        stream.calls = calls.size();
    }

    void serve() {
        while (!stop) {
            std::vector<pollfd> fds = {{server.listener.handle, POLLIN, 0}};
            for (auto& stream : streams) fds.push_back({stream->socket.handle, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents) {
                auto stream = std::make_unique<Stream>();
                if (server.accept(stream->socket, 0)) {
                    const Opening opening = read_opening(stream->socket);
                    stream->kind = opening.kind;
                    stream->name = opening.text1;
                    const uint8_t ack = static_cast<uint8_t>(opening.kind);
                    xnet_send(stream->socket, &ack, 1);
                    if (opening.kind == 1) {
                        const std::vector<uint8_t> welcome =
                            print_stream("Welcome " + stream->name);
                        xnet_send(stream->socket, welcome.data(), welcome.size());
                    }
                    streams.push_back(std::move(stream));
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                Stream& stream = *streams[i - 1];
                if (fds[i].revents && stream.socket.handle >= 0 && stream.kind == 2) take(stream);
            }
        }
    }
};

// Runs the bots and puts the process's connection operations back afterwards.
int run_bots(const BotsOptions& options, BotsReport* report) {
    const VmConnectionOps* saved = &vm_connection_ops();
    const int status = client_bots(options, nullptr, report);
    vm_connection_ops_install(saved);
    return status;
}

TEST(ClientBots, BotsLogInSayAndMeasureWhatReachesThem) {
    EchoServer echo;
    BotsOptions options;
    options.port = echo.server.port;
    options.count = 6;
    options.duration_s = 1;
    options.say_every_ms = 200;
    options.rate = 50;
    options.threads = 2;
    BotsReport report;
    EXPECT_EQ(run_bots(options, &report), 0);
    EXPECT_EQ(report.bots, 6);
    EXPECT_EQ(report.logged_in, 6);
    EXPECT_EQ(report.logins.count, 6u);
    EXPECT_EQ(report.errors, 0u);
    EXPECT_EQ(report.disconnects, 0u);
    EXPECT_GE(report.says, 6u);
    // Every say reaches all six bots, but the last ones may still be under way at the end.
    EXPECT_GE(report.copies.count, (report.says - 6) * 6);
    EXPECT_LE(report.copies.count, report.says * 6);
    const std::vector<std::string> table = bots_table(options, report);
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[2].rfind("logins", 0), 0u);
}

TEST(ClientBots, BotsThatCannotLogInAreCountedAsErrors) {
    RefusingPort nobody;
    BotsOptions options;
    options.port = nobody.port;
    options.count = 3;
    options.duration_s = 0;
    BotsReport report;
    EXPECT_EQ(run_bots(options, &report), 1);
    EXPECT_EQ(report.logged_in, 0);
    EXPECT_EQ(report.errors, 3u);
    EXPECT_EQ(report.first_problem.rfind("bot", 0), 0u);
    EXPECT_NE(report.first_problem.find("Cannot connect"), std::string::npos);
}

}  // namespace
