// A pollable wake-up: an eventfd that any thread signals and one consumer waits on with poll(),
// alone or together with other descriptors (a user's input-stream thread waits on its socket and
// its client queue at once this way). Signals given between two clears count as one.
#pragma once

#include <cstdint>

struct PollEvent {
    PollEvent();   // opens the descriptor; fd stays -1 when none can be had
    ~PollEvent();  // closes it
    PollEvent(const PollEvent&) = delete;
    PollEvent& operator=(const PollEvent&) = delete;

    int fd = -1;  // readable (POLLIN) while signalled
};

// Makes the event readable. Safe from any thread, also when it is already signalled.
void poll_event_signal(PollEvent& event);

// Consumes the signal, if any; returns true when the event was signalled.
bool poll_event_clear(PollEvent& event);

// Waits at most timeout_ms (a negative timeout waits without a bound) for the event alone and
// consumes the signal. Returns true when it was signalled.
bool poll_event_wait(PollEvent& event, int timeout_ms);
