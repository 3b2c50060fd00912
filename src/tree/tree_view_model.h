// The tree window's logic without a widget: one model that the desktop tree window, torvinctl
// and the tests share. It runs on the connection thread under CNodeStore::Lock(), keeps a
// compact mirror of the items a tree view shows (identified by NodeKey, never by node pointer)
// and describes every change as a TreeChangeList that a front end applies on its own thread.
//
// Threading: every member of CTreeViewModel is called by the owner of the store (the connection
// thread) with the store's lock held. TreeChangeList and the types in it are plain values that
// may be moved to and read on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tree/chunked_array.h"
#include "tree/monitor_node.h"
#include "tree/slot_index.h"
#include "tree/text_block.h"
#include "tree/tree_display.h"

namespace torvin {

class CNodeStore;

// Names one tree item (a node's item or a placeholder) for as long as the item exists; never 0
// and never reused while the model lives. Keys of a cleared tree name nothing afterwards.
using NodeKey = std::uint64_t;
inline constexpr NodeKey kNoNodeKey = 0;

// The node fields a front end needs beside the label (context menus, details, printing). Plain
// copies taken under the store's lock.
struct TreeItemDetails {
    NodeKind kind = NodeKind::None;
    std::string id;
    std::string name;
    std::string description;
    AlarmLevel alarmLevel = 0;   // `severity`
    Severity eventSeverity = 0;  // `eventSeverity`
    std::int32_t state = 0;
    std::int32_t rt = 0;
    bool outOfService = false;
    bool canAck = false;
    bool canEditEvent = false;
    bool canEditThreshold = false;
    bool canDisableMetric = false;
    std::int32_t nodeClass = 0;
    std::int32_t nodeState = 0;
    // Groups.
    std::int32_t deviceCount = -1;
    std::string groupType;
    // Devices.
    std::string ip;
    std::string os;
    std::string applications;
    std::string deviceType;
    // Instances: the value as shown (metric labels applied), its data type, the instance id,
    // whether its device takes commands through it and whether the server made it on the fly.
    std::string value;
    MetricDataType dataType = MetricDataType::Unknown;
    std::int32_t instanceId = 0;
    bool commandsEnabled = false;
    bool isDynamic = false;

    bool operator==(const TreeItemDetails&) const = default;
};

// Copies the details of a node (the caller holds the store's lock).
TreeItemDetails DetailsOf(const CMonitorNode& node);

class PackedDetails;
// The tooltip of an item from its details (as BuildTooltipText of its node).
std::string TooltipTextOf(const PackedDetails& details);

// The same fields as TreeItemDetails as a change list carries them: the texts share one block
// (a refresh of a large tree inserts one per node; separate strings cost several times more).
class PackedDetails {
  public:
    NodeKind kind = NodeKind::None;
    AlarmLevel alarmLevel = 0;
    Severity eventSeverity = 0;
    std::int32_t state = 0;
    std::int32_t rt = 0;
    std::int32_t nodeClass = 0;
    std::int32_t nodeState = 0;
    std::int32_t deviceCount = -1;
    std::int32_t instanceId = 0;
    MetricDataType dataType = MetricDataType::Unknown;
    bool outOfService = false;
    bool canAck = false;
    bool canEditEvent = false;
    bool canEditThreshold = false;
    bool canDisableMetric = false;
    bool commandsEnabled = false;  // instances
    bool isDynamic = false;        // instances

    PackedDetails() = default;
    explicit PackedDetails(const TreeItemDetails& d);
    // Copies the details of a node (the caller holds the store's lock).
    static PackedDetails Of(const CMonitorNode& node);

    TreeItemDetails Unpack() const;
    operator TreeItemDetails() const { return Unpack(); }
    bool operator==(const PackedDetails& o) const { return Unpack() == o.Unpack(); }

    std::string_view Id() const { return Text(kId); }
    std::string_view Name() const { return Text(kName); }
    std::string_view Description() const { return Text(kDescription); }
    std::string_view GroupType() const { return Text(kGroupType); }
    std::string_view Ip() const { return Text(kIp); }
    std::string_view Os() const { return Text(kOs); }
    std::string_view Applications() const { return Text(kApplications); }
    std::string_view DeviceType() const { return Text(kDeviceType); }
    std::string_view Value() const { return Text(kValue); }

    // Every text in a fixed order (Id() to Value() as above), and all of them set at once: for
    // a holder that keeps the texts its own way.
    enum : int {
        kId,
        kName,
        kDescription,
        kGroupType,
        kIp,
        kOs,
        kApplications,
        kDeviceType,
        kValue,
        kTexts
    };
    static constexpr int kTextCount = kTexts;
    void GetTexts(std::string_view (&texts)[kTextCount]) const;
    void SetTexts(const std::string_view (&texts)[kTextCount]);

  private:
    std::string_view Text(int i) const { return texts_.Get(i); }
    void SetScalars(const TreeItemDetails& d);

    TextBlock<kTexts> texts_;
};

// One change of the tree view, applied in list order.
struct TreeChange {
    enum class Type : std::uint8_t {
        Insert,       // new item `key` under `parent` at `where`/`after`
        Update,       // text, icon, tooltip and details of `key` changed
        Remove,       // item `key` and its whole subtree
        SetExpanded,  // the expanded state of `key` is `expanded`
        SortRoots,    // sort the root items by their text
        Clear,        // remove every item
    };
    // Where an inserted item goes among its siblings.
    enum class Where : std::uint8_t {
        First,   // before every sibling
        Last,    // after every sibling
        After,   // right after the sibling `after`
        Sorted,  // among the siblings by text (the root level and keyword devices)
    };

    Type type = Type::Insert;
    NodeKey key = kNoNodeKey;
    NodeKey parent = kNoNodeKey;  // Insert: kNoNodeKey for a root item
    Where where = Where::Last;
    NodeKey after = kNoNodeKey;  // Where::After
    std::string text;            // Insert, Update
    std::int32_t icon = 0;       // Insert, Update: index into the tree's image list
    std::string tooltip;         // Insert, Update
    bool placeholder = false;    // Insert: "No Device"/"No Object"/"No Instance"
    bool expanded = false;       // Insert, SetExpanded
    PackedDetails details;       // Insert, Update of a node's item (empty for placeholders)
};

// What one refresh (or snapshot) changed, in order.
struct TreeChangeList {
    // A snapshot starts with Clear and then inserts the whole tree: a front end may rebuild its
    // view from it alone.
    bool snapshot = false;
    std::vector<TreeChange> changes;
    // Loads of the tree are queued or running, so more changes will follow.
    bool loadsPending = false;
    // The list of a refresh from the store after a load (not a clear, an expansion or a
    // snapshot): with loadsPending false the tree is as loaded as it gets.
    bool refresh = false;
    // Counts the lists a model produced (snapshots included), starting at 1.
    std::uint64_t serial = 0;

    bool Empty() const { return changes.empty(); }
};

// What the model needs from the connection thread while it refreshes.
class ITreeViewOwner {
  public:
    virtual ~ITreeViewOwner() = default;
    // Whether the connection is logged in, so that children can be loaded (expansion is
    // refused otherwise).
    virtual bool CanLoadChildren() const = 0;
    // Queue the load of the children of `node` (LOADDEVICES, LOADOBJECTS or LOADINSTANCES by
    // its kind).
    virtual void QueueChildLoad(CMonitorNode& node) = 0;
    // Arrange for OnRetryTimer() to be called once after `delay` (the pending-expansion retry),
    // replacing an earlier arrangement; CancelRetry() drops it.
    virtual void ScheduleRetry(std::chrono::milliseconds delay) = 0;
    virtual void CancelRetry() = 0;
};

struct TreeViewOptions {
    // "AutoExpand": expand a lone group, device or object without a placeholder.
    bool autoExpand = true;
    IconOptions icons;
    // Off: inserts and updates carry no tooltip (a front end that never shows one saves the
    // largest text of every item; a change of the tooltip alone is then no update).
    bool tooltips = true;
    // Refresh hands its list out in parts of this many changes (0: one list per refresh).
    std::size_t listLimit = 0;
};

class CTreeViewModel {
  public:
    static constexpr std::chrono::milliseconds kQuickRetry{1000};
    static constexpr std::chrono::milliseconds kSlowRetry{15000};
    static constexpr int kQuickRetries = 3;

    CTreeViewModel(CNodeStore& store, ITreeViewOwner& owner, TreeViewOptions options = {});
    CTreeViewModel(const CTreeViewModel&) = delete;
    CTreeViewModel& operator=(const CTreeViewModel&) = delete;

    void SetOptions(TreeViewOptions options) { options_ = std::move(options); }
    const TreeViewOptions& Options() const { return options_; }
    // While the window is closed a refresh only sorts the root items.
    void SetWindowOpen(bool open) { windowOpen_ = open; }
    bool WindowOpen() const { return windowOpen_; }

    // The refresh of the whole tree: inserts what is new, updates labels and icons, removes the
    // items (and through RemoveNode the nodes) that expired, refreshes the levels below every
    // expanded item and sorts the roots. True when a device level deleted items. With
    // `flush` and a list limit, each time `out` holds that many changes it goes to `flush`
    // (which takes them) and the refresh goes on in a new list; the rest stays in `out`.
    bool Refresh(TreeChangeList& out, const std::function<void(TreeChangeList&)>& flush = {});
    // The user expanded (or collapsed) an item. Expanding needs the authenticated state: the
    // children load is queued and the node marked expanded; otherwise the refusal is sent back
    // as SetExpanded false. False when the key names no node.
    bool SetExpanded(NodeKey key, bool expand, TreeChangeList& out);
    // The pending-expansion retry came due.
    void OnRetryTimer(TreeChangeList& out);
    // Removes every item (before the store frees its nodes).
    void Clear(TreeChangeList& out);
    // Appends a snapshot of the items as they are (Clear, then every item in tree order).
    void Snapshot(TreeChangeList& out) const;

    // The node of an item, or null (placeholder, unknown key, node gone).
    CMonitorNode* Resolve(NodeKey key) const;
    // The key of the node's item; kNoNodeKey when the view has none.
    NodeKey KeyOf(const CMonitorNode* node) const;
    // The store destroys `node`: its item loses its node (and is removed at the next refresh).
    // Wire to CNodeStore's remove listener.
    void OnNodeDestroyed(const CMonitorNode* node);

    std::size_t ItemCount() const { return items_.size() - free_.size() - 1; }
    NodeKey PendingExpansion() const;
    int RetryCount() const { return retryCount_; }

  private:
    using Index = std::uint32_t;
    static constexpr Index kNone = 0;  // slot 0 is the invisible root
    // One item as the view holds it; text and tooltip are kept as a fingerprint only.
    struct Item {
        CMonitorNode* node = nullptr;
        std::uint64_t fingerprint = 0;  // of text, icon, tooltip and details
        std::uint32_t generation = 0;
        Index parent = kNone;
        Index firstChild = kNone;
        Index lastChild = kNone;
        Index prev = kNone;
        Index next = kNone;
        bool used = false;
        bool expanded = false;
        bool placeholder = false;
    };

    NodeKey KeyAt(Index i) const;
    Index IndexOf(NodeKey key) const;
    Index NewItem(Index parent, Index after, bool first);
    // The item of `node` (kNone when none), and taking a node out of the index.
    Index ItemOfNode(const CMonitorNode* node) const;
    void UnindexNode(const CMonitorNode* node);
    auto NodeAt() const {
        return [this](Index i) -> const CMonitorNode* { return items_[i].node; };
    }
    void FreeSubtree(Index i);
    Index FindChildItem(Index parent, const CMonitorNode* node) const;
    // The sibling the node goes after: the one before the first that orders after it. `from`
    // (not kNone): a child of `parent` known to order no later than the node, as every
    // sibling before it does, where the search may begin.
    Index InsertPositionFor(Index parent, const CMonitorNode* node, bool& first,
                            Index from = kNone) const;
    Index InsertNodeItem(Index parent, CMonitorNode* node, std::string text, bool sorted,
                         TreeChangeList& out, Index from = kNone);
    void InsertPlaceholder(Index parent, NodeKind childKind, TreeChangeList& out);
    // True when it changed the item.
    bool UpdateItem(Index i, TreeChangeList& out);
    void Push(TreeChange&& c, TreeChangeList& out) const;
    void DeleteItem(Index i, TreeChangeList& out);
    void SetItemExpanded(Index i, bool expanded, TreeChangeList& out);
    bool RefreshChildren(Index parent, TreeChangeList& out);
    void EmitSubtree(Index i, TreeChangeList& out) const;
    void Describe(Index i, TreeChange& c) const;

    CNodeStore& store_;
    ITreeViewOwner& owner_;
    TreeViewOptions options_;
    bool windowOpen_ = true;
    ChunkedArray<Item> items_;  // (a large tree's items are not copied as they grow)
    std::vector<Index> free_;
    // The items by their node: each item's slot under its node pointer.
    SlotIndex<const CMonitorNode*> byNode_;
    std::vector<CMonitorNode*> scratch_;  // RefreshChildren's children without an item
    std::uint32_t generation_ = 0;
    Index pending_ = kNone;
    int retryCount_ = 0;
    const std::function<void(TreeChangeList&)>* flush_ = nullptr;  // during Refresh
};

}  // namespace torvin
