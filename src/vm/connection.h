// How the virtual machine reaches the connections that are an instance's endpoints: a table of
// functions that the connection layer installs at start-up. The machine never looks inside a
// connection (XnetSocket is an opaque record here); until a table is installed every send and
// every receive fails.
#pragma once

#include <cstddef>
#include <cstdint>

struct XnetSocket;

// Connection states the machine sets; the connection layer owns the others.
inline constexpr int32_t CONNECTION_STATE_CONNECTED = 2;
inline constexpr int32_t CONNECTION_STATE_RECEIVING = 4;  // a RECVREG/RECVMEM read is running

// A receive timeout meaning "until bytes arrive, the connection ends or the machine stops".
inline constexpr int32_t CONNECTION_WAIT_FOREVER = -1;

// What receive returns when nothing arrived before its timeout or a wake_receivers call.
inline constexpr int32_t CONNECTION_NOTHING = -1;

struct VmConnectionOps {
    // Sends all count bytes, continuing partial sends. 1 on success; 0 with the thread's last
    // error set when the connection failed.
    int32_t (*send)(XnetSocket* connection, const uint8_t* bytes, size_t count);

    // Waits, without spinning (poll with a timeout), until bytes can be read, then receives at
    // most count of them. timeout_ms bounds the wait (CONNECTION_WAIT_FOREVER: no bound).
    // Returns the number received (1..count); 0 with the last error set when the peer closed
    // the connection or it failed; CONNECTION_NOTHING when the time ran out or wake_receivers
    // woke the wait.
    int32_t (*receive)(XnetSocket* connection, uint8_t* buffer, int32_t count, int32_t timeout_ms);

    // Sets the connection's state and returns the state it had.
    int32_t (*exchange_state)(XnetSocket* connection, int32_t state);

    // Makes every receive that is waiting in this table return CONNECTION_NOTHING. The
    // machine's stop calls it after setting vm_stop_requested, so that runs blocked on their
    // peers end at once rather than when bytes arrive.
    void (*wake_receivers)();

    // How long a run waits for bytes from a peer that it has handed control to (a forwarded
    // HANDOVER, or a RECVREG/RECVMEM awaiting the peer's data) before it ends with
    // STREAM_ANSWER_TIMEOUT_CODE. CONNECTION_WAIT_FOREVER: no bound.
    int32_t answer_timeout_ms;
};

// Installs the table (it must outlive every run); null puts the failing default back.
// Called at start-up, before any instance with connections runs.
void vm_connection_ops_install(const VmConnectionOps* ops);

// The installed table.
const VmConnectionOps& vm_connection_ops();
