// The installed table of world operations.
#include "natives/world_ops.h"

#include <atomic>

#include "vm/instance.h"

namespace {

// Holds one copied operations table and publishes it through an atomic pointer, which natives read
// on each lookup.
WorldOps installed_ops;
std::atomic<const WorldOps*> current{nullptr};

}  // namespace

void world_ops_install(const WorldOps& ops) {
    // Filled before the pointer is stored, so a reader that sees it finds the table complete.
    installed_ops = ops;
    current.store(&installed_ops);
}

const WorldOps* world_ops() { return current.load(); }

Entity* selected_entity(Instance* instance) {
    const WorldOps* ops = world_ops();
    RunContext* context = instance ? instance->run_context : nullptr;
    if (!ops || !context) return nullptr;
    return ops->selected(context);
}
