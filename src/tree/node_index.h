// The node store's lookup table: stored nodes by a 64-bit hash of their identity key
// (structural parent, kind, id or object name). One flat open-addressing table with linear
// probing; each slot keeps the full hash next to the node, so that a probe compares hashes
// without touching the node, and only a matching hash leads to the node itself. Removal
// shifts the following entries back (no tombstones), so the table stays exact however many
// merges and removals it sees. Several nodes may share a key; the caller decides among them.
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
    void Insert(std::uint64_t hash, CMonitorNode* node);
    // Removes the entry of `node` stored under `hash`; when it is not there (its key was
    // changed by hand since), every slot is searched so that no stale entry is left.
    void Erase(std::uint64_t hash, const CMonitorNode* node);
    // Calls `f(node)` for each entry stored under `hash`, in probe order.
    template <typename F>
    void ForEachWithHash(std::uint64_t hash, F&& f) const {
        if (slots_.empty()) return;
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.node) return;
            if (s.hash == hash) f(s.node);
        }
    }
    // Starts loading the home slot of `hash` into the cache.
    void PrefetchSlot(std::uint64_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
    }
    // True when every entry can be reached from its home slot and the count is right; for
    // tests.
    bool CheckConsistent() const;

  private:
    struct Slot {
        std::uint64_t hash = 0;
        CMonitorNode* node = nullptr;  // null: free
    };
    void Grow();
    void EraseAt(std::size_t i);

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace torvin
