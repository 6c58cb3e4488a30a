// Geometry building: the request queue through which every thread asks for changes to the
// collision world (shapes from triangles, placements, removals), the threads that carry the
// requests out, and the collision world itself. Owns collision_lock, geometry_queue_lock and
// the builder thread with its wake-up.
//
// Commands are collected per posting thread in a batch of its own, so one thread's commands
// keep their order; a batch is handed over whole. geometry_submit hands it to the builder
// thread; geometry_submit_wait carries it out on the calling thread at once, together with the
// batches submitted before it, in queue order (a round trip to the builder would cost more than
// the work). Both take collision_lock while they carry batches out, and take the next batch off
// the queue under it, so batches are carried out in queue order by one thread at a time. The
// tree of a finished shape is built with collision_lock released, and a placement that arrives
// meanwhile is kept for the new object, so the tests of the tick are not held up by a large
// shape.
//
// Each shaped piece has its own shape under construction, so triangles of two threads never
// mix. Commands for slot 0, for a piece with no open shape, or for a removed piece are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "collision/collision.h"
#include "math/matrix4.h"
#include "platform/threads.h"

inline constexpr int32_t GEOM_BEGIN_SHAPE = 0;
inline constexpr int32_t GEOM_TRIANGLE = 1;
inline constexpr int32_t GEOM_END_SHAPE = 2;
inline constexpr int32_t GEOM_PLACE = 3;
inline constexpr int32_t GEOM_REMOVE = 4;

// One request. The payload by kind: GEOM_TRIANGLE the points p0, p1, p2 (nine doubles, the
// piece's own coordinates); GEOM_PLACE the piece's world placement (a Matrix4's sixteen
// elements); GEOM_END_SHAPE the owner's spawn serial in owner_serial (the pieces of one entity
// are never tested against each other).
struct GeometryCommand {
    int32_t kind = GEOM_BEGIN_SHAPE;
    int32_t slot = 0;
    double payload[16] = {};
    uint64_t owner_serial = 0;
};

// A thread's open batch is handed over with a wait once it holds this many commands, and a
// submission that finds this many commands waiting is carried out by the submitting thread:
// the queue cannot grow without end however fast scripts post.
inline constexpr size_t GEOMETRY_BATCH_MAX = size_t{1} << 16;
inline constexpr size_t GEOMETRY_QUEUE_MAX = size_t{1} << 20;

// collision_lock: the collision world, and the geometry fields of pieces (their open shapes,
// kept placements and triangle copies). Its place in the lock order: platform/threads.h.
extern RecursiveLock collision_lock;

// Appends a copy of the command to the calling thread's open batch (opening one at the tail of
// the queue if it has none). Does nothing once stop_flag is set.
void geometry_post(const GeometryCommand& command);

// Hands the calling thread's open batch to the builder thread and returns at once. Does nothing
// once stop_flag is set or when the thread has no open batch.
void geometry_submit();

// Carries out, on the calling thread, every batch submitted before the calling thread's open
// batch and then that batch, and returns when they are done. Does nothing once stop_flag is
// set, and returns at once when the thread has no open batch. The caller must not hold
// geometry_queue_lock.
void geometry_submit_wait();

// Carries out every submitted batch on the calling thread; returns how many there were. (The
// builder thread's work, for tests and benchmarks that run without it.)
int geometry_run_pending();

// The number of commands in submitted batches not yet carried out.
size_t geometry_pending_commands();

// Waits at most timeout_ms until every submitted batch has been carried out; false on timeout.
// (Tests and benchmarks that hand batches to the builder thread.)
bool geometry_wait_carried_out(int64_t timeout_ms);

// Starts the builder thread (a counted server thread). It ends when stop_flag is set, or at
// geometry_builder_stop. False when it cannot be started.
bool geometry_builder_start();
// Wakes the builder thread (server_stop, after setting stop_flag).
void geometry_builder_wake();
// Ends the builder thread and waits until it has ended (tests; the server ends it by stop_flag).
void geometry_builder_stop();

// The collision world. The caller holds collision_lock.
CollisionWorld& collision_world();

// The slots whose collision objects were created since the last call, in order of creation.
// New objects start free (not stationary); the collision phase sets them from their owners.
// The caller holds collision_lock.
std::vector<int32_t> geometry_take_created();

// Frees the queue with its batches and commands, forgets every thread's open batch and starts
// an empty collision world (the exit clean-up, and tests between cases). No other thread may
// post or carry out geometry meanwhile.
void geometry_reset();
