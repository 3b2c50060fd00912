// A tree view as plain data: applies the change lists of CTreeViewModel in order. torvinctl
// prints from it and the tests compare it with what a tree window should show; a widget front
// end applies the same lists to its own view instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tree/chunked_array.h"
#include "tree/slot_index.h"
#include "tree/tree_view_model.h"

namespace torvin {

// The rights and kinds of a node that its context menu reads, as bits: a plain view keeps
// them in one byte per item (the rights value `rt` only as "not 0", the node class only as
// "a shipment tag"), which the menu rules need and nothing else.
enum MenuFlag : std::uint8_t {
    kMenuCanAck = 1,
    kMenuCanEditEvent = 2,
    kMenuCanEditThreshold = 4,
    kMenuCanDisableMetric = 8,
    kMenuCommandsEnabled = 16,
    kMenuDynamic = 32,
    kMenuRights = 64,        // `rt` is not 0
    kMenuShipmentTag = 128,  // `nodeClass` 3999
};
std::uint8_t MenuFlagsOf(const PackedDetails& d);
// Sets the fields of `d` that the bits stand for.
void ApplyMenuFlags(std::uint8_t flags, TreeItemDetails& d);

// What a plain view keeps of an item's details: the values a terminal prints. The texts share
// one block (a view of a large tree holds one per node; separate strings cost six times more).
class ShownDetails {
  public:
    NodeKind kind = NodeKind::None;
    AlarmLevel alarmLevel = 0;
    Severity eventSeverity = 0;
    std::int32_t state = 0;
    std::int32_t deviceCount = -1;
    std::int32_t instanceId = 0;
    MetricDataType dataType = MetricDataType::Unknown;
    bool outOfService = false;
    std::uint8_t menuFlags = 0;  // MenuFlag bits (in the padding: an item stays 72 bytes)

    // The label and tooltip of `c` (the tooltip with `tooltip`) and all of its details (with
    // `all`), or only kind, id, name and description. Without `texts` the detail texts (id,
    // name, description, address, system, value) stay empty.
    void Assign(const TreeChange& c, bool tooltip, bool all, bool texts = true);
    std::string_view Id() const { return Text(0); }
    std::string_view Name() const { return Text(1); }
    std::string_view Description() const { return Text(2); }
    std::string_view Ip() const { return Text(3); }
    std::string_view Os() const { return Text(4); }
    std::string_view Value() const { return Text(5); }
    std::string_view Label() const { return Text(6); }
    std::string_view Tooltip() const { return Text(7); }
    // Groups and devices only (an instance's block holds nothing more for them).
    std::string_view GroupType() const { return Text(8); }
    std::string_view Applications() const { return Text(9); }
    std::string_view DeviceType() const { return Text(10); }

  private:
    static constexpr int kTexts = 11;
    std::string_view Text(int i) const { return texts_.Get(i); }
    TextBlock<kTexts> texts_;
};

class CTreeViewState {
  public:
    using Slot = std::uint32_t;

    struct Item {
        NodeKey key = kNoNodeKey;
        ShownDetails details;  // with the label and tooltip
        std::int32_t icon = 0;

        std::string_view text() const { return details.Label(); }
        std::string_view tooltip() const { return details.Tooltip(); }

      private:
        friend class CTreeViewState;
        // Links by slot; slot 0 is the invisible root, so 0 also means "none". The first
        // child's prev_ is the last child (appending needs no link of its own).
        Slot parent_ = 0;
        Slot first_ = 0;
        Slot prev_ = 0;
        Slot next_ = 0;

      public:
        // (After the links, so that an item takes 72 bytes.)
        bool placeholder = false;
        bool expanded = false;
    };

    // What the items keep beyond key, structure, text and icon: a front end that never shows
    // tooltips or node details saves their memory. Without details only kind, id, name and
    // description stay; with them the fields of ShownDetails. Without detail texts none of
    // those texts stay (a printout of labels and levels needs none of them).
    void SetKeep(bool tooltips, bool details, bool detailTexts = true) {
        keepTooltips_ = tooltips;
        keepDetails_ = details;
        keepDetailTexts_ = detailTexts;
    }

    // Applies `changes`; false (and the rest skipped) at the first change that does not fit the
    // view (an unknown key or parent), which means a list was lost or applied twice.
    bool Apply(const TreeChangeList& changes);
    void Clear();

    const Item* Find(NodeKey key) const;
    // The parent of an item of this view; null for a root.
    const Item* ParentOf(const Item& item) const {
        return item.parent_ == 0 ? nullptr : &At(item.parent_);
    }
    // The keys of the root items, and of an item's children, in view order.
    std::vector<NodeKey> Roots() const { return KeysFrom(items_.empty() ? 0 : At(0).first_); }
    std::vector<NodeKey> Children(const Item& item) const { return KeysFrom(item.first_); }
    std::size_t Size() const { return size_; }
    // The first item whose details carry `kind` and `id`; null when none.
    const Item* FindNode(NodeKind kind, std::string_view id) const;
    // Every item in view order (each followed by its subtree), with its depth (0 for roots).
    template <typename F>
    void ForEach(F&& f) const {
        if (items_.empty()) return;
        int depth = 0;
        for (Slot s = At(0).first_; s != 0;) {
            const Item& item = At(s);
            f(item, depth);
            if (item.first_ != 0) {
                s = item.first_;
                ++depth;
                continue;
            }
            // Up to the nearest ancestor (or the item itself) with a next sibling.
            while (s != 0 && At(s).next_ == 0) {
                s = At(s).parent_;
                --depth;
            }
            if (s != 0) s = At(s).next_;
        }
    }
    std::uint64_t LastSerial() const { return serial_; }

  private:
    Item& At(Slot s) { return items_[s]; }
    const Item& At(Slot s) const { return items_[s]; }
    auto KeyAt() const {
        return [this](Slot s) { return At(s).key; };
    }
    Slot SlotOf(NodeKey key) const;
    // Slot 0, the invisible root, exists from the first insert on.
    void EnsureRoot();
    Slot NewSlot();
    void FreeSubtree(Slot s);
    void Unlink(Slot s);
    // Links `s` under `parent` before `before` (0: last).
    void LinkBefore(Slot s, Slot parent, Slot before);
    // The keys of `first` and its next siblings.
    std::vector<NodeKey> KeysFrom(Slot first) const;
    void Take(const TreeChange& c, Item& item) const;

    // The items in chunks that never move (a large view is not copied as it grows, and holds
    // no per-item allocation but its texts); freed slots are reused.
    ChunkedArray<Item> items_;
    Slot freeList_ = 0;  // freed slots, linked through next_
    std::size_t size_ = 0;
    SlotIndex<NodeKey> index_;
    std::uint64_t serial_ = 0;
    bool keepTooltips_ = true;
    bool keepDetails_ = true;
    bool keepDetailTexts_ = true;
};

}  // namespace torvin
