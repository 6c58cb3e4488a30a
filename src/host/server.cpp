// PLACEHOLDER until the server frame is built: loads nothing, runs nothing.
#include "host/server.h"

std::atomic<uint8_t> stop_flag{0};
std::atomic<uint8_t> frozen{0};
const Module* server_module = nullptr;

ServerLocks& server_locks() {
    static ServerLocks locks;
    return locks;
}
ServerEvents& server_events() {
    static ServerEvents events;
    return events;
}
int server_start(int, char**) { return 1; }
int server_init() { return 0; }
void server_stop() {}
void shutdown_step() {}
void exit_cleanup() {}
