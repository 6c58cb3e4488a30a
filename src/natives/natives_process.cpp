// Process natives: abort and exit (the machine's process-wide stop), atexit (the instance's exit
// list), getenv (a copy of an environment variable in a result block) and system (a command for
// the host's command interpreter). All but atexit are refused for received code by the native
// table before they get here.
#include <sys/wait.h>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "natives/families.h"
#include "natives/support.h"

namespace {

// The server never changes its environment, but host libraries might; every read of it here
// goes through this lock and copies the value out before the lock is released.
std::mutex environment_lock;

std::optional<std::string> environment_value(const char* name) {
    std::lock_guard<std::mutex> hold(environment_lock);
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The command's own exit status when it ended normally; otherwise what the host reported.
int32_t command_status(int status) {
    if (status != -1 && WIFEXITED(status)) return WEXITSTATUS(status);
    return status;
}

}  // namespace

Value native_abort(Instance*, int32_t, const Value*) {
    vm_request_stop(1);
    return 0;
}

Value native_exit(Instance*, int32_t, const Value*) {
    vm_request_stop(0);
    return 0;
}

KESTRANE_NATIVE(atexit) {
    if (argc < 1) return 0;
    exit_handler_add(instance, argv[0]);
    return 0;
}

KESTRANE_NATIVE(getenv) {
    if (argc < 1) return 0;
    const char* name = reinterpret_cast<const char*>(heap_string(instance, argv[0]));
    if (!name) return 0;
    const std::optional<std::string> value = environment_value(name);
    if (!value) return 0;
    return slot_result(instance, RESULT_SLOT_GETENV, value->c_str());
}

KESTRANE_NATIVE(system) {
    if (argc < 1) return 1;
    const char* command = reinterpret_cast<const char*>(heap_string(instance, argv[0]));
    if (!command) return 1;
    return int_to_value(command_status(std::system(command)));
}
