// fserv: the file download service. Answers one request of a download connection with a file
// from the program directory, or with word that the client's copy is current.
#pragma once

#include <cstddef>
#include <cstdint>

struct XnetSocket;

// Reply bytes.
inline constexpr uint8_t FSERV_FILE = 4;     // then the size (4 bytes, little-endian), the bytes
inline constexpr uint8_t FSERV_FAILED = 5;   // the request failed (sent by the connection thread)
inline constexpr uint8_t FSERV_CURRENT = 8;  // the client's copy is newer; nothing follows

// The name buffer (at most 1023 characters and the NUL), the longest path served, and the
// size of the pieces in which a file is read and sent.
inline constexpr size_t FSERV_NAME_SIZE = 1024;
inline constexpr size_t FSERV_PATH_MAX = 1023;
inline constexpr size_t FSERV_CHUNK = 1024;

// What fserv_serve returns.
inline constexpr int32_t FSERV_SERVED = 0;   // the file or FSERV_CURRENT was sent
inline constexpr int32_t FSERV_REFUSED = 1;  // nothing was sent: the caller answers FSERV_FAILED,
                                             // prints "File send failed" and reads on
inline constexpr int32_t FSERV_BROKEN = 2;   // a reply broke off (a send failed, the file came up
                                             // short, the server is stopping): the caller closes
                                             // the connection without another byte

// Reads one request (the client's 4-byte time and a NUL-terminated name) and answers it. Only
// regular files inside the program directory are served; the server log and names with a
// component that begins with "." count as nonexistent.
int32_t fserv_serve(XnetSocket& socket);
