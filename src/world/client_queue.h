// Client events: the events that run on a user's input-stream thread with the user's connection
// as the instance's endpoints, so that the script's output goes to that user. Any thread
// appends to a user's client queue; only the user's input-stream thread takes entries and runs
// them.
#pragma once

#include <cstdint>
#include <memory>

struct ClientEvent;
struct Module;
struct User;

// Appends (event, a, b, c) for module, with copies of the texts, to the user's client queue and
// wakes its input-stream thread when the queue was empty. Only users on an input stream that is
// not ending receive events; a full queue (CLIENT_QUEUE_MAX) ends the user (USER_END, one
// console line) and drops the event. Returns 0 when the event was queued, 1 when it was not.
int client_event(User* user, const Module* module, int32_t event, int32_t a, int32_t b, int32_t c,
                 const char* text1 = nullptr, const char* text2 = nullptr);

// Runs a client event through server_module at once on the calling thread, with (event, the
// user's account, b, c) and copies of the texts, which the run owns. Returns 0.
int client_event_now(User* user, int32_t event, int32_t b, int32_t c, const char* text1,
                     const char* text2);

// Runs one entry taken from the user's queue and frees it (the input-stream thread).
void client_event_run(User* user, std::unique_ptr<ClientEvent> entry);

// The oldest entry of the user's queue, or null when it is empty (the input-stream thread).
std::unique_ptr<ClientEvent> client_queue_take(User* user);

// Frees every entry still queued.
void client_queue_discard(User* user);

// The number of entries queued.
int32_t client_queue_length(User* user);
