// The account natives: binding this user to an account row (user_login, user_set_account) and
// the rows themselves (account_add .. account_next). The rows live in the account table
// (natives/accounts.h); the user's record is the world's, reached through its operations.
#include <string>

#include "natives/accounts.h"
#include "natives/families.h"
#include "natives/run_context.h"
#include "natives/support.h"
#include "natives/world_ops.h"

namespace {

// Yields null for a null instance, for one without a run context, or when the context holds no
// user, so callers must test the result.
User* this_user(Instance* instance) {
    return instance && instance->run_context ? instance->run_context->user : nullptr;
}

// Shared body of user_login and user_set_account, which differ only in the login flag handed to
// the world's user_account operation. A missing argument, absent world operations or no current
// user gives 1; otherwise the operation's own result goes back to the script.
Value attach(Instance* instance, int32_t argc, const Value* argv, bool login) {
    const WorldOps* ops = world_ops();
    User* user = this_user(instance);
    if (argc < 1 || !ops || !user) return 1;
    return int_to_value(ops->user_account(user, value_to_int(argv[0]), login));
}

// account_get_name and account_get_text: argument 1 back on success, 0 on failure.
Value copy_row_text(Instance* instance, int32_t argc, const Value* argv, bool name) {
    if (argc < 2) return 0;
    const int32_t n = value_to_int(argv[0]);
    // The optional keeps a missing text apart from an empty one: an empty string is still written
    // to the script's heap and counts as success.
    const std::optional<std::string> text = name ? account_name(n) : account_text(n);
    if (!text || !heap_put_text(instance, argv[1], *text)) return 0;
    return argv[1];
}

// Argument 0 is the row number and argument 1 the heap text. The text is resolved first, so an
// unreadable one returns 1 before the account table is touched.
Value set_row_text(Instance* instance, int32_t argc, const Value* argv, bool name) {
    if (argc < 2) return 1;
    const char* text = heap_text(instance, argv[1]);
    if (!text) return 1;
    const int32_t n = value_to_int(argv[0]);
    return int_to_value(name ? account_set_name(n, text) : account_set_text(n, text));
}

}  // namespace

Value native_user_login(Instance* instance, int32_t argc, const Value* argv) {
    return attach(instance, argc, argv, true);
}

Value native_user_set_account(Instance* instance, int32_t argc, const Value* argv) {
    return attach(instance, argc, argv, false);
}

Value native_account_add(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 3) return MINUS_ONE;
    const char* name = heap_text(instance, argv[0]);
    // A null name forces text to null, so the single test below covers both arguments.
    const char* text = name ? heap_text(instance, argv[1]) : nullptr;
    if (!text) return MINUS_ONE;
    return int_to_value(account_add(name, text, value_to_int(argv[2])));
}

Value native_account_find(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 1) return MINUS_ONE;
    const char* name = heap_text(instance, argv[0]);
    if (!name) return MINUS_ONE;
    return int_to_value(account_find(name));
}

// Takes a row number, not a name; a script holding only a name gets the number from account_find
// first.
Value native_account_delete(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return 1;
    return int_to_value(account_delete(value_to_int(argv[0])));
}

Value native_account_get_name(Instance* instance, int32_t argc, const Value* argv) {
    return copy_row_text(instance, argc, argv, true);
}

Value native_account_set_name(Instance* instance, int32_t argc, const Value* argv) {
    return set_row_text(instance, argc, argv, true);
}

Value native_account_get_text(Instance* instance, int32_t argc, const Value* argv) {
    return copy_row_text(instance, argc, argv, false);
}

Value native_account_set_text(Instance* instance, int32_t argc, const Value* argv) {
    return set_row_text(instance, argc, argv, false);
}

// A missing argument gives -1 here, whereas account_set_value gives 1.
Value native_account_get_value(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return MINUS_ONE;
    return int_to_value(account_value(value_to_int(argv[0])));
}

Value native_account_set_value(Instance*, int32_t argc, const Value* argv) {
    if (argc < 2) return 1;
    return int_to_value(account_set_value(value_to_int(argv[0]), value_to_int(argv[1])));
}

// Unlike the other account_ natives, this one asks the world rather than the account table, so it
// returns 0 while no world operations are available.
Value native_account_get_avatar(Instance*, int32_t argc, const Value* argv) {
    const WorldOps* ops = world_ops();
    if (argc < 1 || !ops) return 0;
    return int_to_value(ops->account_avatar(value_to_int(argv[0])));
}

// No position is kept between calls: the script passes its current number each time.
Value native_account_next(Instance*, int32_t argc, const Value* argv) {
    if (argc < 1) return MINUS_ONE;
    return int_to_value(account_next(value_to_int(argv[0])));
}
