// The error codes that results, exit codes and messages carry, and the thread's last-error word.
// Scripts and log lines see these as plain numbers, so the values are part of the contract.
#pragma once

#include <cstdint>

inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_ARENA_TRASHED = 7;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_BLOCK = 9;
inline constexpr uint32_t ERROR_BAD_ENVIRONMENT = 10;
inline constexpr uint32_t ERROR_BAD_FORMAT = 11;
inline constexpr uint32_t ERROR_INVALID_ACCESS = 12;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;
inline constexpr uint32_t ERROR_CURRENT_DIRECTORY = 16;
inline constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;

// The calling thread's last-error word. Every thread starts with ERROR_SUCCESS.
namespace detail {
inline thread_local uint32_t thread_last_error = ERROR_SUCCESS;
}

inline void set_last_error(uint32_t code) { detail::thread_last_error = code; }
inline uint32_t last_error() { return detail::thread_last_error; }
