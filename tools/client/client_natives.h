// The client's native table: which natives the code a world routes to a user's program may call
// there, and the client's own output native, print_line. The client offers only natives that
// compute on the routed code's own heap; files, streams, the environment, the command
// interpreter and the process are refused: a server must not reach into a user's machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vm/native_table.h"

// The table, built on first use (in number order, with the numbers of the server's index) and
// only read afterwards. Every row the client does not offer refuses received code.
const NativeTable& client_native_table();

// Whether the client offers native number to routed code.
bool client_offers(int32_t number);

// The text as the client shows it on a terminal: printable text and UTF-8 sequences as they
// are; control characters in caret notation (^J for a line feed, ^[ for escape, ^? for DEL);
// C1 controls and bytes that are not UTF-8 as \xNN. So a world's text can neither move the
// cursor nor change the terminal, and every line the world prints stays one line.
std::string visible_text(std::string_view text);
