#include "cli/tree_mirror.h"

#include <algorithm>
#include <unordered_map>

#include "connection/connection_thread.h"
#include "tree/tree_display.h"

namespace torvin::cli {
namespace {

// Identity across refreshes: kind and ids (objects by their device and name).
std::string KeyOf(const TreeItemDetails& n, const TreeItemDetails* parent) {
    switch (n.kind) {
        case NodeKind::Group:
            return "g:" + n.id;
        case NodeKind::Device:
            return "d:" + n.id;
        case NodeKind::Object:
            return "o:" + (parent ? parent->id : std::string()) + "/" + n.name;
        case NodeKind::Instance:
            return "i:" + n.id;
        default:
            return "?:" + n.id;
    }
}

// The name a path shows for a node.
std::string DisplayName(const TreeItemDetails& n) {
    if (n.kind == NodeKind::Object) return n.description.empty() ? n.name : n.description;
    if (n.kind == NodeKind::Instance) return n.description;
    return n.name;
}

}  // namespace

const NodeView* TreeSnapshot::Find(const std::string& key) const {
    for (const NodeView& n : nodes)
        if (n.key == key) return &n;
    return nullptr;
}

const NodeView* TreeSnapshot::FindInstance(const std::string& instanceKey) const {
    return Find("i:" + instanceKey);
}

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
    if (any) out.push_back(cur);
    // Leading, trailing and doubled slashes name nothing.
    std::erase_if(out, [](const std::string& s) { return s.empty(); });
    return out;
}

TreeSnapshot SnapshotView(const CTreeViewState& view) {
    TreeSnapshot s;
    s.nodes.reserve(view.Size());
    std::unordered_map<NodeKey, std::size_t> at;
    at.reserve(view.Size());
    view.ForEach([&](const CTreeViewState::Item& item, int) {
        if (item.placeholder) return;
        const TreeItemDetails& d = item.details;
        NodeView v;
        v.kind = d.kind;
        const CTreeViewState::Item* parent = view.Find(item.parent);
        v.key = KeyOf(d, parent ? &parent->details : nullptr);
        v.item = item.key;
        v.id = d.id;
        v.name = d.name;
        v.description = d.description;
        v.label = item.text;
        v.icon = item.icon;
        v.alarmLevel = d.alarmLevel;
        v.eventSeverity = d.eventSeverity;
        v.state = d.state;
        v.outOfService = d.outOfService;
        v.unavailable = d.alarmLevel == kAlarmUnavailable;
        v.depth = std::max(0, KindValue(v.kind) - 1);
        if (auto it = at.find(item.parent); it != at.end()) {
            const NodeView& pv = s.nodes[it->second];
            v.parentKey = pv.key;
            v.path = pv.path;
        }
        v.path.push_back(DisplayName(d));
        v.deviceCount = d.deviceCount;
        v.ip = d.ip;
        v.os = d.os;
        if (d.kind == NodeKind::Instance) {
            v.value = d.value;
            v.dataType = MetricDataTypeWord(d.dataType);
            v.instanceId = d.instanceId;
        }
        at[item.key] = s.nodes.size();
        s.nodes.push_back(std::move(v));
    });
    return s;
}

CTreeMirror::CTreeMirror(ExpandMode mode, std::vector<std::string> path)
    : mode_(mode), path_(std::move(path)) {
    view_.SetKeep(false, true);  // the terminal shows no tooltips
}

bool CTreeMirror::ShouldExpand(const CTreeViewState::Item& item) const {
    if (item.placeholder || item.details.kind == NodeKind::Instance) return false;
    if (mode_ == ExpandMode::All) return true;
    if (mode_ == ExpandMode::None) return false;
    // Path: the item and each of its ancestors must match the path's names from the top.
    std::vector<const CTreeViewState::Item*> chain;
    for (const CTreeViewState::Item* i = &item; i; i = view_.Find(i->parent)) chain.push_back(i);
    if (chain.size() > path_.size()) return false;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const TreeItemDetails& n = chain[chain.size() - 1 - i]->details;
        const std::string& want = path_[i];
        if (n.name != want && DisplayName(n) != want) return false;
    }
    return true;
}

bool CTreeMirror::Apply(const TreeChangeList& changes, const std::function<void(NodeKey)>& expand) {
    if (changes.snapshot) asked_.clear();
    // A refused expansion (not logged in just then) is asked for again at the next refresh.
    for (const TreeChange& c : changes.changes)
        if (c.type == TreeChange::Type::SetExpanded && !c.expanded) refused_.insert(c.key);
    if (changes.refresh) {
        for (NodeKey k : refused_) asked_.erase(k);
        refused_.clear();
    }
    bool asked = false;
    view_.ForEach([&](const CTreeViewState::Item& item, int) {
        if (item.expanded || asked_.count(item.key) || !ShouldExpand(item)) return;
        asked_.insert(item.key);
        expand(item.key);
        asked = true;
    });
    return asked;
}

void CTreeMirror::OnTreeChanges(const TreeChangeList& changes, CTorvinConnectionThread& thread) {
    if (!view_.Apply(changes)) {
        // A list that does not fit the view: start again from a snapshot of the whole tree.
        view_.Clear();
        asked_.clear();
        thread.RequestTreeSnapshot();
        Publish(false, &thread);
        return;
    }
    const bool asked = Apply(changes, [&](NodeKey key) { thread.SetItemExpanded(key, true); });
    Publish(changes.refresh && !changes.loadsPending && !asked, &thread);
}

void CTreeMirror::OnTreeChanges(const TreeChangeList& changes,
                                const std::function<void(NodeKey)>& expand) {
    const bool fits = view_.Apply(changes);
    const bool asked = fits && Apply(changes, expand);
    Publish(fits && changes.refresh && !changes.loadsPending && !asked, nullptr);
}

void CTreeMirror::Publish(bool complete, const CTorvinConnectionThread* thread) {
    std::optional<TreeSnapshot> snap;
    if (everyRefresh_ || complete) {
        snap = keepNodes_ ? SnapshotView(view_) : TreeSnapshot{};
        snap->complete = complete;
        if (thread) {
            snap->overallAlarmLevel = thread->OverallSeverity();
            snap->overallEventSeverity = thread->OverallEventSeverity();
            snap->openEvents = thread->TreeLoader().OpenEvents();
        }
    }
    {
        std::lock_guard lock(mu_);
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
    return latest_;
}

std::uint64_t CTreeMirror::Refreshes() const {
    std::lock_guard lock(mu_);
    return refreshes_;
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
        if (done(latest_)) return latest_;
        if (stop && stop()) return std::nullopt;
        // Short slices so a stop condition outside this object is seen soon.
        auto slice =
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        if (cv_.wait_until(lock, slice) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            if (done(latest_)) return latest_;
            return std::nullopt;
        }
    }
}

}  // namespace torvin::cli
