// The geometry request queue, the carrying out of its batches (by the builder thread and by
// threads that wait for their own batch), the builder thread, and the collision world.
#include "world/geometry.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "math/vec3.h"
#include "platform/run_state.h"
#include "world/pieces.h"

RecursiveLock collision_lock;

namespace {

// The commands of one posting thread.
struct GeometryBatch {
    uint64_t thread_key = 0;  // the posting thread
    std::vector<GeometryCommand> commands;
    bool submitted = false;  // geometry_queue_lock
};

// geometry_queue_lock guards the list and the count. A batch's commands are appended by its
// own thread without the lock while it is open: nobody else touches an open batch.
struct GeometryQueue {
    std::mutex lock;                   // geometry_queue_lock, the last lock of the order
    std::list<GeometryBatch> batches;  // in order of creation; nodes never move
    size_t pending = 0;                // commands in submitted batches
    int in_hand = 0;                   // batches taken off the queue and not yet carried out
    std::condition_variable carried;   // a batch has been carried out
    // Raised by geometry_reset, so a thread's remembered open batch from before is forgotten.
    std::atomic<uint64_t> generation{1};
};

GeometryQueue& queue() {
    static GeometryQueue q;
    return q;
}

// The calling thread's open batch, valid while its generation is the queue's.
struct OpenBatch {
    GeometryBatch* batch = nullptr;
    uint64_t generation = 0;
};
thread_local OpenBatch open_batch;

GeometryBatch* current_open_batch() {
    if (open_batch.batch && open_batch.generation == queue().generation.load()) {
        return open_batch.batch;
    }
    open_batch = {};
    return nullptr;
}

uint64_t this_thread_key() {
    thread_local const auto key =
        static_cast<uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
    return key;
}

// The storage of the calling thread's last batch that it carried out itself, kept for its next
// batch: the tick posts thousands of placements every tick.
thread_local std::vector<GeometryCommand> spare_commands;

// collision_lock guards the world and the list of new objects.
struct CollisionState {
    CollisionWorldPtr world = collision_world_new();
    std::vector<int32_t> created;
};

CollisionState& collision_state() {
    static CollisionState state;
    return state;
}

// builder_wakeup is the thread's wake-up.
ServiceThread& builder() {
    static ServiceThread b;
    return b;
}

// Takes the first submitted batch off the queue into hand (a list of the caller's own), or
// returns false when there is none. The caller holds collision_lock.
bool take_next(std::list<GeometryBatch>& hand) {
    GeometryQueue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    for (auto it = q.batches.begin(); it != q.batches.end(); ++it) {
        if (!it->submitted) continue;
        q.pending -= it->commands.size();
        ++q.in_hand;
        hand.splice(hand.end(), q.batches, it);
        return true;
    }
    return false;
}

Vec3 payload_point(const GeometryCommand& command, int i) {
    return {command.payload[3 * i], command.payload[3 * i + 1], command.payload[3 * i + 2]};
}

Matrix4 payload_matrix(const GeometryCommand& command) {
    Matrix4 m;
    for (int i = 0; i < 16; ++i) m.m[i] = command.payload[i];
    return m;
}

// The piece a shape command may act on: an existing, not removed piece.
Piece* live_piece(int32_t slot) {
    Piece* piece = piece_at(slot);
    if (!piece || (piece->piece_flags.load() & PIECE_REMOVED)) return nullptr;
    return piece;
}

void begin_shape(int32_t slot) {
    Piece* piece = live_piece(slot);
    if (!piece || piece->open_shape || piece->building ||
        (piece->piece_flags.load() & PIECE_HAS_OBJECT)) {
        return;
    }
    piece->open_shape = collision_shape_new();
}

void add_triangle(const GeometryCommand& command) {
    Piece* piece = live_piece(command.slot);
    if (!piece || !piece->open_shape) return;
    const Vec3 p0 = payload_point(command, 0);
    const Vec3 p1 = payload_point(command, 1);
    const Vec3 p2 = payload_point(command, 2);
    // The shape refuses triangles past its limit or with points that are not finite; the copy
    // follows the shape.
    if (!collision_shape_add_triangle(*piece->open_shape, p0, p1, p2)) return;
    Triangle triangle;
    triangle.origin = p0;
    triangle.edge = vec3_sub(p1, p0);
    triangle.normal = vec3_cross(triangle.edge, vec3_sub(p2, p0));
    vec3_normalize(triangle.normal);
    try {
        piece->triangles.push_back(triangle);
    } catch (const std::bad_alloc&) {
        // The collision response then finds no plane for a contact on this triangle.
    }
}

// Builds the shape's tree with collision_lock released (held is that lock, taken once), then
// creates the object keyed by the slot in the owner's group, at the last placement posted.
void end_shape(const GeometryCommand& command, std::unique_lock<RecursiveLock>& held) {
    Piece* piece = live_piece(command.slot);
    if (!piece || !piece->open_shape) return;
    CollisionShapePtr shape = std::move(piece->open_shape);
    piece->building = true;
    held.unlock();
    const bool built = collision_shape_end(*shape);
    held.lock();
    piece->building = false;
    // The entity may have been removed while the tree was built.
    if (!built || (piece->piece_flags.load() & PIECE_REMOVED)) return;
    CollisionState& state = collision_state();
    if (!collision_object_create(*state.world, command.slot, std::move(shape), command.owner_serial,
                                 false)) {
        return;
    }
    if (piece->placed) collision_object_place(*state.world, command.slot, piece->placement);
    piece->piece_flags.fetch_or(PIECE_HAS_OBJECT);
    try {
        state.created.push_back(command.slot);
    } catch (const std::bad_alloc&) {
        // The object stays free until its owner's stationary level changes.
    }
}

void place(const GeometryCommand& command) {
    Piece* piece = live_piece(command.slot);
    if (!piece) return;
    piece->placement = payload_matrix(command);
    piece->placed = true;
    if (piece->piece_flags.load(std::memory_order_relaxed) & PIECE_HAS_OBJECT) {
        collision_object_place(*collision_state().world, command.slot, piece->placement);
    }
}

void remove_object(int32_t slot) {
    Piece* piece = piece_at(slot);
    if (!piece) return;
    piece->open_shape.reset();
    if (piece->piece_flags.fetch_and(~PIECE_HAS_OBJECT) & PIECE_HAS_OBJECT) {
        collision_object_remove(*collision_state().world, slot);
    }
}

void carry_out_commands(const GeometryBatch& batch, std::unique_lock<RecursiveLock>& held) {
    for (const GeometryCommand& command : batch.commands) {
        switch (command.kind) {
            case GEOM_BEGIN_SHAPE: begin_shape(command.slot); break;
            case GEOM_TRIANGLE: add_triangle(command); break;
            case GEOM_END_SHAPE: end_shape(command, held); break;
            case GEOM_PLACE: place(command); break;
            case GEOM_REMOVE: remove_object(command.slot); break;
            default: break;
        }
    }
}

// Carries out the batch in hand and frees it.
void carry_out(std::list<GeometryBatch>& hand, std::unique_lock<RecursiveLock>& held) {
    GeometryBatch& batch = hand.front();
    carry_out_commands(batch, held);
    if (batch.thread_key == this_thread_key() &&
        batch.commands.capacity() > spare_commands.capacity()) {
        batch.commands.clear();
        spare_commands.swap(batch.commands);
    }
    hand.clear();
    GeometryQueue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    --q.in_hand;
    q.carried.notify_all();
}

// Marks the batch submitted; returns true when the queue holds so many commands that the
// submitting thread should carry them out itself.
bool mark_submitted(GeometryBatch& batch) {
    GeometryQueue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    batch.submitted = true;
    q.pending += batch.commands.size();
    return q.pending > GEOMETRY_QUEUE_MAX;
}

// Carries out submitted batches in queue order until target has been carried out (or, for
// null or a batch another thread has taken, until none is left). held holds collision_lock.
int carry_out_until(const GeometryBatch* target, std::unique_lock<RecursiveLock>& held) {
    int count = 0;
    std::list<GeometryBatch> hand;
    while (take_next(hand)) {
        const bool last = &hand.front() == target;
        carry_out(hand, held);
        ++count;
        if (last) break;
    }
    return count;
}

void builder_thread() {
    ServiceThread& b = builder();
    for (;;) {
        event_wait(b.wakeup);
        if (service_thread_quitting(b) || stop_flag.load()) break;
        // One batch per hold of collision_lock, so the tick's tests are never kept waiting
        // behind a long queue.
        for (;;) {
            if (stop_flag.load()) break;
            std::unique_lock<RecursiveLock> held(collision_lock);
            std::list<GeometryBatch> hand;
            if (!take_next(hand)) break;
            carry_out(hand, held);
        }
    }
}

}  // namespace

void geometry_post(const GeometryCommand& command) {
    if (stop_flag.load()) return;
    GeometryBatch* batch = current_open_batch();
    if (!batch) {
        GeometryQueue& q = queue();
        std::lock_guard<std::mutex> guard(q.lock);
        try {
            q.batches.emplace_back();
        } catch (const std::bad_alloc&) {
            return;
        }
        batch = &q.batches.back();
        batch->thread_key = this_thread_key();
        batch->commands.swap(spare_commands);
        open_batch = {batch, q.generation.load()};
    }
    try {
        batch->commands.push_back(command);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (batch->commands.size() >= GEOMETRY_BATCH_MAX) geometry_submit_wait();
}

void geometry_submit() {
    if (stop_flag.load()) return;
    GeometryBatch* batch = current_open_batch();
    if (!batch) return;
    open_batch = {};
    if (mark_submitted(*batch)) {
        std::unique_lock<RecursiveLock> held(collision_lock);
        carry_out_until(nullptr, held);
    } else {
        event_signal(builder().wakeup);
    }
}

void geometry_submit_wait() {
    if (stop_flag.load()) return;
    GeometryBatch* batch = current_open_batch();
    if (!batch) return;
    open_batch = {};
    // Marked under collision_lock: no other thread can take the batch before this one does.
    std::unique_lock<RecursiveLock> held(collision_lock);
    mark_submitted(*batch);
    carry_out_until(batch, held);
}

int geometry_run_pending() {
    std::unique_lock<RecursiveLock> held(collision_lock);
    return carry_out_until(nullptr, held);
}

size_t geometry_pending_commands() {
    GeometryQueue& q = queue();
    std::lock_guard<std::mutex> guard(q.lock);
    return q.pending;
}

bool geometry_wait_carried_out(int64_t timeout_ms) {
    GeometryQueue& q = queue();
    std::unique_lock<std::mutex> guard(q.lock);
    return q.carried.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                              [&] { return q.pending == 0 && q.in_hand == 0; });
}

bool geometry_builder_start() { return service_thread_start(builder(), builder_thread); }

void geometry_builder_wake() { event_signal(builder().wakeup); }

void geometry_builder_stop() { service_thread_stop(builder()); }

CollisionWorld& collision_world() { return *collision_state().world; }

std::vector<int32_t> geometry_take_created() {
    std::vector<int32_t> created;
    created.swap(collision_state().created);
    return created;
}

void geometry_reset() {
    std::lock_guard<RecursiveLock> held(collision_lock);
    GeometryQueue& q = queue();
    {
        std::lock_guard<std::mutex> guard(q.lock);
        q.batches.clear();
        q.pending = 0;
        q.in_hand = 0;
        q.generation.fetch_add(1);
    }
    open_batch = {};
    CollisionState& state = collision_state();
    state.world = collision_world_new();
    state.created.clear();
}
