// The load mode: many logins at once (bot0, bot1, ...), each saying a text at intervals, run by
// a few threads each with one poll loop over its share of the bots. It measures how long the
// logins take, how long a say takes to reach the bots that receive it, and counts errors and
// disconnects; it shows one progress line while it runs and a table at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client_loop.h"

struct BotsOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 4000;
    int count = 0;
    std::string prefix = "bot";  // bot i logs in as prefix + i
    std::string password = "bots";
    int duration_s = 10;      // how long the bots stay after the last login has started
    int say_every_ms = 5000;  // each bot's interval between says; 0: the bots never say
    int rate = 100;           // logins started per second
    int threads = 0;          // loops; 0: up to 4, one per processor
};

// Latencies in microseconds, kept in buckets whose width grows with the value (about 0.2% of
// it), so that any number of samples takes the same little room.
struct LatencyHistogram {
    std::vector<uint64_t> buckets;
    uint64_t count = 0;
    uint64_t max_us = 0;
};
void histogram_add(LatencyHistogram& histogram, uint64_t us);
void histogram_merge(LatencyHistogram& into, const LatencyHistogram& from);
// The value below which the fraction p (0..1) of the samples lie (the bucket's upper end); 0
// without samples.
uint64_t histogram_percentile(const LatencyHistogram& histogram, double p);

struct BotsReport {
    int bots = 0;
    int logged_in = 0;
    LatencyHistogram logins;    // from the first connect to the output stream's acknowledgement
    uint64_t says = 0;          // says sent
    LatencyHistogram copies;    // from the send of a say to a bot's print of it
    uint64_t errors = 0;        // logins that failed, and stops of the world's code in the bots
    uint64_t disconnects = 0;   // logged-in bots that the server disconnected
    std::string first_problem;  // the message of the first error or disconnect, with its bot
};

// The text a bot says: it carries its send time, so that whoever prints it knows its delay.
std::string bot_say_text(uint64_t sequence, uint64_t sent_us);
// The send time carried by a line that a world printed with a bot's text in it.
bool bot_say_time(const std::string& line, uint64_t* sent_us);

// The report as the table printed at the end.
std::vector<std::string> bots_table(const BotsOptions& options, const BotsReport& report);

// Runs the load until it is done (or stop is requested) and prints the progress line to
// standard error and the table to standard output. Returns 0 when every bot logged in and none
// was disconnected, 1 otherwise (also when the bots cannot be started).
int client_bots(const BotsOptions& options, ClientStop* stop = nullptr,
                BotsReport* report = nullptr);
