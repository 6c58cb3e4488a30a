// The entity layer on the world's paths: spawning, activating and removing entities, removing
// an entity that many users know, entities moving one zone each, and a say that reaches a
// thousand users in one zone. No scripts run: the entities have no modules and the client
// events only wait in their queues (emptied between passes, outside the timing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "assembler.h"
#include "vm/module.h"
#include "world/client_queue.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/fanout.h"
#include "world/user.h"
#include "world/zone_grid.h"

namespace {

// The server module that the client events name (it never runs here).
struct BenchWorld {
    std::unique_ptr<Module> module;
    std::vector<std::unique_ptr<User>> users;

    BenchWorld() {
        const AsmOutput out = assemble("RET\n", "bench");
        if (!out.ok) std::abort();
        module = module_parse(out.module.data(), out.module.size());
        server_module = module.get();
        entity_spawn(nullptr, nullptr, nullptr, -1);  // the server entity, ID# 0
    }
    ~BenchWorld() {
        for (const std::unique_ptr<User>& user : users) user_release_links(user.get());
        entities_release_all();
        zone_grid_reset();
        server_module = nullptr;
    }

    User* user() {
        std::unique_ptr<User> user = user_create();
        if (!user) std::abort();
        user->kind.store(CONNECTION_INPUT);
        user_list_add(user.get());
        users.push_back(std::move(user));
        return users.back().get();
    }

    // An entity at the point, filed in its zone; with a user when one is given.
    EntityRef place(const Vec3& at, User* user = nullptr) {
        EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
        entity->root_piece.location = at;
        if (user) {
            entity_set_user(entity.get(), user);
            user_set_avatar(user, entity.get());
        }
        std::lock_guard<RecursiveLock> guard(entity_lock);
        zone_assign(entity.get(), false);
        return entity;
    }

    void empty_queues() {
        for (const std::unique_ptr<User>& user : users) client_queue_discard(user.get());
    }
};

void BM_SpawnActivateRemove(benchmark::State& state) {
    BenchWorld world;
    zone_grid_set(1000, 1000, 1000, 10);
    const int count = static_cast<int>(state.range(0));
    std::vector<EntityRef> entities(static_cast<size_t>(count));
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
            entity->root_piece.location = {static_cast<double>(i % 997) - 498, 0, 0};
            entity_flags_set(entity.get(), ENTITY_ACTIVE | ENTITY_RENDER_ACTIVE, true);
            entity_activate(entity.get());
            entities[static_cast<size_t>(i)] = std::move(entity);
        }
        for (EntityRef& entity : entities) {
            entity_remove(entity.get());
            entity.reset();
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_entity"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_SpawnActivateRemove)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_RemoveKnownToUsers(benchmark::State& state) {
    BenchWorld world;
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) world.user();
    for (auto _ : state) {
        state.PauseTiming();
        EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
        {
            std::lock_guard<RecursiveLock> guard(entity_lock);
            for (const std::unique_ptr<User>& user : world.users) known_add(user.get(), entity->id);
        }
        state.ResumeTiming();
        entity_remove(entity.get());
        state.PauseTiming();
        entity.reset();
        world.empty_queues();
        state.ResumeTiming();
    }
    state.counters["users"] = count;
}
BENCHMARK(BM_RemoveKnownToUsers)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Entities in a 100 x 100 x 100 grid of zones, a tenth of them avatars of users; each pass moves
// every one of them one zone along x (forth, then back on the next pass), with notifications.
void BM_ZoneMoves(benchmark::State& state) {
    BenchWorld world;
    zone_grid_set(1000, 1000, 1000, 10);
    const int count = static_cast<int>(state.range(0));
    std::vector<EntityRef> entities;
    std::srand(7);
    for (int i = 0; i < count; ++i) {
        const Vec3 at = {std::rand() % 980 - 490 + 0.5, std::rand() % 980 - 490 + 0.5,
                         std::rand() % 980 - 490 + 0.5};
        entities.push_back(world.place(at, i % 10 == 0 ? world.user() : nullptr));
    }
    world.empty_queues();
    double step = 10;
    for (auto _ : state) {
        {
            std::lock_guard<RecursiveLock> guard(entity_lock);
            for (const EntityRef& entity : entities) {
                entity->root_piece.location.x += step;
                zone_assign(entity.get(), true);
            }
        }
        step = -step;
        state.PauseTiming();
        world.empty_queues();
        state.ResumeTiming();
    }
    state.counters["entities"] = count;
}
BENCHMARK(BM_ZoneMoves)->Arg(10000)->Unit(benchmark::kMillisecond);

// A say (the users near, its own included) from an entity in a zone with all the users.
void BM_SayToUsersInOneZone(benchmark::State& state) {
    BenchWorld world;
    zone_grid_set(1000, 1000, 1000, 10);
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) world.place({1, 1, 1}, world.user());
    const EntityRef speaker = world.place({2, 2, 2});
    world.empty_queues();
    for (auto _ : state) {
        fanout_near(speaker.get(), FANOUT_SERVER_MODULE, EVENT_TEXT, 0, 0, true,
                    "Hello, everybody in this zone!");
        state.PauseTiming();
        world.empty_queues();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_recipient"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_SayToUsersInOneZone)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
