// Declarations of the natives, one group per family. The index table (native_index.cpp) refers
// to them by number; each family's file defines its group.
#pragma once

#include "vm/native_table.h"

// Declares the native functions under one shared signature, so that each can fill the function
// column of NATIVE_INDEX. A compiled module names a native by its number there; the row supplies
// the function and the rule for received code, and the function gets the calling instance and its
// arguments. The order here carries no meaning: abs and labs stand together but have the numbers
// 92 and 94. The paste turns isalnum into native_isalnum, clear of the C library's names, and
// leaves its operand unexpanded, so a library macro such as getc cannot alter it.
#define KESTRANE_NATIVE(name) \
    Value native_##name(Instance* instance, int32_t argc, const Value* argv)

// Character classes, mathematics, conversion, random numbers, process, searching, time
KESTRANE_NATIVE(isalnum);
KESTRANE_NATIVE(isalpha);
KESTRANE_NATIVE(iscntrl);
KESTRANE_NATIVE(isdigit);
KESTRANE_NATIVE(isgraph);
KESTRANE_NATIVE(islower);
KESTRANE_NATIVE(isprint);
KESTRANE_NATIVE(ispunct);
KESTRANE_NATIVE(isspace);
KESTRANE_NATIVE(isupper);
KESTRANE_NATIVE(isxdigit);
KESTRANE_NATIVE(tolower);
KESTRANE_NATIVE(toupper);
KESTRANE_NATIVE(acos);
KESTRANE_NATIVE(asin);
KESTRANE_NATIVE(atan);
KESTRANE_NATIVE(atan2);
KESTRANE_NATIVE(cos);
KESTRANE_NATIVE(sin);
KESTRANE_NATIVE(tan);
KESTRANE_NATIVE(cosh);
KESTRANE_NATIVE(sinh);
KESTRANE_NATIVE(tanh);
KESTRANE_NATIVE(exp);
KESTRANE_NATIVE(frexp);
KESTRANE_NATIVE(ldexp);
KESTRANE_NATIVE(log);
KESTRANE_NATIVE(log10);
KESTRANE_NATIVE(modf);
KESTRANE_NATIVE(pow);
KESTRANE_NATIVE(sqrt);
KESTRANE_NATIVE(ceil);
KESTRANE_NATIVE(fabs);
KESTRANE_NATIVE(floor);
KESTRANE_NATIVE(fmod);
KESTRANE_NATIVE(atof);
KESTRANE_NATIVE(atoi);
KESTRANE_NATIVE(atol);
KESTRANE_NATIVE(strtod);
KESTRANE_NATIVE(strtol);
KESTRANE_NATIVE(strtoul);
KESTRANE_NATIVE(rand);
KESTRANE_NATIVE(srand);
// Received code is refused abort, exit, getenv and system, which reach the whole process, but may
// call atexit, which concerns its own exit list.
KESTRANE_NATIVE(abort);
KESTRANE_NATIVE(atexit);
KESTRANE_NATIVE(exit);
KESTRANE_NATIVE(getenv);
KESTRANE_NATIVE(system);
KESTRANE_NATIVE(bsearch);
KESTRANE_NATIVE(qsort);
KESTRANE_NATIVE(abs);
KESTRANE_NATIVE(labs);
KESTRANE_NATIVE(clock);
KESTRANE_NATIVE(difftime);
KESTRANE_NATIVE(mktime);
KESTRANE_NATIVE(time);
KESTRANE_NATIVE(asctime);
KESTRANE_NATIVE(ctime);
KESTRANE_NATIVE(gmtime);
KESTRANE_NATIVE(localtime);
KESTRANE_NATIVE(strftime);

// Memory allocation, strings and memory
KESTRANE_NATIVE(calloc);
KESTRANE_NATIVE(free);
KESTRANE_NATIVE(malloc);
KESTRANE_NATIVE(realloc);
KESTRANE_NATIVE(memcpy);
KESTRANE_NATIVE(memmove);
KESTRANE_NATIVE(strcpy);
KESTRANE_NATIVE(strncpy);
KESTRANE_NATIVE(strcat);
KESTRANE_NATIVE(strncat);
KESTRANE_NATIVE(memcmp);
KESTRANE_NATIVE(strcmp);
KESTRANE_NATIVE(strncmp);
KESTRANE_NATIVE(strxfrm);
KESTRANE_NATIVE(memchr);
KESTRANE_NATIVE(strchr);
KESTRANE_NATIVE(strcspn);
KESTRANE_NATIVE(strpbrk);
KESTRANE_NATIVE(strrchr);
KESTRANE_NATIVE(strspn);
KESTRANE_NATIVE(strstr);
KESTRANE_NATIVE(strtok);
KESTRANE_NATIVE(memset);
KESTRANE_NATIVE(strerror);
KESTRANE_NATIVE(strlen);

// Streams and files
KESTRANE_NATIVE(remove);
// A refused call answers with the native's own failure value, so the values differ within this
// group: 1 for rename, 0 for fopen, MINUS_ONE for fclose.
KESTRANE_NATIVE(rename);
KESTRANE_NATIVE(tmpfile);
KESTRANE_NATIVE(tmpnam);
KESTRANE_NATIVE(fclose);
KESTRANE_NATIVE(fflush);
KESTRANE_NATIVE(fopen);
KESTRANE_NATIVE(freopen);
KESTRANE_NATIVE(setbuf);
KESTRANE_NATIVE(setvbuf);
KESTRANE_NATIVE(fgetc);
KESTRANE_NATIVE(fgets);
KESTRANE_NATIVE(fputc);
KESTRANE_NATIVE(fputs);
KESTRANE_NATIVE(getc);
KESTRANE_NATIVE(getchar);
KESTRANE_NATIVE(gets);
KESTRANE_NATIVE(putc);
KESTRANE_NATIVE(putchar);
KESTRANE_NATIVE(puts);
KESTRANE_NATIVE(ungetc);
KESTRANE_NATIVE(fread);
KESTRANE_NATIVE(fwrite);
KESTRANE_NATIVE(fgetpos);
KESTRANE_NATIVE(fseek);
KESTRANE_NATIVE(fsetpos);
KESTRANE_NATIVE(ftell);
KESTRANE_NATIVE(rewind);
KESTRANE_NATIVE(clearerr);
KESTRANE_NATIVE(feof);
KESTRANE_NATIVE(ferror);
KESTRANE_NATIVE(perror);

// Formatted input and output
KESTRANE_NATIVE(fprintf);
KESTRANE_NATIVE(fscanf);
KESTRANE_NATIVE(printf);
KESTRANE_NATIVE(scanf);
// sprintf and sscanf work on strings instead of streams, so they are the two of this group that
// received code may call.
KESTRANE_NATIVE(sprintf);
KESTRANE_NATIVE(sscanf);

// Entities
KESTRANE_NATIVE(entity_open);
// One function can serve two numbers: entity_close fills rows 143 and 232, and entity_open and
// entity_select are doubled likewise. A change here reaches modules compiled with either number.
KESTRANE_NATIVE(entity_close);
KESTRANE_NATIVE(entity_select);
KESTRANE_NATIVE(entity_create);
KESTRANE_NATIVE(entity_destroy);
KESTRANE_NATIVE(entity_id);
KESTRANE_NATIVE(entity_get_queue_module);
KESTRANE_NATIVE(entity_get_event_module);
KESTRANE_NATIVE(entity_get_name);
KESTRANE_NATIVE(entity_set_name);
KESTRANE_NATIVE(entity_get_note);
KESTRANE_NATIVE(entity_set_note);
KESTRANE_NATIVE(entity_data1_resize);
// Reading either data block is refused to received code even on its user's own avatar, unlike the
// entity_get_ natives.
KESTRANE_NATIVE(entity_data1_read);
KESTRANE_NATIVE(entity_data1_write);
KESTRANE_NATIVE(entity_data2_resize);
KESTRANE_NATIVE(entity_data2_read);
KESTRANE_NATIVE(entity_data2_write);
KESTRANE_NATIVE(entity_get_active);
KESTRANE_NATIVE(entity_set_active);
KESTRANE_NATIVE(entity_get_render_active);
KESTRANE_NATIVE(entity_set_render_active);
KESTRANE_NATIVE(entity_get_stationary);
KESTRANE_NATIVE(entity_set_stationary);
KESTRANE_NATIVE(entity_get_global);
KESTRANE_NATIVE(entity_set_global);
KESTRANE_NATIVE(entity_get_owner);
KESTRANE_NATIVE(entity_set_owner);

// Users
KESTRANE_NATIVE(user_refuse);
KESTRANE_NATIVE(user_get_avatar);
KESTRANE_NATIVE(user_set_avatar);
KESTRANE_NATIVE(user_set_viewpoint);
KESTRANE_NATIVE(user_take_avatar);

// Passwords (in the reserved numbers 126 and 127)
KESTRANE_NATIVE(password_hash);
KESTRANE_NATIVE(password_check);

// Users and accounts (the account half)
KESTRANE_NATIVE(user_login);
// Unlike user_login, this leaves the row not naming the user (account_attach without login). A
// user logged into row 3 and then set to row 5 is named by neither; set to row 3 again, the link
// stays.
KESTRANE_NATIVE(user_set_account);
KESTRANE_NATIVE(account_add);
KESTRANE_NATIVE(account_find);
// Row numbers are reused: after row 2 is deleted, account_add gives out 2 again if no lower row is
// free, while a user logged into the old row still carries that number.
KESTRANE_NATIVE(account_delete);
KESTRANE_NATIVE(account_get_name);
KESTRANE_NATIVE(account_set_name);
KESTRANE_NATIVE(account_get_text);
KESTRANE_NATIVE(account_set_text);
// In the table, -1 is the value of a free row and also the answer for a number outside it, so the
// value alone does not tell the two apart.
KESTRANE_NATIVE(account_get_value);
KESTRANE_NATIVE(account_set_value);
KESTRANE_NATIVE(account_get_avatar);
// With rows 0, 1 and 4 in use, the table's account_next gives 4 after 1 and -1 after 4. A loop
// must stop at -1, because passing a negative number back in starts again at 0.
KESTRANE_NATIVE(account_next);

// Handlers, messages and events
KESTRANE_NATIVE(entity_on_key);
KESTRANE_NATIVE(user_send_key);
KESTRANE_NATIVE(entity_on_message);
KESTRANE_NATIVE(user_send_message);
KESTRANE_NATIVE(entity_on_click);
KESTRANE_NATIVE(user_click);
KESTRANE_NATIVE(entity_send_message);
KESTRANE_NATIVE(event_get_text1);
KESTRANE_NATIVE(event_get_text2);
// Fills both rows 196 and 197, so the two numbers behave alike.
KESTRANE_NATIVE(print_line);
// The one native of this group that received code may call on its user's own avatar only.
KESTRANE_NATIVE(entity_write_user);
KESTRANE_NATIVE(entity_say);
KESTRANE_NATIVE(file_check);
KESTRANE_NATIVE(entity_tell_users);
KESTRANE_NATIVE(entity_notify);
KESTRANE_NATIVE(entity_queue_event);
KESTRANE_NATIVE(server_shutdown);

// Pieces, motion and the world
KESTRANE_NATIVE(piece_add);
KESTRANE_NATIVE(piece_add_shaped);
KESTRANE_NATIVE(shape_add_triangle);
KESTRANE_NATIVE(shape_end);
KESTRANE_NATIVE(piece_select);
KESTRANE_NATIVE(piece_set_location);
KESTRANE_NATIVE(piece_get_location);
KESTRANE_NATIVE(piece_set_velocity);
KESTRANE_NATIVE(piece_get_velocity);
KESTRANE_NATIVE(piece_get_angular_speed);
KESTRANE_NATIVE(piece_set_angular_speed);
KESTRANE_NATIVE(piece_get_orientation);
KESTRANE_NATIVE(piece_set_orientation);
KESTRANE_NATIVE(piece_get_spin);
KESTRANE_NATIVE(piece_set_spin);
KESTRANE_NATIVE(entity_get_mass);
KESTRANE_NATIVE(entity_set_mass);
KESTRANE_NATIVE(entity_get_elasticity);
KESTRANE_NATIVE(entity_set_elasticity);
KESTRANE_NATIVE(entity_get_speed);
KESTRANE_NATIVE(entity_set_speed);
KESTRANE_NATIVE(world_add_acceleration);
KESTRANE_NATIVE(world_data_resize);
// Refused to received code although it only reads; the world's sizes and freeze flag stay
// readable.
KESTRANE_NATIVE(world_data_read);
KESTRANE_NATIVE(world_data_write);
KESTRANE_NATIVE(timer_add);
KESTRANE_NATIVE(timer_add_queued);
KESTRANE_NATIVE(world_get_frozen);
KESTRANE_NATIVE(world_set_frozen);
KESTRANE_NATIVE(matrix_transform_point);
KESTRANE_NATIVE(matrix_multiply);
KESTRANE_NATIVE(matrix_rotation);
KESTRANE_NATIVE(world_setup);
KESTRANE_NATIVE(world_get_size_x);
KESTRANE_NATIVE(world_get_size_y);
KESTRANE_NATIVE(world_get_size_z);
KESTRANE_NATIVE(world_get_zone_size);
KESTRANE_NATIVE(entity_rezone);
