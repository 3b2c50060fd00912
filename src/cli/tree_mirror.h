// The terminal's counterpart of the tree window: it applies the connection thread's tree change
// lists to a plain view (the same model and lists as the desktop's tree window), expands the
// items the command asks for through the thread's facade, and keeps snapshots for printing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_record.h"
#include "tree/monitor_node.h"
#include "tree/tree_view_state.h"

namespace torvin {
class CTorvinConnectionThread;
}  // namespace torvin

namespace torvin::cli {

// One node as the terminal shows it. Its texts share one block: a snapshot of a large tree
// holds one per node, and separate strings cost several times more.
class NodeView {
  public:
    enum class Text : int {
        Key,
        Id,
        Name,
        Description,
        Label,
        PathName,
        Value,
        Ip,
        Os,
        GroupType,     // groups
        Applications,  // devices
        DeviceType,    // devices
        Count
    };

    NodeKind kind = NodeKind::None;
    NodeKey item = kNoNodeKey;  // the tree item (what commands are queued for)
    std::int32_t parent = -1;   // index of the parent in the snapshot's nodes; -1 for groups
    int depth = 0;              // 0 group .. 3 instance
    std::int32_t icon = 0;
    AlarmLevel alarmLevel = 0;
    Severity eventSeverity = 0;
    std::int32_t state = 0;
    std::int32_t instanceId = 0;
    std::int32_t deviceCount = -1;                      // groups
    MetricDataType dataType = MetricDataType::Unknown;  // instances
    bool outOfService = false;
    bool unavailable = false;    // alarm level 10
    std::uint8_t menuFlags = 0;  // the rights the node's menu reads (MenuFlag bits)

    // Identity across refreshes: kind and ids.
    std::string_view key() const { return Get(Text::Key); }
    std::string_view id() const { return Get(Text::Id); }
    std::string_view name() const { return Get(Text::Name); }
    std::string_view description() const { return Get(Text::Description); }
    std::string_view label() const { return Get(Text::Label); }        // the tree window's label
    std::string_view pathName() const { return Get(Text::PathName); }  // see PathOf
    // Instances: the value as shown (metric labels applied) and the data type word.
    std::string_view value() const { return Get(Text::Value); }
    std::string dataTypeWord() const;
    std::string_view ip() const { return Get(Text::Ip); }  // devices
    std::string_view os() const { return Get(Text::Os); }
    std::string_view groupType() const { return Get(Text::GroupType); }
    std::string_view applications() const { return Get(Text::Applications); }
    std::string_view deviceType() const { return Get(Text::DeviceType); }

    std::string_view Get(Text t) const {
        // The id usually ends the key ("i:{...}") and the path name is the name or the
        // description: those are kept once.
        if (t == Text::Id && idInKey_) return Stored(Text::Key).substr(2);
        if (t == Text::PathName && pathFrom_ != Text::PathName) return Stored(pathFrom_);
        return Stored(t);
    }
    void Set(Text t, std::string_view value);
    // All texts at once, in the order of Text.
    void SetAll(const std::string_view (&texts)[static_cast<int>(Text::Count)]);

  private:
    static constexpr int kTexts = static_cast<int>(Text::Count);
    std::string_view Stored(Text t) const { return texts_.Get(static_cast<int>(t)); }
    TextBlock<kTexts> texts_;
    bool idInKey_ = false;
    Text pathFrom_ = Text::PathName;
};

struct TreeSnapshot {
    std::vector<NodeView> nodes;  // store order: each node followed by its subtree
    AlarmLevel overallAlarmLevel = 0;
    Severity overallEventSeverity = 0;
    std::vector<EventRecord> openEvents;
    // No load of the tree is pending and every node to expand has its children.
    bool complete = false;
    std::uint64_t refresh = 0;  // how many refreshes so far

    const NodeView* Find(std::string_view key) const;
    const NodeView* FindInstance(std::string_view instanceKey) const;
    // The parent of `n` (a node of this snapshot), null for a group.
    const NodeView* ParentOf(const NodeView& n) const;
    // The path names from the group down to `n` (computed: a large tree keeps no copies).
    std::vector<std::string> PathOf(const NodeView& n) const;
};

enum class ExpandMode {
    None,  // only what the server's automatic expansion loads
    All,   // every group, device and object
    Path,  // the nodes along one path of names
};

// "Group/Device/Object" -> its names; "\/" keeps a slash inside a name.
std::vector<std::string> SplitNodePath(const std::string& path);

class CTreeMirror {
  public:
    CTreeMirror(ExpandMode mode, std::vector<std::string> path = {});
    CTreeMirror(const CTreeMirror&) = delete;
    CTreeMirror& operator=(const CTreeMirror&) = delete;

    // Copy the store into a snapshot at every refresh (watch) or only once complete (tree,
    // status), which saves the copying while a large tree is still loading.
    void SetSnapshotEveryRefresh(bool every) { everyRefresh_ = every; }
    // Off: snapshots carry the levels, events and completeness but no nodes (measuring the
    // store's own memory).
    void SetKeepNodes(bool keep) {
        keepNodes_ = keep;
        Keep();
    }

    // One-shot (a command that prints one complete tree's text): snapshots carry no nodes and
    // no open events (the levels and completeness only), and once one is complete the view
    // takes no further lists, so that after the connection thread stopped View() holds that
    // tree and it is printed from there instead of from a second copy. The view then keeps of its
    // items only what that text shows (and the names a path to expand is matched against).
    void SetOneShot(bool oneShot) {
        oneShot_ = oneShot;
        Keep();
    }

    // From the host's ApplyTreeChanges, on the connection thread: applies `changes`, asks
    // `thread` to expand what the mode wants expanded, and takes a snapshot when due. The list
    // is let go before the snapshot is built, so that a large tree's last list and its
    // snapshot are not held at once (when nobody else holds the list).
    void OnTreeChanges(std::shared_ptr<const TreeChangeList> changes,
                       CTorvinConnectionThread& thread);
    // The same without a thread (tests): expansions go to `expand`.
    void OnTreeChanges(const TreeChangeList& changes, const std::function<void(NodeKey)>& expand);
    // The view as the change lists built it (connection thread, or after the thread stopped).
    const CTreeViewState& View() const { return view_; }
    // In path mode: whether the view holds the item the whole path names (true in other
    // modes). Read once the thread that applies lists has stopped.
    bool PathFound() const;

    // The latest snapshot (empty until the first one).
    TreeSnapshot Latest() const;
    // The latest snapshot, moved out, when `done(latest)` holds (else nothing): the mirror
    // then keeps only its refresh count, not a second copy of a large tree, until the next.
    std::optional<TreeSnapshot> TakeIf(const std::function<bool(const TreeSnapshot&)>& done);
    std::uint64_t Refreshes() const;
    // Waits until `done(latest)` holds, `stop()` holds or the time-out passes; the latest
    // snapshot when `done` held. Without `stop` it sleeps until a snapshot or the time-out;
    // with one it also looks at `stop` every 100 ms (it cannot be told when that changes).
    std::optional<TreeSnapshot> WaitFor(const std::function<bool(const TreeSnapshot&)>& done,
                                        std::chrono::milliseconds timeout,
                                        const std::function<bool()>& stop = {}) const;
    // Wakes a WaitFor so it re-tests its stop condition.
    void Poke() const;

  private:
    void Keep() { view_.SetKeep(false, keepNodes_, !oneShot_ || mode_ == ExpandMode::Path); }
    bool ShouldExpand(const CTreeViewState::Item& item) const;
    // The item's names from the top begin the path (`whole`: are the whole path).
    bool OnPath(const CTreeViewState::Item& item, bool whole) const;
    // Requests the expansions the mode wants after a list was applied; true when it asked.
    bool Apply(const TreeChangeList& changes, const std::function<void(NodeKey)>& expand);
    void Publish(bool complete, const CTorvinConnectionThread* thread);

    ExpandMode mode_;
    std::vector<std::string> path_;
    bool everyRefresh_ = false;
    bool keepNodes_ = true;
    bool oneShot_ = false;
    // Connection thread only.
    bool frozen_ = false;  // one-shot and complete
    CTreeViewState view_;
    std::set<NodeKey> asked_;    // expansions already asked for
    std::set<NodeKey> refused_;  // and refused since the last refresh

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    TreeSnapshot latest_;
    std::uint64_t refreshes_ = 0;
};

// The snapshot of a view: its node items in view order.
TreeSnapshot SnapshotView(const CTreeViewState& view);
// Calls `f(node)` for each node item of `view` in view order with the node as a snapshot would
// hold it (its `parent` index left at -1), one at a time.
void ForEachNodeView(const CTreeViewState& view, const std::function<void(const NodeView&)>& f);

}  // namespace torvin::cli
