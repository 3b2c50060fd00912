#include "tree/node_index.h"

#include <algorithm>
#include <utility>

namespace torvin {

namespace {

constexpr std::size_t kMinSlots = 64;

}  // namespace

void CNodeIndex::Clear() {
    tags_ = {};
    nodes_ = {};
    mask_ = 0;
    size_ = 0;
}

void CNodeIndex::Grow() {
    Rehash(tags_.empty() ? kMinSlots : tags_.size() * 2);
}

void CNodeIndex::Reserve(std::size_t count) {
    if (count <= size_) return;
    std::size_t slots = std::max(kMinSlots, tags_.size());
    while (count * 4 > slots * 3) slots *= 2;  // the load limit of Insert
    if (slots != tags_.size()) Rehash(slots);
}

void CNodeIndex::Rehash(std::size_t count) {
    std::vector<std::uint32_t> oldTags = std::move(tags_);
    std::vector<CMonitorNode*> oldNodes = std::move(nodes_);
    tags_.assign(count, kFree);
    nodes_.assign(count, nullptr);
    mask_ = count - 1;
    for (std::size_t j = 0; j < oldTags.size(); ++j) {
        if (oldTags[j] == kFree) continue;
        std::size_t i = oldTags[j] & mask_;
        while (tags_[i] != kFree) i = (i + 1) & mask_;
        tags_[i] = oldTags[j];
        nodes_[i] = oldNodes[j];
    }
}

void CNodeIndex::Insert(std::uint64_t hash, CMonitorNode* node) {
    // At most seven eighths full: probes scan the dense tag array, so runs may be longer.
    if ((size_ + 1) * 4 > tags_.size() * 3) Grow();
    const std::uint32_t tag = TagOf(hash);
    std::size_t i = tag & mask_;
    while (tags_[i] != kFree) i = (i + 1) & mask_;
    tags_[i] = tag;
    nodes_[i] = node;
    ++size_;
}

void CNodeIndex::EraseAt(std::size_t i) {
    // Backward shift: move each following entry of the run into the hole when its home slot
    // does not lie between the hole and its own position.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & mask_; tags_[j] != kFree; j = (j + 1) & mask_) {
        const std::size_t home = tags_[j] & mask_;
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        tags_[hole] = tags_[j];
        nodes_[hole] = nodes_[j];
        hole = j;
    }
    tags_[hole] = kFree;
    nodes_[hole] = nullptr;
    --size_;
}

void CNodeIndex::Erase(std::uint64_t hash, const CMonitorNode* node) {
    if (tags_.empty()) return;
    for (std::size_t i = TagOf(hash) & mask_; tags_[i] != kFree; i = (i + 1) & mask_) {
        if (nodes_[i] == node) {
            EraseAt(i);
            return;
        }
    }
    for (std::size_t i = 0; i < tags_.size(); ++i) {
        if (tags_[i] != kFree && nodes_[i] == node) {
            EraseAt(i);
            return;
        }
    }
}

bool CNodeIndex::CheckConsistent() const {
    std::size_t used = 0;
    for (std::size_t i = 0; i < tags_.size(); ++i) {
        if (tags_[i] == kFree) {
            if (nodes_[i]) return false;
            continue;
        }
        if (!nodes_[i]) return false;
        ++used;
        // No free slot between the entry's home and the entry.
        for (std::size_t j = tags_[i] & mask_; j != i; j = (j + 1) & mask_)
            if (tags_[j] == kFree) return false;
    }
    return used == size_;
}

}  // namespace torvin
