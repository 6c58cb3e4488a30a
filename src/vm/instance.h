// Instances: one execution of script code with its registers, heap, value stack, call stack
// and lists; instance_run creates, runs and destroys one on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "vm/module.h"

struct RunContext;
struct StreamRun;
struct XnetSocket;

// The 8-byte unit of registers, the value stack, native arguments and results.
using Value = uint64_t;

inline constexpr int REGISTER_COUNT = 16;
inline constexpr int USER_SLOT_COUNT = 32;
inline constexpr int INPUT_BUFFER_SIZE = 255;
inline constexpr uint32_t DEFAULT_STREAM_SIZE = 255;

// Cursor value meaning "no instruction": ends a run.
inline constexpr uint64_t CURSOR_NONE = UINT64_MAX;

// The plain run loop's throttle: on every THROTTLE_PASSES-th pass it sleeps 1 ms, but only once
// the run has executed for THROTTLE_BUSY_MS since it started or last slept, so short event
// scripts run at full speed while a script that never stops still yields the processor.
inline constexpr uint32_t THROTTLE_PASSES = 1000;
inline constexpr int64_t THROTTLE_BUSY_MS = 10;

// Limits on the lists a run grows, in entries. Without them a two-instruction loop that pushes
// (or calls, appends arguments, routes, allocates 0-byte blocks or frames, or registers exit
// offsets) grows until the process runs out of memory. A push that would pass a limit stops
// the run with ERROR_NOT_ENOUGH_MEMORY; an allocation that would pass the heap-block limit, and
// an atexit that would pass the exit-list limit, fail with it (natives never stop a run).
inline constexpr uint32_t VALUE_STACK_LIMIT = 1u << 20;
inline constexpr uint32_t CALL_STACK_LIMIT = 1u << 20;
inline constexpr uint32_t ARG_LIST_LIMIT = 1u << 20;
inline constexpr uint32_t FRAME_STACK_LIMIT = 1u << 20;
// A 10240-byte event heap holds at most 10240 blocks that cover a byte, so the heap-block limit
// only stops 0-byte blocks. It is lower than the others because each 0-byte block goes right
// after the static area, moving every block after it: at 16 Ki blocks a run that fills the
// list moves 2 GiB in all.
inline constexpr uint32_t HEAP_BLOCK_LIMIT = 1u << 14;
inline constexpr uint32_t ROUTE_STACK_LIMIT = 1u << 20;
inline constexpr uint32_t EXIT_LIST_LIMIT = 1u << 20;

// Received code (instructions that arrive over a connection) has less room than the server's
// own scripts: a connected program must not take the memory of many event runs, nor hold a
// core with an endless loop. An instruction of received code that leaves one of the lists
// longer than RECEIVED_LIST_LIMIT, or the one after RECEIVED_INSTRUCTION_LIMIT received
// instructions without a receive in between, stops the run with ERROR_NOT_ENOUGH_MEMORY (the
// routed and streamed loops see to both, stream_forward.cpp).
inline constexpr uint32_t RECEIVED_LIST_LIMIT = 1u << 16;
inline constexpr uint32_t RECEIVED_INSTRUCTION_LIMIT = 10'000'000;

// The limits of a kind of run. Every instance starts with DEFAULT_RUN_LIMITS; its creator may
// point it at a record of lower ones (code that arrives over a connection is given less room
// than the server's own scripts).
struct RunLimits {
    uint32_t value_stack = VALUE_STACK_LIMIT;
    uint32_t call_stack = CALL_STACK_LIMIT;
    uint32_t arg_list = ARG_LIST_LIMIT;
    uint32_t frame_stack = FRAME_STACK_LIMIT;
    uint32_t heap_blocks = HEAP_BLOCK_LIMIT;
    uint32_t route_stack = ROUTE_STACK_LIMIT;
    uint32_t exit_list = EXIT_LIST_LIMIT;
    uint32_t received_lists = RECEIVED_LIST_LIMIT;
    uint32_t received_instructions = RECEIVED_INSTRUCTION_LIMIT;
};

inline constexpr RunLimits DEFAULT_RUN_LIMITS = {};

// An allocated heap range, both ends inclusive (a block of n bytes has last = first + n - 1).
struct HeapBlock {
    int64_t first = 0;
    int64_t last = 0;
};

// One run of script code. Owned by instance_run; private to the thread that runs it.
// Lists that the design keeps newest first are vectors whose back is the newest entry.
struct Instance {
    const Module* module = nullptr;
    XnetSocket* endpoint_a = nullptr;
    XnetSocket* endpoint_b = nullptr;
    XnetSocket* input_endpoint = nullptr;

    const uint8_t* code = nullptr;      // the module's code (null for a stream module)
    const uint8_t* code_end = nullptr;  // the module's code_end
    uint64_t cursor = CURSOR_NONE;      // offset of the next instruction from code

    std::vector<uint8_t> heap;
    int32_t heap_size = 0;

    uint64_t registers[REGISTER_COUNT] = {};

    // Received instructions (instances with an input endpoint). stream_end is the offset just
    // past the last byte written; stream_cursor is CURSOR_NONE until an instruction arrives.
    std::vector<uint8_t> stream_code;
    uint64_t stream_end = 0;
    uint64_t stream_cursor = CURSOR_NONE;
    int32_t stream_size = 0;

    uint8_t flag_equal = 0;
    uint8_t flag_less = 0;

    std::vector<uint32_t> exit_list;   // code offsets registered by atexit; back = newest
    std::vector<Value> value_stack;    // back = top
    std::vector<uint64_t> call_stack;  // return offsets in the code in use; back = newest
    std::vector<Value> arg_list;       // arguments for the next native call, in order
    std::vector<Value> native_args;    // reused array handed to the native being called

    std::vector<uint8_t> route_stack;  // back = top
    uint8_t route = 202;

    uint8_t input_buffer[INPUT_BUFFER_SIZE] = {};
    int32_t input_pending = 0;
    uint8_t* recv_dest = nullptr;
    int32_t recv_remaining = 0;

    std::vector<HeapBlock> heap_blocks;  // ascending by offset; [0] is the static area
    std::vector<int32_t> frame_stack;    // back = newest frame
    // Observes a record that outlives the run, given at creation: the lists never grow beyond
    // the limits they have when they grow, so they are not lowered once the run has begun. A
    // pointer rather than a copy keeps the instance record within the allocator's per-thread
    // cache of blocks up to 1 KiB, which a run as short as most events' feels.
    const RunLimits* limits = &DEFAULT_RUN_LIMITS;

    uint64_t user_slots[USER_SLOT_COUNT] = {};
    uint8_t executing_received = 0;
    uint32_t received_random_state = 1;  // rand/srand of received code, apart from the world's
    RunContext* run_context = nullptr;   // the creator's record; never read by the instance
    StreamRun* stream_run = nullptr;     // the routed or streamed loop's state while it runs
};

// Process-wide stop of the virtual machine (never cleared) and the value of the last request.
extern std::atomic<int> vm_stop_requested;
extern std::atomic<int> vm_stop_value;

void vm_request_stop(int value);

// Creates an instance as instance_run does (steps 1 to 7) without running it. Null with the
// thread's last error set when it cannot be created.
std::unique_ptr<Instance> instance_create(const Module* module, uint32_t heap_size,
                                          RunContext* context, XnetSocket* endpoint_a,
                                          XnetSocket* endpoint_b, XnetSocket* input_endpoint,
                                          int argc, const Value* argv,
                                          const RunLimits* limits = &DEFAULT_RUN_LIMITS);

// Creates, runs and destroys an instance with the limits given (a record that outlives the
// run). Returns 1 if it was created and run, 0 if it could not be created; the thread's last
// error is then the run's exit code.
int instance_run(const Module* module, uint32_t heap_size, RunContext* context,
                 XnetSocket* endpoint_a, XnetSocket* endpoint_b, XnetSocket* input_endpoint,
                 int argc, const Value* argv, const RunLimits* limits = &DEFAULT_RUN_LIMITS);

// Runs the instance's module code to its end on the calling thread.
void run_plain(Instance& instance);

// Runs module code that forwards parts of itself to the instance's connections and executes
// what the peer sends after a hand-over (run_routed.cpp).
void run_routed(Instance& instance);

// Runs what arrives on the input connection of a stream module's instance (run_streamed.cpp).
void run_streamed(Instance& instance);

// Executes one instruction at *cursor (an offset from code). Returns 1 to continue, 0 to stop
// (the last error holds the exit code) or -1 after a hand-over instruction. The code buffer
// must hold at least MAX_INSTRUCTION_LENGTH readable bytes from *cursor on.
int vm_step(Instance& instance, uint64_t* cursor, const uint8_t* code);

// Teardown: runs the exit list through the script-callback routine, clears vm_stop_value and
// frees the instance.
void instance_destroy(std::unique_ptr<Instance> instance);
