#include "tree/node_index.h"

#include <utility>

namespace torvin {

namespace {

constexpr std::size_t kMinSlots = 64;

}  // namespace

void CNodeIndex::Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    mask_ = 0;
    size_ = 0;
}

void CNodeIndex::Grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t count = old.empty() ? kMinSlots : old.size() * 2;
    slots_.assign(count, Slot{});
    mask_ = count - 1;
    for (const Slot& s : old) {
        if (!s.node) continue;
        std::size_t i = s.hash & mask_;
        while (slots_[i].node) i = (i + 1) & mask_;
        slots_[i] = s;
    }
}

void CNodeIndex::Insert(std::uint64_t hash, CMonitorNode* node) {
    // At most three quarters full keeps the probe runs short.
    if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
    std::size_t i = hash & mask_;
    while (slots_[i].node) i = (i + 1) & mask_;
    slots_[i] = Slot{hash, node};
    ++size_;
}

void CNodeIndex::EraseAt(std::size_t i) {
    // Backward shift: move each following entry of the run into the hole when its home slot
    // does not lie between the hole and its own position.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & mask_; slots_[j].node; j = (j + 1) & mask_) {
        const std::size_t home = slots_[j].hash & mask_;
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        slots_[hole] = slots_[j];
        hole = j;
    }
    slots_[hole] = Slot{};
    --size_;
}

void CNodeIndex::Erase(std::uint64_t hash, const CMonitorNode* node) {
    if (slots_.empty()) return;
    for (std::size_t i = hash & mask_; slots_[i].node; i = (i + 1) & mask_) {
        if (slots_[i].node == node) {
            EraseAt(i);
            return;
        }
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].node == node) {
            EraseAt(i);
            return;
        }
    }
}

bool CNodeIndex::CheckConsistent() const {
    std::size_t used = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].node) continue;
        ++used;
        // No free slot between the entry's home and the entry.
        for (std::size_t j = slots_[i].hash & mask_; j != i; j = (j + 1) & mask_)
            if (!slots_[j].node) return false;
    }
    return used == size_;
}

}  // namespace torvin
