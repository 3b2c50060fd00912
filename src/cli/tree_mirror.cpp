#include "cli/tree_mirror.h"

#include <algorithm>
#include <unordered_map>

#include "connection/connection_thread.h"
#include "tree/node_store.h"
#include "tree/tree_display.h"

namespace torvin::cli {
namespace {

std::string KeyOf(const CMonitorNode& n) {
    switch (n.GetKind()) {
        case NodeKind::Group:
            return "g:" + n.id;
        case NodeKind::Device:
            return "d:" + n.id;
        case NodeKind::Object:
            return "o:" + n.GetIdAt(KindValue(NodeKind::Device)) + "/" + n.name;
        case NodeKind::Instance:
            return "i:" + n.id;
        default:
            return "?:" + n.id;
    }
}

// The name a path shows for a node.
std::string DisplayName(const CMonitorNode& n) {
    if (n.GetKind() == NodeKind::Object) return n.description.empty() ? n.name : n.description;
    if (n.GetKind() == NodeKind::Instance) return n.description;
    return n.name;
}

bool IsLoad(ConnectionCommand c) {
    return c == ConnectionCommand::LOADGROUPS || c == ConnectionCommand::LOADDEVICES ||
           c == ConnectionCommand::LOADOBJECTS || c == ConnectionCommand::LOADINSTANCES ||
           c == ConnectionCommand::REFRESHTREE;
}

std::optional<ConnectionCommand> ChildLoad(NodeKind kind) {
    switch (kind) {
        case NodeKind::Group:
            return ConnectionCommand::LOADDEVICES;
        case NodeKind::Device:
            return ConnectionCommand::LOADOBJECTS;
        case NodeKind::Object:
            return ConnectionCommand::LOADINSTANCES;
        default:
            return std::nullopt;
    }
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

TreeSnapshot SnapshotStore(const CNodeStore& store) {
    TreeSnapshot s;
    s.nodes.reserve(store.Size());
    std::unordered_map<const CMonitorNode*, std::size_t> at;
    at.reserve(store.Size());
    store.ForEach([&](const CMonitorNode& n) {
        NodeView v;
        v.kind = n.GetKind();
        v.key = KeyOf(n);
        v.id = n.id;
        v.name = n.name;
        v.description = n.description;
        v.label = BuildLabel(n);
        v.icon = GetIconIndex(n);
        v.alarmLevel = n.severity;
        v.eventSeverity = n.eventSeverity;
        v.state = n.state;
        v.outOfService = n.outOfService;
        v.unavailable = n.severity == kAlarmUnavailable;
        v.depth = std::max(0, KindValue(v.kind) - 1);
        if (const CMonitorNode* p = n.Parent()) {
            auto it = at.find(p);
            if (it != at.end()) {
                const NodeView& pv = s.nodes[it->second];
                v.parentKey = pv.key;
                v.path = pv.path;
            }
        }
        v.path.push_back(DisplayName(n));
        if (auto* g = dynamic_cast<const CGroupNode*>(&n)) v.deviceCount = g->deviceCount;
        if (auto* d = dynamic_cast<const CDeviceNode*>(&n)) {
            v.ip = d->ip;
            v.os = d->os;
        }
        if (auto* i = dynamic_cast<const CInstanceNode*>(&n)) {
            v.value = i->GetValueText();
            v.dataType = MetricDataTypeWord(i->dataType);
            v.instanceId = i->instanceId;
        }
        at[&n] = s.nodes.size();
        s.nodes.push_back(std::move(v));
    });
    return s;
}

CTreeMirror::CTreeMirror(ExpandMode mode, std::vector<std::string> path)
    : mode_(mode), path_(std::move(path)) {}

bool CTreeMirror::ShouldExpand(const CMonitorNode& node) const {
    if (mode_ == ExpandMode::All) return true;
    if (mode_ == ExpandMode::None) return false;
    // Path: the node and each of its ancestors must match the path's names from the top.
    std::vector<const CMonitorNode*> chain;
    for (const CMonitorNode* n = &node; n; n = n->Parent()) chain.push_back(n);
    if (chain.size() > path_.size()) return false;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const CMonitorNode* n = chain[chain.size() - 1 - i];
        const std::string& want = path_[i];
        if (n->name != want && DisplayName(*n) != want) return false;
    }
    return true;
}

void CTreeMirror::OnRefresh(CTorvinConnectionThread& thread) {
    CNodeStore& store = thread.Nodes();
    std::optional<TreeSnapshot> snap;
    {
        auto lock = store.Lock();
        // What the tree window does at each refresh: drop what the reloads did not send again.
        store.RemoveExpired();
        std::vector<std::pair<CMonitorNode*, ConnectionCommand>> loads;
        store.ForEach([&](CMonitorNode& n) {
            std::optional<ConnectionCommand> load = ChildLoad(n.GetKind());
            if (!load || n.expanded || !ShouldExpand(n)) return;
            // Expanded nodes also reload their children at each periodic refresh.
            n.expanded = true;
            loads.emplace_back(&n, *load);
        });
        for (auto& [node, command] : loads) thread.QueueCommand(node, command);
        std::vector<QueuedCommand> queued = thread.QueuedCommands();
        bool pending = std::any_of(queued.begin(), queued.end(),
                                   [](const QueuedCommand& q) { return IsLoad(q.command); });
        if (everyRefresh_ || !pending) {
            snap = keepNodes_ ? SnapshotStore(store) : TreeSnapshot{};
            snap->complete = !pending;
        }
    }
    if (snap) {
        snap->overallAlarmLevel = thread.OverallSeverity();
        snap->overallEventSeverity = thread.OverallEventSeverity();
        snap->openEvents = thread.TreeLoader().OpenEvents();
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
