// The PieceTable, which holds every piece below an entity's root piece, and the operations on an
// entity's piece hierarchy: adding a piece, finding the current one, deriving every piece's
// world placement, and letting the pieces go when their entity is removed. Owns piece_lock.
//
// The table is chunked: records live in fixed chunks that are never moved or freed while the
// server runs, so a record's address stays valid without the lock. The geometry builder
// reaches records by slot without piece_lock (the tick holds it while waiting for geometry);
// chunk addresses are published atomically for that.
#pragma once

#include <cstdint>

#include "platform/threads.h"
#include "world/piece.h"

struct Entity;

inline constexpr int32_t PIECE_CHUNK_SHIFT = 10;
inline constexpr int32_t PIECE_CHUNK = 1 << PIECE_CHUNK_SHIFT;  // records per chunk
inline constexpr int32_t PIECE_CHUNKS_MAX = 2048;
// Slots are below this: one script cannot make the table grow without end.
inline constexpr int32_t PIECE_SLOT_LIMIT = PIECE_CHUNK * PIECE_CHUNKS_MAX;

// piece_lock: the PieceTable, every piece's links, owner and slot, entities' piece_count,
// current_piece and piece_slots (changed under motion_lock, then piece_lock, so either lock
// suffices for reading them) and pieces' world placements. Its place in the lock order:
// platform/threads.h.
extern RecursiveLock piece_lock;

// The record in slot, or null for slot 0 and slots beyond the table. Any thread; the caller
// knows the slot from a piece or a geometry command, so the record exists.
Piece* piece_at(int32_t slot);

// The next free slot: slots 1 to this minus 1 are in use.
int32_t piece_table_next_free();

// Adds a piece below the entity's current piece, linked as its last child, and makes it
// current; a shaped piece is marked so and gets its begin-shape command posted. Takes
// motion_lock and piece_lock. Returns the new piece's number (1 for the first), 0 when the
// table is full or out of memory (ERROR_NOT_ENOUGH_MEMORY), and -1 when the entity has been
// removed.
int32_t piece_add(Entity* entity, bool shaped);

// The entity's current piece: its root piece, or the table piece that current_piece names. The
// caller holds motion_lock or piece_lock.
Piece* current_piece(Entity* entity);

// Derives every piece's world placement from the root down (a piece's orientation, then its
// translation, then its parent's placement) and posts a placement for every shaped table piece
// to the calling thread's geometry batch. The caller holds motion_lock and piece_lock, and
// hands the batch over afterwards.
void propagate_transforms(Entity* entity);

// Lets a removed entity's pieces go: each loses its owner and slot, and each shaped one is
// marked removed and has its collision object removed (handed over with a wait). Takes
// motion_lock and piece_lock; the caller holds neither entity_lock nor any lock below it.
void entity_pieces_release(Entity* entity);

// Frees every record (the exit clean-up, and tests between cases). No entity may have pieces
// and no other thread may use them.
void piece_table_reset();
