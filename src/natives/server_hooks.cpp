// The installed server hooks.
#include "natives/server_hooks.h"

#include <atomic>

namespace {

ServerHooks installed_hooks;
std::atomic<const ServerHooks*> current{nullptr};

}  // namespace

void server_hooks_install(const ServerHooks& hooks) {
    installed_hooks = hooks;
    // Stored only after the copy is filled, so a reader that first sees a non-null pointer finds
    // stop already set.
    current.store(&installed_hooks);
}

const ServerHooks* server_hooks() { return current.load(); }
