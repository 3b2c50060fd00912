/*
 * Mirrors the connection thread's tree change lists into a CTreeViewState, asks for the expansions
 * the ExpandMode wants, and publishes TreeSnapshot copies for other threads. OnTreeChanges applies
 * a list to view_. When the list does not fit, it requests a whole-tree snapshot instead.
 * Otherwise Apply picks items through ShouldExpand and OnPath, tracking keys in asked_ and
 * refused_, and Publish builds a snapshot with SnapshotView when one is due. Readers use Latest,
 * TakeIf and WaitFor, synchronised through mu_ and cv_. NodeView packs its texts into one block,
 * and SetAll leaves out the id and path name when other texts already hold them.
 */
#include "cli/tree_mirror.h"

#include <algorithm>
#include <unordered_map>

#include "connection/connection_thread.h"
#include "tree/tree_display.h"

namespace torvin::cli {
namespace {

// Identity across refreshes: kind and ids (objects by their device and name).
std::string KeyOf(const ShownDetails& n, const ShownDetails* parent) {
    // The two-character kind tag put before each id lets NodeView::SetAll find the id again after
    // the "x:" prefix.
    const auto join = [](std::string_view a, std::string_view b) {
        std::string out(a);
        out += b;
        return out;
    };
    switch (n.kind) {
        case NodeKind::Group:
            return join("g:", n.Id());
        case NodeKind::Device:
            return join("d:", n.Id());
        case NodeKind::Object:
            // Objects are keyed by their parent's id and their name: a device id "D1" and name
            // "cpu" give "o:D1/cpu". With no parent the id part is empty, giving "o:/cpu".
            return join(join("o:", parent ? parent->Id() : std::string_view()) + "/", n.Name());
        case NodeKind::Instance:
            return join("i:", n.Id());
        default:
            return join("?:", n.Id());
    }
}

// The name a path shows for a node.
std::string_view DisplayName(const ShownDetails& n) {
    // An object falls back to its name when its description is empty. An instance shows its
    // description even when that is empty.
    if (n.kind == NodeKind::Object) return n.Description().empty() ? n.Name() : n.Description();
    if (n.kind == NodeKind::Instance) return n.Description();
    return n.Name();
}

}  // namespace

std::string NodeView::dataTypeWord() const {
    return kind == NodeKind::Instance ? MetricDataTypeWord(dataType) : std::string();
}

void NodeView::SetAll(const std::string_view (&given)[kTexts]) {
    std::string_view texts[kTexts];
    std::copy(std::begin(given), std::end(given), std::begin(texts));
    const auto slot = [](Text t) { return static_cast<int>(t); };
    const std::string_view key = texts[slot(Text::Key)];
    // Key "i:42" with id "42" sets idInKey_, stores an empty id, and Get(Id) returns "42" from the
    // key. Key "o:D1/cpu" with id "cpu" keeps the id stored on its own.
    idInKey_ = key.size() >= 2 && key[1] == ':' && key.substr(2) == texts[slot(Text::Id)];
    if (idInKey_) texts[slot(Text::Id)] = {};
    pathFrom_ = Text::PathName;
    // Name is tried before Description, so when both equal the path name, the path name is read
    // from Name.
    for (const Text t : {Text::Name, Text::Description}) {
        if (texts[slot(Text::PathName)] == texts[slot(t)]) {
            pathFrom_ = t;
            texts[slot(Text::PathName)] = {};
            break;
        }
    }
    texts_.Assign(texts);
}

void NodeView::Set(Text t, std::string_view value) {
    std::string copy(value);  // `value` may lie in the block that is replaced
    std::string_view texts[kTexts];
    // Get resolves the shared id and path name first. If the path name was read from Name,
    // changing Name keeps the old path name as a text of its own.
    for (int i = 0; i < kTexts; ++i) texts[i] = Get(static_cast<Text>(i));
    texts[static_cast<int>(t)] = copy;
    SetAll(texts);
}

const NodeView* TreeSnapshot::Find(std::string_view key) const {
    // A linear scan on every call, returning the first node with that key.
    for (const NodeView& n : nodes)
        if (n.key() == key) return &n;
    return nullptr;
}

const NodeView* TreeSnapshot::FindInstance(std::string_view instanceKey) const {
    // Builds the "i:" key that KeyOf gives instances, so `instanceKey` is the instance's id.
    return Find("i:" + std::string(instanceKey));
}

const NodeView* TreeSnapshot::ParentOf(const NodeView& n) const {
    if (n.parent < 0 || static_cast<std::size_t>(n.parent) >= nodes.size()) return nullptr;
    return &nodes[static_cast<std::size_t>(n.parent)];
}

std::vector<std::string> TreeSnapshot::PathOf(const NodeView& n) const {
    std::vector<std::string> out;
    // Parents come before their children, so the walk ends (and a bad index stops it).
    const NodeView* at = &n;
    while (at) {
        out.emplace_back(at->pathName());
        const NodeView* up = ParentOf(*at);
        at = up && up < at ? up : nullptr;
    }
    // The names were collected from the node upwards; reversing puts the top of the tree first.
    std::reverse(out.begin(), out.end());
    return out;
}

// Example: "a\/b/c//" yields "a/b", "c", "" and "". The empty names are then erased, leaving
// ["a/b","c"]. A backslash that is not before a slash stays as a literal character.
std::vector<std::string> SplitNodePath(const std::string& path) {
    std::vector<std::string> out;
    std::string cur;
    bool any = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '\\' && i + 1 < path.size() && path[i + 1] == '/') {
            cur += '/';
            ++i;
        } else if (c == '/') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
        any = true;
    }
    // Only a non-empty path pushes a last name, so an empty path gives an empty vector.
    if (any) out.push_back(cur);
    // Leading, trailing and doubled slashes name nothing.
    std::erase_if(out, [](const std::string& s) { return s.empty(); });
    return out;
}

namespace {

// One node item (below `parent`, null for a root) as a snapshot holds it, but for its parent
// index.
NodeView ViewOf(const CTreeViewState::Item& item, const CTreeViewState::Item* parent) {
    const ShownDetails& d = item.details;
    NodeView v;
    v.kind = d.kind;
    const std::string key = KeyOf(d, parent ? &parent->details : nullptr);
    v.item = item.key;
    v.icon = item.icon;
    v.alarmLevel = d.alarmLevel;
    v.eventSeverity = d.eventSeverity;
    v.state = d.state;
    v.outOfService = d.outOfService;
    v.menuFlags = d.menuFlags;
    v.unavailable = d.alarmLevel == kAlarmUnavailable;
    // The depth is derived from the kind's value and clamped at zero.
    v.depth = std::max(0, KindValue(v.kind) - 1);
    v.deviceCount = d.deviceCount;
    const bool instance = d.kind == NodeKind::Instance;
    // Other kinds keep the defaults MetricDataType::Unknown and 0.
    if (instance) {
        v.dataType = d.dataType;
        v.instanceId = d.instanceId;
    }
    // The order must match the Text enum. Label takes the tree item's text, and PathName takes
    // DisplayName.
    const std::string_view texts[] = {key,
                                      d.Id(),
                                      d.Name(),
                                      d.Description(),
                                      item.text(),
                                      DisplayName(d),
                                      instance ? d.Value() : std::string_view(),
                                      d.Ip(),
                                      d.Os(),
                                      d.GroupType(),
                                      d.Applications(),
                                      d.DeviceType()};
    v.SetAll(texts);
    return v;
}

}  // namespace

TreeSnapshot SnapshotView(const CTreeViewState& view) {
    TreeSnapshot s;
    s.nodes.reserve(view.Size());
    // The index of the latest node of each depth: a node's parent is the latest one above it.
    std::vector<std::int32_t> open;
    view.ForEach([&](const CTreeViewState::Item& item, int depth) {
        if (item.placeholder) return;
        const CTreeViewState::Item* parent = view.ParentOf(item);
        NodeView v = ViewOf(item, parent);
        const auto level = static_cast<std::size_t>(depth);
        // Resizing also drops deeper entries, so an earlier sibling's children are never taken as
        // parents. For depths 0,1,2,1, open becomes [0,3], and the fourth node's parent is index
        // 0.
        open.resize(level + 1, -1);
        // An item with no parent in the view keeps -1 even when its depth is above zero.
        v.parent = level > 0 && parent ? open[level - 1] : -1;
        open[level] = static_cast<std::int32_t>(s.nodes.size());
        s.nodes.push_back(std::move(v));
    });
    // The reservation counted placeholders too, and this trims that excess.
    s.nodes.shrink_to_fit();
    return s;
}

void ForEachNodeView(const CTreeViewState& view, const std::function<void(const NodeView&)>& f) {
    view.ForEach([&](const CTreeViewState::Item& item, int) {
        // Each NodeView is built, passed to `f` and dropped, so no vector of the whole tree is
        // held; `parent` stays -1.
        if (!item.placeholder) f(ViewOf(item, view.ParentOf(item)));
    });
}

CTreeMirror::CTreeMirror(ExpandMode mode, std::vector<std::string> path)
    : mode_(mode), path_(std::move(path)) {
    // Applies the keep settings for this mode to view_. Path mode keeps the names OnPath compares
    // even when one-shot.
    Keep();  // the terminal shows no tooltips
}

bool CTreeMirror::OnPath(const CTreeViewState::Item& item, bool whole) const {
    // The item and each of its ancestors must match the path's names from the top.
    std::vector<const CTreeViewState::Item*> chain;
    // The chain runs from the item up to the top, so its last entry is compared with path_[0].
    for (const CTreeViewState::Item* i = &item; i; i = view_.ParentOf(*i)) chain.push_back(i);
    // Without `whole` this is a prefix test. For path ["G","D","O"], items G, D under G and O
    // under D pass, and anything deeper fails on size.
    if (chain.size() > path_.size() || (whole && chain.size() != path_.size())) return false;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const ShownDetails& n = chain[chain.size() - 1 - i]->details;
        const std::string& want = path_[i];
        if (n.Name() != want && DisplayName(n) != want) return false;
    }
    return true;
}

bool CTreeMirror::ShouldExpand(const CTreeViewState::Item& item) const {
    // Placeholders and instances are never expanded, whatever the mode.
    if (item.placeholder || item.details.kind == NodeKind::Instance) return false;
    if (mode_ == ExpandMode::All) return true;
    if (mode_ == ExpandMode::None) return false;
    return OnPath(item, false);
}

bool CTreeMirror::PathFound() const {
    if (mode_ != ExpandMode::Path) return true;
    bool found = false;
    view_.ForEach([&](const CTreeViewState::Item& item, int) {
        // The walk still visits every item after a match; it only stops testing them.
        if (!found && !item.placeholder && OnPath(item, true)) found = true;
    });
    return found;
}

bool CTreeMirror::Apply(const TreeChangeList& changes, const std::function<void(NodeKey)>& expand) {
    if (changes.snapshot) asked_.clear();
    // A refused expansion (not logged in just then) is asked for again at the next refresh.
    for (const TreeChange& c : changes.changes)
        if (c.type == TreeChange::Type::SetExpanded && !c.expanded) refused_.insert(c.key);
    std::set<NodeKey> retry;
    if (changes.refresh) {
        // Refused keys leave asked_ so that consider asks for them again. A non-empty retry also
        // forces the full walk below.
        for (NodeKey k : refused_) asked_.erase(k);
        retry.swap(refused_);
    }
    bool asked = false;
    auto consider = [&](const CTreeViewState::Item& item) {
        // Each key is asked for at most once until asked_ is cleared by a snapshot, a refresh
        // retry or a restart.
        if (item.expanded || asked_.count(item.key) || !ShouldExpand(item)) return;
        asked_.insert(item.key);
        expand(item.key);
        asked = true;
    };
    if (mode_ != ExpandMode::All || changes.snapshot || !retry.empty()) {
        // A path depends on the ancestors' names, and a retry on items of any age: walk all.
        view_.ForEach([&](const CTreeViewState::Item& item, int) { consider(item); });
        return asked;
    }
    // Expanding everything, only the items this list inserted can want it (a walk over the
    // whole view per list would make a full load quadratic).
    for (const TreeChange& c : changes.changes) {
        if (c.type != TreeChange::Type::Insert) continue;
        // Keys whose item is no longer in the view are skipped.
        if (const CTreeViewState::Item* item = view_.Find(c.key)) consider(*item);
    }
    return asked;
}

void CTreeMirror::OnTreeChanges(std::shared_ptr<const TreeChangeList> changes,
                                CTorvinConnectionThread& thread) {
    // Once a one-shot tree is complete, lists are ignored so that View() keeps that tree.
    if (frozen_) return;
    if (!view_.Apply(*changes)) {
        // A list that does not fit the view: start again from a snapshot of the whole tree.
        changes.reset();
        view_.Clear();
        // The rebuilt view needs its expansions asked for again. Publish(false) then marks the
        // latest snapshot incomplete and still counts a refresh.
        asked_.clear();
        thread.RequestTreeSnapshot();
        Publish(false, &thread);
        return;
    }
    const bool asked = Apply(*changes, [&](NodeKey key) { thread.SetItemExpanded(key, true); });
    // A new expansion asked for here will bring more children, so a list that asked for one is not
    // complete.
    const bool complete = changes->refresh && !changes->loadsPending && !asked;
    changes.reset();
    Publish(complete, &thread);
}

void CTreeMirror::OnTreeChanges(const TreeChangeList& changes,
                                const std::function<void(NodeKey)>& expand) {
    if (frozen_) return;
    const bool fits = view_.Apply(changes);
    // The && stops Apply from running on a list that did not fit. This overload does not request a
    // snapshot.
    const bool asked = fits && Apply(changes, expand);
    Publish(fits && changes.refresh && !changes.loadsPending && !asked, nullptr);
}

void CTreeMirror::Publish(bool complete, const CTorvinConnectionThread* thread) {
    std::optional<TreeSnapshot> snap;
    if (everyRefresh_ || complete) {
        {
            // The previous nodes go before the next are built: a large tree is not held twice.
            TreeSnapshot old;
            std::lock_guard lock(mu_);
            // `old` is declared before the lock, so the previous nodes are freed after the mutex
            // is released. Readers meanwhile see an empty, incomplete snapshot.
            std::swap(old.nodes, latest_.nodes);
            latest_.complete = false;
        }
        // One-shot mode, or keepNodes_ off, gives a snapshot with no nodes.
        snap = keepNodes_ && !oneShot_ ? SnapshotView(view_) : TreeSnapshot{};
        frozen_ = oneShot_ && complete;
        snap->complete = complete;
        if (thread) {
            snap->overallAlarmLevel = thread->OverallSeverity();
            snap->overallEventSeverity = thread->OverallEventSeverity();
            // (A one-shot text shows no events: a large installation's list is not copied.)
            if (!oneShot_) snap->openEvents = thread->TreeLoader().OpenEvents();
        }
    }
    {
        std::lock_guard lock(mu_);
        // Every Publish counts, including those that build no snapshot.
        ++refreshes_;
        if (snap) {
            latest_ = std::move(*snap);
        } else {
            latest_.complete = false;
        }
        latest_.refresh = refreshes_;
    }
    cv_.notify_all();
}

TreeSnapshot CTreeMirror::Latest() const {
    std::lock_guard lock(mu_);
    // Returns a copy under the lock, so a large tree's nodes are all copied here.
    return latest_;
}

std::uint64_t CTreeMirror::Refreshes() const {
    std::lock_guard lock(mu_);
    return refreshes_;
}

std::optional<TreeSnapshot> CTreeMirror::TakeIf(
    const std::function<bool(const TreeSnapshot&)>& done) {
    std::lock_guard lock(mu_);
    if (!done(latest_)) return std::nullopt;
    std::optional<TreeSnapshot> out(std::move(latest_));
    latest_ = TreeSnapshot{};
    // The refresh count is kept so that it still matches Refreshes() after the move.
    latest_.refresh = out->refresh;
    return out;
}

void CTreeMirror::Poke() const {
    cv_.notify_all();
}

std::optional<TreeSnapshot> CTreeMirror::WaitFor(
    const std::function<bool(const TreeSnapshot&)>& done, std::chrono::milliseconds timeout,
    const std::function<bool()>& stop) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mu_);
    for (;;) {
        // `done` is retested under the lock after every wake, including spurious ones and Poke.
        if (done(latest_)) return latest_;
        if (stop && stop()) return std::nullopt;
        // Short slices so a stop condition outside this object is seen soon.
        auto slice = stop ? std::min(deadline, std::chrono::steady_clock::now() +
                                                   std::chrono::milliseconds(100))
                          : deadline;
        // Only a wait that ends past the overall deadline returns. An expired 100 ms slice loops
        // back to test `stop` again.
        if (cv_.wait_until(lock, slice) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            if (done(latest_)) return latest_;
            return std::nullopt;
        }
    }
}

}  // namespace torvin::cli
