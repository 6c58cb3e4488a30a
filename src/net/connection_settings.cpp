// The connection settings read from the environment: KESTRANE_PORT and KESTRANE_LISTEN for the
// operator, the KESTRANE_TEST_*_MS variables for tests.
#include "net/connection_settings.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace {

// Loading fills a separate copy and assigns it here only once every variable has passed, so a
// failed load leaves the earlier values whole. No lock guards it, so it must not change once other
// threads read it.
ConnectionSettings settings;  // written at start-up, before the listener starts

// A decimal number from lowest to highest, nothing else.
bool read_number(const char* text, long lowest, long highest, long* out) {
    if (!text || !*text) return false;
    // strtol alone would accept leading blanks, a sign or trailing text, so " 80", "+80" and "80x"
    // are refused here.
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    // Nine digits, at most 999999999, fit even a 32-bit long, so strtol cannot overflow. Leading
    // zeros count too: "0000004000" is refused.
    if (std::strlen(text) > 9) return false;
    const long value = std::strtol(text, nullptr, 10);
    if (value < lowest || value > highest) return false;
    *out = value;
    return true;
}

// A test's shortened wait, in place of CONNECTION_WAIT_MS.
bool read_test_wait(const char* name, int32_t* wait, std::string* error) {
    const char* text = std::getenv(name);
    // Unset keeps the default already in *wait; set but empty goes on and is refused by
    // read_number.
    if (!text) return true;
    long value = 0;
    if (!read_number(text, 1, CONNECTION_WAIT_MS, &value)) {
        *error = std::string(name) + " must be a number of milliseconds from 1 to " +
                 std::to_string(CONNECTION_WAIT_MS) + " (it is \"" + text + "\")";
        return false;
    }
    *wait = static_cast<int32_t>(value);
    return true;
}

}  // namespace

bool connection_settings_load(std::string* error) {
    ConnectionSettings loaded;
    if (const char* port = std::getenv("KESTRANE_PORT")) {
        long value = 0;
        if (!read_number(port, 1, 65535, &value)) {
            *error = std::string("KESTRANE_PORT must be a port number from 1 to 65535 (it is \"") +
                     port + "\")";
            return false;
        }
        loaded.port = static_cast<uint16_t>(value);
    }
    if (const char* address = std::getenv("KESTRANE_LISTEN")) {
        in_addr parsed = {};
        if (::inet_pton(AF_INET, address, &parsed) != 1) {
            *error = std::string(
                         "KESTRANE_LISTEN must be an IPv4 address such as 127.0.0.1 (it "
                         "is \"") +
                     address + "\")";
            return false;
        }
        loaded.address = ntohl(parsed.s_addr);
    }
    // The first bad variable ends the chain, so *error describes that one alone.
    if (!read_test_wait("KESTRANE_TEST_HANDSHAKE_MS", &loaded.handshake_ms, error) ||
        !read_test_wait("KESTRANE_TEST_IDLE_MS", &loaded.idle_ms, error) ||
        !read_test_wait("KESTRANE_TEST_PING_MS", &loaded.ping_ms, error) ||
        !read_test_wait("KESTRANE_TEST_ANSWER_MS", &loaded.answer_ms, error) ||
        !read_test_wait("KESTRANE_TEST_SEND_MS", &loaded.send_ms, error)) {
        return false;
    }
    settings = loaded;
    return true;
}

const ConnectionSettings& connection_settings() { return settings; }
