// A client's connection to the server: the socket, the bytes received and not yet taken (its
// inbox), opening it with a kind byte and two strings, and the connection operations through
// which the client's virtual machine reaches it. The client never blocks on a socket: its loop
// polls the sockets and fills the inboxes, and a run takes bytes from an inbox only. A run that
// would have to wait for bytes returns to the loop instead (client_run.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/xnet.h"
#include "vm/connection.h"

// An inbox holds at most this many bytes; the loop reads more only when there is room. It is
// larger than the client's heap, so the raw data of any RECVMEM that can succeed fits.
inline constexpr size_t INBOX_LIMIT = 64 * 1024;

// One connection. Owned by its session; used by the one thread that runs the session's loop.
struct ClientConnection {
    XnetSocket socket;
    std::vector<uint8_t> inbox;  // received bytes not yet taken: those from inbox_start on
    size_t inbox_start = 0;
    bool peer_closed = false;  // the server closed it, or it failed: no more bytes come
    bool would_block = false;  // a run asked for bytes the inbox did not hold
    int32_t vm_state = 0;      // the state the virtual machine keeps on the connection
    // What print_line of a run on this connection does with its (visible) line.
    void (*on_print)(void* owner, const std::string& line) = nullptr;
    void* owner = nullptr;
};

// The connection as the virtual machine's opaque endpoint, and back. Only the client's
// connection operations look behind the pointer.
XnetSocket* client_endpoint(ClientConnection& connection);
ClientConnection* client_connection_of(XnetSocket* endpoint);

// Installs the client's connection operations for the whole process (the client's runs take
// their bytes from inboxes) and returns the table that was installed before.
const VmConnectionOps* client_connections_install();

// Resolves an IPv4 host name or dotted address. False, with a message, when it cannot.
bool client_resolve(const std::string& host, uint32_t* address, std::string* error);

// Connects to the server and sends the opening of a stream: the kind byte and the two strings,
// each with its NUL. False, with the reason, when the connection cannot be made or the bytes
// cannot be sent; the connection is closed again then.
bool connection_open(ClientConnection& connection, uint32_t address, uint16_t port, uint8_t kind,
                     std::string_view text1, std::string_view text2, std::string* error);

// Closes the socket (once) and forgets what it held.
void connection_close(ClientConnection& connection);

bool connection_is_open(const ClientConnection& connection);

// Ends the client's sending: the server reads everything sent so far and then the end.
void connection_finish_sending(ClientConnection& connection);

// Sends all bytes. False when the connection failed (a server that takes nothing for
// XNET_SEND_TIMEOUT_MS counts as failed).
bool connection_send(ClientConnection& connection, const uint8_t* bytes, size_t count);

// Reads what the socket holds without waiting, while the inbox has room. Sets peer_closed at
// the end of the connection or on a failure.
void connection_drain(ClientConnection& connection);

// The bytes in the inbox; taking them; putting bytes back in front of them.
size_t inbox_size(const ClientConnection& connection);
size_t inbox_take(ClientConnection& connection, uint8_t* dest, size_t count);
void inbox_put_back(ClientConnection& connection, const uint8_t* bytes, size_t count);
void inbox_discard(ClientConnection& connection);
