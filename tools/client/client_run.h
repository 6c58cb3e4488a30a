// The client's run of what the server routes to it: one instance of a stream module on the
// input connection for the life of the session, so that what routed code leaves in registers
// and the heap stays for the code that follows. It is the virtual machine's streamed run (the
// same receive-and-cut, forwarding rule and instructions, received code's limits) driven by the
// client's loop instead of a blocking wait: the loop receives, the run executes as far as the
// bytes received allow and returns, and one thread serves many sessions.
#pragma once

#include <cstdint>
#include <memory>

#include "client_connection.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "vm/native_table.h"
#include "vm/stream_run.h"

// The heap of an event run: a world's script delivers its texts with RECVMEM to the addresses
// they have in its own event heap, so the client's heap has at least that size.
inline constexpr uint32_t CLIENT_HEAP_SIZE = 10240;

// The stream buffer, as for a user's output stream on the server. Routed code executes as it
// arrives, so the buffer only holds what has arrived and not yet executed.
inline constexpr uint32_t CLIENT_STREAM_SIZE = 1024;

// Instructions one pump executes at most before the loop looks at its other sessions.
inline constexpr uint32_t CLIENT_PUMP_BUDGET = 10000;

enum RunProgress {
    RUN_WAITS,    // everything received has been executed (or an instruction awaits its data)
    RUN_BUSY,     // the budget ran out with work left
    RUN_ENDED,    // the connection has ended and everything received has been executed
    RUN_STOPPED,  // an instruction stopped the run (RET at the outer level, a fault, a limit)
};

struct ClientRun {
    std::unique_ptr<Module> module;  // the stream module
    std::unique_ptr<Instance> instance;
    std::unique_ptr<StreamRunScope> scope;  // the streamed run's state
    const NativeTable* natives = nullptr;
    uint64_t executed = 0;  // instructions executed by this run and the ones it replaced
    // Where the received bytes after the instruction last started begin in the stream buffer:
    // a run that stops leaves the bytes from there on to the run that replaces it.
    uint64_t resume_at = 0;
};

// Starts a run on the connection with the native table given. False when the instance cannot
// be created.
bool client_run_start(ClientRun& run, ClientConnection& input, const NativeTable& natives);

// Executes at most budget instructions of what the inbox holds. RUN_STOPPED leaves the exit
// code in *code.
RunProgress client_run_pump(ClientRun& run, ClientConnection& input, uint32_t budget,
                            uint32_t* code);

// Replaces a stopped run with a fresh one that goes on with the bytes received after the
// instruction that stopped it.
bool client_run_restart(ClientRun& run, ClientConnection& input);

// Ends the run (sending what it still holds) and frees it.
void client_run_end(ClientRun& run);

bool client_run_active(const ClientRun& run);
