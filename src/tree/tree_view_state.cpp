/*
 * Keeps a tree view as plain data: items live in a chunked array, are linked by slot number, and
 * are found by key through `index_`. Apply runs a change list in order. An insert takes a slot
 * from the free list or grows the array, fills it through Take and ShownDetails::Assign, links it
 * among its siblings and indexes its key. A removal unlinks a whole subtree and puts its slots on
 * the free list. Slot 0 is the invisible root, so 0 also means "none". MenuFlagsOf and
 * ApplyMenuFlags carry the menu rights as a single byte.
 */
#include "tree/tree_view_state.h"

#include <algorithm>
#include <stdexcept>

namespace torvin {

// Each boolean right gets its own bit, but `rt` and `nodeClass` survive only as "not 0" and "is
// 3999": `rt` 5 becomes bit 64, which ApplyMenuFlags turns back into `rt` 1.
std::uint8_t MenuFlagsOf(const PackedDetails& d) {
    std::uint8_t f = 0;
    const auto set = [&f](bool on, MenuFlag bit) {
        if (on) f = static_cast<std::uint8_t>(f | bit);
    };
    set(d.canAck, kMenuCanAck);
    set(d.canEditEvent, kMenuCanEditEvent);
    set(d.canEditThreshold, kMenuCanEditThreshold);
    set(d.canDisableMetric, kMenuCanDisableMetric);
    set(d.commandsEnabled, kMenuCommandsEnabled);
    set(d.isDynamic, kMenuDynamic);
    set(d.rt != 0, kMenuRights);
    set(d.nodeClass == 3999, kMenuShipmentTag);
    return f;
}

// Every field gets a value even when its bit is clear, so earlier values in `d` are overwritten
// with false or 0.
void ApplyMenuFlags(std::uint8_t f, TreeItemDetails& d) {
    d.canAck = (f & kMenuCanAck) != 0;
    d.canEditEvent = (f & kMenuCanEditEvent) != 0;
    d.canEditThreshold = (f & kMenuCanEditThreshold) != 0;
    d.canDisableMetric = (f & kMenuCanDisableMetric) != 0;
    d.commandsEnabled = (f & kMenuCommandsEnabled) != 0;
    d.isDynamic = (f & kMenuDynamic) != 0;
    d.rt = (f & kMenuRights) != 0 ? 1 : 0;
    d.nodeClass = (f & kMenuShipmentTag) != 0 ? 3999 : 0;
}

void ShownDetails::Assign(const TreeChange& c, bool tooltip, bool all, bool texts) {
    const PackedDetails& d = c.details;
    kind = d.kind;
    // Without `all`, the numbers fall back to the class defaults, so an Update without details
    // clears the values an earlier change set.
    alarmLevel = all ? d.alarmLevel : 0;
    eventSeverity = all ? d.eventSeverity : 0;
    state = all ? d.state : 0;
    deviceCount = all ? d.deviceCount : -1;
    instanceId = all ? d.instanceId : 0;
    dataType = all ? d.dataType : MetricDataType::Unknown;
    outOfService = all && d.outOfService;
    menuFlags = all ? MenuFlagsOf(d) : 0;
    // `texts` alone decides id, name and description; the other detail texts also need `all`. The
    // label is always kept, and the tooltip only with `tooltip`.
    const bool details = all && texts;
    const std::string_view kept[kTexts] = {
        texts ? d.Id() : std::string_view(),
        texts ? d.Name() : std::string_view(),
        texts ? d.Description() : std::string_view(),
        details ? d.Ip() : std::string_view(),
        details ? d.Os() : std::string_view(),
        details ? d.Value() : std::string_view(),
        c.text,
        tooltip ? std::string_view(c.tooltip) : std::string_view(),
        details ? d.GroupType() : std::string_view(),
        details ? d.Applications() : std::string_view(),
        details ? d.DeviceType() : std::string_view()};
    // The order of `kept` is the index order the getters read: Id 0 through DeviceType 10.
    texts_.Assign(kept);
}

// Unknown keys and kNoNodeKey both give 0; for a parent key, kNoNodeKey therefore resolves to the
// root.
CTreeViewState::Slot CTreeViewState::SlotOf(NodeKey key) const {
    if (key == kNoNodeKey) return 0;
    const Slot s = index_.Find(key, KeyAt());
    return s == SlotIndex<NodeKey>::kAbsent ? 0 : s;
}

// The root is a default Item that is never indexed; it only anchors the roots through its
// `first_`.
void CTreeViewState::EnsureRoot() {
    if (items_.empty()) items_.emplace_back();
}

// Freed slots are reused before the array grows. The limit keeps every slot below `kAbsent`, the
// value the index uses to mean "no slot".
CTreeViewState::Slot CTreeViewState::NewSlot() {
    if (freeList_ != 0) {
        const Slot s = freeList_;
        freeList_ = At(s).next_;
        At(s).next_ = 0;
        return s;
    }
    if (items_.size() >= SlotIndex<NodeKey>::kAbsent) throw std::length_error("tree view full");
    items_.emplace_back();
    return static_cast<Slot>(items_.size() - 1);
}

// Among siblings, `next_` ends at 0 and the first child's `prev_` points to the last child.
// Appending C to A, B: prev = A.prev_ = B, then B.next_ = C and A.prev_ = C.
void CTreeViewState::LinkBefore(Slot s, Slot parent, Slot before) {
    Item& it = At(s);
    Item& p = At(parent);
    it.parent_ = parent;
    const Slot first = p.first_;
    if (first == 0) {
        p.first_ = s;
        // A sole child is both first and last, so its `prev_` points to itself.
        it.prev_ = s;
        it.next_ = 0;
        return;
    }
    const Slot prev = At(before == 0 ? first : before).prev_;  // the last, or before's
    it.prev_ = prev;
    it.next_ = before;
    if (before == 0) {
        At(prev).next_ = s;
        At(first).prev_ = s;
    } else {
        At(before).prev_ = s;
        // A new first child inherits the pointer to the last child through `prev_`, which it took
        // from `before`.
        if (before == first)
            p.first_ = s;
        else
            At(prev).next_ = s;
    }
}

// Removing the first child passes the last-child pointer on through `next_`'s `prev_`; removing
// the last child moves the first child's `prev_` back to the new last one.
void CTreeViewState::Unlink(Slot s) {
    Item& it = At(s);
    Item& p = At(it.parent_);
    const Slot first = p.first_;
    if (s == first) {
        p.first_ = it.next_;
        if (it.next_ != 0) At(it.next_).prev_ = it.prev_;
    } else {
        At(it.prev_).next_ = it.next_;
        if (it.next_ != 0)
            At(it.next_).prev_ = it.prev_;
        else
            At(first).prev_ = it.prev_;
    }
    it.parent_ = it.prev_ = it.next_ = 0;
}

// `s` is detached first, so the walk ends when it returns to `s`. Each descendant is unlinked from
// its parent before it is freed, so the parent's `first_` advances and the inner loop descends
// into the remaining children.
void CTreeViewState::FreeSubtree(Slot s) {
    Unlink(s);
    // Leaves first: descend to a leaf, free it, go on with its next sibling or its parent.
    for (Slot cur = s;;) {
        while (At(cur).first_ != 0) cur = At(cur).first_;
        // These are read before Unlink and the reset erase them.
        const Slot up = At(cur).parent_;
        const Slot next = At(cur).next_;
        const bool last = cur == s;
        if (!last) Unlink(cur);
        index_.Erase(At(cur).key, KeyAt());
        At(cur) = Item{};
        At(cur).next_ = freeList_;
        freeList_ = cur;
        --size_;
        if (last) break;
        // Example: `s` with leaf children A and B. A is freed and the walk goes to B; B is freed,
        // `next` is 0, so it goes up to `s`, which now has no children and is freed last.
        cur = next != 0 ? next : up;
    }
}

std::vector<NodeKey> CTreeViewState::KeysFrom(Slot first) const {
    std::vector<NodeKey> out;
    for (Slot s = first; s != 0; s = At(s).next_) out.push_back(At(s).key);
    return out;
}

// `placeholder` and `expanded` are not touched, so an Update keeps them.
void CTreeViewState::Take(const TreeChange& c, Item& item) const {
    item.icon = c.icon;
    item.details.Assign(c, keepTooltips_, keepDetails_, keepDetailTexts_);
}

void CTreeViewState::Clear() {
    // The memory goes back too: a view cleared for a snapshot of a large tree is filled anew.
    items_.clear();
    // The free list is emptied because its slots no longer exist; the root is recreated by the
    // next insert.
    index_.Clear();
    freeList_ = 0;
    size_ = 0;
}

const CTreeViewState::Item* CTreeViewState::Find(NodeKey key) const {
    const Slot s = SlotOf(key);
    return s == 0 ? nullptr : &At(s);
}

// The walk does not stop at a match; `!found` keeps the first match in view order. Each call costs
// a pass over the whole tree.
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
    // The serial is recorded even if a later change fails, and changes applied before a failure
    // stay applied.
    serial_ = list.serial;
    for (const TreeChange& c : list.changes) {
        switch (c.type) {
            case T::Clear:
                Clear();
                break;
            case T::Insert: {
                // Duplicate keys are refused; a missing parent key means the root.
                if (c.key == kNoNodeKey || SlotOf(c.key) != 0) return false;
                const Slot parent = SlotOf(c.parent);
                if (c.parent != kNoNodeKey && parent == 0) return false;
                // This runs after the checks but before `At(parent)`, which would read past an
                // empty array.
                EnsureRoot();
                Slot before = 0;  // last
                if (c.where == W::First) {
                    before = At(parent).first_;
                } else if (c.where == W::After) {
                    const Slot after = SlotOf(c.after);
                    // The anchor must be a sibling under the same parent; inserting before its
                    // `next_` (0 appends) places the new item right after it.
                    if (after == 0 || At(after).parent_ != parent) return false;
                    before = At(after).next_;
                } else if (c.where == W::Sorted) {
                    before = At(parent).first_;
                    while (before != 0 && !(At(before).text() > c.text)) before = At(before).next_;
                }
                // A slot is taken only after every check, so a refused change allocates nothing.
                const Slot s = NewSlot();
                Item& item = At(s);
                item.key = c.key;
                Take(c, item);
                item.placeholder = c.placeholder;
                item.expanded = c.expanded;
                LinkBefore(s, parent, before);
                // This comes after `key` is set, because the index reads keys back through KeyAt.
                index_.Insert(s, KeyAt());
                ++size_;
                break;
            }
            case T::Update: {
                const Slot s = SlotOf(c.key);
                if (s == 0) return false;
                // A changed label does not move a sorted item.
                Take(c, At(s));
                break;
            }
            case T::Remove: {
                const Slot s = SlotOf(c.key);
                if (s == 0) return false;
                // Descendants are removed and their keys unindexed too.
                FreeSubtree(s);
                break;
            }
            case T::SetExpanded: {
                const Slot s = SlotOf(c.key);
                if (s == 0) return false;
                At(s).expanded = c.expanded;
                break;
            }
            case T::SortRoots: {
                if (items_.empty()) break;
                std::vector<Slot> roots;
                for (Slot s = At(0).first_; s != 0; s = At(s).next_) roots.push_back(s);
                std::stable_sort(roots.begin(), roots.end(),
                                 [&](Slot a, Slot b) { return At(a).text() < At(b).text(); });
                // With `first_` cleared, LinkBefore treats the first root as a sole child and
                // appends the rest in sorted order. `stable_sort` keeps equal labels in their
                // earlier order.
                At(0).first_ = 0;
                for (const Slot s : roots) LinkBefore(s, 0, 0);
                break;
            }
        }
    }
    // The result is true only when every change fitted.
    return true;
}

}  // namespace torvin
