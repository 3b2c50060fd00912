#include "tree/tree_view_state.h"

#include <algorithm>

namespace torvin {

void ShownDetails::Assign(const TreeChange& c, bool tooltip, bool all, bool texts) {
    const PackedDetails& d = c.details;
    kind = d.kind;
    alarmLevel = all ? d.alarmLevel : 0;
    eventSeverity = all ? d.eventSeverity : 0;
    state = all ? d.state : 0;
    deviceCount = all ? d.deviceCount : -1;
    instanceId = all ? d.instanceId : 0;
    dataType = all ? d.dataType : MetricDataType::Unknown;
    outOfService = all && d.outOfService;
    const bool details = all && texts;
    const std::string_view kept[kTexts] = {
        texts ? d.Id() : std::string_view(),
        texts ? d.Name() : std::string_view(),
        texts ? d.Description() : std::string_view(),
        details ? d.Ip() : std::string_view(),
        details ? d.Os() : std::string_view(),
        details ? d.Value() : std::string_view(),
        c.text,
        tooltip ? std::string_view(c.tooltip) : std::string_view()};
    texts_.Assign(kept);
}

std::vector<NodeKey>* CTreeViewState::SiblingsOf(NodeKey parent) {
    if (parent == kNoNodeKey) return &roots_;
    auto it = items_.find(parent);
    return it == items_.end() ? nullptr : &it->second.children;
}

void CTreeViewState::Erase(NodeKey key) {
    auto it = items_.find(key);
    if (it == items_.end()) return;
    std::vector<NodeKey> children = std::move(it->second.children);
    items_.erase(it);
    for (NodeKey c : children) Erase(c);
}

void CTreeViewState::Take(const TreeChange& c, Item& item) const {
    item.icon = c.icon;
    item.details.Assign(c, keepTooltips_, keepDetails_, keepDetailTexts_);
}

void CTreeViewState::Clear() {
    items_.clear();
    roots_.clear();
}

const CTreeViewState::Item* CTreeViewState::Find(NodeKey key) const {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : &it->second;
}

const CTreeViewState::Item* CTreeViewState::FindNode(NodeKind kind, std::string_view id) const {
    const Item* found = nullptr;
    ForEach([&](const Item& i, int) {
        if (!found && i.details.kind == kind && i.details.Id() == id) found = &i;
    });
    return found;
}

bool CTreeViewState::Apply(const TreeChangeList& list) {
    using T = TreeChange::Type;
    using W = TreeChange::Where;
    serial_ = list.serial;
    for (const TreeChange& c : list.changes) {
        switch (c.type) {
            case T::Clear:
                Clear();
                break;
            case T::Insert: {
                std::vector<NodeKey>* siblings = SiblingsOf(c.parent);
                if (!siblings || c.key == kNoNodeKey || items_.count(c.key)) return false;
                Item item;
                item.key = c.key;
                item.parent = c.parent;
                Take(c, item);
                item.placeholder = c.placeholder;
                item.expanded = c.expanded;
                auto pos = siblings->end();
                if (c.where == W::First) {
                    pos = siblings->begin();
                } else if (c.where == W::After) {
                    pos = std::find(siblings->begin(), siblings->end(), c.after);
                    if (pos == siblings->end()) return false;
                    ++pos;
                } else if (c.where == W::Sorted) {
                    pos = std::find_if(siblings->begin(), siblings->end(),
                                       [&](NodeKey k) { return items_.at(k).text() > c.text; });
                }
                siblings->insert(pos, c.key);
                items_.emplace(c.key, std::move(item));
                break;
            }
            case T::Update: {
                auto it = items_.find(c.key);
                if (it == items_.end()) return false;
                Take(c, it->second);
                break;
            }
            case T::Remove: {
                auto it = items_.find(c.key);
                if (it == items_.end()) return false;
                std::vector<NodeKey>* siblings = SiblingsOf(it->second.parent);
                if (siblings) std::erase(*siblings, c.key);
                Erase(c.key);
                break;
            }
            case T::SetExpanded: {
                auto it = items_.find(c.key);
                if (it == items_.end()) return false;
                it->second.expanded = c.expanded;
                break;
            }
            case T::SortRoots:
                std::stable_sort(roots_.begin(), roots_.end(), [&](NodeKey a, NodeKey b) {
                    return items_.at(a).text() < items_.at(b).text();
                });
                break;
        }
    }
    return true;
}

}  // namespace torvin
