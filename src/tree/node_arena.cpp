#include "tree/node_arena.h"

#include <algorithm>
#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace torvin {

namespace {

constexpr std::size_t kFirstChunkSlots = 32;
constexpr std::size_t kMaxChunkBytes = std::size_t{64} << 20;
// Large chunks are made of whole huge pages, aligned to them, so that a large installation
// costs a few page faults and TLB entries instead of thousands. Smaller ones keep ordinary
// pages, so that a small installation does not hold a mostly empty huge page.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeChunkFrom = std::size_t{4} << 20;

std::size_t RoundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// `bytes` of memory for a chunk, aligned to a huge page when `huge`; null when there is none.
std::byte* AllocateChunk(std::size_t bytes, bool huge) {
#ifdef __linux__
    if (huge) {
        // Map a huge page more than needed and cut the ends off at huge-page boundaries.
        const std::size_t span = bytes + kHugePage;
        void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t aligned = RoundUp(start, kHugePage);
        if (aligned > start) munmap(p, aligned - start);
        const std::uintptr_t end = aligned + bytes;
        if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
        madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // only a hint
        return reinterpret_cast<std::byte*>(aligned);
    }
#endif
    (void)huge;
    return static_cast<std::byte*>(std::aligned_alloc(64, RoundUp(bytes, 64)));
}

void FreeChunk(std::byte* base, std::size_t bytes, bool huge) {
#ifdef __linux__
    if (huge) {
        munmap(base, bytes);
        return;
    }
#endif
    (void)bytes;
    (void)huge;
    std::free(base);
}

std::size_t SlotSizeOf(int pool) {
    switch (static_cast<NodeKind>(pool)) {
        case NodeKind::Group:
            return sizeof(CGroupNode);
        case NodeKind::Device:
            return sizeof(CDeviceNode);
        case NodeKind::Object:
            return sizeof(CObjectNode);
        case NodeKind::Instance:
            return sizeof(CInstanceNode);
        default:
            return sizeof(CMonitorNode);
    }
}

// Tells the system that the contents of a kept mapped chunk are no longer needed: it may take
// the pages back when memory runs short (the next use then gets zeroed pages), and otherwise
// writing to them again costs no page fault.
void LetSystemReclaim(std::byte* base, std::size_t bytes, bool huge) {
#if defined(__linux__) && defined(MADV_FREE)
    if (huge) madvise(base, bytes, MADV_FREE);  // only a hint
#endif
    (void)base;
    (void)bytes;
    (void)huge;
}

}  // namespace

CNodeArena::~CNodeArena() {
    FreeAllChunks();
}

void CNodeArena::FreeAllChunks() {
    for (auto& c : chunks_) FreeChunk(c->base, c->bytes, c->huge);
    chunks_.clear();
    for (Pool& p : pools_) p = Pool{};
}

void CNodeArena::Release() {
    // A pool fills its chunks in order, so the ones not taken since the last Release are the
    // end of its list: those go, the others are emptied for the next nodes.
    for (Pool& p : pools_) {
        for (std::size_t i = p.taken; i < p.order.size(); ++i) {
            Chunk* c = p.order[i];
            FreeChunk(c->base, c->bytes, c->huge);
            c->base = nullptr;
            p.capacity -= c->slotCount;
        }
        p.order.resize(p.taken);
        for (Chunk* c : p.order) {
            c->used = 0;  // live bits past `used` are never read
            LetSystemReclaim(c->base, c->bytes, c->huge);
        }
        p.current = nullptr;
        p.freeList = nullptr;
        p.taken = 0;
    }
    std::erase_if(chunks_, [](const auto& c) { return c->base == nullptr; });
}

std::size_t CNodeArena::HeldBytes() const {
    std::size_t bytes = 0;
    for (const auto& c : chunks_) bytes += c->bytes;
    return bytes;
}

const CNodeArena::Chunk* CNodeArena::FindChunk(const void* p) const {
    const auto* b = static_cast<const std::byte*>(p);
    // The last chunk starting at or before `p`.
    auto it = std::upper_bound(chunks_.begin(), chunks_.end(), b,
                               [](const std::byte* x, const auto& c) { return x < c->base; });
    if (it == chunks_.begin()) return nullptr;
    const Chunk* c = (it - 1)->get();
    if (b >= c->base + c->slotSize * c->slotCount) return nullptr;
    return c;
}

bool CNodeArena::Owns(const void* p) const {
    const Chunk* c = FindChunk(p);
    if (!c) return false;
    const auto offset = static_cast<std::size_t>(static_cast<const std::byte*>(p) - c->base);
    if (offset % c->slotSize != 0) return false;
    const std::size_t i = offset / c->slotSize;
    return i < c->used && c->IsLive(i);
}

void* CNodeArena::TakeSlot(int pool, std::size_t slotSize, Chunk*& chunk) {
    Pool& p = pools_[pool];
    if (p.freeList) {
        FreeSlot* s = p.freeList;
        p.freeList = s->next;
        chunk = const_cast<Chunk*>(FindChunk(s));
        return s;
    }
    if (!p.current || p.current->used == p.current->slotCount) {
        // The next chunk kept from before the last Release, else a new one.
        p.current = p.taken < p.order.size() ? p.order[p.taken] : NewChunk(pool, slotSize);
        ++p.taken;
    }
    chunk = p.current;
    std::byte* const slot = p.current->base + slotSize * p.current->used++;
    // A load fills the slots in order: start fetching the next one for writing now, so that
    // building it does not wait for fresh memory.
    if (p.current->used < p.current->slotCount)
        for (std::size_t at = 0; at < slotSize; at += 64)
            __builtin_prefetch(slot + slotSize + at, 1);
    return slot;
}

CNodeArena::Chunk* CNodeArena::NewChunk(int pool, std::size_t slotSize) {
    Pool& p = pools_[pool];
    // Chunks grow with the pool, so a large installation needs few of them.
    std::size_t bytes = std::min(std::max(p.capacity, kFirstChunkSlots) * slotSize,
                                 std::max(kMaxChunkBytes, slotSize));
    const bool huge = bytes >= kHugeChunkFrom;
    bytes = RoundUp(bytes, huge ? kHugePage : 64);
    const std::size_t slotCount = bytes / slotSize;
    auto c = std::make_unique<Chunk>();
    c->bytes = bytes;
    c->huge = huge;
    c->slotSize = slotSize;
    c->slotCount = slotCount;
    c->pool = pool;
    c->live.assign((slotCount + 63) / 64, 0);
    // Neither insert below can fail once the memory is there.
    chunks_.reserve(chunks_.size() + 1);
    p.order.reserve(p.order.size() + 1);
    c->base = AllocateChunk(bytes, huge);
    if (!c->base) throw std::bad_alloc();
    Chunk* const added = c.get();
    p.capacity += slotCount;
    p.order.push_back(added);
    const auto at = std::upper_bound(chunks_.begin(), chunks_.end(), c->base,
                                     [](const std::byte* x, const auto& o) { return x < o->base; });
    chunks_.insert(at, std::move(c));
    return added;
}

CMonitorNode* CNodeArena::Create(NodeKind kind) {
    int pool = static_cast<int>(kind);
    if (pool < 0 || pool >= kPools) pool = 0;
    const std::size_t slotSize = SlotSizeOf(pool);
    Chunk* c = nullptr;
    void* slot = TakeSlot(pool, slotSize, c);
    CMonitorNode* node = nullptr;
    // Default-initialised: every member has its own initialiser, and `new T()` would first
    // zero the whole slot (a second pass over fresh memory for every node of a load).
    switch (static_cast<NodeKind>(pool)) {
        case NodeKind::Group:
            node = new (slot) CGroupNode;
            break;
        case NodeKind::Device:
            node = new (slot) CDeviceNode;
            break;
        case NodeKind::Object:
            node = new (slot) CObjectNode;
            break;
        case NodeKind::Instance:
            node = new (slot) CInstanceNode;
            break;
        default:
            node = new (slot) CMonitorNode;
            break;
    }
    c->SetLive(static_cast<std::size_t>(static_cast<std::byte*>(slot) - c->base) / slotSize, true);
    return node;
}

void CNodeArena::Destroy(CMonitorNode* node) {
    auto* c = const_cast<Chunk*>(FindChunk(node));
    if (!c) return;
    const std::size_t i =
        static_cast<std::size_t>(reinterpret_cast<std::byte*>(node) - c->base) / c->slotSize;
    c->SetLive(i, false);
    node->~CMonitorNode();
    pools_[c->pool].freeList = new (static_cast<void*>(node)) FreeSlot{pools_[c->pool].freeList};
}

}  // namespace torvin
