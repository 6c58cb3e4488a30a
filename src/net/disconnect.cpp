// The end of a connection: the User leaves the world, the user list and the account table, its
// avatar is removed unless another user still holds it, and only then are the socket closed
// and the record freed, so nothing ever names a freed User.
#include <mutex>

#include "net/connection_thread.h"
#include "platform/output.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/user.h"

namespace {

// An output stream has ended: the users of its account end (their input streams at their
// next look).
void account_streams_end(int32_t account) {
    std::lock_guard<RecursiveLock> guard(user_list_lock);
    for (User* user = user_list_head(); user; user = user->next) {
        if (user->account.load() == account) user_mark_end(user);
    }
}

}  // namespace

void user_disconnect(Connection& connection) {
    console_line("Disconnection");
    User* user = connection.user.get();
    if (!user) return;
    const bool output = user->kind.load() == CONNECTION_OUTPUT;
    const int32_t account = user->account.load();
    // From here on no list, link or account row names the user, and events for it are dropped.
    const EntityRef avatar = user_depart(user);
    if (output && account >= 0) account_streams_end(account);
    // Closed only now that it is off user_list: connections_stop never shuts down a descriptor
    // that has been closed (and perhaps reused).
    xnet_close(connection.socket);
    if (avatar) {
        console_line("Killing avatar");
        server_event_entity(avatar.get(), EVENT_AVATAR_LOST, 0, 0);
        entity_remove(avatar.get());
    }
    connection.user.reset();
}
