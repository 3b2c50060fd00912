// A hash index of items that live in the caller's own array, found by a key each item carries:
// the table holds only the items' slot numbers (four bytes an entry, where a node-based map
// costs forty or so and one allocation per item). The caller passes the key of a slot on each
// call (`keyOf(slot)`), and must erase a slot before its item's key changes. Open addressing
// with linear probing; removal shifts the following entries back (no tombstones), so the table
// stays exact however many inserts and removals it sees.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace torvin {

template <typename Key>
class SlotIndex {
  public:
    using Slot = std::uint32_t;
    static constexpr Slot kAbsent = 0xffffffffU;

    std::size_t Size() const { return size_; }
    // Empties the table and gives its memory back.
    void Clear() {
        std::vector<Slot>().swap(table_);
        size_ = 0;
        shift_ = 64;
    }

    // The slot whose key is `key`, or kAbsent.
    template <typename KeyOf>
    Slot Find(Key key, const KeyOf& keyOf) const {
        const std::size_t i = PositionOf(key, keyOf);
        return i == kNowhere ? kAbsent : table_[i];
    }

    // Adds `slot` under its key, which the table must not hold yet.
    template <typename KeyOf>
    void Insert(Slot slot, const KeyOf& keyOf) {
        if ((size_ + 1) * 4 > table_.size() * 3) Grow(keyOf);
        Place(slot, keyOf(slot));
        ++size_;
    }

    // Removes the slot of `key`; false when there is none.
    template <typename KeyOf>
    bool Erase(Key key, const KeyOf& keyOf) {
        std::size_t i = PositionOf(key, keyOf);
        if (i == kNowhere) return false;
        const std::size_t mask = table_.size() - 1;
        // Shift back each following entry of the run that its home lets move into the hole.
        for (std::size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
            const Slot s = table_[j];
            if (s == kAbsent) break;
            const std::size_t home = Home(keyOf(s));
            // The entry stays when its home lies cyclically in (i, j].
            const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (stays) continue;
            table_[i] = s;
            i = j;
        }
        table_[i] = kAbsent;
        --size_;
        return true;
    }

  private:
    static constexpr std::size_t kNowhere = ~std::size_t{0};

    // Where the table holds the slot of `key`, or kNowhere.
    template <typename KeyOf>
    std::size_t PositionOf(Key key, const KeyOf& keyOf) const {
        if (size_ == 0) return kNowhere;
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = Home(key);; i = (i + 1) & mask) {
            const Slot s = table_[i];
            if (s == kAbsent) return kNowhere;
            if (keyOf(s) == key) return i;
        }
    }
    static std::uint64_t Bits(Key key) {
        if constexpr (std::is_pointer_v<Key>)
            return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
        else
            return static_cast<std::uint64_t>(key);
    }
    // Fibonacci hashing: the top bits of the product, so that keys differing only in their
    // low bits (aligned pointers, counters) spread over the whole table.
    std::size_t Home(Key key) const {
        return static_cast<std::size_t>((Bits(key) * 0x9e3779b97f4a7c15ULL) >> shift_);
    }
    void Place(Slot slot, Key key) {
        const std::size_t mask = table_.size() - 1;
        std::size_t i = Home(key);
        while (table_[i] != kAbsent) i = (i + 1) & mask;
        table_[i] = slot;
    }
    template <typename KeyOf>
    void Grow(const KeyOf& keyOf) {
        const std::size_t size = table_.empty() ? 16 : table_.size() * 2;
        std::vector<Slot> old(size, kAbsent);
        old.swap(table_);
        shift_ = 64 - std::countr_zero(size);
        for (const Slot s : old)
            if (s != kAbsent) Place(s, keyOf(s));
    }

    std::vector<Slot> table_;
    std::size_t size_ = 0;
    int shift_ = 64;
};

}  // namespace torvin
