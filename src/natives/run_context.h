// The run context: what the creator of a run passes to instance_run and releases afterwards.
// The instance never reads it; the entity, user and event natives do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct Module;
struct Entity;
struct User;

inline constexpr int32_t MAX_OPEN_ENTITIES = 5;

// An entity opened by a run context. Entries form a doubly linked list, newest first.
struct OpenEntry {
    std::unique_ptr<OpenEntry> next;  // owns the rest of the list
    OpenEntry* prev = nullptr;
    Entity* entity = nullptr;
    int32_t mode = 0;
};

struct RunContext {
    const Module* module = nullptr;
    int32_t open_count = 0;
    std::unique_ptr<OpenEntry> open_list;  // newest first
    Entity* selected = nullptr;
    int32_t selected_mode = 0;
    const char* text1 = nullptr;     // the event's texts; owned by the creator
    const char* text2 = nullptr;
    User* user = nullptr;
};

// A fresh, zero-filled run context for a run of module.
std::unique_ptr<RunContext> run_context_create(const Module* module);

// Releases a run context after its run: clears the open mode of every entity still in its open
// list and frees the entries and the record.
void run_context_release(std::unique_ptr<RunContext> context);
