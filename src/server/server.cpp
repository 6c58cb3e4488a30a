// The server's frame: the start-up order, the interrupt watcher, the stop that reaches every
// thread, the shutdown step and the exit clean-up. Steps whose subsystems are not part of this
// build yet keep their place in the order as comments, so each lands where it belongs.
#include "server/server.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "natives/accounts.h"
#include "natives/native_index.h"
#include "natives/random.h"
#include "natives/server_hooks.h"
#include "natives/world_data.h"
#include "net/connection.h"
#include "net/connection_settings.h"
#include "net/vm_connections.h"
#include "net/xnet.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "platform/run_state.h"
#include "platform/threads.h"
#include "server/console.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/geometry.h"
#include "world/motion.h"
#include "world/open_modes.h"
#include "world/pieces.h"
#include "world/queued_events.h"
#include "world/tick.h"
#include "world/timers.h"
#include "world/world_ops.h"
#include "world/zone_grid.h"

namespace {

// shutdown_signal: wakes the main thread, which waits for the stop when there is no console.
WakeupEvent& shutdown_signal() {
    static WakeupEvent event;
    return event;
}

// The interrupt (SIGINT, and SIGTERM from a service manager) is blocked in every thread and
// taken by one watcher thread with sigwait. The first interrupt leads to exactly one
// shutdown_step; the watcher unblocks the signals in its own mask before it runs the step, so
// a second interrupt gets the default action there and ends the process at once. An interrupt
// during start-up is held until the handler is installed (after server event 1), so the
// shutdown never overlaps the start-up; a second one during start-up ends the process.
//
// The watcher is not one of the server's counted threads: it lives until exit_cleanup ends it,
// which is after every way of stopping the server.
struct InterruptWatch {
    std::mutex lock;  // guards installed, handling, quitting
    std::condition_variable changed;
    bool installed = false;  // start-up has reached the point where interrupts are handled
    bool handling = false;   // the watcher took an interrupt and no longer blocks the signals
    bool quitting = false;   // exit_cleanup is ending the watcher
    std::thread thread;
};

InterruptWatch& interrupt_watch() {
    static InterruptWatch watch;
    return watch;
}

sigset_t interrupt_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void interrupts_block() {
    const sigset_t set = interrupt_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void interrupts_unblock() {
    const sigset_t set = interrupt_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void interrupt_watch_body() {
    InterruptWatch& watch = interrupt_watch();
    const sigset_t set = interrupt_signals();
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) return;
    {
        std::unique_lock<std::mutex> guard(watch.lock);
        if (watch.quitting) return;
        watch.handling = true;
        interrupts_unblock();
        watch.changed.wait(guard, [&] { return watch.installed || watch.quitting; });
        if (watch.quitting) return;
    }
    shutdown_step();
}

// Called before any other thread exists, so every thread inherits the blocked mask.
void interrupt_watch_start() {
    // A disposition inherited as "ignore" would make the second interrupt harmless; the server
    // promises that it ends the process.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    interrupts_block();
    try {
        interrupt_watch().thread = std::thread(interrupt_watch_body);
    } catch (const std::system_error&) {
        // Without a watcher an interrupt keeps its default action: it ends the process at once.
        interrupts_unblock();
    }
}

void interrupt_handler_install() {
    InterruptWatch& watch = interrupt_watch();
    std::lock_guard<std::mutex> guard(watch.lock);
    watch.installed = true;
    watch.changed.notify_all();
}

// Ends the watcher. From here on an interrupt has its default action in the main thread.
void interrupt_watch_end() {
    InterruptWatch& watch = interrupt_watch();
    if (!watch.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(watch.lock);
        watch.quitting = true;
        watch.changed.notify_all();
        // A watcher still in sigwait is woken by a signal directed at it alone; one that has
        // taken an interrupt no longer blocks the signals and must not be sent one.
        if (!watch.handling) pthread_kill(watch.thread.native_handle(), SIGTERM);
    }
    watch.thread.join();
    interrupts_unblock();
}

bool console_requested(int argc, char** argv) {
    bool console = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-c") == 0) console = true;
    }
    return console;
}

void log_start() {
    const std::string path = program_directory() + LOG_FILE_NAME;
    if (!log_open(path)) {
        console_report("Can't open the server log %s; running without it.", path.c_str());
    }
}

// Set by the first shutdown step that found the world held too long, so its line is written
// once.
std::atomic<bool>& shutdown_forced() {
    static std::atomic<bool> forced{false};
    return forced;
}

void wait_for_shutdown_signal() {
    while (!stop_flag.load()) event_wait(shutdown_signal());
}

}  // namespace

int server_start(int argc, char** argv) {
    interrupt_watch_start();
    // A peer that goes away must never kill the process; sends report the broken pipe instead.
    signal(SIGPIPE, SIG_IGN);

    const bool console = console_requested(argc, argv);
    std::string settings_error;
    if (!connection_settings_load(&settings_error)) {
        console_line(settings_error);
        server_stop();
        return 1;
    }
    // Every user holds one or two descriptors: the soft limit (often 1024) would refuse them.
    xnet_raise_open_file_limit();
    if (!program_directory_from_executable()) {
        console_line("Can't find the program directory!");
        server_stop();
        return 1;
    }
    log_start();

    server_init();

    ModuleCacheNode* node = module_cache_get("server.xc");
    if (!node) {
        console_line("Can't load server.xc!");
        server_stop();
        return 1;
    }
    server_module = node->module.get();

    geometry_builder_start();

    // The server script's start event runs before any user can connect and before any tick.
    server_event(EVENT_START, 0, 0, 0);

    // Runs on users' connections send and receive through the connection layer, and wait at
    // most the answer time for a program they have handed control to.
    vm_connections_install(connection_settings().answer_ms);
    if (!listener_start()) console_line("Can't start the listener thread");
    tick_thread_start();

    interrupt_handler_install();

    if (console) {
        console_run();
    } else {
        wait_for_shutdown_signal();
    }

    shutdown_step();
    return 0;
}

int server_init() {
    // The collision world keeps no results from one test to the next (every test examines
    // every pair), so there is no pair cache to switch off.

    // The main thread's generator: the one the random natives draw from when they run on the
    // main thread, and the operator console's "rand".
    random_seed(static_cast<uint32_t>(std::time(nullptr)));

    natives_register_all();
    world_ops_register();
    // server_shutdown reaches the stop through this hook: the natives lie below the server.
    ServerHooks hooks;
    hooks.stop = server_stop;
    server_hooks_install(hooks);

    // The PieceTable grows chunk by chunk from its first piece and the world data block starts
    // empty: neither needs anything here.

    // Each lock and wake-up event lives beside the record it guards or the thread it wakes and
    // exists from its first use; the lock order is stated in platform/threads.h.

    // exit_cleanup runs when server_start has returned: main calls it.

    // The server entity: the first entity, so ID# 0. It has no modules, so its creation events
    // find no script. It is Global but stays off the global list (it is never activated).
    const EntityRef server_entity = entity_spawn(nullptr, nullptr, nullptr, -1);
    if (!server_entity) {
        console_line("Can't add server entity!");
        return 1;
    }
    entity_set_name(server_entity.get(), "Server");
    {
        std::lock_guard<RecursiveLock> guard(motion_lock);
        server_entity->mass = 0.0;
    }
    entity_flags_set(server_entity.get(), ENTITY_GLOBAL, true);

    queued_event_thread_start();
    return 0;
}

void server_stop() {
    stop_flag.store(1);
    queued_event_wake();
    geometry_builder_wake();
    tick_thread_wake();
    event_signal(shutdown_signal());
    console_wake();
    vm_request_stop(0);
    // Runs waiting for a held entity give up: their wait would never end.
    open_waiters_wake();
}

void shutdown_step() {
    std::unique_lock<ServerLock> guard(server_lock(), std::defer_lock);
    if (!guard.try_lock_for(std::chrono::milliseconds(SHUTDOWN_WAIT_MS))) {
        // A script of the tick (a timer's event) has held the world all this time and may never
        // end: the machine is stopped, which ends it, and the shutdown event, which could not
        // run after it, is skipped.
        if (!stop_flag.load() && !shutdown_forced().exchange(true)) {
            console_line(
                "The world's tick has not ended within 5 seconds; stopping its scripts. The "
                "shutdown event is not run.");
        }
        server_stop();
        return;
    }
    if (stop_flag.load()) return;
    server_event(EVENT_SHUTDOWN, 0, 0, 0);
    server_stop();
}

void exit_cleanup() {
    // The listener and every user's socket are shut down, which wakes each of their threads
    // wherever it waits; each closes its own socket as it ends.
    connections_stop();

    interrupt_watch_end();

    wait_for_threads();
    // The builder and the tick thread have ended through stop_flag; they are joined too.
    geometry_builder_stop();
    tick_thread_stop();

    // The account table, then every entity and the entity table.
    accounts_release_all();
    entities_release_all();
    timers_discard();
    queued_events_discard();
    zone_grid_reset();
    world_accelerations_reset();
    world_data_reset();
    piece_table_reset();
    geometry_reset();
    server_module = nullptr;
    module_cache_clear();

    // The locks and wake-up events live until the process ends.

    xnet_cleanup();

    log_close();
}
