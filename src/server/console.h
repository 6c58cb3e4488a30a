// The operator console: with "-c" the main thread reads commands from standard input and
// answers on standard output (quit, rand, ent, netstat, freeze, unfreeze). Owns the console's
// wake-up, which server_stop signals so that a stop ends a console that waits for input.
#pragma once

#include <cstddef>
#include <string_view>

// The longest line the console takes; a longer one is taken in pieces of this many
// characters, each as a line of its own.
inline constexpr size_t CONSOLE_LINE_MAX = 1023;

// Runs the console on standard input until "quit", the end of input, a read error or the
// server's stop, on the main thread. Marks the scripts' standard input stream used first, so a
// script's setbuf/setvbuf on it is refused: the console reads the descriptor directly, and a
// script that reads standard input too takes whatever bytes it reads first away from the
// console (and the C stream may buffer more than one line of them).
void console_run();

// The console loop on any readable descriptor: prints the banner and the first prompt, then
// takes line after line until one of the ends above. Waits with poll() on the descriptor and
// the console's wake-up together, so a stop is seen at once, with or without input.
void console_loop(int input_fd);

// Carries out one command line (cut at its first '\r' or '\n') and prints its answer. Returns
// false when the console must end ("quit").
bool console_command(std::string_view line);

// Wakes a console that waits for input so that it looks at stop_flag. Any thread.
void console_wake();
