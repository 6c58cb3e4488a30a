// The load mode. The bots are dealt to a few loops, each on a thread of its own; a loop starts
// its bots at their times, sends their says when they are due and waits in poll() for the
// rest. Each loop keeps its own share of the report under its own lock, which the main thread
// takes once a second to show the progress line, and merges at the end.
#include "client_bots.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "client_commands.h"
#include "net/xnet.h"
#include "platform/output.h"
#include "platform/threads.h"

namespace {

// Histogram buckets: values below EXACT_BELOW have one bucket each; above, each power of two
// is cut into HALF buckets. Values from 2^TOP_POWER on share the last power's buckets.
constexpr uint64_t EXACT_BELOW = 1024;
constexpr uint64_t HALF = 512;
constexpr int FIRST_POWER = 10;
constexpr int TOP_POWER = 40;
// 1024 exact buckets and 30 powers of 512 buckets each make 16384. A bucket above the exact ones
// is at most 1/512 of its values wide, so a percentile is off by about 0.2 percent at worst below
// 2^40.
constexpr size_t BUCKETS = EXACT_BELOW + (TOP_POWER - FIRST_POWER) * HALF;

// The position of the highest set bit. The value must not be zero, for which the builtin is
// undefined; bucket_of passes only values from EXACT_BELOW up.
int power_of(uint64_t v) { return 63 - __builtin_clzll(v); }

// The shift keeps the top ten bits, a number from 512 to 1023. For 5000 the power is 12 and 5000
// >> 3 is 625, so the bucket is 1024 + 2 * 512 + 113 = 2161. From 2^40 on, both limits apply and
// the value lands in the last bucket.
size_t bucket_of(uint64_t us) {
    if (us < EXACT_BELOW) return static_cast<size_t>(us);
    const int power = std::min(power_of(us), TOP_POWER - 1);
    const uint64_t mantissa = std::min<uint64_t>(us >> (power - 9), 2 * HALF - 1);
    return EXACT_BELOW + static_cast<size_t>(power - FIRST_POWER) * HALF +
           static_cast<size_t>(mantissa - HALF);
}

// The inverse of bucket_of, giving the largest value a bucket holds: 2161 leads back to power 12
// and mantissa 625, so the top is (626 << 3) - 1 = 5007.
uint64_t bucket_top(size_t bucket) {
    if (bucket < EXACT_BELOW) return bucket;
    const size_t k = bucket - EXACT_BELOW;
    const int power = FIRST_POWER + static_cast<int>(k / HALF);
    const uint64_t mantissa = HALF + k % HALF;
    return ((mantissa + 1) << (power - 9)) - 1;
}

// The steady clock does not jump when the system time is set. Its readings compare only on one
// machine, which suffices here because the bots that send and the bots that receive share this
// process.
uint64_t now_us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

constexpr const char* SAY_MARK = "[kc ";

// How long the loops wait for the server to close the bots' streams at the end.
constexpr int64_t END_WAIT_MS = CLOSE_WAIT_MS + 1000;

struct BotLoop;

// A bot must stay at one address: its session's owner pointer and the loop's started list point
// into it. That is why the loops hold bots through unique_ptr.
struct Bot {
    ClientSession session;
    BotLoop* loop = nullptr;
    int index = 0;
    int64_t start_at_ms = 0;
    int64_t next_say_ms = INT64_MAX;  // INT64_MAX until logged in
    // Taken just before session_start, so the login time covers connecting but not the wait for
    // the bot's turn.
    uint64_t started_us = 0;
    uint64_t said = 0;
};

// The run as every loop sees it. Written before the loops start; only read afterwards.
struct BotsPlan {
    const BotsOptions* options = nullptr;
    int64_t end_ms = 0;  // when the bots quit
    ClientStop* stop = nullptr;
};

// Once its thread runs, the loop's bots, start position and quitting state belong to that thread
// and need no lock. The main thread touches only the report, under the lock, and the finished flag
// until it joins the thread.
struct BotLoop {
    const BotsPlan* plan = nullptr;
    std::vector<std::unique_ptr<Bot>> bots;  // in start order
    std::vector<ClientSession*> started;
    // Bots below this index have been started; it equals the size of started.
    size_t next_start = 0;
    bool quitting = false;
    int64_t quit_deadline_ms = 0;
    std::mutex lock;  // the report lock (a leaf): guards report, which the main thread reads
    BotsReport report;
    std::atomic<bool> finished{false};  // the loop has ended
    WakeupEvent* done = nullptr;        // signalled when it has
    std::thread thread;
};

void on_text(void* owner, ClientSession&, const std::string& line) {
    Bot& bot = *static_cast<Bot*>(owner);
    uint64_t sent = 0;
    if (!bot_say_time(line, &sent)) return;
    const uint64_t now = now_us();
    std::lock_guard<std::mutex> hold(bot.loop->lock);
    // One say counts once for each bot that hears it. The comparison keeps the unsigned
    // subtraction from wrapping to a huge latency.
    histogram_add(bot.loop->report.copies, now > sent ? now - sent : 0);
}

void on_logged_in(void* owner, ClientSession& session) {
    Bot& bot = *static_cast<Bot*>(owner);
    const BotsOptions& options = *bot.loop->plan->options;
    // With no interval set, next_say_ms stays at INT64_MAX and the bot only listens. Otherwise,
    // with 10 bots and 5000 ms, bot 3 first speaks 1500 ms after its login.
    if (options.say_every_ms > 0) {
        // The first says of the bots are spread over one interval.
        const int64_t offset =
            static_cast<int64_t>(bot.index) * options.say_every_ms / std::max(1, options.count);
        bot.next_say_ms = session.logged_in_ms + offset;
    }
    std::lock_guard<std::mutex> hold(bot.loop->lock);
    ++bot.loop->report.logged_in;
    histogram_add(bot.loop->report.logins, now_us() - bot.started_us);
}

// Keeps the first problem's message for the report. The loop's lock is held.
void note_problem(BotsReport& report, const ClientSession& session, const std::string& message) {
    if (report.first_problem.empty()) report.first_problem = session.name + ": " + message;
}

// A stop of the world's code in a bot's run.
void on_notice(void* owner, ClientSession& session, const std::string& message) {
    Bot& bot = *static_cast<Bot*>(owner);
    std::lock_guard<std::mutex> hold(bot.loop->lock);
    // The session is not ended by this: the bot goes on with its says, and each further notice
    // counts again.
    ++bot.loop->report.errors;
    note_problem(bot.loop->report, session, message);
}

void on_ended(void* owner, ClientSession& session, SessionEnd end, const std::string& message) {
    Bot& bot = *static_cast<Bot*>(owner);
    // Set before the early return, so that a bot that has quit is not asked to speak either.
    bot.next_say_ms = INT64_MAX;
    if (end == END_QUIT) return;
    std::lock_guard<std::mutex> hold(bot.loop->lock);
    // A session that had logged in counts as a disconnect; one that ended before that is a failed
    // login and counts as an error.
    if (session.logged_in_ms > 0) {
        ++bot.loop->report.disconnects;
    } else {
        ++bot.loop->report.errors;
    }
    note_problem(bot.loop->report, session, message);
}

constexpr SessionHooks BOT_HOOKS = {on_text, on_logged_in, on_notice, on_ended};

void say(Bot& bot, int64_t now_ms) {
    const BotsOptions& options = *bot.loop->plan->options;
    ClientCommand command;
    command.kind = COMMAND_SAY;
    command.name = "say";
    // The time is stamped when the text is built, so the measured latency includes any wait before
    // the bytes leave. The sequence number advances even if the send is refused, while the report
    // counts only accepted says.
    command.text = bot_say_text(bot.said++, now_us());
    // The report lock is taken after the send, not around it: the hooks take the same lock, and it
    // is not recursive.
    if (session_send(bot.session, command_stream(command), now_ms)) {
        std::lock_guard<std::mutex> hold(bot.loop->lock);
        ++bot.loop->report.says;
    }
    // Keeps the rhythm without building up a backlog. With an interval of 1000, a say due at 5000
    // but sent at 5200 is followed by one at 6000; one sent at 8000 is followed by one due at
    // once, and the other missed turns are dropped.
    bot.next_say_ms = std::max(bot.next_say_ms + options.say_every_ms, now_ms);
}

void start_quitting(BotLoop& loop, int64_t now_ms) {
    loop.quitting = true;
    loop.quit_deadline_ms = now_ms + END_WAIT_MS;
    for (ClientSession* session : loop.started) session_quit(*session, now_ms);
}

// One pass of a loop: starts, says, the end. Returns the loop's next deadline, or -1 when the
// loop is done.
int64_t loop_step(BotLoop& loop, int64_t now_ms) {
    const BotsPlan& plan = *loop.plan;
    if (!loop.quitting && (now_ms >= plan.end_ms || (plan.stop && plan.stop->requested.load()))) {
        start_quitting(loop, now_ms);
    }
    // A pass that has just begun quitting falls through to here, so a loop that started no bots
    // ends at once: all_of is true for an empty list. Bots still waiting for their start are never
    // started.
    if (loop.quitting) {
        const bool all_ended =
            std::all_of(loop.started.begin(), loop.started.end(),
                        [](const ClientSession* session) { return session_ended(*session); });
        if (all_ended) return -1;
        // Sessions that have not ended by the deadline are given up, so one silent connection
        // cannot hold the run open.
        if (now_ms >= loop.quit_deadline_ms) {
            for (ClientSession* session : loop.started) session_abandon(*session);
            return -1;
        }
        return loop.quit_deadline_ms;
    }
    // Looking at the next bot alone is enough because the list is in start order. The loop starts
    // all bots that are due, which catches up after a late pass.
    while (loop.next_start < loop.bots.size() &&
           loop.bots[loop.next_start]->start_at_ms <= now_ms) {
        Bot& bot = *loop.bots[loop.next_start++];
        bot.started_us = now_us();
        session_start(bot.session, now_ms);
        loop.started.push_back(&bot.session);
    }
    // The earliest of the end, the next start and the next say decides how long to wait. A bot
    // that is not to speak has INT64_MAX here and does not affect the minimum.
    int64_t deadline = plan.end_ms;
    if (loop.next_start < loop.bots.size()) {
        deadline = std::min(deadline, loop.bots[loop.next_start]->start_at_ms);
    }
    for (size_t i = 0; i < loop.next_start; ++i) {
        Bot& bot = *loop.bots[i];
        if (bot.next_say_ms <= now_ms) say(bot, now_ms);
        deadline = std::min(deadline, bot.next_say_ms);
    }
    return deadline;
}

void loop_run(BotLoop& loop) {
    for (;;) {
        const int64_t deadline = loop_step(loop, clock_ms());
        if (deadline < 0) break;
        // The stop's wake-up stays signalled for every loop: a loop that has seen it (and is
        // quitting) no longer waits on it.
        const int wake = loop.plan->stop && !loop.quitting ? loop.plan->stop->wake.fd : -1;
        // poll() ignores an entry with a negative descriptor, so the list can keep its one entry
        // when there is nothing to watch.
        std::vector<pollfd> extra = {{wake, POLLIN, 0}};
        sessions_wait(loop.started, extra, deadline);
    }
    // The flag is set before the signal: a main thread woken first would find the loop unfinished
    // and wait again.
    loop.finished.store(true);
    event_signal(*loop.done);
}

// The sum of the loops' reports so far.
BotsReport gather(const std::vector<std::unique_ptr<BotLoop>>& loops, bool histograms) {
    BotsReport total;
    for (const std::unique_ptr<BotLoop>& loop : loops) {
        // Each loop is locked only while its own part is added, so a running total may mix
        // slightly different moments.
        std::lock_guard<std::mutex> hold(loop->lock);
        const BotsReport& part = loop->report;
        total.bots += part.bots;
        total.logged_in += part.logged_in;
        total.says += part.says;
        total.errors += part.errors;
        total.disconnects += part.disconnects;
        if (total.first_problem.empty()) total.first_problem = part.first_problem;
        // The progress line needs only the count of copies, so the 16384 buckets are not added up
        // every second under the lock. Such a total has a count but no buckets and must not be
        // given to histogram_percentile.
        if (histograms) {
            histogram_merge(total.logins, part.logins);
            histogram_merge(total.copies, part.copies);
        } else {
            total.copies.count += part.copies.count;
        }
    }
    return total;
}

std::string progress_line(const BotsReport& report) {
    return std::to_string(report.logged_in) + "/" + std::to_string(report.bots) + " logged in, " +
           std::to_string(report.says) + " says, " + std::to_string(report.copies.count) +
           " copies received, " + std::to_string(report.errors) + " errors, " +
           std::to_string(report.disconnects) + " disconnects";
}

// The progress line: rewritten in place on a terminal, otherwise a line every ten seconds.
void show_progress(const BotsReport& report, bool terminal, int64_t* last_line_ms) {
    const std::string line = progress_line(report);
    if (terminal) {
        // The carriage return goes back to the start of the line, and the escape sequence clears
        // what a longer earlier line left behind.
        const std::string text = "\r" + line + "\x1b[K";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    } else if (clock_ms() - *last_line_ms >= 10000) {
        *last_line_ms = clock_ms();
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    }
}

// Raises the descriptor limit for two connections a bot. False, with a message, when the
// limit stays too low.
bool enough_descriptors(int bots, std::string* message) {
    xnet_raise_open_file_limit();
    rlimit limit = {};
    // For 100 bots this asks for 264 descriptors, 64 of them beyond the connections. If the limit
    // cannot be read, the run goes ahead.
    const rlim_t needed = static_cast<rlim_t>(bots) * 2 + 64;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return true;
    *message = std::to_string(bots) + " bots need " + std::to_string(needed) +
               " open descriptors; this process may have " + std::to_string(limit.rlim_cur) +
               " (ulimit -n)";
    return false;
}

std::string milliseconds(uint64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
    return text;
}

std::string table_row(const std::string& what, uint64_t count, const LatencyHistogram* latency) {
    char text[160];
    // Without samples the latency columns stay blank instead of showing zeros. The column widths
    // match the header in bots_table.
    if (latency && latency->count > 0) {
        std::snprintf(text, sizeof text, "%-14s %10llu %10s %10s %10s", what.c_str(),
                      static_cast<unsigned long long>(count),
                      milliseconds(histogram_percentile(*latency, 0.5)).c_str(),
                      milliseconds(histogram_percentile(*latency, 0.99)).c_str(),
                      milliseconds(latency->max_us).c_str());
    } else {
        std::snprintf(text, sizeof text, "%-14s %10llu", what.c_str(),
                      static_cast<unsigned long long>(count));
    }
    return text;
}

}  // namespace

void histogram_add(LatencyHistogram& histogram, uint64_t us) {
    // The buckets are allocated at the first sample, so an unused histogram stays small. Readers
    // must check the count before they index the buckets.
    if (histogram.buckets.empty()) histogram.buckets.assign(BUCKETS, 0);
    ++histogram.buckets[bucket_of(us)];
    ++histogram.count;
    histogram.max_us = std::max(histogram.max_us, us);
}

void histogram_merge(LatencyHistogram& into, const LatencyHistogram& from) {
    if (from.count == 0) return;
    if (into.buckets.empty()) into.buckets.assign(BUCKETS, 0);
    for (size_t i = 0; i < BUCKETS; ++i) into.buckets[i] += from.buckets[i];
    into.count += from.count;
    into.max_us = std::max(into.max_us, from.max_us);
}

uint64_t histogram_percentile(const LatencyHistogram& histogram, double p) {
    if (histogram.count == 0) return 0;
    const double wanted = p * static_cast<double>(histogram.count);
    // Rounds the rank up: the median of 5 samples has rank 3, from 2.5. The lower limit of 1 makes
    // a p of 0 give the bucket of the smallest sample.
    const uint64_t rank = std::max<uint64_t>(1, static_cast<uint64_t>(wanted + 0.999999));
    uint64_t seen = 0;
    for (size_t i = 0; i < BUCKETS; ++i) {
        seen += histogram.buckets[i];
        // The last bucket also holds every larger value.
        if (seen >= rank)
            return i + 1 < BUCKETS ? std::min(bucket_top(i), histogram.max_us) : histogram.max_us;
    }
    return histogram.max_us;
}

std::string bot_say_text(uint64_t sequence, uint64_t sent_us) {
    return "load test say " + std::to_string(sequence) + " " + SAY_MARK + std::to_string(sent_us) +
           "]";
}

bool bot_say_time(const std::string& line, uint64_t* sent_us) {
    const size_t mark = line.find(SAY_MARK);
    if (mark == std::string::npos) return false;
    size_t i = mark + std::char_traits<char>::length(SAY_MARK);
    uint64_t value = 0;
    const size_t first = i;
    // Nineteen digits always fit in 64 bits. With a twentieth, the next character is not the
    // closing bracket and the line is refused, as are a mark without digits and a line cut off
    // after them. The caller's value is then left alone.
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && i - first < 19) {
        value = value * 10 + static_cast<uint64_t>(line[i] - '0');
        ++i;
    }
    if (i == first || i >= line.size() || line[i] != ']') return false;
    *sent_us = value;
    return true;
}

std::vector<std::string> bots_table(const BotsOptions& options, const BotsReport& report) {
    char title[200];
    std::snprintf(title, sizeof title,
                  "%d bots at %s port %u, %d logins a second, %d s after the logins, a say "
                  "every %d ms",
                  report.bots, options.host.c_str(), static_cast<unsigned>(options.port),
                  options.rate, options.duration_s, options.say_every_ms);
    char header[160];
    std::snprintf(header, sizeof header, "%-14s %10s %10s %10s %10s", "", "count", "p50", "p99",
                  "max");
    std::vector<std::string> lines = {
        title,
        header,
        table_row("logins", static_cast<uint64_t>(report.logged_in), &report.logins),
        table_row("says sent", report.says, nullptr),
        table_row("copies", report.copies.count, &report.copies),
        table_row("errors", report.errors, nullptr),
        table_row("disconnects", report.disconnects, nullptr),
    };
    if (!report.first_problem.empty()) lines.push_back("first problem: " + report.first_problem);
    return lines;
}

int client_bots(const BotsOptions& options, ClientStop* stop, BotsReport* report_out) {
    const ClientOutput& output = terminal_output();
    std::string message;
    uint32_t address = 0;
    if (!client_resolve(options.host, &address, &message) ||
        !enough_descriptors(options.count, &message)) {
        output.notice(output.context, message);
        return 1;
    }
    client_connections_install();
    // hardware_concurrency may return 0 when the number is unknown.
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // A loop without bots would be useless, so 8 requested threads for 3 bots become 3. The inner
    // max keeps the upper limit from falling below the lower one, which std::clamp does not allow.
    const int threads = std::clamp(options.threads > 0 ? options.threads : std::min(4, processors),
                                   1, std::max(1, options.count));
    const int64_t start_ms = clock_ms();
    const int rate = std::max(1, options.rate);
    BotsPlan plan;
    plan.options = &options;
    plan.stop = stop;
    // The duration counts from the end of the planned starts: 500 bots at 50 a second take 10 s,
    // so with a duration of 60 s the end is 70 s after the start.
    plan.end_ms = start_ms + static_cast<int64_t>(options.count) * 1000 / rate +
                  static_cast<int64_t>(options.duration_s) * 1000;

    WakeupEvent done;
    std::vector<std::unique_ptr<BotLoop>> loops;
    for (int t = 0; t < threads; ++t) {
        loops.push_back(std::make_unique<BotLoop>());
        loops.back()->plan = &plan;
        loops.back()->done = &done;
    }
    for (int i = 0; i < options.count; ++i) {
        // Dealing in turn keeps each loop's bots in start order, as loop_step requires, and
        // spreads the logins evenly: with 4 loops and 50 a second, loop 0 gets bots 0, 4 and 8,
        // due at 0, 80 and 160 ms.
        BotLoop& loop = *loops[static_cast<size_t>(i % threads)];
        auto bot = std::make_unique<Bot>();
        bot->loop = &loop;
        bot->index = i;
        bot->start_at_ms = start_ms + static_cast<int64_t>(i) * 1000 / rate;
        ClientSession& session = bot->session;
        session.host = options.host;
        session.address = address;
        session.port = options.port;
        session.name = options.prefix + std::to_string(i);
        session.password = options.password;
        session.hooks = &BOT_HOOKS;
        session.owner = bot.get();
        loop.bots.push_back(std::move(bot));
        ++loop.report.bots;
    }
    // Threads start only when all loops are filled, since the plan, the bots and the first report
    // counts are written without a lock.
    for (const std::unique_ptr<BotLoop>& loop : loops) {
        BotLoop* running = loop.get();
        loop->thread = std::thread([running] { loop_run(*running); });
    }

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    int64_t last_line_ms = clock_ms();
    const auto all_finished = [&loops] {
        return std::all_of(loops.begin(), loops.end(), [](const std::unique_ptr<BotLoop>& loop) {
            return loop->finished.load();
        });
    };
    while (!all_finished()) {
        // Wakes early when a loop ends, and otherwise once a second to refresh the progress.
        event_wait_for(done, 1000);
        show_progress(gather(loops, false), terminal, &last_line_ms);
    }
    // The threads use the plan, the event and the loops, which live in this function, so they must
    // all end before it returns.
    for (const std::unique_ptr<BotLoop>& loop : loops) loop->thread.join();
    if (terminal) {
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, "\n", 1);
    }
    const BotsReport report = gather(loops, true);
    for (const std::string& line : bots_table(options, report)) console_line(line);
    if (report_out) *report_out = report;
    // Notices alone do not make the run fail. A bot that never logged in does, even when a stop
    // request ended the run before its turn.
    return report.logged_in == report.bots && report.disconnects == 0 ? 0 : 1;
}
