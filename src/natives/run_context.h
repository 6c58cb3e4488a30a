// The run context: what the creator of a run passes to instance_run and ends afterwards. The
// instance never reads it; the entity, user and event natives do. The world layer ends it
// (run_context_end), which also clears the open modes of the entities it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct Module;
struct Entity;
struct User;

inline constexpr int32_t MAX_OPEN_ENTITIES = 5;

// An entity opened by a run context. Entries form a doubly linked list, newest first. The entry
// keeps the entity's record alive (the entity may be removed meanwhile: the entry then counts for
// nothing and is dropped at the next open).
struct OpenEntry {
    std::unique_ptr<OpenEntry> next;  // owns the rest of the list
    OpenEntry* prev = nullptr;
    std::shared_ptr<Entity> entity;
    int32_t mode = 0;
    bool guest = false;  // granted inside a nested run on the holder's thread: holds no mode
};

// The open list and the selection are guarded by open_lock.
struct RunContext {
    const Module* module = nullptr;
    int32_t open_count = 0;
    std::unique_ptr<OpenEntry> open_list;  // newest first
    Entity* selected = nullptr;            // observes an entity of open_list
    int32_t selected_mode = 0;
    const char* text1 = nullptr;  // the event's texts; owned by the creator
    const char* text2 = nullptr;
    User* user = nullptr;
};

// A fresh, zero-filled run context for a run of module.
std::unique_ptr<RunContext> run_context_create(const Module* module);
