#include "tree/monitor_node.h"

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "common/severity_names.h"
#include "common/short_text.h"

namespace torvin {

namespace {

constexpr std::array<std::string_view, 16> kDataTypeWords = {
    "",          "integer", "numeric", "milliseconds", "seconds", "percent",         "persecond",
    "perminute", "perhour", "sparse",  "state",        "count",   "sparse_discrete", "status",
    "event",     "static"};

// The nearest node before `from` (exclusive) of kind `k`, following the list.
const CMonitorNode* NearestPreceding(const CMonitorNode* from, NodeKind k) {
    for (const CMonitorNode* n = from ? from->Prev() : nullptr; n; n = n->Prev())
        if (n->GetKind() == k) return n;
    return nullptr;
}

}  // namespace

std::string SeverityName(Severity s) {
    if (s == kSeverityNone) return {};
    return SeverityLevelName(s);
}

MetricDataType MetricDataTypeFromWord(std::string_view word) {
    // Every instance record is looked up here: compared inline, without a library call each.
    for (std::size_t i = 1; i < kDataTypeWords.size(); ++i)
        if (SameText(word, kDataTypeWords[i])) return static_cast<MetricDataType>(i);
    return MetricDataType::Unknown;
}

std::string MetricDataTypeWord(MetricDataType t) {
    const auto i = static_cast<std::int32_t>(t);
    if (i < 1 || i >= static_cast<std::int32_t>(kDataTypeWords.size())) return "unknown data type";
    return std::string(kDataTypeWords[static_cast<std::size_t>(i)]);
}

bool IsStateLikeType(MetricDataType t) {
    return t == MetricDataType::State || t == MetricDataType::SparseDiscrete ||
           t == MetricDataType::Status || t == MetricDataType::Event;
}

std::int32_t AtoiSaturating(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<std::int32_t>(v);
}

// ---- CMonitorNode ----

std::string CMonitorNode::GetQualifiedName(std::int32_t) const {
    return {};
}

const CMonitorNode* CMonitorNode::FindAncestor(NodeKind kind) const {
    const NodeKind own = GetKind();
    if (own == kind) return this;
    if (KindValue(kind) > KindValue(own) || kind == NodeKind::None)
        return NearestPreceding(this, kind);
    // Climb the structural parents; they are the nearest preceding nodes of each lower kind
    // because the store keeps the list in pre-order. A node without a parent (not in a store,
    // or placed without one) falls back to walking the list.
    const CMonitorNode* cur = this;
    while (KindValue(cur->GetKind()) > KindValue(kind)) {
        if (!cur->parent_) return NearestPreceding(cur, kind);
        cur = cur->parent_;
    }
    return cur->GetKind() == kind ? cur : NearestPreceding(this, kind);
}

CMonitorNode* CMonitorNode::FindAncestor(NodeKind kind) {
    return const_cast<CMonitorNode*>(std::as_const(*this).FindAncestor(kind));
}

std::string CMonitorNode::GetIdAt(std::int32_t level) const {
    const CMonitorNode* a = FindAncestor(static_cast<NodeKind>(level));
    return a ? a->id : std::string();
}

std::string CMonitorNode::GetNameAt(std::int32_t level) const {
    const CMonitorNode* a = FindAncestor(static_cast<NodeKind>(level));
    return a ? a->name : std::string();
}

namespace {

// Writes only what differs: a reload mostly repeats what the node holds, and a node left
// untouched stays clean in the cache.
template <typename T>
void Assign(T& to, const T& from) {
    if (!(to == from)) to = from;
}

[[gnu::always_inline]] inline void Assign(std::string& to, const std::string& from) {
    if (!SameText(to, from)) to = from;
}

}  // namespace

void CMonitorNode::CopyRecordFields(const CMonitorNode& from) {
    // Identity fields are equal by definition of the merge; name and description may differ
    // for kinds identified by id.
    Assign(name, from.name);
    Assign(id, from.id);
    Assign(description, from.description);
    Assign(severity, from.severity);
    Assign(eventSeverity, from.eventSeverity);
    Assign(outOfService, from.outOfService);
    Assign(state, from.state);
    Assign(rt, from.rt);
    Assign(canAck, from.canAck);
    Assign(canEditEvent, from.canEditEvent);
    Assign(canEditThreshold, from.canEditThreshold);
    Assign(canDisableMetric, from.canDisableMetric);
    Assign(nodeClass, from.nodeClass);
    Assign(nodeState, from.nodeState);
}

void CMonitorNode::TakeRecordFields(CMonitorNode& from) {
    name = std::move(from.name);
    id = std::move(from.id);
    description = std::move(from.description);
    severity = from.severity;
    eventSeverity = from.eventSeverity;
    outOfService = from.outOfService;
    state = from.state;
    rt = from.rt;
    canAck = from.canAck;
    canEditEvent = from.canEditEvent;
    canEditThreshold = from.canEditThreshold;
    canDisableMetric = from.canDisableMetric;
    nodeClass = from.nodeClass;
    nodeState = from.nodeState;
}

// ---- qualified names ----

namespace {

std::string Qualified(const CMonitorNode& n, const std::string& own, NodeKind upper,
                      std::int32_t level) {
    if (KindValue(n.GetKind()) <= level) return own;
    const CMonitorNode* up = n.FindAncestor(upper);
    if (!up) return own;
    return up->GetQualifiedName(level) + " | " + own;
}

}  // namespace

std::string CGroupNode::GetQualifiedName(std::int32_t) const {
    return name;
}

std::string CDeviceNode::GetQualifiedName(std::int32_t level) const {
    return Qualified(*this, name, NodeKind::Group, level);
}

std::string CObjectNode::GetQualifiedName(std::int32_t level) const {
    return Qualified(*this, name, NodeKind::Device, level);
}

std::string CInstanceNode::GetQualifiedName(std::int32_t level) const {
    return Qualified(*this, description, NodeKind::Object, level);
}

// ---- out of service ----

void CDeviceNode::SetOutOfService(bool value) {
    CMonitorNode::SetOutOfService(value);
    for (CMonitorNode* n = Next(); n; n = n->Next()) {
        const NodeKind k = n->GetKind();
        if (k != NodeKind::Object && k != NodeKind::Instance) break;
        n->outOfService = value;
        n->ForgetRecordLine();
    }
}

void CObjectNode::SetOutOfService(bool value) {
    CMonitorNode::SetOutOfService(value);
    for (CMonitorNode* n = Next(); n && n->GetKind() == NodeKind::Instance; n = n->Next()) {
        n->outOfService = value;
        n->ForgetRecordLine();
    }
}

// ---- record copies ----

void CGroupNode::CopyFromRecord(const CMonitorNode& from) {
    CopyRecordFields(from);
    const auto& g = static_cast<const CGroupNode&>(from);
    Assign(deviceCount, g.deviceCount);
    Assign(groupType, g.groupType);
    Assign(groupText2, g.groupText2);
}

void CDeviceNode::CopyFromRecord(const CMonitorNode& from) {
    CopyRecordFields(from);
    const auto& d = static_cast<const CDeviceNode&>(from);
    Assign(ip, d.ip);
    Assign(os, d.os);
    Assign(applications, d.applications);
    Assign(deviceType, d.deviceType);
    Assign(deviceValue, d.deviceValue);
    Assign(order, d.order);
}

void CObjectNode::CopyFromRecord(const CMonitorNode& from) {
    CopyRecordFields(from);
    Assign(order, static_cast<const CObjectNode&>(from).order);
}

void CInstanceNode::CopyFromRecord(const CMonitorNode& from) {
    CopyRecordFields(from);
    const auto& r = static_cast<const CInstanceNode&>(from);
    Assign(instanceId, r.instanceId);
    Assign(currentValue, r.currentValue);
    Assign(dataType, r.dataType);
    Assign(isDynamic, r.isDynamic);
    Assign(order, r.order);
    Assign(iTimer, r.iTimer);
    Assign(labelSource, r.labelSource);
    Assign(eventsEnabled, r.eventsEnabled);
    Assign(commandsEnabled, r.commandsEnabled);
    Assign(hasTrackingData, r.hasTrackingData);
    Assign(realSiteType, r.realSiteType);
    // The load fetches labels for these types; the others keep what the last refresh fetched.
    if (r.dataType == MetricDataType::State || r.dataType == MetricDataType::SparseDiscrete ||
        !r.metricLabels.empty())
        Assign(metricLabels, r.metricLabels);
    if (!r.properties.empty()) Assign(properties, r.properties);
}

void CGroupNode::TakeFromRecord(CMonitorNode& from) {
    TakeRecordFields(from);
    auto& g = static_cast<CGroupNode&>(from);
    deviceCount = g.deviceCount;
    groupType = std::move(g.groupType);
    groupText2 = std::move(g.groupText2);
}

void CDeviceNode::TakeFromRecord(CMonitorNode& from) {
    TakeRecordFields(from);
    auto& d = static_cast<CDeviceNode&>(from);
    ip = std::move(d.ip);
    os = std::move(d.os);
    applications = std::move(d.applications);
    deviceType = std::move(d.deviceType);
    deviceValue = d.deviceValue;
    order = d.order;
}

void CObjectNode::TakeFromRecord(CMonitorNode& from) {
    TakeRecordFields(from);
    order = static_cast<CObjectNode&>(from).order;
}

void CInstanceNode::TakeFromRecord(CMonitorNode& from) {
    TakeRecordFields(from);
    auto& r = static_cast<CInstanceNode&>(from);
    instanceId = r.instanceId;
    currentValue = std::move(r.currentValue);
    dataType = r.dataType;
    isDynamic = r.isDynamic;
    order = r.order;
    iTimer = r.iTimer;
    labelSource = std::move(r.labelSource);
    eventsEnabled = r.eventsEnabled;
    commandsEnabled = r.commandsEnabled;
    hasTrackingData = r.hasTrackingData;
    realSiteType = r.realSiteType;
    // A new node holds no labels or properties: copying the record's would give its own.
    metricLabels = std::move(r.metricLabels);
    properties = std::move(r.properties);
    r.metricLabels.clear();
    r.properties.clear();
}

// ---- instance operations ----

std::string CInstanceNode::GetValueText() const {
    const bool labelled = dataType == MetricDataType::State ||
                          dataType == MetricDataType::SparseDiscrete ||
                          dataType == MetricDataType::Status || dataType == MetricDataType::Event;
    if (!labelled) return currentValue;
    // Leading digits only; no digits read as 0.
    std::int32_t v = 0;
    for (char c : currentValue) {
        if (c < '0' || c > '9') break;
        v = static_cast<std::int32_t>(std::min<long long>(INT_MAX, v * 10LL + (c - '0')));
    }
    for (const auto& [value, label] : metricLabels)
        if (value == v) return label;
    return currentValue;
}

std::string CInstanceNode::GetMetricLabel(std::int32_t value) const {
    for (const auto& [v, label] : metricLabels)
        if (v == value) return label;
    return {};
}

bool CInstanceNode::GetProperty(const std::string& key, std::string& value) const {
    for (const auto& [k, v] : properties) {
        if (k == key) {
            value = v;
            return true;
        }
    }
    return false;
}

bool CInstanceNode::IsRoute() const {
    if (nodeClass % 1000 == 999) return true;
    const CMonitorNode* dev = FindAncestor(NodeKind::Device);
    return dev && static_cast<const CDeviceNode*>(dev)->applications == "StoreDelivery,Route";
}

bool CInstanceNode::ParseMetricLabels(std::string_view text) {
    std::vector<std::pair<std::int32_t, std::string>> labels;
    if (!ParseMetricLabelReply(text, labels)) return false;
    metricLabels = std::move(labels);
    return true;
}

bool ParseMetricLabelReply(std::string_view text,
                           std::vector<std::pair<std::int32_t, std::string>>& out) {
    out.clear();
    if (text.empty() || text[0] != '+') return false;
    std::size_t pos = text.find("\r\n");
    // A metric without labels: the empty result arrives as its status line alone.
    if (pos == std::string_view::npos) return text.starts_with("+OK");
    pos += 2;
    while (true) {
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos) break;  // no terminator line: take what was read
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 2;
        if (line == ".") break;
        // As in every record reader (a server may encipher a line end after the last record).
        if (line.empty()) continue;
        const std::size_t semi = line.find(';');
        if (semi == std::string_view::npos) {
            out.clear();
            return false;
        }
        out.emplace_back(AtoiSaturating(line.substr(0, semi)), std::string(line.substr(semi + 1)));
    }
    return true;
}

// ---- identity and order ----

bool TorvinNodesAreEqual(const CMonitorNode* a, const CMonitorNode* b) {
    if (!a || !b) return false;
    const NodeKind k = a->GetKind();
    if (k != b->GetKind()) return false;
    if (k != NodeKind::Object) return a->id == b->id;
    const CMonitorNode* da = a->FindAncestor(NodeKind::Device);
    const CMonitorNode* db = b->FindAncestor(NodeKind::Device);
    if (!da || !db || da->id.empty() || db->id.empty()) return a->name == b->name;
    if (da != db) {
        if (a->GetIdAt(1) != b->GetIdAt(1)) return false;
        if (da->id != db->id) return false;
    }
    return a->name == b->name;
}

bool NodeOrderLE(const CMonitorNode* a, const CMonitorNode* b) {
    if (!b || !a || a->GetKind() == NodeKind::None) return true;
    const NodeKind ka = a->GetKind();
    const NodeKind kb = b->GetKind();
    if (ka == NodeKind::Instance) {
        if (kb != NodeKind::Instance) return true;
        const auto& ia = static_cast<const CInstanceNode&>(*a);
        const auto& ib = static_cast<const CInstanceNode&>(*b);
        if (ib.order < ia.order) return false;
        if (ia.order == ib.order) return !(ia.description > ib.description);
        return true;
    }
    if (ka != kb) return KindValue(kb) <= KindValue(ka);
    if (ka == NodeKind::Object || ka == NodeKind::Device) {
        const std::int32_t oa = ka == NodeKind::Object ? static_cast<const CObjectNode&>(*a).order
                                                       : static_cast<const CDeviceNode&>(*a).order;
        const std::int32_t ob = ka == NodeKind::Object ? static_cast<const CObjectNode&>(*b).order
                                                       : static_cast<const CDeviceNode&>(*b).order;
        if (oa != ob) return oa <= ob;
        return !(a->name > b->name);
    }
    return !(a->name > b->name);  // groups
}

}  // namespace torvin
