// A tree view as plain data: applies the change lists of CTreeViewModel in order. torvinctl
// prints from it and the tests compare it with what a tree window should show; a widget front
// end applies the same lists to its own view instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tree/tree_view_model.h"

namespace torvin {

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

  private:
    static constexpr int kTexts = 8;
    std::string_view Text(int i) const { return texts_.Get(i); }
    TextBlock<kTexts> texts_;
};

class CTreeViewState {
  public:
    struct Item {
        NodeKey key = kNoNodeKey;
        NodeKey parent = kNoNodeKey;
        std::int32_t icon = 0;
        bool placeholder = false;
        bool expanded = false;
        ShownDetails details;           // with the label and tooltip
        std::vector<NodeKey> children;  // in view order

        std::string_view text() const { return details.Label(); }
        std::string_view tooltip() const { return details.Tooltip(); }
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
    const std::vector<NodeKey>& Roots() const { return roots_; }
    std::size_t Size() const { return items_.size(); }
    // The first item whose details carry `kind` and `id`; null when none.
    const Item* FindNode(NodeKind kind, std::string_view id) const;
    // Every item in view order (each followed by its subtree), with its depth (0 for roots).
    template <typename F>
    void ForEach(F&& f) const {
        for (NodeKey k : roots_) Walk(k, 0, f);
    }
    std::uint64_t LastSerial() const { return serial_; }

  private:
    template <typename F>
    void Walk(NodeKey k, int depth, F& f) const {
        auto it = items_.find(k);
        if (it == items_.end()) return;
        f(it->second, depth);
        for (NodeKey c : it->second.children) Walk(c, depth + 1, f);
    }
    std::vector<NodeKey>* SiblingsOf(NodeKey parent);
    void Take(const TreeChange& c, Item& item) const;
    void Erase(NodeKey key);

    std::unordered_map<NodeKey, Item> items_;
    std::vector<NodeKey> roots_;
    std::uint64_t serial_ = 0;
    bool keepTooltips_ = true;
    bool keepDetails_ = true;
    bool keepDetailTexts_ = true;
};

}  // namespace torvin
