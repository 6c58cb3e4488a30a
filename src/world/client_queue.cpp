// Users' client queues: appending (with the cap and the wake-up of the input-stream thread),
// taking, discarding, and running one client event with the user's connection as endpoints.
#include "world/client_queue.h"

#include <new>

#include "platform/errors.h"
#include "platform/output.h"
#include "world/events.h"
#include "world/user.h"

namespace {

std::optional<std::string> copy_text(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

// Ends a user whose queue is full; says so once.
void queue_overflow(User* user) {
    const uint32_t before = user->user_flags.fetch_or(USER_END);
    poll_event_signal(user->queue_signal);
    if (!(before & USER_END)) {
        console_report("User #%d has %d client events waiting; ending its input stream",
                       user->account.load(), CLIENT_QUEUE_MAX);
    }
}

// A new entry with copies of the texts, or null when there is no memory for it.
std::unique_ptr<ClientEvent> entry_make(const Module* module, int32_t event, int32_t a, int32_t b,
                                        int32_t c, const char* text1, const char* text2) {
    std::unique_ptr<ClientEvent> entry;
    try {
        entry = std::make_unique<ClientEvent>();
        entry->text1 = copy_text(text1);
        entry->text2 = copy_text(text2);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    entry->module = module;
    entry->event = event;
    entry->a = a;
    entry->b = b;
    entry->c = c;
    return entry;
}

const char* text_of(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

}  // namespace

int client_event(User* user, const Module* module, int32_t event, int32_t a, int32_t b, int32_t c,
                 const char* text1, const char* text2) {
    // Queues of other connections are never run; a user that is ending runs nothing more.
    if (!user || !module || user->kind.load() != CONNECTION_INPUT ||
        (user->user_flags.load() & USER_END)) {
        return 1;
    }
    std::unique_ptr<ClientEvent> entry = entry_make(module, event, a, b, c, text1, text2);
    if (!entry) return 1;
    bool was_empty = false;
    {
        std::lock_guard<std::mutex> guard(user->queue_lock);
        if (user->queue_length < CLIENT_QUEUE_MAX) {
            was_empty = user->queue_length == 0;
            ClientEvent* tail = entry.get();
            if (user->queue_tail) user->queue_tail->next = std::move(entry);
            else user->queue_head = std::move(entry);
            user->queue_tail = tail;
            ++user->queue_length;
        }
    }
    if (entry) {
        queue_overflow(user);
        return 1;
    }
    // The input-stream thread drains the whole queue each time it wakes, so only the first
    // entry of an empty queue needs to wake it.
    if (was_empty) poll_event_signal(user->queue_signal);
    return 0;
}

int client_event_now(User* user, int32_t event, int32_t b, int32_t c, const char* text1,
                     const char* text2) {
    // The run owns its copies: the caller's texts may go as soon as this returns.
    std::unique_ptr<ClientEvent> entry =
        entry_make(server_module, event, user->account.load(), b, c, text1, text2);
    if (entry) client_event_run(user, std::move(entry));
    return 0;
}

void client_event_run(User* user, std::unique_ptr<ClientEvent> entry) {
    const int32_t args[4] = {entry->event, entry->a, entry->b, entry->c};
    event_run(entry->module, args, user, text_of(entry->text1), text_of(entry->text2),
              user->socket);
    const uint32_t code = last_error();
    if (code != ERROR_SUCCESS) {
        console_report(
            "Event #%d from client queue (%d, %d, %d) to user #%d returned error code %d",
            entry->event, entry->a, entry->b, entry->c, user->account.load(),
            static_cast<int>(code));
    }
}

std::unique_ptr<ClientEvent> client_queue_take(User* user) {
    std::lock_guard<std::mutex> guard(user->queue_lock);
    std::unique_ptr<ClientEvent> entry = std::move(user->queue_head);
    if (!entry) return nullptr;
    user->queue_head = std::move(entry->next);
    if (!user->queue_head) user->queue_tail = nullptr;
    --user->queue_length;
    return entry;
}

void client_queue_discard(User* user) {
    std::unique_ptr<ClientEvent> entries;
    {
        std::lock_guard<std::mutex> guard(user->queue_lock);
        entries = std::move(user->queue_head);
        user->queue_tail = nullptr;
        user->queue_length = 0;
    }
    // Freed one by one: a chain of unique_ptrs would recurse once per entry.
    while (entries) entries = std::move(entries->next);
}

int32_t client_queue_length(User* user) {
    std::lock_guard<std::mutex> guard(user->queue_lock);
    return user->queue_length;
}
