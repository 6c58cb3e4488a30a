// What the natives ask of the server frame, the top layer: the stop that a script's
// server_shutdown requests. The server installs the hooks at start-up, before server.xc runs;
// until then (and in processes without a server, such as the tests) a stop request does nothing.
#pragma once

struct ServerHooks {
    // server_stop: sets stop_flag, wakes every waiting thread and stops the virtual machine.
    void (*stop)() = nullptr;
};

void server_hooks_install(const ServerHooks& hooks);

// The installed hooks, or null before server_hooks_install.
const ServerHooks* server_hooks();
