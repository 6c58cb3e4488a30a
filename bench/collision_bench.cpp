// The collision facade under a tick's load: 1k and 10k 12-triangle boxes flying freely (every
// box moved, then one test of all pairs with the smart default response), flying crowded (some
// touching), all resting on one fixed floor (every box answered every test), the placements, and
// the 21 tests of one correction.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "collision/collision.h"
#include "unit/collision_shapes.h"

namespace {

void ignore_contact(void* client, int32_t, int32_t, const CollisionContact* contact) {
    benchmark::DoNotOptimize(client);
    benchmark::DoNotOptimize(contact);
}

constexpr int32_t FLOOR_SLOT = 1;

// N boxes (slots 2 .. N + 1), each with its own owner, with a location and a velocity each.
struct BoxField {
    CollisionWorldPtr world = collision_world_new();
    std::vector<Vec3> location;
    std::vector<Vec3> velocity;
    std::vector<Matrix4> turn;
    int tick = 0;

    explicit BoxField(int n) {
        for (int i = 0; i < n; ++i)
            collision_object_create(*world, 2 + i, box_shape(0.5), 2 + static_cast<uint64_t>(i),
                                    false);
        collision_set_default_response(*world, {COLLISION_RESPONSE_SMART, ignore_contact, nullptr});
    }
    // Every box moves by its velocity, forth on even ticks and back on odd ones, so that the
    // field keeps its density however long the benchmark runs.
    void place_all() {
        const double sign = (tick++ % 2 == 0) ? 1 : -1;
        for (size_t i = 0; i < location.size(); ++i) {
            location[i] = vec3_add(location[i], vec3_scale(velocity[i], sign));
            Matrix4 m = turn[i];
            m.m[12] = location[i].x;
            m.m[13] = location[i].y;
            m.m[14] = location[i].z;
            collision_object_place(*world, 2 + static_cast<int32_t>(i), m);
        }
    }
};

// Boxes scattered through a cube with about 5 units between neighbours, turned at random,
// moving up to 0.3 per axis and tick. Crowded: placed anywhere, so that about 4% of them overlap
// one another in every test. Free: no two centres closer than 2.8 units, so that no two boxes
// ever touch however they turn and move, and every test answers nothing.
BoxField flying_field(int n, bool crowded) {
    BoxField field(n);
    std::mt19937 random(12345);
    const double side = 5.0 * std::cbrt(static_cast<double>(n));
    std::uniform_real_distribution<double> where(-side / 2, side / 2);
    std::uniform_real_distribution<double> speed(-0.3, 0.3);
    std::uniform_real_distribution<double> angle(0, 360);
    constexpr double SPACING = 2.8;
    std::unordered_map<int64_t, std::vector<Vec3>>
        cells;  // of SPACING units, for the spacing check
    const auto cell_of = [](double v) {
        return static_cast<int64_t>(std::floor(v / SPACING)) + 1000;
    };
    const auto key_of = [](int64_t x, int64_t y, int64_t z) { return (x * 4096 + y) * 4096 + z; };
    const auto too_close = [&](const Vec3& p) {
        for (int64_t dx = -1; dx <= 1; ++dx) {
            for (int64_t dy = -1; dy <= 1; ++dy) {
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    const auto it =
                        cells.find(key_of(cell_of(p.x) + dx, cell_of(p.y) + dy, cell_of(p.z) + dz));
                    if (it == cells.end()) continue;
                    for (const Vec3& q : it->second) {
                        if (vec3_length(vec3_sub(p, q)) < SPACING) return true;
                    }
                }
            }
        }
        return false;
    };
    for (int i = 0; i < n; ++i) {
        Vec3 p = {where(random), where(random), where(random)};
        while (!crowded && too_close(p)) p = {where(random), where(random), where(random)};
        cells[key_of(cell_of(p.x), cell_of(p.y), cell_of(p.z))].push_back(p);
        field.location.push_back(p);
        field.velocity.push_back({speed(random), speed(random), speed(random)});
        field.turn.push_back(matrix_product(matrix_axis_rotation({0, 1, 0}, angle(random)),
                                            matrix_axis_rotation({1, 0, 0}, angle(random))));
    }
    field.place_all();
    collision_test(*field.world);
    collision_proceed(*field.world);
    return field;
}

// Boxes in a grid 2 units apart, each sunk 0.001 into a fixed floor of 2 triangles below them
// and sliding along it.
BoxField resting_field(int n) {
    BoxField field(n);
    const int row = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const double half = row + 2.0;
    collision_object_create(*field.world, FLOOR_SLOT, floor_shape(half), 1, true);
    collision_object_place(*field.world, FLOOR_SLOT, MATRIX_IDENTITY);
    for (int i = 0; i < n; ++i) {
        field.location.push_back({2.0 * (i % row) - row + 1, 0.499, 2.0 * (i / row) - row + 1});
        field.velocity.push_back({0.05, 0, 0.02});
        field.turn.push_back(MATRIX_IDENTITY);
    }
    field.place_all();
    collision_test(*field.world);
    collision_proceed(*field.world);
    return field;
}

// Times one test of all pairs; the placements before it are not timed.
void run_tests(benchmark::State& state, BoxField& field) {
    int64_t answered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        field.place_all();
        state.ResumeTiming();
        answered += collision_test(*field.world);
        state.PauseTiming();
        collision_proceed(*field.world);
        state.ResumeTiming();
    }
    state.counters["answered_per_test"] =
        static_cast<double>(answered) / static_cast<double>(state.iterations());
}

void BM_CollisionFlyingTest(benchmark::State& state) {
    BoxField field = flying_field(static_cast<int>(state.range(0)), false);
    run_tests(state, field);
}

void BM_CollisionCrowdedTest(benchmark::State& state) {
    BoxField field = flying_field(static_cast<int>(state.range(0)), true);
    run_tests(state, field);
}

void BM_CollisionRestingTest(benchmark::State& state) {
    BoxField field = resting_field(static_cast<int>(state.range(0)));
    run_tests(state, field);
}

// Times placing every box of a free flying field and the test after it, as a tick pays both.
void BM_CollisionFlyingPlaceAndTest(benchmark::State& state) {
    BoxField field = flying_field(static_cast<int>(state.range(0)), false);
    for (auto _ : state) {
        field.place_all();
        benchmark::DoNotOptimize(collision_test(*field.world));
        collision_proceed(*field.world);
    }
}

// Times one correction as the collision response makes it among a free field: the default
// response cleared, one box answering by its object response, then 21 placements each followed
// by a test, and the response reset.
void BM_CollisionCorrection(benchmark::State& state) {
    BoxField field = flying_field(static_cast<int>(state.range(0)), false);
    collision_clear_default_response(*field.world);
    size_t next = 0;
    for (auto _ : state) {
        const size_t i = next++ % field.location.size();
        const auto slot = 2 + static_cast<int32_t>(i);
        collision_set_object_response(*field.world, slot,
                                      {COLLISION_RESPONSE_SIMPLE, nullptr, nullptr});
        for (int step = 0; step <= 20; ++step) {
            Matrix4 m = field.turn[i];
            const Vec3 at = vec3_add(field.location[i], vec3_scale(field.velocity[i], step / 20.0));
            m.m[12] = at.x;
            m.m[13] = at.y;
            m.m[14] = at.z;
            collision_object_place(*field.world, slot, m);
            benchmark::DoNotOptimize(collision_test(*field.world));
        }
        collision_clear_object_response(*field.world, slot);
    }
}

}  // namespace

BENCHMARK(BM_CollisionFlyingTest)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollisionCrowdedTest)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollisionRestingTest)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollisionFlyingPlaceAndTest)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollisionCorrection)->Arg(10000)->Unit(benchmark::kMicrosecond);
