// Storage of the nodes the store builds itself: one pool per node class, each a list of
// chunks of equal slots, with a free list for slots given back. Loading an installation then
// costs one allocation per chunk instead of one per node, the nodes of a kind lie side by
// side in memory, and the store can tell its own nodes from any other pointer without
// reading through that pointer (Owns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "tree/monitor_node.h"

namespace torvin {

class CNodeArena {
  public:
    CNodeArena() = default;
    ~CNodeArena();
    CNodeArena(const CNodeArena&) = delete;
    CNodeArena& operator=(const CNodeArena&) = delete;

    // A default-constructed node of the class of `kind` (CMonitorNode for None).
    CMonitorNode* Create(NodeKind kind);
    // True when `p` is a live node built by Create. Reads only the arena's own bookkeeping.
    bool Owns(const void* p) const;
    // Destroys a node built by Create and keeps its slot for the next one.
    void Destroy(CMonitorNode* node);
    // Destroys nothing: empties every chunk for the next nodes. Only when no node built by
    // Create is alive (their destructors must have run). The chunks the nodes since the last
    // Release filled stay, in their order, so that loading the installation again after a
    // reconnect neither maps nor zeroes fresh memory; the others go. Kept mapped chunks are
    // given to the system to take back under memory pressure (their contents do not matter),
    // so a store that shrank or stays empty holds no memory the system needs.
    void Release();
    // Bytes of the chunks held (filled or kept for reuse).
    std::size_t HeldBytes() const;

  private:
    struct Chunk {
        std::byte* base = nullptr;
        std::size_t bytes = 0;
        bool huge = false;  // mapped in huge pages
        std::size_t slotSize = 0;
        std::size_t slotCount = 0;
        std::size_t used = 0;  // slots handed out at least once (bump position)
        int pool = 0;
        std::vector<std::uint64_t> live;  // one bit per slot
        bool IsLive(std::size_t i) const { return (live[i / 64] >> (i % 64)) & 1u; }
        void SetLive(std::size_t i, bool on) {
            const std::uint64_t bit = std::uint64_t{1} << (i % 64);
            live[i / 64] = on ? (live[i / 64] | bit) : (live[i / 64] & ~bit);
        }
    };
    struct FreeSlot {
        FreeSlot* next;
    };
    struct Pool {
        Chunk* current = nullptr;      // the chunk being filled
        FreeSlot* freeList = nullptr;  // slots given back
        std::size_t capacity = 0;      // slots in all chunks
        std::vector<Chunk*> order;     // the pool's chunks in the order they are filled
        std::size_t taken = 0;         // chunks of `order` filled since the last Release
    };
    static constexpr int kPools = 5;  // one per NodeKind

    const Chunk* FindChunk(const void* p) const;
    void* TakeSlot(int pool, std::size_t slotSize, Chunk*& chunk);
    Chunk* NewChunk(int pool, std::size_t slotSize);
    void FreeAllChunks();

    Pool pools_[kPools];
    std::vector<std::unique_ptr<Chunk>> chunks_;  // sorted by base address
};

}  // namespace torvin
