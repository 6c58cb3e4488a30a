// The xnet socket layer: the server's thin layer over IPv4 TCP sockets. It keeps the host socket
// in a plain record, reports each failure through the thread's last-error code (a fixed code per
// failure), and offers the two receive helpers the protocol code uses everywhere.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

// Kinds of record. Only XNET_STREAM is created by the server; the other two are valid numbers
// for the layer's checks.
inline constexpr int32_t XNET_STREAM_NONBLOCKING = 1;
inline constexpr int32_t XNET_DATAGRAM = 2;
inline constexpr int32_t XNET_STREAM = 3;

// States of a record.
inline constexpr int32_t XNET_CLOSED = 0;  // closed, or not connected
inline constexpr int32_t XNET_LISTENING = 1;
inline constexpr int32_t XNET_CONNECTED = 2;

// What xnet_accept returns besides 1 (accepted) and 0 (failed; the listener cannot go on).
inline constexpr int32_t XNET_ACCEPT_NOTHING = -1;    // a non-blocking listener had nothing waiting
inline constexpr int32_t XNET_ACCEPT_TRANSIENT = -2;  // out of descriptors or buffers, or the
                                                      // peer gave up: wait a little, try again

// The listener's backlog: as long as the host allows, so bursts of logins are not refused.
inline constexpr int32_t XNET_LISTEN_BACKLOG = SOMAXCONN;

// A send that makes no progress for this long fails: a peer that stops reading is dropped.
inline constexpr int32_t XNET_SEND_TIMEOUT_MS = 30000;

// Establishing an outgoing connection gives up after this long.
inline constexpr int32_t XNET_CONNECT_TIMEOUT_MS = 10000;

// A socket and what the server knows about it. Copied by value when a connection is handed to
// its thread; from then on that thread owns it. Only the owner uses and closes the record; one
// other thread may call xnet_shutdown on it, and only while it knows the owner has not closed
// it yet (the lock under which the record is listed keeps the two apart).
struct XnetSocket {
    int32_t kind = 0;                // XNET_STREAM ..., 0 before xnet_create
    int32_t state = XNET_CLOSED;     // XNET_CLOSED, XNET_LISTENING or XNET_CONNECTED
    sockaddr_in local_address = {};  // what a listening socket is bound to
    sockaddr_in peer_address = {};   // the remote end of an accepted or made connection
    int handle = -1;                 // the host socket; -1 when there is none
    // A send failed: part of a message may be on the wire, so nothing more can follow it, and
    // every later send fails at once instead of waiting out its time limit again.
    bool broken = false;
};

// Prepares a record of a kind (1..3) and creates its host socket. 1, or 0 with
// ERROR_INVALID_FUNCTION (bad kind) or ERROR_FILE_NOT_FOUND (no socket).
int32_t xnet_create(XnetSocket& socket, int32_t kind);

// Binds a stream record to the port on every local interface and listens. Port 0 takes a free
// port, which local_address then names. 1, or 0 with ERROR_TOO_MANY_OPEN_FILES (bind),
// ERROR_ACCESS_DENIED (listen) or ERROR_INVALID_HANDLE (not a stream kind).
int32_t xnet_listen(XnetSocket& socket, uint16_t port, int32_t backlog);

// As xnet_listen, bound to one IPv4 address (host byte order, e.g. INADDR_LOOPBACK).
int32_t xnet_listen_on(XnetSocket& socket, uint32_t address, uint16_t port, int32_t backlog);

// Waits for one incoming connection and stores it in `connection`, which must have been
// prepared with xnet_create of a stream kind. The accepted socket sends without delay and with
// XNET_SEND_TIMEOUT_MS. Returns 1; 0 with ERROR_INVALID_HANDLE (listener not a stream),
// ERROR_ARENA_TRASHED (connection not a stream) or ERROR_NOT_ENOUGH_MEMORY (accept failed, or
// the listener was shut down); XNET_ACCEPT_NOTHING; or XNET_ACCEPT_TRANSIENT with
// ERROR_NOT_ENOUGH_MEMORY, after which the same `connection` may be passed again.
int32_t xnet_accept(XnetSocket& listener, XnetSocket& connection);

// Connects a stream record to an IPv4 address (host byte order) and port, waiting at most
// XNET_CONNECT_TIMEOUT_MS. 1, or 0 with ERROR_NOT_ENOUGH_MEMORY (no connection) or
// ERROR_INVALID_HANDLE (not a stream kind).
int32_t xnet_connect(XnetSocket& socket, uint32_t address, uint16_t port);

// Closes the host socket and sets state 0. Closing again does nothing. 1, or 0 with
// ERROR_INVALID_HANDLE for a bad kind.
int32_t xnet_close(XnetSocket& socket);

// Ends both directions of the socket without closing it, which wakes every thread blocked on
// it (an accept or receive returns failure, a send fails). The way to stop a thread blocked on
// a socket: closing alone does not wake it. The owner still closes the record. 1, or 0 with
// ERROR_INVALID_HANDLE for a bad kind.
int32_t xnet_shutdown(XnetSocket& socket);

// Sends all `count` bytes, continuing after partial sends and interruptions. 1 with
// ERROR_SUCCESS, or 0 with ERROR_INVALID_BLOCK (the peer is gone, or took nothing for
// XNET_SEND_TIMEOUT_MS, or an earlier send failed: the record is `broken`) or
// ERROR_INVALID_HANDLE (bad kind).
int32_t xnet_send(XnetSocket& socket, const void* bytes, size_t count);

// Sends one byte, as xnet_send.
int32_t xnet_send_byte(XnetSocket& socket, uint8_t byte);

// One receive of at most `count` bytes, waiting for data on a blocking socket. Returns the
// number received (> 0) with ERROR_SUCCESS; 0 with ERROR_INVALID_ACCESS and state 0 when the peer
// closed the connection (or it was shut down); -1 with ERROR_CURRENT_DIRECTORY when a
// non-blocking socket has no data; 0 with ERROR_BAD_ENVIRONMENT for any other failure (and for
// a count of 0); 0 with ERROR_INVALID_HANDLE for a bad kind.
int64_t xnet_receive(XnetSocket& socket, void* buffer, size_t count);

// Whether data (or the end of the connection) can be read now, without waiting: 1, 0 or -1
// (error). A record of a bad kind gives 0.
int32_t xnet_readable(const XnetSocket& socket);

// As xnet_readable, waiting at most timeout_ms for it (negative: no limit). Threads that must
// also wait for something else poll `handle` themselves together with their own descriptors.
int32_t xnet_wait_readable(const XnetSocket& socket, int32_t timeout_ms);

// Gives a connection another send time limit than XNET_SEND_TIMEOUT_MS. 1, or 0 when the host
// refuses it.
int32_t xnet_set_send_timeout(XnetSocket& socket, int32_t timeout_ms);

// Makes every blocking receive on the connection fail (ERROR_BAD_ENVIRONMENT) when nothing
// arrives for timeout_ms. 1, or 0 when the host refuses it.
int32_t xnet_set_receive_timeout(XnetSocket& socket, int32_t timeout_ms);

// What the receives with a deadline return besides 1 (done) and 0 (the connection failed or
// closed, or the data broke a limit).
inline constexpr int32_t XNET_TIMED_OUT = -1;

// Receives one byte, waiting at most timeout_ms for it. 1, 0 (failed or closed) or
// XNET_TIMED_OUT.
int32_t xnet_receive_byte_within(XnetSocket& socket, uint8_t* byte, int32_t timeout_ms);

// Receives a NUL-terminated string, NUL included, into a buffer of `size` bytes within
// timeout_ms in all: 1; 0 when size bytes arrive without a NUL or the connection fails or
// closes; XNET_TIMED_OUT. Takes no byte after the NUL, which belongs to what follows.
int32_t xnet_receive_string_within(XnetSocket& socket, char* buffer, size_t size,
                                   int32_t timeout_ms);

// Shuts the socket library down. The host needs no library start-up, so there is nothing to
// do. Returns 1.
int32_t xnet_cleanup();

// Raises this process's limit of open descriptors to its hard limit, so that many users can
// connect. Called once at start-up. 1, or 0 when the limit could not be changed.
int32_t xnet_raise_open_file_limit();

// Receives exactly `count` bytes. 1, or 0 when the connection fails or closes or stop_flag is
// set. A blocking wait: xnet_shutdown of the socket ends it.
int32_t receive_exact(void* buffer, size_t count, XnetSocket& socket);

// Receives a NUL-terminated string, NUL included, into a buffer of `size` bytes (so at most
// size - 1 characters). 1, or 0 when size bytes arrive without a NUL, the connection fails or
// closes, or stop_flag is set.
int32_t receive_string(char* buffer, size_t size, XnetSocket& socket);
