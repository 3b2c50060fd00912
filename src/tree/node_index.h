// The node store's lookup table: stored nodes by a 64-bit hash of their identity key
// (structural parent, kind, id or object name). One flat open-addressing table with linear
// probing, kept as two arrays: 32 bits of each entry's hash, which a probe scans without
// touching any node, and the node pointers, read only where the hash matches. Removal shifts
// the following entries back (no tombstones), so the table stays exact however many merges
// and removals it sees. Several nodes may share a key; the caller decides among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvin {

class CMonitorNode;

class CNodeIndex {
  public:
    std::size_t Size() const { return size_; }
    void Clear();
    // Makes room for `count` entries in all, so that inserting them grows the table at most
    // once (here).
    void Reserve(std::size_t count);
    void Insert(std::uint64_t hash, CMonitorNode* node);
    // Removes the entry of `node` stored under `hash`; when it is not there (its key was
    // changed by hand since), every slot is searched so that no stale entry is left.
    void Erase(std::uint64_t hash, const CMonitorNode* node);
    // Calls `f(node)` for each entry whose stored hash bits equal those of `hash`, in probe
    // order (possibly a node with another key: the caller compares keys).
    template <typename F>
    void ForEachWithHash(std::uint64_t hash, F&& f) const {
        if (tags_.empty()) return;
        const std::uint32_t tag = TagOf(hash);
        for (std::size_t i = tag & mask_;; i = (i + 1) & mask_) {
            const std::uint32_t t = tags_[i];
            if (t == kFree) return;
            if (t == tag) f(nodes_[i]);
        }
    }
    // Starts loading the home slot of `hash` into the cache.
    void PrefetchSlot(std::uint64_t hash) const {
        if (tags_.empty()) return;
        const std::size_t i = TagOf(hash) & mask_;
        __builtin_prefetch(&tags_[i]);
        __builtin_prefetch(&nodes_[i]);
    }
    // True when every entry can be reached from its home slot and the count is right; for
    // tests.
    bool CheckConsistent() const;

  private:
    static constexpr std::uint32_t kFree = 0;
    // The low 32 bits of the hash (they also give the home slot); 0 marks a free slot.
    static std::uint32_t TagOf(std::uint64_t hash) {
        const auto t = static_cast<std::uint32_t>(hash);
        return t == kFree ? 1 : t;
    }
    void Grow();
    void Rehash(std::size_t slots);
    void EraseAt(std::size_t i);

    std::vector<std::uint32_t> tags_;
    std::vector<CMonitorNode*> nodes_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace torvin
