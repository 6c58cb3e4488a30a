// The support functions through which natives read their arguments, reach the calling
// instance's heap and code, keep result blocks and register exit handlers. A support function
// that fails sets the thread's last error and returns its failure result.
#pragma once

#include <cstdint>
#include <string_view>

#include "vm/instance.h"

// Result slots (indexes into the instance's user slots) of the natives that return a string in
// a block the instance keeps for them.
inline constexpr int RESULT_SLOT_TMPNAM = 0;
inline constexpr int RESULT_SLOT_STRTOK = 1;
inline constexpr int RESULT_SLOT_STRERROR = 2;
inline constexpr int RESULT_SLOT_ASCTIME = 3;
inline constexpr int RESULT_SLOT_CTIME = 4;
inline constexpr int RESULT_SLOT_GETENV = 5;

// Integers are the low 32 bits, signed; results are sign-extended.
inline int32_t value_to_int(Value v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline Value int_to_value(int32_t i) { return static_cast<Value>(static_cast<int64_t>(i)); }

// Characters are the low 8 bits, signed; results are sign-extended.
inline int8_t value_to_char(Value v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }
inline Value char_to_value(int8_t c) { return static_cast<Value>(static_cast<int64_t>(c)); }

// Reals of the general natives: the 64 bits as binary64.
double value_to_real64(Value v);
Value real64_to_value(double x);

// Reals of the server natives and the scanner: binary32 bits in the low 32 bits, read and
// written through the machine's own real encoding.
double value_to_real32(Value v);
Value real32_to_value(double x);

// The place in the instance's heap that the value refers to, with n bytes from it inside the
// heap. The whole value 0 is no reference (null, no error). n = 0 only checks that the offset
// lies within 0..heap length; a negative n is refused.
uint8_t* heap_ref(Instance* instance, Value v, int32_t n);

// As heap_ref, for a NUL-terminated string that lies wholly inside the heap.
uint8_t* heap_string(Instance* instance, Value v);

// A string argument as a host text (heap_string), or null.
const char* heap_text(Instance* instance, Value v);

// Copies text and a NUL to the place, which must hold its length plus 1 bytes; false (with
// heap_ref's error, nothing written) when it does not.
bool heap_put_text(Instance* instance, Value place, std::string_view text);

// The offset of a place in the heap as a value; null gives 0 with no error.
Value heap_offset(Instance* instance, const uint8_t* place);

// A code offset inside the instance's code region (0 with an error outside it).
int32_t code_ref(Instance* instance, Value v);

// Little-endian stores and loads of n bytes (n = 1, 2, 4 or 8). heap_load sign-extends from
// 32 bits when n = 4 and zero-extends otherwise.
void heap_store(Instance* instance, uint8_t* place, Value v, int n);
int64_t heap_load(Instance* instance, const uint8_t* place, int n);

// The instance's user slots 0..31.
int64_t slot_get(Instance* instance, int index);
int slot_set(Instance* instance, int index, int64_t value);

// The heap allocator for natives, on places: null (with the allocator's error) on failure.
uint8_t* heap_alloc_place(Instance* instance, int32_t size);
bool heap_free_place(Instance* instance, const uint8_t* place);
int32_t heap_block_size_place(Instance* instance, const uint8_t* place);

// Replaces the result block kept in slot index with a fresh copy of text and returns its
// offset (0 when the heap has no room).
Value slot_result(Instance* instance, int index, const char* text);

// Appends a code offset to the instance's exit list after code_ref accepts it (offset 0 is not
// added). A full list (the run's limit) takes nothing and sets ERROR_NOT_ENOUGH_MEMORY.
void exit_handler_add(Instance* instance, Value offset);
