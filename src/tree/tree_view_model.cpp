/*
 * Keeps a model of the tree view's items over the node store and turns each refresh into a list of
 * changes (insert, update, remove, expand, sort, clear) that a front end applies in order. Items
 * live in one array, linked by parent, first and last child and previous and next sibling, with
 * freed slots reused from free_. The keys handed out join a slot with a generation, so the key of
 * a freed item stops resolving, and byNode_ finds the item of a node. Refresh walks the store's
 * groups, and RefreshChildren descends into every expanded item: it inserts items for new nodes in
 * NodeOrderLE order, deletes items whose nodes expired, and sends an update only when an item's
 * fingerprint changed. SetExpanded asks the owner to load children, which a later refresh inserts,
 * and a group expanded before its devices exist is retried on the owner's timer.
 */
#include "tree/tree_view_model.h"

#include <cstring>
#include <stdexcept>

#include "tree/node_store.h"

namespace torvin {

// Rebuilds the tooltip from stored details, with the same fields BuildTooltipText takes from a
// node, so a front end can keep details instead of tooltip strings.
std::string TooltipTextOf(const PackedDetails& d) {
    TooltipFields f;
    f.kind = d.kind;
    f.name = d.Name();
    f.description = d.Description();
    f.ip = d.Ip();
    f.os = d.Os();
    f.instanceId = d.instanceId;
    f.dataType = d.dataType;
    f.value = d.Value();
    return BuildTooltipText(f);
}
namespace {

// A 64-bit hash, enough to tell whether what an item shows changed; eight bytes a step (every
// refresh fingerprints every item, so this is most of an unchanged refresh).
class Fingerprint {
  public:
    // Whole eight-byte words go first, then the 0 to 7 remaining bytes zero-padded into one last
    // word.
    void Add(std::string_view s) {
        std::size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            Word(w);
        }
        std::uint64_t tail = 0;
        if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);
        // The length ends the text, so that neighbouring texts cannot trade bytes.
        Word(tail ^ (static_cast<std::uint64_t>(s.size()) << 56));
    }
    void Add(std::int64_t v) { Word(static_cast<std::uint64_t>(v)); }
    std::uint64_t Value() const {
        // Folds the high half into the low one and maps 0 to 1, so a finished fingerprint is never
        // 0.
        std::uint64_t h = h_ ^ (h_ >> 32);
        return h == 0 ? 1 : h;
    }

  private:
    // Each step xors the word in, multiplies by an odd constant and shifts, so the result depends
    // on both the values of the words and their order.
    void Word(std::uint64_t w) {
        h_ = (h_ ^ w) * 0x9fb21c651e98df25ULL;
        h_ ^= h_ >> 29;
    }
    std::uint64_t h_ = 14695981039346656037ULL;
};

// Covers everything an Update carries (label, icon, tooltip, kind, all nine texts and every
// scalar) but not the key or change type, so an equal fingerprint means the view already shows
// this.
std::uint64_t FingerprintOf(const TreeChange& c) {
    Fingerprint f;
    f.Add(c.text);
    f.Add(c.icon);
    f.Add(c.tooltip);
    const PackedDetails& d = c.details;
    f.Add(KindValue(d.kind));
    for (const std::string_view s : {d.Id(), d.Name(), d.Description(), d.GroupType(), d.Ip(),
                                     d.Os(), d.Applications(), d.DeviceType(), d.Value()})
        f.Add(s);
    for (std::int64_t v :
         {std::int64_t(d.alarmLevel), std::int64_t(d.eventSeverity), std::int64_t(d.state),
          std::int64_t(d.rt), std::int64_t(d.outOfService), std::int64_t(d.canAck),
          std::int64_t(d.canEditEvent), std::int64_t(d.canEditThreshold),
          std::int64_t(d.canDisableMetric), std::int64_t(d.nodeClass), std::int64_t(d.nodeState),
          std::int64_t(d.deviceCount), std::int64_t(d.dataType), std::int64_t(d.instanceId),
          std::int64_t(d.commandsEnabled), std::int64_t(d.isDynamic)})
        f.Add(v);
    return f.Value();
}

// One level down is the next NodeKind value (Group, Device, Object, Instance), which holds only
// while the enum keeps that order.
NodeKind ChildKind(NodeKind k) {
    return static_cast<NodeKind>(KindValue(k) + 1);
}

void Placeholder(NodeKind childKind, TreeChange& c) {
    c.placeholder = true;
    switch (childKind) {
        case NodeKind::Device:
            c.text = kNoDeviceText;
            c.icon = kNoDeviceIcon;
            break;
        case NodeKind::Object:
            c.text = kNoObjectText;
            c.icon = kNoObjectIcon;
            break;
        default:
            c.text = kNoInstanceText;
            c.icon = kNoInstanceIcon;
            break;
    }
}

// This is the same test GetIconIndex uses for the keyword icon; such devices are handed to the
// view to sort instead of being given a computed place.
bool IsKeywordDevice(const CMonitorNode& n, const IconOptions& o) {
    if (o.deviceKeyword.empty() || n.GetKind() != NodeKind::Device) return false;
    return static_cast<const CDeviceNode&>(n).ip.find(o.deviceKeyword) != std::string::npos;
}

}  // namespace

// The node's severity becomes alarmLevel. Objects carry only the common fields, and fields a kind
// does not set keep TreeItemDetails' defaults.
TreeItemDetails DetailsOf(const CMonitorNode& n) {
    TreeItemDetails d;
    d.kind = n.GetKind();
    d.id = n.id;
    d.name = n.name;
    d.description = n.description;
    d.alarmLevel = n.severity;
    d.eventSeverity = n.eventSeverity;
    d.state = n.state;
    d.rt = n.rt;
    d.outOfService = n.outOfService;
    d.canAck = n.canAck;
    d.canEditEvent = n.canEditEvent;
    d.canEditThreshold = n.canEditThreshold;
    d.canDisableMetric = n.canDisableMetric;
    d.nodeClass = n.nodeClass;
    d.nodeState = n.nodeState;
    switch (d.kind) {
        case NodeKind::Group: {
            const auto& g = static_cast<const CGroupNode&>(n);
            d.deviceCount = g.deviceCount;
            d.groupType = g.groupType;
            break;
        }
        case NodeKind::Device: {
            const auto& v = static_cast<const CDeviceNode&>(n);
            d.ip = v.ip;
            d.os = v.os;
            d.applications = v.applications;
            d.deviceType = v.deviceType;
            break;
        }
        case NodeKind::Instance: {
            const auto& i = static_cast<const CInstanceNode&>(n);
            d.value = i.GetValueText();
            d.dataType = i.dataType;
            d.instanceId = i.instanceId;
            d.commandsEnabled = i.commandsEnabled;
            d.isDynamic = i.isDynamic;
            break;
        }
        default:
            break;
    }
    return d;
}

// The texts go in the order that Of fills through kGroupType, kIp and the rest; empty texts take
// no space in the block.
PackedDetails::PackedDetails(const TreeItemDetails& d) {
    SetScalars(d);
    const std::string_view texts[kTexts] = {d.id, d.name,         d.description, d.groupType, d.ip,
                                            d.os, d.applications, d.deviceType,  d.value};
    texts_.Assign(texts);
}

void PackedDetails::GetTexts(std::string_view (&texts)[kTextCount]) const {
    static_assert(kTextCount == kTexts);
    for (int i = 0; i < kTextCount; ++i) texts[i] = Text(i);
}

// TextBlock::Assign builds the new block before letting the old one go, so the views may come from
// GetTexts on this same object.
void PackedDetails::SetTexts(const std::string_view (&texts)[kTextCount]) {
    texts_.Assign(texts);
}

void PackedDetails::SetScalars(const TreeItemDetails& d) {
    kind = d.kind;
    alarmLevel = d.alarmLevel;
    eventSeverity = d.eventSeverity;
    state = d.state;
    rt = d.rt;
    nodeClass = d.nodeClass;
    nodeState = d.nodeState;
    deviceCount = d.deviceCount;
    instanceId = d.instanceId;
    dataType = d.dataType;
    outOfService = d.outOfService;
    canAck = d.canAck;
    canEditEvent = d.canEditEvent;
    canEditThreshold = d.canEditThreshold;
    canDisableMetric = d.canDisableMetric;
    commandsEnabled = d.commandsEnabled;
    isDynamic = d.isDynamic;
}

PackedDetails PackedDetails::Of(const CMonitorNode& n) {
    // The scalars as DetailsOf takes them; the texts straight from the node, without copies.
    TreeItemDetails scalars;
    scalars.kind = n.GetKind();
    scalars.alarmLevel = n.severity;
    scalars.eventSeverity = n.eventSeverity;
    scalars.state = n.state;
    scalars.rt = n.rt;
    scalars.outOfService = n.outOfService;
    scalars.canAck = n.canAck;
    scalars.canEditEvent = n.canEditEvent;
    scalars.canEditThreshold = n.canEditThreshold;
    scalars.canDisableMetric = n.canDisableMetric;
    scalars.nodeClass = n.nodeClass;
    scalars.nodeState = n.nodeState;
    std::string_view texts[kTexts] = {n.id, n.name, n.description};
    // Keeps GetValueText's result alive until Assign below copies it into the block.
    std::string value;
    switch (scalars.kind) {
        case NodeKind::Group: {
            const auto& g = static_cast<const CGroupNode&>(n);
            scalars.deviceCount = g.deviceCount;
            texts[kGroupType] = g.groupType;
            break;
        }
        case NodeKind::Device: {
            const auto& v = static_cast<const CDeviceNode&>(n);
            texts[kIp] = v.ip;
            texts[kOs] = v.os;
            texts[kApplications] = v.applications;
            texts[kDeviceType] = v.deviceType;
            break;
        }
        case NodeKind::Instance: {
            const auto& i = static_cast<const CInstanceNode&>(n);
            value = i.GetValueText();
            texts[kValue] = value;
            scalars.dataType = i.dataType;
            scalars.instanceId = i.instanceId;
            scalars.commandsEnabled = i.commandsEnabled;
            scalars.isDynamic = i.isDynamic;
            break;
        }
        default:
            break;
    }
    PackedDetails p;
    p.SetScalars(scalars);
    p.texts_.Assign(texts);
    return p;
}

TreeItemDetails PackedDetails::Unpack() const {
    TreeItemDetails d;
    d.kind = kind;
    d.alarmLevel = alarmLevel;
    d.eventSeverity = eventSeverity;
    d.state = state;
    d.rt = rt;
    d.outOfService = outOfService;
    d.canAck = canAck;
    d.canEditEvent = canEditEvent;
    d.canEditThreshold = canEditThreshold;
    d.canDisableMetric = canDisableMetric;
    d.nodeClass = nodeClass;
    d.nodeState = nodeState;
    d.deviceCount = deviceCount;
    d.id = Id();
    d.name = Name();
    d.description = Description();
    d.groupType = GroupType();
    d.ip = Ip();
    d.os = Os();
    d.applications = Applications();
    d.deviceType = DeviceType();
    d.value = Value();
    d.dataType = dataType;
    d.instanceId = instanceId;
    d.commandsEnabled = commandsEnabled;
    d.isDynamic = isDynamic;
    return d;
}

// Slot 0 is the invisible root, the parent of the group items, and is never freed; the code
// reaches it as items_[kNone].
CTreeViewModel::CTreeViewModel(CNodeStore& store, ITreeViewOwner& owner, TreeViewOptions options)
    : store_(store), owner_(owner), options_(std::move(options)) {
    items_.emplace_back();  // the invisible root
    items_[0].used = true;
}

// ---------------------------------------------------------------------------------------------
// Items

NodeKey CTreeViewModel::KeyAt(Index i) const {
    // The generation sits in the high 32 bits and the slot in the low ones: slot 5 at generation 7
    // gives 0x0000000700000005.
    if (i == kNone) return kNoNodeKey;
    return (static_cast<NodeKey>(items_[i].generation) << 32) | i;
}

// Rejects a key whose slot is out of range, free, or reused since the key was made (its generation
// differs).
CTreeViewModel::Index CTreeViewModel::IndexOf(NodeKey key) const {
    const auto i = static_cast<Index>(key & 0xffffffffU);
    const auto generation = static_cast<std::uint32_t>(key >> 32);
    if (i == kNone || i >= items_.size() || !items_[i].used || items_[i].generation != generation)
        return kNone;
    return i;
}

CMonitorNode* CTreeViewModel::Resolve(NodeKey key) const {
    const Index i = IndexOf(key);
    return i == kNone ? nullptr : items_[i].node;
}

// byNode_ holds item slots and reads each slot's key, the node pointer, through NodeAt(), so an
// entry has to be erased before its item's node changes.
CTreeViewModel::Index CTreeViewModel::ItemOfNode(const CMonitorNode* node) const {
    const Index i = byNode_.Find(node, NodeAt());
    return i == SlotIndex<const CMonitorNode*>::kAbsent ? kNone : i;
}

void CTreeViewModel::UnindexNode(const CMonitorNode* node) {
    byNode_.Erase(node, NodeAt());
}

NodeKey CTreeViewModel::KeyOf(const CMonitorNode* node) const {
    return node ? KeyAt(ItemOfNode(node)) : kNoNodeKey;
}

NodeKey CTreeViewModel::PendingExpansion() const {
    return KeyAt(pending_);
}

// Unindexes before clearing the pointer, because the index still needs the old key to find the
// entry. The item stays, described as a placeholder, until a refresh deletes it.
void CTreeViewModel::OnNodeDestroyed(const CMonitorNode* node) {
    const Index i = node ? ItemOfNode(node) : kNone;
    if (i == kNone) return;
    UnindexNode(node);
    items_[i].node = nullptr;
}

// Reuses a freed slot when there is one. A given after links the item behind that sibling;
// otherwise first puts it at the front of the parent's children and anything else puts it at the
// end, with firstChild and lastChild fixed as needed.
CTreeViewModel::Index CTreeViewModel::NewItem(Index parent, Index after, bool first) {
    Index i;
    if (!free_.empty()) {
        i = free_.back();
        free_.pop_back();
        items_[i] = Item{};
    } else {
        i = static_cast<Index>(items_.size());
        items_.emplace_back();
    }
    Item& it = items_[i];
    it.used = true;
    // The generation makes every key unique for the model's lifetime.
    it.generation = ++generation_;
    it.parent = parent;
    Item& p = items_[parent];
    if (after != kNone) {
        it.prev = after;
        it.next = items_[after].next;
        items_[after].next = i;
        if (it.next != kNone)
            items_[it.next].prev = i;
        else
            p.lastChild = i;
    } else if (first) {
        it.next = p.firstChild;
        if (p.firstChild != kNone) items_[p.firstChild].prev = i;
        p.firstChild = i;
        if (p.lastChild == kNone) p.lastChild = i;
    } else {
        it.prev = p.lastChild;
        if (p.lastChild != kNone) items_[p.lastChild].next = i;
        p.lastChild = i;
        if (p.firstChild == kNone) p.firstChild = i;
    }
    return i;
}

void CTreeViewModel::FreeSubtree(Index i) {
    // Unlink from the siblings, then free the item and everything below it.
    Item& it = items_[i];
    Item& p = items_[it.parent];
    if (it.prev != kNone)
        items_[it.prev].next = it.next;
    else
        p.firstChild = it.next;
    if (it.next != kNone)
        items_[it.next].prev = it.prev;
    else
        p.lastChild = it.prev;
    // Walked with an explicit stack. Each item's children are pushed before the item is reset,
    // since the reset wipes its links. Freeing the pending_ item also clears pending_, so the
    // retry never reaches a reused slot.
    std::vector<Index> stack{i};
    while (!stack.empty()) {
        const Index k = stack.back();
        stack.pop_back();
        for (Index c = items_[k].firstChild; c != kNone; c = items_[c].next) stack.push_back(c);
        if (items_[k].node) UnindexNode(items_[k].node);
        if (pending_ == k) pending_ = kNone;
        items_[k] = Item{};
        free_.push_back(k);
    }
}

CTreeViewModel::Index CTreeViewModel::FindChildItem(Index parent, const CMonitorNode* node) const {
    // Items of one parent are few compared with the store; the node map answers at once.
    const Index i = ItemOfNode(node);
    return i != kNone && items_[i].parent == parent ? i : kNone;
}

// Returns the sibling to insert after: the child just before the first one that orders after node,
// scanning from past from (or from the first child). When the very first child scanned orders
// after node, first is set; running off the end returns kNone with first false, meaning last. For
// example, with children A and C, B goes after A. Items without a node never stop the scan.
CTreeViewModel::Index CTreeViewModel::InsertPositionFor(Index parent, const CMonitorNode* node,
                                                        bool& first, Index from) const {
    first = false;
    Index before = from;
    for (Index c = from != kNone ? items_[from].next : items_[parent].firstChild; c != kNone;
         c = items_[c].next) {
        const CMonitorNode* n = items_[c].node;
        if (n && !NodeOrderLE(n, node)) {
            first = before == kNone;
            return before;
        }
        before = c;
    }
    return kNone;  // last
}

// Items without a node, placeholders or not, are described as the placeholder of their parent's
// child kind; under a parent without a node, that is the child kind of a group.
void CTreeViewModel::Describe(Index i, TreeChange& c) const {
    const Item& it = items_[i];
    c.key = KeyAt(i);
    if (it.placeholder || !it.node) {
        Placeholder(
            ChildKind(items_[it.parent].node ? items_[it.parent].node->GetKind() : NodeKind::Group),
            c);
        return;
    }
    const CMonitorNode& n = *it.node;
    c.text = BuildLabel(n);
    c.icon = GetIconIndex(n, options_.icons);
    if (options_.tooltips) c.tooltip = BuildTooltipText(n);
    c.details = PackedDetails::Of(n);
}

// Sorted items are appended to the model's list and placed by the view; the others go where
// InsertPositionFor says. text comes from the caller and may differ from BuildLabel: an object
// with an empty description is inserted with it but later described by its name, and the next
// UpdateItem then sends an update.
CTreeViewModel::Index CTreeViewModel::InsertNodeItem(Index parent, CMonitorNode* node,
                                                     std::string text, bool sorted,
                                                     TreeChangeList& out, Index from) {
    TreeChange c;
    c.type = TreeChange::Type::Insert;
    Index after = kNone;
    bool first = false;
    if (sorted) {
        c.where = TreeChange::Where::Sorted;
    } else {
        after = InsertPositionFor(parent, node, first, from);
        c.where = after != kNone ? TreeChange::Where::After
                  : first        ? TreeChange::Where::First
                                 : TreeChange::Where::Last;
        c.after = KeyAt(after);
    }
    const Index i = NewItem(parent, after, first);
    // An item that had the node before keeps it but leaves the index (it is not found by its
    // node any more).
    UnindexNode(node);
    items_[i].node = node;
    byNode_.Insert(i, NodeAt());
    c.key = KeyAt(i);
    c.parent = KeyAt(parent);
    c.text = std::move(text);
    c.icon = GetIconIndex(*node, options_.icons);
    if (options_.tooltips) c.tooltip = BuildTooltipText(*node);
    c.details = PackedDetails::Of(*node);
    // Stored so that the walk that follows an insert sends no update for an item that has not
    // changed.
    items_[i].fingerprint = FingerprintOf(c);
    Push(std::move(c), out);
    return i;
}

void CTreeViewModel::InsertPlaceholder(Index parent, NodeKind childKind, TreeChangeList& out) {
    // Always last, and no fingerprint is stored; refreshes delete placeholders rather than update
    // them.
    const Index i = NewItem(parent, kNone, false);
    items_[i].placeholder = true;
    TreeChange c;
    c.type = TreeChange::Type::Insert;
    c.key = KeyAt(i);
    c.parent = KeyAt(parent);
    c.where = TreeChange::Where::Last;
    Placeholder(childKind, c);
    Push(std::move(c), out);
}

// Returns whether an update was pushed. An unchanged item costs a Describe and a fingerprint but
// adds nothing to out.
bool CTreeViewModel::UpdateItem(Index i, TreeChangeList& out) {
    TreeChange c;
    c.type = TreeChange::Type::Update;
    Describe(i, c);
    const std::uint64_t f = FingerprintOf(c);
    if (f == items_[i].fingerprint) return false;
    items_[i].fingerprint = f;
    Push(std::move(c), out);
    return true;
}

// A single Remove covers the whole subtree in the view. The node is read before FreeSubtree resets
// the item.
void CTreeViewModel::DeleteItem(Index i, TreeChangeList& out) {
    TreeChange c;
    c.type = TreeChange::Type::Remove;
    c.key = KeyAt(i);
    Push(std::move(c), out);
    CMonitorNode* node = items_[i].node;
    FreeSubtree(i);
    // The view's items go first, then the nodes they named.
    if (node) store_.RemoveNode(node);
}

void CTreeViewModel::SetItemExpanded(Index i, bool expanded, TreeChangeList& out) {
    items_[i].expanded = expanded;
    TreeChange c;
    c.type = TreeChange::Type::SetExpanded;
    c.key = KeyAt(i);
    c.expanded = expanded;
    Push(std::move(c), out);
}

// ---------------------------------------------------------------------------------------------
// Refresh

void CTreeViewModel::Push(TreeChange&& c, TreeChangeList& out) const {
    // Each time the list reaches listLimit changes (0 turns this off), it goes to the flush
    // callback and out starts empty again. With a limit of 500, parts of 500 are handed over, and
    // out finally keeps the rest.
    out.changes.push_back(std::move(c));
    if (flush_ && options_.listLimit != 0 && out.changes.size() >= options_.listLimit) {
        (*flush_)(out);
        out = TreeChangeList{};
    }
}

bool CTreeViewModel::Refresh(TreeChangeList& out,
                             const std::function<void(TreeChangeList&)>& flush) {
    // Handed out in parts (any prefix of a list applies on its own), a large tree's refresh is
    // never held whole as one list.
    struct Reset {
        // Clears flush_ on every way out, exceptions included, because it points at the caller's
        // function, which lives only for this call.
        const std::function<void(TreeChangeList&)>*& at;
        ~Reset() { at = nullptr; }
    } reset{flush_};
    if (flush) flush_ = &flush;
    bool rootsChanged = false;
    bool deleted = false;
    if (windowOpen_) {
        try {
            // Top-level nodes are visited by jumping over each subtree. Only live groups are
            // counted, to decide whether a lone group is expanded at once.
            std::size_t groups = 0;
            for (CMonitorNode* g = store_.Head(); g; g = CNodeStore::SubtreeEnd(g))
                if (g->GetKind() == NodeKind::Group && !g->expired) ++groups;
            for (CMonitorNode* g = store_.Head(); g; g = CNodeStore::SubtreeEnd(g)) {
                if (g->GetKind() != NodeKind::Group || FindChildItem(kNone, g) != kNone) continue;
                const Index i = InsertNodeItem(
                    kNone, g, BuildGroupLabel(static_cast<const CGroupNode&>(*g)), true, out);
                rootsChanged = true;
                // An auto-expanded group gets no placeholder: the loop below sees it as expanded
                // and inserts its devices in this same pass.
                if (groups == 1 && options_.autoExpand) {
                    g->expanded = true;
                    SetItemExpanded(i, true, out);
                } else {
                    InsertPlaceholder(i, NodeKind::Device, out);
                }
            }
            // next is read first because DeleteItem frees the item. An inserted group's UpdateItem
            // finds its fingerprint unchanged, since BuildLabel also uses BuildGroupLabel.
            for (Index i = items_[kNone].firstChild; i != kNone;) {
                const Index next = items_[i].next;
                CMonitorNode* n = items_[i].node;
                if (!n || n->GetKind() != NodeKind::Group || n->expired) {
                    DeleteItem(i, out);
                } else {
                    rootsChanged = UpdateItem(i, out) || rootsChanged;
                    if (items_[i].expanded) deleted = RefreshChildren(i, out) || deleted;
                }
                i = next;
            }
        } catch (const std::invalid_argument&) {
            // An item of the wrong kind for its level: the refresh ends, what was done stays.
        }
    }
    // Root changes make the view sort its top level again. The return value tells whether any
    // device item was removed.
    if (rootsChanged || !windowOpen_) {
        TreeChange c;
        c.type = TreeChange::Type::SortRoots;
        Push(std::move(c), out);
    }
    return deleted;
}

// Throws invalid_argument for a parent or child of the wrong kind; the changes pushed until then
// stay in out.
bool CTreeViewModel::RefreshChildren(Index parent, TreeChangeList& out) {
    CMonitorNode* p = items_[parent].node;
    if (!p) return false;
    const NodeKind kind = p->GetKind();
    if (kind != NodeKind::Group && kind != NodeKind::Device && kind != NodeKind::Object)
        throw std::invalid_argument("tree item of the wrong kind");
    const NodeKind childKind = ChildKind(kind);
    bool deleted = false;

    // One walk over the children: the live ones are counted (a lone child is expanded when
    // inserted) and those without an item kept for insertion, in store order.
    std::size_t live = 0;
    std::size_t seen = 0;
    std::vector<CMonitorNode*>& fresh = scratch_;
    fresh.clear();
    // A parent's children follow it directly in store order, each child's subtree skipped by
    // SubtreeEnd, and the walk ends at the first node of another kind.
    for (CMonitorNode* c = p->Next(); c && c->GetKind() == childKind;
         c = CNodeStore::SubtreeEnd(c)) {
        ++seen;
        if (!c->expired) ++live;
        if (FindChildItem(parent, c) == kNone) fresh.push_back(c);
    }
    // (The list is free again before the walk below refreshes the next level with it.)
    // New children mostly come in runs that are in order already: the next one's place is
    // then searched for from the one before (what orders no later than it orders no later
    // than the next), not from the first child each time, which made a load of an object
    // with thousands of metrics quadratic.
    Index previous = kNone;
    for (CMonitorNode* c : fresh) {
        std::string text;
        if (childKind == NodeKind::Device)
            text = BuildDeviceLabel(static_cast<const CDeviceNode&>(*c));
        else if (childKind == NodeKind::Object)
            text = BuildObjectLabel(static_cast<const CObjectNode&>(*c), true);
        else
            // With its label at once: the walk below would otherwise follow every new
            // instance with an update in the same list, doubling the largest lists.
            text = BuildInstanceLabel(static_cast<const CInstanceNode&>(*c));
        const bool sorted = IsKeywordDevice(*c, options_.icons);
        // A keyword device skips ordered placement and never becomes previous. For new children
        // m1, m2, m3 already in order, m2's search starts at m1's item and m3's at m2's.
        const Index from = !sorted && previous != kNone && NodeOrderLE(items_[previous].node, c)
                               ? previous
                               : kNone;
        const Index i = InsertNodeItem(parent, c, std::move(text), sorted, out, from);
        if (!sorted) previous = i;
        if (childKind == NodeKind::Instance) continue;
        // Only live children are counted, so a lone live child is expanded even when expired
        // siblings remain.
        if (live == 1 && options_.autoExpand) {
            c->expanded = true;
            SetItemExpanded(i, true, out);
        } else {
            InsertPlaceholder(i, ChildKind(childKind), out);
        }
    }

    // seen is spent below, one per deleted placeholder; found keeps the count for the retry test.
    const std::size_t found = seen;
    bool metPlaceholder = false;
    for (Index i = items_[parent].firstChild; i != kNone;) {
        const Index next = items_[i].next;
        Item& it = items_[i];
        if (it.placeholder) {
            metPlaceholder = true;
            // A placeholder goes once the parent has any child in the store. With none, it stays,
            // so the expand button remains.
            if (seen > 0) {
                --seen;
                DeleteItem(i, out);
            }
        } else if (!it.node || it.node->expired) {
            DeleteItem(i, out);
            // Only deleted devices are reported, which becomes the return value of Refresh.
            deleted = deleted || childKind == NodeKind::Device;
        } else {
            if (it.node->GetKind() != childKind)
                throw std::invalid_argument("tree item of the wrong kind");
            UpdateItem(i, out);
            // Expanded children are refreshed in the same pass. Items inserted above are visited
            // here too and, with their fingerprints stored at insert, usually send nothing.
            if (items_[i].expanded && childKind != NodeKind::Instance) RefreshChildren(i, out);
        }
        i = next;
    }

    if (childKind == NodeKind::Device) {
        // A retry is set only when the group shows neither devices nor a placeholder. pending_
        // holds one item, so a later group replaces an earlier one. The first kQuickRetries
        // retries in a row wait kQuickRetry and the rest kSlowRetry, and any devices found reset
        // the count.
        if (found == 0 && !metPlaceholder) {
            // Expanded before its devices arrived: look again soon.
            pending_ = parent;
            owner_.ScheduleRetry(retryCount_ < kQuickRetries ? kQuickRetry : kSlowRetry);
            ++retryCount_;
        } else {
            retryCount_ = 0;
            if (pending_ == parent) {
                pending_ = kNone;
                owner_.CancelRetry();
            }
        }
    }
    return deleted;
}

void CTreeViewModel::OnRetryTimer(TreeChangeList& out) {
    // pending_ is cleared first so that RefreshChildren can set it again for another retry.
    // FreeSubtree and Clear reset pending_ when its item goes, so a p that is not kNone still
    // names the same item.
    const Index p = pending_;
    pending_ = kNone;
    if (p == kNone || !items_[p].used || !items_[p].node) return;
    try {
        RefreshChildren(p, out);
    } catch (const std::invalid_argument&) {
    }
}

// Returns false only when the key is stale or its node has left the store, and a request to expand
// such an item is answered by collapsing it. Expanding queues a child load and marks the item
// expanded, and a later Refresh inserts the children. Instances return true without any change.
bool CTreeViewModel::SetExpanded(NodeKey key, bool expand, TreeChangeList& out) {
    const Index i = IndexOf(key);
    CMonitorNode* node = i == kNone ? nullptr : items_[i].node;
    if (!node || !store_.Contains(node)) {
        if (i != kNone && expand) SetItemExpanded(i, false, out);
        return false;
    }
    if (!expand) {
        node->expanded = false;
        SetItemExpanded(i, false, out);
        return true;
    }
    if (node->GetKind() == NodeKind::Instance) return true;  // no children
    if (!owner_.CanLoadChildren()) {
        // Refused silently: the user expands again later.
        node->expanded = false;
        SetItemExpanded(i, false, out);
        return true;
    }
    owner_.QueueChildLoad(*node);
    node->expanded = true;
    SetItemExpanded(i, true, out);
    return true;
}

// Drops all items but the root and empties the node index. generation_ keeps counting, so keys
// from before the Clear stay invalid once their slots are reused.
void CTreeViewModel::Clear(TreeChangeList& out) {
    TreeChange c;
    c.type = TreeChange::Type::Clear;
    Push(std::move(c), out);
    items_.shrink(1);
    items_[0] = Item{};
    items_[0].used = true;
    free_.clear();
    byNode_.Clear();
    if (pending_ != kNone) owner_.CancelRetry();
    pending_ = kNone;
    retryCount_ = 0;
}

// Pre-order, so each parent is inserted before its children. Children use Last to keep the model's
// order, while top-level items use Sorted. Fingerprints are left untouched.
void CTreeViewModel::EmitSubtree(Index i, TreeChangeList& out) const {
    const Item& it = items_[i];
    if (!it.placeholder && !it.node) return;  // its node is gone: the next refresh removes it
    TreeChange c;
    c.type = TreeChange::Type::Insert;
    Describe(i, c);
    c.parent = KeyAt(it.parent);
    c.where = it.parent == kNone ? TreeChange::Where::Sorted : TreeChange::Where::Last;
    c.placeholder = it.placeholder;
    c.expanded = it.expanded;
    Push(std::move(c), out);
    for (Index k = it.firstChild; k != kNone; k = items_[k].next) EmitSubtree(k, out);
}

// Rebuilds the whole view from the model: a Clear first, then every subtree, then a SortRoots
// appended directly rather than through Push.
void CTreeViewModel::Snapshot(TreeChangeList& out) const {
    out.snapshot = true;
    TreeChange c;
    c.type = TreeChange::Type::Clear;
    Push(std::move(c), out);
    for (Index k = items_[kNone].firstChild; k != kNone; k = items_[k].next) EmitSubtree(k, out);
    TreeChange s;
    s.type = TreeChange::Type::SortRoots;
    out.changes.push_back(std::move(s));
}

}  // namespace torvin
