// Loopback connection pairs and peer-side helpers for the network tests.
#include "unit/net_pair.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>

// Connects two stream sockets over loopback on one thread and moves bytes between them with
// bounded waits. Port 0 lets the system pick a free port, and the connect completes from the
// listen backlog before the accept runs. A failed step returns early and leaves ready false, which
// tests check first.
LoopbackPair::LoopbackPair() {
    if (!xnet_create(listener, XNET_STREAM)) return;
    set_receive_timeout(listener.handle, NET_TEST_TIMEOUT_MS);
    if (!xnet_listen_on(listener, INADDR_LOOPBACK, 0, XNET_LISTEN_BACKLOG)) return;
    if (!xnet_create(peer, XNET_STREAM) || !xnet_create(server, XNET_STREAM)) return;
    if (!xnet_connect(peer, INADDR_LOOPBACK, ntohs(listener.local_address.sin_port))) return;
    if (xnet_accept(listener, server) != 1) return;
    set_receive_timeout(server.handle, NET_TEST_TIMEOUT_MS);
    set_receive_timeout(peer.handle, NET_TEST_TIMEOUT_MS);
    ready = true;
}

LoopbackPair::~LoopbackPair() {
    for (XnetSocket* socket : {&peer, &server, &listener}) {
        if (socket->kind != 0) xnet_close(*socket);
    }
}

void set_receive_timeout(int handle, int timeout_ms) {
    timeval timeout = {};
    // Splits the milliseconds: 1500 becomes 1 s and 500000 us.
    timeout.tv_sec = timeout_ms / 1000;
    timeout.tv_usec = (timeout_ms % 1000) * 1000;
    ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

void peer_send(XnetSocket& peer, const std::string& bytes) {
    ASSERT_EQ(xnet_send(peer, bytes.data(), bytes.size()), 1);
}

std::string peer_receive(XnetSocket& peer, size_t count) {
    std::string bytes(count, '\0');
    size_t got = 0;
    while (got < count) {
        const int64_t n = xnet_receive(peer, bytes.data() + got, count - got);
        // A close, an error or the time limit ends the loop; the resize then drops the unfilled
        // tail, so the caller sees a short string.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

size_t open_descriptor_count() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    // The iterator's own descriptor is listed while it reads.
    return count - 1;
}
