// The chunked PieceTable, adding pieces to an entity's hierarchy, the transform propagation
// that places every piece in the world, and the release of a removed entity's pieces.
#include "world/pieces.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/errors.h"
#include "world/entity.h"
#include "world/geometry.h"

RecursiveLock piece_lock;

namespace {

struct PieceTable {
    // Published with release ordering once allocated, so piece_at needs no lock.
    std::array<std::atomic<Piece*>, PIECE_CHUNKS_MAX> chunks{};
    std::vector<std::unique_ptr<Piece[]>> owned;  // piece_lock
    int32_t next_free = 1;                        // slot 0 names no piece
};

PieceTable& piece_table() {
    static PieceTable table;
    return table;
}

// Makes sure the chunk that holds slot exists. piece_lock.
bool chunk_ready(PieceTable& table, int32_t slot) {
    std::atomic<Piece*>& chunk = table.chunks[static_cast<size_t>(slot >> PIECE_CHUNK_SHIFT)];
    if (chunk.load(std::memory_order_relaxed)) return true;
    try {
        table.owned.reserve(table.owned.size() + 1);
        table.owned.push_back(std::make_unique<Piece[]>(PIECE_CHUNK));
    } catch (const std::bad_alloc&) {
        return false;
    }
    chunk.store(table.owned.back().get(), std::memory_order_release);
    return true;
}

// The piece that a table piece's parent field names.
Piece& parent_of(Entity* entity, const Piece& piece) {
    return piece.parent == -1 ? entity->root_piece : *piece_at(piece.parent);
}

// The piece's own placement: its orientation, then its translation (orientation x
// translation(location), written out, since the translation matrix is mostly identity).
Matrix4 local_placement(const Piece& piece) {
    Matrix4 w = piece.orientation;
    const double t[3] = {piece.location.x, piece.location.y, piece.location.z};
    for (int row = 0; row < 4; ++row) {
        const double weight = piece.orientation.m[4 * row + 3];
        if (weight == 0) continue;
        for (int col = 0; col < 3; ++col) w.m[4 * row + col] += weight * t[col];
    }
    return w;
}

void post_slot_command(int32_t kind, int32_t slot, const Matrix4* placement) {
    GeometryCommand command;
    command.kind = kind;
    command.slot = slot;
    if (placement) {
        for (int i = 0; i < 16; ++i) command.payload[i] = placement->m[i];
    }
    geometry_post(command);
}

}  // namespace

Piece* piece_at(int32_t slot) {
    if (slot <= 0 || slot >= PIECE_SLOT_LIMIT) return nullptr;
    Piece* chunk = piece_table().chunks[static_cast<size_t>(slot >> PIECE_CHUNK_SHIFT)].load(
        std::memory_order_acquire);
    return chunk ? &chunk[slot & (PIECE_CHUNK - 1)] : nullptr;
}

int32_t piece_table_next_free() {
    std::lock_guard<RecursiveLock> guard(piece_lock);
    return piece_table().next_free;
}

int32_t piece_add(Entity* entity, bool shaped) {
    std::lock_guard<RecursiveLock> motion(motion_lock);
    std::lock_guard<RecursiveLock> guard(piece_lock);
    // Pieces of a removed entity would never be let go.
    if (entity->removed.load()) return -1;
    PieceTable& table = piece_table();
    const int32_t slot = table.next_free;
    bool room = slot < PIECE_SLOT_LIMIT && chunk_ready(table, slot);
    try {
        if (room) entity->piece_slots.push_back(slot);
    } catch (const std::bad_alloc&) {
        room = false;
    }
    if (!room) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    Piece& current = *current_piece(entity);
    Piece& piece = *piece_at(slot);
    piece.owner = entity;
    piece.slot = slot;
    piece.number = ++entity->piece_count;
    piece.parent = current.slot == 0 ? -1 : current.slot;
    piece.prev_sibling = current.last_child;
    if (current.last_child) {
        piece_at(current.last_child)->next_sibling = slot;
    } else {
        current.first_child = slot;
    }
    current.last_child = slot;
    entity->current_piece = entity->piece_count;
    table.next_free = slot + 1;
    if (shaped) {
        piece.piece_flags.fetch_or(PIECE_SHAPED);
        post_slot_command(GEOM_BEGIN_SHAPE, slot, nullptr);
    }
    return piece.number;
}

Piece* current_piece(Entity* entity) {
    if (entity->current_piece == 0) return &entity->root_piece;
    return piece_at(entity->piece_slots[static_cast<size_t>(entity->current_piece - 1)]);
}

void propagate_transforms(Entity* entity) {
    Piece& root = entity->root_piece;
    root.world = local_placement(root);
    // piece_slots is in order of creation, and a piece's parent always existed before it, so
    // every parent is placed before its children.
    for (const int32_t slot : entity->piece_slots) {
        Piece& piece = *piece_at(slot);
        piece.world = matrix_product(local_placement(piece), parent_of(entity, piece).world);
        const uint32_t flags = piece.piece_flags.load(std::memory_order_relaxed);
        if ((flags & PIECE_SHAPED) && !(flags & PIECE_REMOVED)) {
            post_slot_command(GEOM_PLACE, slot, &piece.world);
        }
    }
}

void entity_pieces_release(Entity* entity) {
    {
        std::lock_guard<RecursiveLock> motion(motion_lock);
        std::lock_guard<RecursiveLock> guard(piece_lock);
        for (const int32_t slot : entity->piece_slots) {
            Piece& piece = *piece_at(slot);
            piece.owner = nullptr;
            piece.slot = 0;
            if (piece.piece_flags.load() & PIECE_SHAPED) {
                // Marked first: a begin, triangle or end command still on its way for this
                // slot is then ignored, whenever it is carried out.
                piece.piece_flags.fetch_or(PIECE_REMOVED);
                post_slot_command(GEOM_REMOVE, slot, nullptr);
            }
        }
        entity->piece_slots.clear();
        entity->piece_count = 0;
        entity->current_piece = 0;
        entity->root_piece.first_child = 0;
        entity->root_piece.last_child = 0;
    }
    geometry_submit_wait();
}

void piece_table_reset() {
    std::lock_guard<RecursiveLock> guard(piece_lock);
    PieceTable& table = piece_table();
    for (std::atomic<Piece*>& chunk : table.chunks) chunk.store(nullptr);
    table.owned.clear();
    table.next_free = 1;
}
