// The index table: every native number in registration order, with its function, whether code
// received over a connection may call it and what a refused call returns (the native's usual
// failure value). Compiled modules carry these numbers as literal operands, so a native never
// moves. The reserved numbers are nop rows: they do nothing and return 0.
//
// Received code acts with its user's authority only, so the column is an allowlist: it may
// compute (character classes, mathematics, conversions, strings, memory, time, the matrices),
// use its own heap and exit list, act as its user (keys, messages, clicks, the event's texts,
// the avatar's number) and read the world's sizes and freeze flag. It may read and select
// entities only on its user's own avatar (NATIVE_OWN_AVATAR). Everything else is refused:
// process control, the environment and the command interpreter, every stream and file (the
// standard streams are the operator's console, and stream numbers are process-wide), the
// console lines, the password natives (126, 127), and every native that changes the world,
// entities, handlers, users or accounts, or shuts the server down.
#include "natives/native_index.h"
#include "natives/families.h"

// clang-format off
const std::array<NativeEntry, NATIVE_COUNT> NATIVE_INDEX = {{
    // no.  name                         function                         received code      refused     family
    {  0, "isalnum",                    native_isalnum,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {  1, "isalpha",                    native_isalpha,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {  2, "iscntrl",                    native_iscntrl,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {  3, "isdigit",                    native_isdigit,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {  4, "isgraph",                    native_isgraph,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {  5, "islower",                    native_islower,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {  6, "isprint",                    native_isprint,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {  7, "ispunct",                    native_ispunct,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {  8, "isspace",                    native_isspace,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {  9, "isupper",                    native_isupper,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 10, "isxdigit",                   native_isxdigit,                 NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 11, "tolower",                    native_tolower,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 12, "toupper",                    native_toupper,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 13, "acos",                       native_acos,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 14, "asin",                       native_asin,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 15, "atan",                       native_atan,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 16, "atan2",                      native_atan2,                    NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 17, "cos",                        native_cos,                      NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 18, "sin",                        native_sin,                      NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 19, "tan",                        native_tan,                      NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 20, "cosh",                       native_cosh,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 21, "sinh",                       native_sinh,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 22, "tanh",                       native_tanh,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 23, "exp",                        native_exp,                      NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 24, "frexp",                      native_frexp,                    NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 25, "ldexp",                      native_ldexp,                    NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 26, "log",                        native_log,                      NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 27, "log10",                      native_log10,                    NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 28, "modf",                       native_modf,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 29, "pow",                        native_pow,                      NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 30, "sqrt",                       native_sqrt,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 31, "ceil",                       native_ceil,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 32, "fabs",                       native_fabs,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 33, "floor",                      native_floor,                    NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 34, "fmod",                       native_fmod,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 35, "remove",                     native_remove,                   NATIVE_REFUSED,    1},         // streams, files
    { 36, "rename",                     native_rename,                   NATIVE_REFUSED,    1},         // streams, files
    { 37, "tmpfile",                    native_tmpfile,                  NATIVE_REFUSED,    0},         // streams, files
    { 38, "tmpnam",                     native_tmpnam,                   NATIVE_REFUSED,    0},         // streams, files
    { 39, "fclose",                     native_fclose,                   NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 40, "fflush",                     native_fflush,                   NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 41, "fopen",                      native_fopen,                    NATIVE_REFUSED,    0},         // streams, files
    { 42, "freopen",                    native_freopen,                  NATIVE_REFUSED,    0},         // streams, files
    { 43, "setbuf",                     native_setbuf,                   NATIVE_REFUSED,    0},         // streams, files
    { 44, "setvbuf",                    native_setvbuf,                  NATIVE_REFUSED,    0},         // streams, files
    { 45, "fprintf",                    native_fprintf,                  NATIVE_REFUSED,    MINUS_ONE}, // formatted I/O
    { 46, "fscanf",                     native_fscanf,                   NATIVE_REFUSED,    0},         // formatted I/O
    { 47, "printf",                     native_printf,                   NATIVE_REFUSED,    0},         // formatted I/O
    { 48, "scanf",                      native_scanf,                    NATIVE_REFUSED,    0},         // formatted I/O
    { 49, "sprintf",                    native_sprintf,                  NATIVE_ALLOWED,    0},         // formatted I/O
    { 50, "sscanf",                     native_sscanf,                   NATIVE_ALLOWED,    0},         // formatted I/O
    { 51, "fgetc",                      native_fgetc,                    NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 52, "fgets",                      native_fgets,                    NATIVE_REFUSED,    0},         // streams, files
    { 53, "fputc",                      native_fputc,                    NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 54, "fputs",                      native_fputs,                    NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 55, "getc",                       native_getc,                     NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 56, "getchar",                    native_getchar,                  NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 57, "gets",                       native_gets,                     NATIVE_REFUSED,    0},         // streams, files
    { 58, "putc",                       native_putc,                     NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 59, "putchar",                    native_putchar,                  NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 60, "puts",                       native_puts,                     NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 61, "ungetc",                     native_ungetc,                   NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 62, "fread",                      native_fread,                    NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 63, "fwrite",                     native_fwrite,                   NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 64, "fgetpos",                    native_fgetpos,                  NATIVE_REFUSED,    1},         // streams, files
    { 65, "fseek",                      native_fseek,                    NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 66, "fsetpos",                    native_fsetpos,                  NATIVE_REFUSED,    1},         // streams, files
    { 67, "ftell",                      native_ftell,                    NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 68, "rewind",                     native_rewind,                   NATIVE_REFUSED,    0},         // streams, files
    { 69, "clearerr",                   native_clearerr,                 NATIVE_REFUSED,    0},         // streams, files
    { 70, "feof",                       native_feof,                     NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 71, "ferror",                     native_ferror,                   NATIVE_REFUSED,    MINUS_ONE}, // streams, files
    { 72, "perror",                     native_perror,                   NATIVE_REFUSED,    0},         // streams, files
    { 73, "atof",                       native_atof,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 74, "atoi",                       native_atoi,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 75, "atol",                       native_atol,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 76, "strtod",                     native_strtod,                   NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 77, "strtol",                     native_strtol,                   NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 78, "strtoul",                    native_strtoul,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 79, "rand",                       native_rand,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 80, "srand",                      native_srand,                    NATIVE_ALLOWED,    1},         // ctype, math, process, time
    { 81, "calloc",                     native_calloc,                   NATIVE_ALLOWED,    0},         // string, memory
    { 82, "free",                       native_free,                     NATIVE_ALLOWED,    0},         // string, memory
    { 83, "malloc",                     native_malloc,                   NATIVE_ALLOWED,    0},         // string, memory
    { 84, "realloc",                    native_realloc,                  NATIVE_ALLOWED,    0},         // string, memory
    { 85, "abort",                      native_abort,                    NATIVE_REFUSED,    0},         // ctype, math, process, time
    { 86, "atexit",                     native_atexit,                   NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 87, "exit",                       native_exit,                     NATIVE_REFUSED,    0},         // ctype, math, process, time
    { 88, "getenv",                     native_getenv,                   NATIVE_REFUSED,    0},         // ctype, math, process, time
    { 89, "system",                     native_system,                   NATIVE_REFUSED,    1},         // ctype, math, process, time
    { 90, "bsearch",                    native_bsearch,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 91, "qsort",                      native_qsort,                    NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 92, "abs",                        native_abs,                      NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 93, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    { 94, "labs",                       native_labs,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    { 95, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    { 96, "memcpy",                     native_memcpy,                   NATIVE_ALLOWED,    0},         // string, memory
    { 97, "memmove",                    native_memmove,                  NATIVE_ALLOWED,    0},         // string, memory
    { 98, "strcpy",                     native_strcpy,                   NATIVE_ALLOWED,    0},         // string, memory
    { 99, "strncpy",                    native_strncpy,                  NATIVE_ALLOWED,    0},         // string, memory
    {100, "strcat",                     native_strcat,                   NATIVE_ALLOWED,    0},         // string, memory
    {101, "strncat",                    native_strncat,                  NATIVE_ALLOWED,    0},         // string, memory
    {102, "memcmp",                     native_memcmp,                   NATIVE_ALLOWED,    0},         // string, memory
    {103, "strcmp",                     native_strcmp,                   NATIVE_ALLOWED,    0},         // string, memory
    {104, "strncmp",                    native_strncmp,                  NATIVE_ALLOWED,    0},         // string, memory
    {105, "strxfrm",                    native_strxfrm,                  NATIVE_ALLOWED,    0},         // string, memory
    {106, "memchr",                     native_memchr,                   NATIVE_ALLOWED,    0},         // string, memory
    {107, "strchr",                     native_strchr,                   NATIVE_ALLOWED,    0},         // string, memory
    {108, "strcspn",                    native_strcspn,                  NATIVE_ALLOWED,    0},         // string, memory
    {109, "strpbrk",                    native_strpbrk,                  NATIVE_ALLOWED,    0},         // string, memory
    {110, "strrchr",                    native_strrchr,                  NATIVE_ALLOWED,    0},         // string, memory
    {111, "strspn",                     native_strspn,                   NATIVE_ALLOWED,    0},         // string, memory
    {112, "strstr",                     native_strstr,                   NATIVE_ALLOWED,    0},         // string, memory
    {113, "strtok",                     native_strtok,                   NATIVE_ALLOWED,    0},         // string, memory
    {114, "memset",                     native_memset,                   NATIVE_ALLOWED,    0},         // string, memory
    {115, "strerror",                   native_strerror,                 NATIVE_ALLOWED,    0},         // string, memory
    {116, "strlen",                     native_strlen,                   NATIVE_ALLOWED,    0},         // string, memory
    {117, "clock",                      native_clock,                    NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {118, "difftime",                   native_difftime,                 NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {119, "mktime",                     native_mktime,                   NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {120, "time",                       native_time,                     NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {121, "asctime",                    native_asctime,                  NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {122, "ctime",                      native_ctime,                    NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {123, "gmtime",                     native_gmtime,                   NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {124, "localtime",                  native_localtime,                NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {125, "strftime",                   native_strftime,                 NATIVE_ALLOWED,    0},         // ctype, math, process, time
    {126, "password_hash",              native_password_hash,            NATIVE_REFUSED,    1},         // passwords
    {127, "password_check",             native_password_check,           NATIVE_REFUSED,    1},         // passwords
    {128, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {129, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {130, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {131, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {132, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {133, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {134, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {135, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {136, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {137, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {138, "piece_add",                  native_piece_add,                NATIVE_REFUSED,    1},         // pieces, motion, world
    {139, "piece_add_shaped",           native_piece_add_shaped,         NATIVE_REFUSED,    1},         // pieces, motion, world
    {140, "shape_add_triangle",         native_shape_add_triangle,       NATIVE_REFUSED,    1},         // pieces, motion, world
    {141, "shape_end",                  native_shape_end,                NATIVE_REFUSED,    1},         // pieces, motion, world
    {142, "entity_open",                native_entity_open,              NATIVE_OWN_AVATAR, 1},         // entities
    {143, "entity_close",               native_entity_close,             NATIVE_OWN_AVATAR, 1},         // entities
    {144, "entity_select",              native_entity_select,            NATIVE_OWN_AVATAR, 1},         // entities
    {145, "entity_create",              native_entity_create,            NATIVE_REFUSED,    0},         // entities
    {146, "entity_destroy",             native_entity_destroy,           NATIVE_REFUSED,    1},         // entities
    {147, "entity_id",                  native_entity_id,                NATIVE_OWN_AVATAR, MINUS_ONE}, // entities
    {148, "entity_get_queue_module",    native_entity_get_queue_module,  NATIVE_OWN_AVATAR, 1},         // entities
    {149, "entity_get_event_module",    native_entity_get_event_module,  NATIVE_OWN_AVATAR, 1},         // entities
    {150, "entity_get_name",            native_entity_get_name,          NATIVE_OWN_AVATAR, 1},         // entities
    {151, "entity_set_name",            native_entity_set_name,          NATIVE_REFUSED,    1},         // entities
    {152, "piece_set_location",         native_piece_set_location,       NATIVE_REFUSED,    1},         // pieces, motion, world
    {153, "piece_get_location",         native_piece_get_location,       NATIVE_OWN_AVATAR, 1},         // pieces, motion, world
    {154, "piece_set_velocity",         native_piece_set_velocity,       NATIVE_REFUSED,    1},         // pieces, motion, world
    {155, "piece_get_velocity",         native_piece_get_velocity,       NATIVE_OWN_AVATAR, 1},         // pieces, motion, world
    {156, "piece_select",               native_piece_select,             NATIVE_OWN_AVATAR, 1},         // pieces, motion, world
    {157, "entity_data1_resize",        native_entity_data1_resize,      NATIVE_REFUSED,    1},         // entities
    {158, "entity_data1_read",          native_entity_data1_read,        NATIVE_REFUSED,    1},         // entities
    {159, "entity_data1_write",         native_entity_data1_write,       NATIVE_REFUSED,    1},         // entities
    {160, "entity_data2_resize",        native_entity_data2_resize,      NATIVE_REFUSED,    1},         // entities
    {161, "entity_data2_read",          native_entity_data2_read,        NATIVE_REFUSED,    1},         // entities
    {162, "entity_data2_write",         native_entity_data2_write,       NATIVE_REFUSED,    1},         // entities
    {163, "entity_get_mass",            native_entity_get_mass,          NATIVE_OWN_AVATAR, 1},         // pieces, motion, world
    {164, "entity_set_mass",            native_entity_set_mass,          NATIVE_REFUSED,    1},         // pieces, motion, world
    {165, "entity_get_elasticity",      native_entity_get_elasticity,    NATIVE_OWN_AVATAR, 1},         // pieces, motion, world
    {166, "entity_set_elasticity",      native_entity_set_elasticity,    NATIVE_REFUSED,    1},         // pieces, motion, world
    {167, "entity_get_speed",           native_entity_get_speed,         NATIVE_OWN_AVATAR, 1},         // pieces, motion, world
    {168, "entity_set_speed",           native_entity_set_speed,         NATIVE_REFUSED,    1},         // pieces, motion, world
    {169, "piece_get_orientation",      native_piece_get_orientation,    NATIVE_OWN_AVATAR, 1},         // pieces, motion, world
    {170, "piece_set_orientation",      native_piece_set_orientation,    NATIVE_REFUSED,    1},         // pieces, motion, world
    {171, "piece_get_spin",             native_piece_get_spin,           NATIVE_OWN_AVATAR, 1},         // pieces, motion, world
    {172, "piece_set_spin",             native_piece_set_spin,           NATIVE_REFUSED,    1},         // pieces, motion, world
    {173, "entity_get_active",          native_entity_get_active,        NATIVE_OWN_AVATAR, 1},         // entities
    {174, "entity_set_active",          native_entity_set_active,        NATIVE_REFUSED,    1},         // entities
    {175, "entity_get_render_active",   native_entity_get_render_active, NATIVE_OWN_AVATAR, 1},         // entities
    {176, "entity_set_render_active",   native_entity_set_render_active, NATIVE_REFUSED,    1},         // entities
    {177, "entity_get_stationary",      native_entity_get_stationary,    NATIVE_OWN_AVATAR, 1},         // entities
    {178, "entity_set_stationary",      native_entity_set_stationary,    NATIVE_REFUSED,    1},         // entities
    {179, "entity_get_global",          native_entity_get_global,        NATIVE_OWN_AVATAR, 1},         // entities
    {180, "entity_set_global",          native_entity_set_global,        NATIVE_REFUSED,    1},         // entities
    {181, "entity_get_owner",           native_entity_get_owner,         NATIVE_OWN_AVATAR, MINUS_ONE}, // entities
    {182, "entity_set_owner",           native_entity_set_owner,         NATIVE_REFUSED,    1},         // entities
    {183, "world_add_acceleration",     native_world_add_acceleration,   NATIVE_REFUSED,    1},         // pieces, motion, world
    {184, "world_data_resize",          native_world_data_resize,        NATIVE_REFUSED,    1},         // pieces, motion, world
    {185, "world_data_read",            native_world_data_read,          NATIVE_REFUSED,    1},         // pieces, motion, world
    {186, "world_data_write",           native_world_data_write,         NATIVE_REFUSED,    1},         // pieces, motion, world
    {187, "entity_on_key",              native_entity_on_key,            NATIVE_REFUSED,    1},         // handlers, messages, events
    {188, "user_send_key",              native_user_send_key,            NATIVE_ALLOWED,    1},         // handlers, messages, events
    {189, "entity_on_message",          native_entity_on_message,        NATIVE_REFUSED,    1},         // handlers, messages, events
    {190, "user_send_message",          native_user_send_message,        NATIVE_ALLOWED,    1},         // handlers, messages, events
    {191, "entity_on_click",            native_entity_on_click,          NATIVE_REFUSED,    1},         // handlers, messages, events
    {192, "user_click",                 native_user_click,               NATIVE_ALLOWED,    1},         // handlers, messages, events
    {193, "entity_send_message",        native_entity_send_message,      NATIVE_REFUSED,    1},         // handlers, messages, events
    {194, "event_get_text1",            native_event_get_text1,          NATIVE_ALLOWED,    1},         // handlers, messages, events
    {195, "event_get_text2",            native_event_get_text2,          NATIVE_ALLOWED,    1},         // handlers, messages, events
    {196, "print_line",                 native_print_line,               NATIVE_REFUSED,    1},         // handlers, messages, events
    {197, "print_line",                 native_print_line,               NATIVE_REFUSED,    1},         // handlers, messages, events
    {198, "entity_write_user",          native_entity_write_user,        NATIVE_OWN_AVATAR, 1},         // handlers, messages, events
    {199, "entity_say",                 native_entity_say,               NATIVE_REFUSED,    1},         // handlers, messages, events
    {200, "matrix_transform_point",     native_matrix_transform_point,   NATIVE_ALLOWED,    1},         // pieces, motion, world
    {201, "matrix_multiply",            native_matrix_multiply,          NATIVE_ALLOWED,    1},         // pieces, motion, world
    {202, "matrix_rotation",            native_matrix_rotation,          NATIVE_ALLOWED,    1},         // pieces, motion, world
    {203, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {204, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {205, "user_refuse",                native_user_refuse,              NATIVE_REFUSED,    1},         // users, accounts
    {206, "user_get_avatar",            native_user_get_avatar,          NATIVE_ALLOWED,    0},         // users, accounts
    {207, "user_set_avatar",            native_user_set_avatar,          NATIVE_REFUSED,    1},         // users, accounts
    {208, "user_set_viewpoint",         native_user_set_viewpoint,       NATIVE_REFUSED,    1},         // users, accounts
    {209, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {210, "user_login",                 native_user_login,               NATIVE_REFUSED,    1},         // users, accounts
    {211, "user_set_account",           native_user_set_account,         NATIVE_REFUSED,    1},         // users, accounts
    {212, "account_add",                native_account_add,              NATIVE_REFUSED,    MINUS_ONE}, // users, accounts
    {213, "account_find",               native_account_find,             NATIVE_REFUSED,    MINUS_ONE}, // users, accounts
    {214, "account_delete",             native_account_delete,           NATIVE_REFUSED,    1},         // users, accounts
    {215, "account_get_name",           native_account_get_name,         NATIVE_REFUSED,    0},         // users, accounts
    {216, "account_set_name",           native_account_set_name,         NATIVE_REFUSED,    1},         // users, accounts
    {217, "account_get_text",           native_account_get_text,         NATIVE_REFUSED,    0},         // users, accounts
    {218, "account_set_text",           native_account_set_text,         NATIVE_REFUSED,    1},         // users, accounts
    {219, "account_get_value",          native_account_get_value,        NATIVE_REFUSED,    MINUS_ONE}, // users, accounts
    {220, "account_set_value",          native_account_set_value,        NATIVE_REFUSED,    1},         // users, accounts
    {221, "account_get_avatar",         native_account_get_avatar,       NATIVE_REFUSED,    0},         // users, accounts
    {222, "account_next",               native_account_next,             NATIVE_REFUSED,    MINUS_ONE}, // users, accounts
    {223, "entity_get_note",            native_entity_get_note,          NATIVE_OWN_AVATAR, 1},         // entities
    {224, "entity_set_note",            native_entity_set_note,          NATIVE_REFUSED,    1},         // entities
    {225, "file_check",                 native_file_check,               NATIVE_REFUSED,    1},         // handlers, messages, events
    {226, "entity_tell_users",          native_entity_tell_users,        NATIVE_REFUSED,    1},         // handlers, messages, events
    {227, "timer_add",                  native_timer_add,                NATIVE_REFUSED,    1},         // pieces, motion, world
    {228, "timer_add_queued",           native_timer_add_queued,         NATIVE_REFUSED,    1},         // pieces, motion, world
    {229, "world_get_frozen",           native_world_get_frozen,         NATIVE_ALLOWED,    0},         // pieces, motion, world
    {230, "world_set_frozen",           native_world_set_frozen,         NATIVE_REFUSED,    1},         // pieces, motion, world
    {231, "entity_open",                native_entity_open,              NATIVE_OWN_AVATAR, 1},         // entities
    {232, "entity_close",               native_entity_close,             NATIVE_OWN_AVATAR, 1},         // entities
    {233, "entity_select",              native_entity_select,            NATIVE_OWN_AVATAR, 1},         // entities
    {234, "piece_select",               native_piece_select,             NATIVE_OWN_AVATAR, 1},         // pieces, motion, world
    {235, "world_setup",                native_world_setup,              NATIVE_REFUSED,    1},         // pieces, motion, world
    {236, "world_get_size_x",           native_world_get_size_x,         NATIVE_ALLOWED,    0},         // pieces, motion, world
    {237, "world_get_size_y",           native_world_get_size_y,         NATIVE_ALLOWED,    0},         // pieces, motion, world
    {238, "world_get_size_z",           native_world_get_size_z,         NATIVE_ALLOWED,    0},         // pieces, motion, world
    {239, "world_get_zone_size",        native_world_get_zone_size,      NATIVE_ALLOWED,    0},         // pieces, motion, world
    {240, "entity_rezone",              native_entity_rezone,            NATIVE_REFUSED,    1},         // pieces, motion, world
    {241, "entity_notify",              native_entity_notify,            NATIVE_REFUSED,    1},         // handlers, messages, events
    {242, "piece_get_angular_speed",    native_piece_get_angular_speed,  NATIVE_OWN_AVATAR, 1},         // pieces, motion, world
    {243, "piece_set_angular_speed",    native_piece_set_angular_speed,  NATIVE_REFUSED,    1},         // pieces, motion, world
    {244, "entity_queue_event",         native_entity_queue_event,       NATIVE_REFUSED,    1},         // handlers, messages, events
    {245, "nop",                        native_nop,                      NATIVE_ALLOWED,    0},         // reserved
    {246, "user_take_avatar",           native_user_take_avatar,         NATIVE_REFUSED,    1},         // users, accounts
    {247, "server_shutdown",            native_server_shutdown,          NATIVE_REFUSED,    1},         // handlers, messages, events
}};
// clang-format on
