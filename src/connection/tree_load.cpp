#include "connection/tree_load.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "common/trace.h"
#include "connection/tree_records.h"

namespace torvin {

namespace {

// The load of a node's children, queued when an expanded node is merged again.
ConnectionCommand ChildrenLoadFor(NodeKind kind) {
    switch (kind) {
        case NodeKind::Group:
            return ConnectionCommand::LOADDEVICES;
        case NodeKind::Device:
            return ConnectionCommand::LOADOBJECTS;
        default:
            return ConnectionCommand::LOADINSTANCES;
    }
}

// A text that cannot go into a command line as one argument.
bool BreaksCommandLine(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

bool ITreeLoadHost::Calls(const std::vector<std::string>& commands,
                          std::vector<TmsCallResult>& results) {
    results.assign(commands.size(), {});
    for (std::size_t i = 0; i < commands.size(); ++i) {
        results[i].positive = Call(commands[i], results[i].reply);
        results[i].answered = results[i].positive;
        if (!results[i].positive) return false;
    }
    return true;
}

std::string AlertSoundFor(std::int32_t s) {
    if (s == 3 || s == 4) return "greenalert.wav";
    if (s == 5 || s == 6) return "yellowalert.wav";
    if (s >= 7 && s <= 9) return "redalert.wav";
    if (s == 10) return "deadalert.wav";
    return {};
}

bool HideEmptyGroupsApplies(std::string_view spid, std::string_view keyword) {
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    return !keyword.empty() && lower(spid).find(lower(keyword)) != std::string::npos;
}

ComplianceDialogKind ComplianceDialogFor(std::int32_t eventType) {
    return eventType >= 220 && eventType <= 239 ? ComplianceDialogKind::SupplierDelivery
                                                : ComplianceDialogKind::ComplianceEvent;
}

CTreeLoader::CTreeLoader(ITreeLoadHost& host, CNodeStore& store) : host_(host), store_(store) {}

void CTreeLoader::ResetOverallSeverities() {
    overallSeverity_ = 0;
    overallEventSeverity_ = 0;
}

std::int32_t CTreeLoader::AutoExpand() {
    if (!autoExpand_) autoExpand_ = host_.Settings().autoExpand;
    return *autoExpand_;
}

void CTreeLoader::Queue(const Commands& commands) {
    for (const auto& [command, node] : commands) host_.QueueCommand(command, node);
}

void CTreeLoader::TraceStore() {
    if (!TraceEnabled()) return;
    auto lock = store_.Lock();
    store_.ForEach([](const CMonitorNode& n) {
        TraceF("  %d %s %s%s", KindValue(n.GetKind()), n.id.c_str(), n.name.c_str(),
               n.expired ? " (expired)" : "");
    });
}

bool CTreeLoader::CheckCurrent(CMonitorNode* node, NodeKind kind, const char* handler) {
    auto lock = store_.Lock();
    if (node && store_.Contains(node) && node->GetKind() == kind) return true;
    TraceF("ERROR: %s - the current node is missing or of the wrong kind", handler);
    return false;
}

// ---- parsers ----

template <typename T>
void CTreeLoader::TakeAll(CRecordBuffer<T>& records) {
    toMerge_.clear();
    for (std::size_t i = 0; i < records.Size(); ++i) toMerge_.push_back(&records[i]);
}

int CTreeLoader::MergeUnder(CMonitorNode* parent, Commands& commands) {
    {
        auto lock = store_.Lock();
        store_.ReloadChildrenTakingRecords(parent, toMerge_.data(), toMerge_.size(), outcomes_);
    }
    // An expanded node reloads its children; instances have none.
    for (const MergeOutcome& r : outcomes_)
        if (r.reloadChildren) commands.emplace_back(ChildrenLoadFor(r.node->GetKind()), r.node);
    return static_cast<int>(outcomes_.size());
}

int CTreeLoader::UpdateGroups(std::string_view reply) {
    CRecordBuffer<CGroupNode>& records = groups_;
    if (ParseGroupRecords(reply, records) < 0) return -1;
    const TreeLoadSettings settings = host_.Settings();

    std::int32_t severity = 0;
    std::int32_t eventSeverity = 0;
    for (std::size_t i = 0; i < records.Size(); ++i) {
        const CGroupNode& g = records[i];
        eventSeverity = std::max(eventSeverity, g.eventSeverity);
        const std::int32_t s = g.severity;
        if (s > severity && s < 11) severity = s;
        if (severity == 0 && s == 11) severity = 11;
    }
    overallSeverity_ = severity;
    overallEventSeverity_ = eventSeverity;

    toMerge_.clear();
    for (std::size_t i = 0; i < records.Size(); ++i) {
        CGroupNode& g = records[i];
        if (settings.hideEmptyGroups && g.deviceCount == 0) {
            const bool excepted = !settings.emptyGroupException.empty() &&
                                  g.name.find(settings.emptyGroupException) != std::string::npos;
            if (!excepted) continue;
        }
        toMerge_.push_back(&g);
    }
    Commands commands;
    const int merged = MergeUnder(nullptr, commands);
    TraceStore();
    commands.emplace_back(ConnectionCommand::REFRESHTREE, nullptr);
    Queue(commands);
    return merged;
}

int CTreeLoader::UpdateDevices(std::string_view reply, CMonitorNode* group) {
    if (!CheckCurrent(group, NodeKind::Group, "CTorvinConnectionThread::UpdateDevices")) return -1;
    CRecordBuffer<CDeviceNode>& records = devices_;
    if (ParseDeviceRecords(reply, records) < 0) return -1;
    TakeAll(records);
    Commands commands;
    const int merged = MergeUnder(group, commands);
    TraceStore();
    commands.emplace_back(ConnectionCommand::REFRESHTREE, nullptr);
    Queue(commands);
    return merged;
}

int CTreeLoader::UpdateObjects(std::string_view reply, CMonitorNode* device) {
    if (!CheckCurrent(device, NodeKind::Device, "CTorvinConnectionThread::UpdateObjects"))
        return -1;
    CRecordBuffer<CObjectNode>& records = objects_;
    if (ParseObjectRecords(reply, records) < 0) return -1;
    TakeAll(records);
    Commands commands;
    const int merged = MergeUnder(device, commands);
    bool orderChanged = false;
    for (const MergeOutcome& r : outcomes_) orderChanged = orderChanged || r.orderChanged;
    TraceStore();
    commands.emplace_back(ConnectionCommand::REFRESHTREE, nullptr);
    if (orderChanged) commands.emplace_back(ConnectionCommand::LOADOBJECTS, device);
    Queue(commands);
    return merged;
}

int CTreeLoader::UpdateInstances(std::string_view reply, CMonitorNode* object) {
    if (!CheckCurrent(object, NodeKind::Object, "CTorvinConnectionThread::UpdateInstances"))
        return -1;
    CRecordBuffer<CInstanceNode>& records = instances_;
    if (ParseInstanceRecords(reply, records) < 0) return -1;
    // Labels of state metrics are fetched before the merge; the store is not locked meanwhile.
    CRecordBuffer<CInstanceNode>* const buffers[] = {&records};
    if (FetchLabels(buffers) == 0) return -1;
    return MergeInstances(records, object);
}

int CTreeLoader::MergeInstances(CRecordBuffer<CInstanceNode>& records, CMonitorNode* object) {
    TakeAll(records);
    Commands commands;  // instances have no children to load: it stays empty (no allocation)
    const int merged = MergeUnder(object, commands);
    TraceStore();
    Queue(commands);
    host_.QueueCommand(ConnectionCommand::REFRESHTREE, nullptr);
    return merged;
}

void CTreeLoader::CallAll(const std::vector<std::string>& commands,
                          std::vector<TmsCallResult>& results) {
    if (commands.size() != 1) {
        host_.Calls(commands, results);
        return;
    }
    results.assign(1, {});
    results[0].positive = host_.Call(commands[0], results[0].reply);
    results[0].answered = results[0].positive;
}

std::size_t CTreeLoader::FetchLabels(std::span<CRecordBuffer<CInstanceNode>* const> buffers) {
    std::vector<std::string> requests;
    std::vector<std::pair<std::size_t, std::size_t>> owners;  // buffer, record
    std::size_t limit = buffers.size();
    for (std::size_t b = 0; b < buffers.size() && limit == buffers.size(); ++b) {
        const CRecordBuffer<CInstanceNode>& records = *buffers[b];
        for (std::size_t k = 0; k < records.Size(); ++k) {
            const CInstanceNode& i = records[k];
            if (i.dataType != MetricDataType::State && i.dataType != MetricDataType::SparseDiscrete)
                continue;
            // An id that would end the command line early fails as its call would.
            if (BreaksCommandLine(i.id)) {
                TraceF("ERROR: Get Metric Labels failed with input %s", i.id.c_str());
                limit = b;
                break;
            }
            requests.push_back("GML " + i.id + "\r\n");
            owners.emplace_back(b, k);
        }
    }
    while (!owners.empty() && owners.back().first >= limit) {
        owners.pop_back();
        requests.pop_back();
    }
    if (requests.empty()) return limit;
    std::vector<TmsCallResult> results;
    CallAll(requests, results);
    for (std::size_t j = 0; j < owners.size(); ++j) {
        const auto [b, k] = owners[j];
        CInstanceNode& i = (*buffers[b])[k];
        if (j >= results.size() || !results[j].positive) {
            TraceF("ERROR: Get Metric Labels failed with input %s", i.id.c_str());
            return b;
        }
        if (!i.ParseMetricLabels(results[j].reply)) {
            TraceF("ERROR: CInstanceNode::ParseMetricLabels() failed with input %s",
                   results[j].reply.c_str());
            return b;
        }
    }
    return limit;
}

void CTreeLoader::FinishInstanceLoads(const std::vector<CMonitorNode*>& objects,
                                      std::vector<TmsCallResult>& results) {
    // Parsed records are held for a part of the batch at a time: their labels go as one
    // batch per part, and a part stays small next to the replies already held.
    constexpr std::size_t kRecordsPerPart = 16384;
    std::vector<CRecordBuffer<CInstanceNode>> parsed;
    std::vector<CRecordBuffer<CInstanceNode>*> part;
    std::size_t next = 0;
    bool failed = false;
    while (next < objects.size() && !failed) {
        const std::size_t first = next;
        std::size_t records = 0;
        part.clear();
        parsed.clear();
        parsed.reserve(objects.size() - first);
        while (next < objects.size() && records < kRecordsPerPart) {
            // A reply that is not there or not positive: the single load's failed call.
            if (next >= results.size() || !results[next].positive ||
                !CheckCurrent(objects[next], NodeKind::Object,
                              "CTorvinConnectionThread::UpdateInstances")) {
                failed = true;
                break;
            }
            CRecordBuffer<CInstanceNode>& buffer = parsed.emplace_back();
            if (ParseInstanceRecords(results[next].reply, buffer) < 0) {
                failed = true;
                break;
            }
            std::string().swap(results[next].reply);
            records += buffer.Size();
            part.push_back(&buffer);
            ++next;
        }
        const std::size_t labelled = FetchLabels(part);
        failed = failed || labelled < part.size();
        for (std::size_t i = 0; i < labelled; ++i) MergeInstances(*part[i], objects[first + i]);
    }
    if (failed) host_.RecoverFromTMSError();
}

// ---- handlers ----

void CTreeLoader::LoadGroups() {
    host_.SetTrayLoggedIn();
    const TreeLoadSettings settings = host_.Settings();
    if (settings.autoUpdate) {
        Trace("Streamlining an update check\n");
        host_.StartUpdateCheck();
    }
    std::string reply;
    if (!host_.Call("gaoe2\r\n", reply)) {
        host_.RecoverFromTMSError();
        return;
    }
    // A bad event line keeps the events before it; the group load goes on.
    CEventUtils::ParseEvents(reply, openEvents_);

    reply.clear();
    if (!host_.Call("grps4\r\n", reply)) {
        host_.RecoverFromTMSError();
        return;
    }
    const int merged = UpdateGroups(reply);
    if (merged < 0) {
        host_.RecoverFromTMSError();
        return;
    }
    if (settings.audioAlerts) {
        const std::string sound = AlertSoundFor(overallSeverity_);
        if (!sound.empty()) host_.PlayAlertSound(sound);
    }
    if (AutoExpand() == 1 && merged == 1) {
        CMonitorNode* first = nullptr;
        {
            auto lock = store_.Lock();
            if (store_.Head() && store_.Head()->GetKind() == NodeKind::Group) first = store_.Head();
        }
        if (first) host_.QueueCommand(ConnectionCommand::LOADDEVICES, first);
    }
    if (settings.autoOpenComplianceJournal && !host_.IsComplianceWindowShowing())
        OfferComplianceEvent();
}

void CTreeLoader::OfferComplianceEvent() {
    for (const EventRecord& e : openEvents_) {
        if (offeredEvents_.count(e.eventId)) continue;
        offeredEvents_.insert(e.eventId);
        CInstanceNode* instance = nullptr;
        {
            auto lock = store_.Lock();
            instance =
                static_cast<CInstanceNode*>(store_.FindById(NodeKind::Instance, e.instanceId));
        }
        host_.ShowComplianceEvent(e, ComplianceDialogFor(e.eventType), instance);
        return;  // at most one per group load
    }
}

void CTreeLoader::LoadDevices(CMonitorNode* group) {
    LoadLevel(ConnectionCommand::LOADDEVICES, {group});
}

void CTreeLoader::LoadObjects(CMonitorNode* device) {
    LoadLevel(ConnectionCommand::LOADOBJECTS, {device});
}

void CTreeLoader::LoadInstances(CMonitorNode* object) {
    LoadLevel(ConnectionCommand::LOADINSTANCES, {object});
}

const CTreeLoader::ChildLevel& CTreeLoader::LevelOf(ConnectionCommand kind) {
    static const ChildLevel devices{NodeKind::Group,
                                    "LOADDEVICES",
                                    "hsts3 ",
                                    true,
                                    &CTreeLoader::UpdateDevices,
                                    NodeKind::Device,
                                    ConnectionCommand::LOADOBJECTS};
    static const ChildLevel objects{NodeKind::Device,
                                    "LOADOBJECTS",
                                    "objs2 ",
                                    false,
                                    &CTreeLoader::UpdateObjects,
                                    NodeKind::Object,
                                    ConnectionCommand::LOADINSTANCES};
    static const ChildLevel instances{
        NodeKind::Object,   "LOADINSTANCES",        "ists2_1 ", true, &CTreeLoader::UpdateInstances,
        NodeKind::Instance, ConnectionCommand::IDLE};
    switch (kind) {
        case ConnectionCommand::LOADDEVICES:
            return devices;
        case ConnectionCommand::LOADOBJECTS:
            return objects;
        default:
            return instances;
    }
}

std::optional<std::string> CTreeLoader::RequestFor(ConnectionCommand kind, CMonitorNode* node) {
    const ChildLevel& level = LevelOf(kind);
    if (!CheckCurrent(node, level.kind, level.handler)) return std::nullopt;
    if (kind == ConnectionCommand::LOADINSTANCES) {
        std::string deviceId, objectName;
        {
            auto lock = store_.Lock();
            deviceId = node->GetIdAt(KindValue(NodeKind::Device));
            objectName = node->GetNameAt(KindValue(NodeKind::Object));
        }
        // A name with a line break would end the command early and smuggle in another one.
        if (deviceId.empty() || objectName.empty() || BreaksCommandLine(deviceId) ||
            BreaksCommandLine(objectName)) {
            TraceF("ERROR: params incorrect: %s %s", deviceId.c_str(), objectName.c_str());
            return std::nullopt;
        }
        return level.command + deviceId + " " + objectName + "\r\n";
    }
    std::string id;
    {
        auto lock = store_.Lock();
        id = node->id;
    }
    if ((level.idRequired && id.empty()) || BreaksCommandLine(id)) return std::nullopt;
    return level.command + id + "\r\n";
}

bool CTreeLoader::FinishLoad(ConnectionCommand kind, CMonitorNode* node, const std::string& reply) {
    const ChildLevel& level = LevelOf(kind);
    const int merged = (this->*level.update)(reply, node);
    if (merged < 0) {
        host_.RecoverFromTMSError();
        return false;
    }
    if (kind != ConnectionCommand::LOADINSTANCES && AutoExpand() == 1 && merged == 1) {
        CMonitorNode* first = nullptr;
        {
            auto lock = store_.Lock();
            if (store_.Contains(node) && node->Next() && node->Next()->GetKind() == level.childKind)
                first = node->Next();
        }
        if (first) host_.QueueCommand(level.childLoad, first);
    }
    return true;
}

void CTreeLoader::LoadLevel(ConnectionCommand kind, const std::vector<CMonitorNode*>& nodes) {
    std::vector<std::string> requests;
    std::vector<CMonitorNode*> targets;
    for (CMonitorNode* node : nodes) {
        host_.SetTrayLoggedIn();
        std::optional<std::string> request = RequestFor(kind, node);
        if (!request) continue;
        requests.push_back(std::move(*request));
        targets.push_back(node);
    }
    if (requests.empty()) return;
    if (requests.size() == 1) {
        std::string reply;
        if (!host_.Call(requests.front(), reply)) {
            host_.RecoverFromTMSError();
            return;
        }
        FinishLoad(kind, targets.front(), reply);
        return;
    }
    std::vector<TmsCallResult> results;
    host_.Calls(requests, results);
    if (kind == ConnectionCommand::LOADINSTANCES) {
        FinishInstanceLoads(targets, results);
        return;
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // A reply that is not there or not positive: the single load's failed call.
        if (i >= results.size() || !results[i].positive) {
            host_.RecoverFromTMSError();
            return;
        }
        std::string reply = std::move(results[i].reply);
        if (!FinishLoad(kind, targets[i], reply)) return;
    }
}

void CTreeLoader::RefreshTree() {
    // The state metrics by node only: each batch reads its ids under the lock (a copy of every
    // id up front held a large installation's ids twice over for the whole refresh).
    std::vector<CInstanceNode*> pending;
    {
        auto lock = store_.Lock();
        store_.ForEach([&](CMonitorNode& n) {
            if (n.GetKind() != NodeKind::Instance) return;
            auto& i = static_cast<CInstanceNode&>(n);
            if (IsStateLikeType(i.dataType)) pending.push_back(&i);
        });
    }
    // A node freed meanwhile is left out; its slot may hold another node by now, so the kind
    // is checked too.
    const auto live = [&](const CInstanceNode* n) {
        return store_.Contains(n) && n->GetKind() == NodeKind::Instance;
    };
    // Sent in batches: one request at a time, a refresh of a large installation would take
    // longer than its own period on a slow line.
    constexpr std::size_t kLabelsPerBatch = 4096;
    std::vector<CInstanceNode*> nodes;
    std::vector<std::string> ids;
    std::vector<std::string> requests;
    std::vector<TmsCallResult> results;
    for (std::size_t first = 0; first < pending.size(); first += kLabelsPerBatch) {
        const std::size_t end = std::min(pending.size(), first + kLabelsPerBatch);
        nodes.clear();
        ids.clear();
        {
            auto lock = store_.Lock();
            for (std::size_t k = first; k < end; ++k) {
                if (!live(pending[k])) continue;
                nodes.push_back(pending[k]);
                ids.push_back(pending[k]->id);
            }
        }
        requests.clear();
        std::size_t sendable = ids.size();
        for (std::size_t j = 0; j < ids.size(); ++j) {
            if (BreaksCommandLine(ids[j])) {
                sendable = j;
                break;
            }
            requests.push_back("GML " + ids[j] + "\r\n");
        }
        results.clear();
        if (!requests.empty()) CallAll(requests, results);
        for (std::size_t j = 0; j < nodes.size(); ++j) {
            const bool called = j < sendable && j < results.size() && results[j].positive;
            std::vector<std::pair<std::int32_t, std::string>> labels;
            if (!called || !ParseMetricLabelReply(results[j].reply, labels)) {
                TraceF(called ? "ERROR: CInstanceNode::ParseMetricLabels() failed with input %s"
                              : "ERROR: Get Metric Labels failed with input %s",
                       called ? results[j].reply.c_str() : ids[j].c_str());
                host_.SetChartRefreshCounter(0);
                host_.RecoverFromTMSError();
                return;
            }
            auto lock = store_.Lock();
            // The slot may have been freed and taken by another metric since the ids were read.
            if (live(nodes[j]) && nodes[j]->id == ids[j])
                nodes[j]->metricLabels = std::move(labels);
        }
    }
    host_.SetTrayLoggedIn();
    if (host_.RefreshTreeView()) host_.RefreshTreeView();
    host_.SetRefreshCountdown(60);
    host_.QueueCommand(ConnectionCommand::AUTHENTICATED, nullptr);
}

}  // namespace torvin
