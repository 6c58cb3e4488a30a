// Open modes: how a run context opens entities into its open list, selects one, and holds an
// entity against other run contexts. Owns open_lock and the condition its waiters wait on.
//
// An open with a mode whose low two bits are not zero makes the run context the entity's holder
// (the entity's ENTITY_OPEN_MODE bits show the mode); other run contexts that open it wait until
// the holder closes it or its run context ends. Only the holder clears the mode. A run context
// on the thread that already holds the entity (a nested event: a handler opening its sender, a
// start event opening its creator) is granted the entity at once as a guest, and its close
// clears nothing. A wait that would never end fails instead: the holder's thread waiting (in
// turn) for this one, the machine stopping, or the entity's removal.
#pragma once

#include <cstdint>
#include <memory>

struct Entity;
struct RunContext;

// The natives' results: 0 done, 1 refused. The console lines for an instance without a run
// context are written here.
int entity_open(RunContext* context, int32_t id, int32_t mode);
int entity_close(RunContext* context, int32_t id);
int entity_select(RunContext* context, int32_t id);

// The run context's selected entity, or null when none is selected or it has been removed.
Entity* entity_selected(RunContext* context);

// Ends a run context: every entity it holds has its mode cleared, its waiters are woken, and
// the open entries and the record are freed.
void run_context_end(std::unique_ptr<RunContext> context);

// Wakes every open waiter to look again (the entity's removal, the machine's stop).
void open_waiters_wake();
