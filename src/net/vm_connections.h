// The virtual machine's connection operations over xnet sockets: what routed and streamed runs
// (client events on a user's input stream, a user's output stream) send and receive through.
// Installed once at start-up, before the first connection is accepted.
#pragma once

#include <cstdint>

// A run that has handed control to a user's program ends when the program sends nothing for
// this long: a program that stops answering must not hold its connection's thread.
inline constexpr int32_t STREAM_ANSWER_TIMEOUT_MS = 30000;

// Installs the operations with that answer timeout (tests shorten it).
void vm_connections_install(int32_t answer_timeout_ms = STREAM_ANSWER_TIMEOUT_MS);
