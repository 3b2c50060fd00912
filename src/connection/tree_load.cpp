#include "connection/tree_load.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/trace.h"
#include "connection/tree_records.h"
#include "events/compliance_journal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    return ComplianceWindowFor(eventType) == ComplianceWindow::SupplierDelivery
               ? ComplianceDialogKind::SupplierDelivery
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

void CTreeLoader::TraceMerge(const CMonitorNode* parent) {
    if (!TraceEnabled()) return;
    // What the reply changed, not the store: a large tree would write all of it at every load.
    auto lock = store_.Lock();
    std::size_t added = 0, moved = 0;
    for (const MergeOutcome& r : outcomes_) {
        if (!r.node || !(r.inserted || r.orderChanged) || !store_.Contains(r.node)) continue;
        added += r.inserted;
        moved += r.orderChanged;
        TraceF("  %s %d %s %s", r.orderChanged ? "moved" : "new", KindValue(r.node->GetKind()),
               r.node->id.c_str(), r.node->name.c_str());
    }
    TraceF("Merged %zu records under %s: %zu new, %zu moved", outcomes_.size(),
           parent && store_.Contains(parent) ? parent->id.c_str() : "the top", added, moved);
}

bool CTreeLoader::CheckCurrent(CMonitorNode* node, NodeKind kind, const char* handler,
                               bool* hasChildren) {
    auto lock = store_.Lock();
    if (node && store_.Contains(node) && node->GetKind() == kind) {
        if (hasChildren) *hasChildren = store_.HasChildren(node);
        return true;
    }
    TraceF("ERROR: %s - the current node is missing or of the wrong kind", handler);
    return false;
}

// ---- parsers ----

template <typename T>
CTreeLoader::FreshNodes<T>::FreshNodes(FreshNodes&& other) noexcept
    : store(other.store),
      nodes_(std::move(other.nodes_)),
      filled_(std::exchange(other.filled_, 0)),
      expected_(other.expected_) {
    other.nodes_.clear();
}

template <typename T>
void CTreeLoader::FreshNodes<T>::Start(std::size_t expected) {
    GiveBack();  // a load that ended without its merge
    expected_ = expected;
}

template <typename T>
void CTreeLoader::FreshNodes<T>::Grow() {
    // As many as the reply says, then more as they run out; a reply that claims more records
    // than it holds gets nodes only in bounded steps.
    constexpr std::size_t kMaxStep = 1024;
    const std::size_t have = nodes_.size();
    const std::size_t step =
        std::min(expected_ > have ? expected_ - have : std::max<std::size_t>(have, 16), kMaxStep);
    constexpr NodeKind kind = std::is_same_v<T, CDeviceNode>   ? NodeKind::Device
                              : std::is_same_v<T, CObjectNode> ? NodeKind::Object
                                                               : NodeKind::Instance;
    nodes_.reserve(have + step);
    auto lock = store->Lock();
    for (std::size_t i = 0; i < step; ++i) nodes_.push_back(store->CreateUnlinked(kind));
}

template <typename T>
void CTreeLoader::FreshNodes<T>::Link(CMonitorNode* parent, std::vector<MergeOutcome>& outcomes) {
    store->ReloadChildrenLinking(parent, nodes_.data(), filled_, outcomes);
    for (std::size_t i = filled_; i < nodes_.size(); ++i) store->DestroyUnlinked(nodes_[i]);
    nodes_.clear();
    filled_ = 0;
}

template <typename T>
void CTreeLoader::FreshNodes<T>::GiveBack() {
    if (nodes_.empty()) return;
    {
        auto lock = store->Lock();
        for (CMonitorNode* n : nodes_) store->DestroyUnlinked(n);
    }
    nodes_.clear();
    filled_ = 0;
}

template class CTreeLoader::FreshNodes<CDeviceNode>;
template class CTreeLoader::FreshNodes<CObjectNode>;
template class CTreeLoader::FreshNodes<CInstanceNode>;

template <typename T>
void CTreeLoader::TakeAll(CRecordBuffer<T>& records) {
    toMerge_.clear();
    for (std::size_t i = 0; i < records.Size(); ++i) toMerge_.push_back(&records[i]);
}

namespace {

// The first "\n" at or after `from`, or `n`.
inline std::size_t FindNewline(const char* data, std::size_t from, std::size_t n) {
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    for (; from + 16 <= n; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
        if (mask) return from + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    const void* hit = std::memchr(data + from, '\n', n - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : n;
}

// Calls `f(line, text)` for every record line that ForEachRecordLine finds, in order: `line`
// with its "\r\n", `text` without. Only the line ends are searched for, not every ";".
template <typename F>
void ForEachRecordLineText(std::string_view reply, F&& f) {
    const char* const data = reply.data();
    const std::size_t n = reply.size();
    // The text is read once, as the stored children are: it streams in this far ahead of the
    // cut so that its loads overlap those of the children instead of waiting behind them.
    constexpr std::size_t kAhead = 512;
    std::size_t start = 0;
    for (std::size_t at = FindNewline(data, 0, n); at < n; at = FindNewline(data, at + 1, n)) {
        if (at + kAhead < n) {
            __builtin_prefetch(data + at + kAhead);
            __builtin_prefetch(data + std::min(at + kAhead + 64, n - 1));
        }
        if (at == start || data[at - 1] != '\r') continue;  // a "\n" alone is text
        const std::string_view text = reply.substr(start, at - 1 - start);
        // Record lines hold a ";", mostly within their first few bytes.
        if (std::find(text.begin(), text.end(), ';') != text.end())
            f(reply.substr(start, at + 1 - start), text);
        start = at + 1;
    }
}

// Parses one record line (with its "\r\n") into `out`, a record at its defaults.
template <typename T>
bool ParseOneLine(std::string_view line, std::size_t position, T& out) {
    bool ok = false;
    ForEachRecordLine(line, [&](const RecordLine& record) {
        ok = ParseRecordLine(record, position, out);
        return false;
    });
    return ok;
}

// The position is part of what a device's or object's record holds (its order may default to
// it); an instance's record does not depend on it.
template <typename T>
constexpr bool kPositional = !std::is_same_v<T, CInstanceNode>;

}  // namespace

template <typename T>
const CMonitorNode* CTreeLoader::ChildReply<T>::ParseEntry(std::size_t entry) {
    if (scratch)
        ResetRecord(*scratch);
    else
        scratch = std::make_unique<T>();
    if (!ParseOneLine(lines[entry], entry, *scratch)) return nullptr;
    if constexpr (std::is_same_v<T, CInstanceNode>) {
        if (carrier[entry] >= 0) scratch->metricLabels = records[carrier[entry]].metricLabels;
    }
    return scratch.get();
}

template <typename T>
int CTreeLoader::PrepareReply(std::string_view reply, CMonitorNode* parent, bool hasChildren,
                              ChildReply<T>& out) {
    out.byLines = skipUnchanged_ && hasChildren;
    out.direct = !hasChildren;
    // The parser of the reply's records into `into` (reused records or a sink).
    auto parse = [&](auto& into) {
        if constexpr (std::is_same_v<T, CDeviceNode>)
            return ParseDeviceRecords(reply, into);
        else if constexpr (std::is_same_v<T, CObjectNode>)
            return ParseObjectRecords(reply, into);
        else
            return ParseInstanceRecords(reply, into);
    };
    if (out.direct) {
        // Every record will be a new node: parsed straight into the nodes that are stored.
        out.fresh.store = &store_;
        const int n = parse(static_cast<IRecordSink<T>&>(out.fresh));
        if (n < 0) out.fresh.GiveBack();
        return n;
    }
    if (!out.byLines) return parse(out.records);
    out.lines.clear();
    out.entries.clear();
    out.records.Clear();
    // Unchanged state metrics get their labels fetched like parsed ones, in line order: their
    // id and data type come from the stored node, which holds what the line would give.
    std::vector<std::pair<std::size_t, std::pair<std::string, MetricDataType>>> labelled;
    {
        // Held while the lines are cut and hashed: the stored children are matched on the
        // way, each loading while the line before is hashed.
        auto lock = store_.Lock();
        out.generation = store_.Generation();
        CNodeStore::LineMatch match = store_.BeginLineMatch(parent);
        ForEachRecordLineText(reply, [&](std::string_view line, std::string_view text) {
            const std::size_t i = out.lines.size();
            const RecordFingerprint f = FingerprintOf(text, kPositional<T> ? i + 1 : 0);
            CMonitorNode* same = store_.MatchLine(match, f);
            if constexpr (std::is_same_v<T, CInstanceNode>) {
                // A candidate's data type is read below, a line away from its links: it loads
                // with them, as far ahead (see MatchLine).
                if (match.hint) {
                    auto at = reinterpret_cast<std::uintptr_t>(
                        &static_cast<const CInstanceNode*>(match.hint)->dataType);
                    __builtin_prefetch(reinterpret_cast<const void*>(at));
                    at += 3 * match.step;
                    __builtin_prefetch(reinterpret_cast<const void*>(at));
                }
            }
            out.lines.push_back(line);
            out.entries.push_back({nullptr, same, f});
            if constexpr (std::is_same_v<T, CInstanceNode>) {
                const auto* n = static_cast<const CInstanceNode*>(same);
                if (n && (n->dataType == MetricDataType::State ||
                          n->dataType == MetricDataType::SparseDiscrete))
                    labelled.push_back({i, {n->id, n->dataType}});
            }
        });
    }
    const std::size_t count = out.lines.size();
    out.carrier.assign(count, -1);
    std::size_t nextLabelled = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ReloadEntry& e = out.entries[i];
        if (e.same) {
            if (nextLabelled < labelled.size() && labelled[nextLabelled].first == i) {
                if constexpr (std::is_same_v<T, CInstanceNode>) {
                    CInstanceNode& c = out.records.Add();
                    c.id = std::move(labelled[nextLabelled].second.first);
                    c.dataType = labelled[nextLabelled].second.second;
                    out.carrier[i] = static_cast<std::int32_t>(out.records.Size() - 1);
                    e.record = &c;
                }
                ++nextLabelled;
            }
            continue;
        }
        T& record = out.records.Add();
        if (!ParseOneLine(out.lines[i], i, record)) {
            out.records.DropLast();
            return -1;
        }
        e.record = &record;
    }
    return static_cast<int>(count);
}

template <typename T>
int CTreeLoader::MergeReply(CMonitorNode* parent, ChildReply<T>& reply, Commands& commands) {
    if (reply.direct) {
        {
            auto lock = store_.Lock();
            reply.fresh.Link(parent, outcomes_);
        }
        return QueueChildLoads(commands);
    }
    if (!reply.byLines) {
        TakeAll(reply.records);
        return MergeUnder(parent, commands);
    }
    {
        auto lock = store_.Lock();
        if (store_.Generation() != reply.generation) {
            // Nodes went since the match (the lock was not held meanwhile): the matched
            // nodes may be gone, so every line is parsed after all.
            for (ReloadEntry& e : reply.entries) {
                if (!e.same) continue;
                e.same = nullptr;
                e.record = nullptr;
            }
        }
        store_.ReloadChildren(parent, reply.entries.data(), reply.entries.size(), reply, outcomes_);
    }
    return QueueChildLoads(commands);
}

int CTreeLoader::MergeUnder(CMonitorNode* parent, Commands& commands) {
    {
        auto lock = store_.Lock();
        store_.ReloadChildrenTakingRecords(parent, toMerge_.data(), toMerge_.size(), outcomes_);
    }
    return QueueChildLoads(commands);
}

int CTreeLoader::QueueChildLoads(Commands& commands) const {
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
    TraceMerge(nullptr);
    commands.emplace_back(ConnectionCommand::REFRESHTREE, nullptr);
    Queue(commands);
    return merged;
}

int CTreeLoader::UpdateDevices(std::string_view reply, CMonitorNode* group) {
    bool hasChildren = false;
    if (!CheckCurrent(group, NodeKind::Group, "CTorvinConnectionThread::UpdateDevices",
                      &hasChildren))
        return -1;
    if (PrepareReply(reply, group, hasChildren, devices_) < 0) return -1;
    Commands commands;
    const int merged = MergeReply(group, devices_, commands);
    TraceMerge(group);
    commands.emplace_back(ConnectionCommand::REFRESHTREE, nullptr);
    Queue(commands);
    return merged;
}

int CTreeLoader::UpdateObjects(std::string_view reply, CMonitorNode* device) {
    bool hasChildren = false;
    if (!CheckCurrent(device, NodeKind::Device, "CTorvinConnectionThread::UpdateObjects",
                      &hasChildren))
        return -1;
    if (PrepareReply(reply, device, hasChildren, objects_) < 0) return -1;
    Commands commands;
    const int merged = MergeReply(device, objects_, commands);
    bool orderChanged = false;
    for (const MergeOutcome& r : outcomes_) orderChanged = orderChanged || r.orderChanged;
    TraceMerge(device);
    commands.emplace_back(ConnectionCommand::REFRESHTREE, nullptr);
    if (orderChanged) commands.emplace_back(ConnectionCommand::LOADOBJECTS, device);
    Queue(commands);
    return merged;
}

int CTreeLoader::UpdateInstances(std::string_view reply, CMonitorNode* object) {
    bool hasChildren = false;
    if (!CheckCurrent(object, NodeKind::Object, "CTorvinConnectionThread::UpdateInstances",
                      &hasChildren))
        return -1;
    if (PrepareReply(reply, object, hasChildren, instances_) < 0) return -1;
    // Labels of state metrics are fetched before the merge; the store is not locked meanwhile.
    ChildReply<CInstanceNode>* const replies[] = {&instances_};
    if (FetchLabels(replies) == 0) {
        instances_.fresh.GiveBack();
        return -1;
    }
    return MergeInstances(instances_, object);
}

int CTreeLoader::MergeInstances(ChildReply<CInstanceNode>& reply, CMonitorNode* object) {
    Commands commands;  // instances have no children to load: it stays empty (no allocation)
    const int merged = MergeReply(object, reply, commands);
    TraceMerge(object);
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

std::size_t CTreeLoader::FetchLabels(std::span<ChildReply<CInstanceNode>* const> replies) {
    std::vector<std::string> requests;
    std::vector<std::pair<std::size_t, std::size_t>> owners;  // reply, record
    std::size_t limit = replies.size();
    for (std::size_t b = 0; b < replies.size() && limit == replies.size(); ++b) {
        ChildReply<CInstanceNode>& reply = *replies[b];
        for (std::size_t k = 0; k < reply.RecordCount(); ++k) {
            const CInstanceNode& i = reply.Record(k);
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
        CInstanceNode& i = replies[b]->Record(k);
        if (j >= results.size() || !results[j].positive) {
            TraceF("ERROR: Get Metric Labels failed with input %s", i.id.c_str());
            return b;
        }
        if (!i.ParseMetricLabels(results[j].reply)) {
            TraceF("ERROR: CInstanceNode::ParseMetricLabels() failed with input %s",
                   results[j].reply.c_str());
            return b;
        }
        labelledThisRound_.insert(i.id);
    }
    return limit;
}

void CTreeLoader::FinishInstanceLoads(const std::vector<CMonitorNode*>& objects,
                                      std::vector<TmsCallResult>& results) {
    // Parsed records are held for a part of the batch at a time: their labels go as one
    // batch per part, and a part stays small next to the replies already held.
    constexpr std::size_t kRecordsPerPart = 16384;
    std::vector<ChildReply<CInstanceNode>> parsed;
    std::vector<ChildReply<CInstanceNode>*> part;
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
            bool hasChildren = false;
            if (next >= results.size() || !results[next].positive ||
                !CheckCurrent(objects[next], NodeKind::Object,
                              "CTorvinConnectionThread::UpdateInstances", &hasChildren)) {
                failed = true;
                break;
            }
            ChildReply<CInstanceNode>& reply = parsed.emplace_back();
            const int count = PrepareReply(results[next].reply, objects[next], hasChildren, reply);
            if (count < 0) {
                failed = true;
                break;
            }
            // A reload reads its lines again at the merge.
            if (!reply.byLines) std::string().swap(results[next].reply);
            records += static_cast<std::size_t>(count);
            part.push_back(&reply);
            ++next;
        }
        const std::size_t labelled = FetchLabels(part);
        failed = failed || labelled < part.size();
        for (std::size_t i = 0; i < labelled; ++i) {
            MergeInstances(parsed[i], objects[first + i]);
            std::string().swap(results[first + i].reply);
        }
        // The nodes of replies left unmerged go back before anything else happens.
        for (std::size_t i = labelled; i < parsed.size(); ++i) parsed[i].fresh.GiveBack();
    }
    if (failed) host_.RecoverFromTMSError();
}

// ---- handlers ----

void CTreeLoader::LoadGroups() {
    host_.SetTrayLoggedIn();
    labelledThisRound_.clear();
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
    host_.OpenEventsLoaded(openEvents_);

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
    // An event counts as offered once a window showed it (MarkComplianceEventShown): one the
    // host could not show (a journal open meanwhile, its load failed) comes again next time.
    const std::set<std::int32_t> offered = OfferedEvents();
    for (const EventRecord& e : openEvents_) {
        if (offered.count(e.eventId)) continue;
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

std::set<std::int32_t> CTreeLoader::OfferedEvents() const {
    std::lock_guard lock(offeredMutex_);
    return offeredEvents_;
}

void CTreeLoader::MarkComplianceEventShown(std::int32_t eventId) {
    std::lock_guard lock(offeredMutex_);
    offeredEvents_.insert(eventId);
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
            if (IsStateLikeType(i.dataType) && !labelledThisRound_.contains(i.id))
                pending.push_back(&i);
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
            labelledThisRound_.insert(std::move(ids[j]));
        }
    }
    host_.SetTrayLoggedIn();
    if (host_.RefreshTreeView()) host_.RefreshTreeView();
    host_.SetRefreshCountdown(60);
    host_.QueueCommand(ConnectionCommand::AUTHENTICATED, nullptr);
}

}  // namespace torvin
