// Loopback connections for the network tests: a listener on an ephemeral loopback port, the end
// xnet_accept gives the server, and the peer the test talks through. Every socket has a receive
// time limit, so a fault fails a test instead of hanging it.
#pragma once

#include <cstddef>
#include <string>

#include "net/xnet.h"

inline constexpr int NET_TEST_TIMEOUT_MS = 5000;

struct LoopbackPair {
    XnetSocket listener;
    XnetSocket server;  // accepted by xnet_accept
    XnetSocket peer;    // made by xnet_connect
    bool ready = false;

    LoopbackPair();
    ~LoopbackPair();
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;
};

// Makes receives on the socket fail after timeout_ms instead of waiting on.
void set_receive_timeout(int handle, int timeout_ms);

// Sends all the bytes from the peer side (fails the test if it cannot).
void peer_send(XnetSocket& peer, const std::string& bytes);

// Receives until `count` bytes have arrived, the connection ends or the time limit passes.
std::string peer_receive(XnetSocket& peer, size_t count);

// The number of descriptors this process has open.
size_t open_descriptor_count();
