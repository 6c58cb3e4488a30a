// The world tick under load, one tick per iteration on the benchmark's thread: entities that
// move and turn (with and without a table piece), 12-triangle boxes flying freely (the whole
// tick, and its collision phase alone), boxes resting on a fixed floor (contact and slide every
// tick), 100 corrections among 10k boxes, one geometry command handed over with a wait, and a
// timer pass with 100k timers pending.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "natives/world_ops.h"
#include "platform/run_state.h"
#include "world/collision_response.h"
#include "world/entity.h"
#include "world/geometry.h"
#include "world/motion.h"
#include "world/pieces.h"
#include "world/tick.h"
#include "world/timers.h"
#include "world/world_ops.h"
#include "world/zone_grid.h"

namespace {

constexpr uint32_t MOVING = ENTITY_ACTIVE | ENTITY_RENDER_ACTIVE;

void add_triangle(Entity* entity, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 points[3] = {a, b, c};
    world_ops()->shape_add_triangle(entity, points);
}

// A cube of half size h on the current piece: 12 triangles.
void add_box(Entity* entity, double h) {
    const Vec3 c[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                       {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    for (const auto& f : faces) {
        add_triangle(entity, c[f[0]], c[f[1]], c[f[2]]);
        add_triangle(entity, c[f[0]], c[f[2]], c[f[3]]);
    }
}

// A clean world with the server entity and a world 4000 across with zones of 40; emptied
// again at the end.
struct BenchWorld {
    std::vector<EntityRef> entities;

    BenchWorld() {
        static std::once_flag once;
        std::call_once(once, [] { world_ops_register(); });
        entity_spawn(nullptr, nullptr, nullptr, -1);
        zone_grid_set(4000, 4000, 4000, 40);
    }
    ~BenchWorld() {
        entities.clear();
        entities_release_all();
        timers_discard();
        world_accelerations_reset();
        zone_grid_reset();
        geometry_reset();
        piece_table_reset();
    }

    // An entity that moves, at the location with the velocity; with a shaped box piece of half
    // size 0.5 when boxed, else with the extents of such a box and, with a piece, one table
    // piece without a shape.
    Entity* add(const Vec3& at, const Vec3& velocity, bool boxed, bool piece = false,
                uint32_t flags = MOVING) {
        EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
        const WorldOps& ops = *world_ops();
        ops.set_piece_vector(entity.get(), PIECE_LOCATION, at);
        ops.set_piece_vector(entity.get(), PIECE_VELOCITY, velocity);
        if (boxed) {
            ops.piece_add(entity.get(), true);
            add_box(entity.get(), 0.5);
        } else {
            add_triangle(entity.get(), {-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, {0, 0, 0});
            if (piece) ops.piece_add(entity.get(), false);
        }
        ops.shape_end(entity.get());
        entity_flags_set(entity.get(), flags, true);
        entity_activate(entity.get());
        entities.push_back(entity);
        return entity.get();
    }

    void ready() { geometry_run_pending(); }
};

// One tick of which only the collision phase is timed: the timer pass and the motion phase
// (which ends by carrying out the placements it posted) run with the timing paused.
void tick_timing_the_collision_phase(benchmark::State& state) {
    state.PauseTiming();
    std::lock_guard<ServerLock> server(server_lock());
    timer_pass();
    std::lock_guard<RecursiveLock> motion(motion_lock);
    std::lock_guard<RecursiveLock> entities(entity_lock);
    std::lock_guard<RecursiveLock> pieces(piece_lock);
    std::vector<Entity*> restationed;
    motion_phase(restationed);
    state.ResumeTiming();
    collision_phase(restationed);
}

// Points in a cube of the given side about the origin, no two closer than spacing (on a grid,
// jittered), so that boxes placed there never touch.
std::vector<Vec3> spread(int n, double spacing) {
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    std::vector<Vec3> points;
    for (int i = 0; i < n; ++i) {
        const int x = i % side;
        const int y = (i / side) % side;
        const int z = i / (side * side);
        points.push_back({(x - side / 2) * spacing + jitter(random),
                          (y - side / 2) * spacing + jitter(random),
                          (z - side / 2) * spacing + jitter(random)});
    }
    return points;
}

// Moving entities that also turn about their up axis; velocities flip every tick so that the
// world keeps its shape however long the benchmark runs.
void run_moving(benchmark::State& state, bool piece) {
    BenchWorld world;
    const int n = static_cast<int>(state.range(0));
    std::mt19937 random(3);
    std::uniform_real_distribution<double> speed(-0.05, 0.05);
    for (const Vec3& at : spread(n, 3)) {
        Entity* entity = world.add(at, {speed(random), speed(random), speed(random)}, false, piece);
        world_ops()->set_piece_vector(entity, PIECE_ANGULAR_SPEED, {0, 1.5, 0});
    }
    world.ready();
    for (auto _ : state) world_tick();
    state.counters["entities"] = n;
}

void BM_TickMovingAndTurning(benchmark::State& state) { run_moving(state, false); }
BENCHMARK(BM_TickMovingAndTurning)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_TickMovingAndTurningWithAShapelessPiece(benchmark::State& state) {
    run_moving(state, true);
}
BENCHMARK(BM_TickMovingAndTurningWithAShapelessPiece)->Arg(10000)->Unit(benchmark::kMillisecond);

// Every 20 ticks the boxes turn back, outside the timing: boxes 3 apart that move up to 0.05 per
// axis and tick then never touch.
void turn_back_now_and_then(benchmark::State& state, int& tick, const std::vector<Entity*>& boxes) {
    if (++tick % 20 != 0) return;
    state.PauseTiming();
    std::lock_guard<RecursiveLock> guard(motion_lock);
    for (Entity* box : boxes) box->root_piece.velocity = vec3_negate(box->root_piece.velocity);
    state.ResumeTiming();
}

// Boxes 3 apart moving up to 0.05 per axis and back: they never touch.
void run_flying(benchmark::State& state, bool collision_phase_only) {
    BenchWorld world;
    const int n = static_cast<int>(state.range(0));
    std::mt19937 random(5);
    std::uniform_real_distribution<double> speed(-0.05, 0.05);
    std::vector<Entity*> boxes;
    for (const Vec3& at : spread(n, 3)) {
        boxes.push_back(world.add(at, {speed(random), speed(random), speed(random)}, true));
    }
    world.ready();
    int tick = 0;
    for (auto _ : state) {
        if (collision_phase_only) {
            tick_timing_the_collision_phase(state);
        } else {
            world_tick();
        }
        turn_back_now_and_then(state, tick, boxes);
    }
    state.counters["boxes"] = n;
}

// The whole tick: the motion of every box, its placement handed over and carried out, and the
// collision phase.
void BM_TickBoxesFlyingFreely(benchmark::State& state) { run_flying(state, false); }
BENCHMARK(BM_TickBoxesFlyingFreely)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CollisionPhaseBoxesFlyingFreely(benchmark::State& state) { run_flying(state, true); }
BENCHMARK(BM_CollisionPhaseBoxesFlyingFreely)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Boxes 2 apart on a fixed floor, pulled down by a world acceleration and sliding along x:
// every box touches the floor and slides in every tick. The collision phase is timed.
void BM_CollisionPhaseBoxesRestingOnAFloor(benchmark::State& state) {
    BenchWorld world;
    const int n = static_cast<int>(state.range(0));
    const int row = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const double half = row + 50.0;
    Entity* floor = world.add({0, 0, 0}, {0, 0, 0}, false, false, MOVING | ENTITY_FIXED);
    {
        const WorldOps& ops = *world_ops();
        ops.piece_add(floor, true);
        add_triangle(floor, {-half, 0, -half}, {-half, 0, half}, {half, 0, half});
        add_triangle(floor, {-half, 0, -half}, {half, 0, half}, {half, 0, -half});
        ops.shape_end(floor);
    }
    std::vector<Entity*> boxes;
    for (int i = 0; i < n; ++i) {
        boxes.push_back(world.add({2.0 * (i % row) - row + 1, 0.5005, 2.0 * (i / row) - row + 1},
                                  {0, -0.01, 0}, true));
    }
    world_acceleration_add(0, -0.01, 0);
    world.ready();
    world_tick();  // the first contact stops every box on the floor
    for (Entity* box : boxes) {
        std::lock_guard<RecursiveLock> guard(motion_lock);
        box->root_piece.velocity = {0.01, 0, 0};
    }
    int64_t touching = 0;
    int tick = 0;
    for (auto _ : state) {
        tick_timing_the_collision_phase(state);
        if (++tick % 20 == 0) {
            state.PauseTiming();
            std::lock_guard<RecursiveLock> guard(motion_lock);
            for (Entity* box : boxes) box->root_piece.velocity.x = -box->root_piece.velocity.x;
            state.ResumeTiming();
        }
        touching += (boxes.front()->flags.load() & ENTITY_TOUCHED) ? 1 : 0;
    }
    state.counters["boxes"] = n;
    state.counters["touching"] =
        static_cast<double>(touching) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CollisionPhaseBoxesRestingOnAFloor)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// 10k boxes flying freely, 100 of which drop onto a fixed floor in every tick: each of the 100
// is moved back by a correction (before each tick they are put back above the floor, with
// their touch flags cleared, outside the timing). The collision phase is timed.
void BM_CollisionPhaseHundredCorrectionsAmongTenThousand(benchmark::State& state) {
    BenchWorld world;
    constexpr int ALL = 10000;
    constexpr int FALLING = 100;
    std::mt19937 random(9);
    std::uniform_real_distribution<double> speed(-0.05, 0.05);
    std::vector<Entity*> flying;
    for (const Vec3& at : spread(ALL - FALLING, 3)) {
        flying.push_back(world.add(vec3_add(at, {0, 200, 0}),
                                   {speed(random), speed(random), speed(random)}, true));
    }
    Entity* floor = world.add({0, -100, 0}, {0, 0, 0}, false, false, MOVING | ENTITY_FIXED);
    const WorldOps& ops = *world_ops();
    ops.piece_add(floor, true);
    add_triangle(floor, {-100, 0, -100}, {-100, 0, 100}, {100, 0, 100});
    add_triangle(floor, {-100, 0, -100}, {100, 0, 100}, {100, 0, -100});
    ops.shape_end(floor);
    std::vector<Entity*> falling;
    for (int i = 0; i < FALLING; ++i) {
        falling.push_back(world.add({3.0 * (i % 10), -99.3, 3.0 * (i / 10)}, {0, 0, 0}, true));
    }
    world.ready();
    int tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (Entity* box : falling) {
            std::lock_guard<RecursiveLock> guard(motion_lock);
            box->root_piece.location.y = -99.3;
            box->root_piece.velocity = {0, -0.5, 0};
            entity_flags_set(box, ENTITY_TOUCHED | ENTITY_TOUCHED_PREV, false);
        }
        state.ResumeTiming();
        tick_timing_the_collision_phase(state);
        turn_back_now_and_then(state, tick, flying);
    }
    state.counters["corrections"] = FALLING;
}
BENCHMARK(BM_CollisionPhaseHundredCorrectionsAmongTenThousand)->Unit(benchmark::kMillisecond);

// One placement posted and carried out with a wait, among 10k objects.
void BM_GeometrySubmitWaitOfOneCommand(benchmark::State& state) {
    BenchWorld world;
    for (const Vec3& at : spread(10000, 3)) world.add(at, {0, 0, 0}, true);
    world.ready();
    GeometryCommand command;
    command.kind = GEOM_PLACE;
    command.slot = piece_table_next_free() - 1;
    for (int i = 0; i < 16; ++i) command.payload[i] = MATRIX_IDENTITY.m[i];
    for (auto _ : state) {
        command.payload[12] = -command.payload[12] + 1;
        geometry_post(command);
        geometry_submit_wait();
    }
}
BENCHMARK(BM_GeometrySubmitWaitOfOneCommand)->Unit(benchmark::kMicrosecond);

// A timer pass with 100k timers pending, none of them due.
void BM_TimerPassWithAHundredThousandPending(benchmark::State& state) {
    BenchWorld world;
    const EntityRef entity = entity_spawn(nullptr, nullptr, nullptr, -1);
    for (int i = 0; i < 100000; ++i) timer_add(entity.get(), 1000000000 - i, 7, i, false);
    for (auto _ : state) timer_pass();
    state.counters["pending"] = timer_count();
}
BENCHMARK(BM_TimerPassWithAHundredThousandPending)->Unit(benchmark::kMicrosecond);

}  // namespace
