// The client's connections and the connection operations of its runs. A run's receive takes
// bytes from the connection's inbox; with the inbox empty it reports the end of the connection
// when the server closed it, and otherwise marks the connection would_block, so that the run
// returns to the loop and resumes when the loop has received more (client_run.cpp).
#include "client_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "vm/connection.h"

namespace {

ClientConnection& connection_at(XnetSocket* endpoint) { return *client_connection_of(endpoint); }

int32_t client_send(XnetSocket* endpoint, const uint8_t* bytes, size_t count) {
    return xnet_send(connection_at(endpoint).socket, bytes, count);
}

// Hands over whatever the inbox holds, up to count, so a run can get fewer bytes than it asked
// for. The inbox is tried before peer_closed, so bytes that arrived ahead of the server's close
// are still delivered.
int32_t client_receive(XnetSocket* endpoint, uint8_t* buffer, int32_t count, int32_t) {
    ClientConnection& connection = connection_at(endpoint);
    const size_t taken = inbox_take(connection, buffer, static_cast<size_t>(count));
    if (taken > 0) return static_cast<int32_t>(taken);
    if (!connection.peer_closed) connection.would_block = true;
    set_last_error(ERROR_INVALID_ACCESS);  // as a closed connection: the run returns
    return 0;
}

int32_t client_exchange_state(XnetSocket* endpoint, int32_t state) {
    ClientConnection& connection = connection_at(endpoint);
    const int32_t previous = connection.vm_state;
    connection.vm_state = state;
    return previous;
}

// Nothing waits inside a run of the client.
void client_wake_receivers() {}

// The VM keeps the address of this table once client_connections_install has run, so it needs
// static storage.
constexpr VmConnectionOps CLIENT_CONNECTIONS = {client_send, client_receive, client_exchange_state,
                                                client_wake_receivers, CONNECTION_WAIT_FOREVER};

// Erases the bytes already taken and moves the unread ones to the front. This costs a move of all
// unread bytes, so inbox_take only advances inbox_start.
void inbox_compact(ClientConnection& connection) {
    if (connection.inbox_start == 0) return;
    connection.inbox.erase(
        connection.inbox.begin(),
        connection.inbox.begin() + static_cast<std::ptrdiff_t>(connection.inbox_start));
    connection.inbox_start = 0;
}

}  // namespace

// The endpoint is the connection's own address under another type, not its socket member. Only
// client_connection_of may turn it back, and the connection must not move while a run holds it.
XnetSocket* client_endpoint(ClientConnection& connection) {
    return reinterpret_cast<XnetSocket*>(&connection);
}

ClientConnection* client_connection_of(XnetSocket* endpoint) {
    return reinterpret_cast<ClientConnection*>(endpoint);
}

// Returns the table that was in force before, read ahead of the install, so that the caller can
// put it back.
const VmConnectionOps* client_connections_install() {
    const VmConnectionOps* previous = &vm_connection_ops();
    vm_connection_ops_install(&CLIENT_CONNECTIONS);
    return previous;
}

bool client_resolve(const std::string& host, uint32_t* address, std::string* error) {
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    // Without a socket type the lookup may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result != 0 || !found) {
        *error = "Cannot find the host " + host + ": " + ::gai_strerror(result);
        return false;
    }
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    *address = ntohl(ipv4->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return true;
}

bool connection_open(ClientConnection& connection, uint32_t address, uint16_t port, uint8_t kind,
                     std::string_view text1, std::string_view text2, std::string* error) {
    // Drops an earlier socket and its unread bytes, so that they cannot mix with the new stream.
    // connection_close leaves peer_closed as it is, hence the reset after it.
    connection_close(connection);
    connection.peer_closed = false;
    if (!xnet_create(connection.socket, XNET_STREAM_NONBLOCKING) ||
        !xnet_connect(connection.socket, address, port)) {
        connection_close(connection);
        *error = "nothing answers there";
        return false;
    }
    // The opening is the kind byte, then each text with a NUL, even when empty: texts "bob" and
    // "pw" make 1 + 4 + 3 = 8 bytes.
    std::vector<uint8_t> opening;
    opening.push_back(kind);
    opening.insert(opening.end(), text1.begin(), text1.end());
    opening.push_back(0);
    opening.insert(opening.end(), text2.begin(), text2.end());
    opening.push_back(0);
    if (!connection_send(connection, opening.data(), opening.size())) {
        connection_close(connection);
        *error = "the connection failed at once";
        return false;
    }
    return true;
}

void connection_close(ClientConnection& connection) {
    if (connection.socket.handle >= 0) xnet_close(connection.socket);
    inbox_discard(connection);
    connection.would_block = false;
}

bool connection_is_open(const ClientConnection& connection) {
    return connection.socket.handle >= 0;
}

// Ends only the sending direction; the socket stays open, so connection_drain can still collect
// what the server sends.
void connection_finish_sending(ClientConnection& connection) {
    if (connection.socket.handle >= 0) ::shutdown(connection.socket.handle, SHUT_WR);
}

bool connection_send(ClientConnection& connection, const uint8_t* bytes, size_t count) {
    return connection.socket.handle >= 0 && xnet_send(connection.socket, bytes, count) == 1;
}

void connection_drain(ClientConnection& connection) {
    // Without a socket no byte can ever come, so a run sees the end of the connection instead of
    // waiting.
    if (connection.socket.handle < 0) {
        connection.peer_closed = true;
        return;
    }
    while (!connection.peer_closed && inbox_size(connection) < INBOX_LIMIT) {
        // Taken bytes are removed only once they pass half the limit, which keeps moves rare and
        // still bounds the vector's growth here.
        if (connection.inbox_start > INBOX_LIMIT / 2) inbox_compact(connection);
        uint8_t buffer[16 * 1024];
        // The loop condition keeps room above zero; a receive of zero bytes could return 0 and
        // pass for the server's close.
        const size_t room = std::min(sizeof buffer, INBOX_LIMIT - inbox_size(connection));
        const int64_t got = xnet_receive(connection.socket, buffer, room);
        if (got < 0) return;  // nothing more for now
        if (got == 0) {
            connection.peer_closed = true;
            return;
        }
        connection.inbox.insert(connection.inbox.end(), buffer, buffer + got);
    }
}

size_t inbox_size(const ClientConnection& connection) {
    return connection.inbox.size() - connection.inbox_start;
}

size_t inbox_take(ClientConnection& connection, uint8_t* dest, size_t count) {
    const size_t n = std::min(count, inbox_size(connection));
    if (n == 0) return 0;
    std::memcpy(dest, connection.inbox.data() + connection.inbox_start, n);
    connection.inbox_start += n;
    // With everything taken, clearing resets the offset without moving any bytes.
    if (connection.inbox_start == connection.inbox.size()) inbox_discard(connection);
    return n;
}

void inbox_put_back(ClientConnection& connection, const uint8_t* bytes, size_t count) {
    // Taken bytes still at the front would otherwise end up behind the returned ones and be read
    // again.
    inbox_compact(connection);
    connection.inbox.insert(connection.inbox.begin(), bytes, bytes + count);
}

// Both fields change together: an offset left beyond the emptied vector would make inbox_size wrap
// to a huge number.
void inbox_discard(ClientConnection& connection) {
    connection.inbox.clear();
    connection.inbox_start = 0;
}
