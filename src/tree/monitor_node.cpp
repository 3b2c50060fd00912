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
    // A node has no ancestor of a deeper kind: the nearest preceding device of a group is
    // another group's device, and taking it would aim a group's site map or rights test at it.
    if (own != NodeKind::None && KindValue(kind) > KindValue(own)) return nullptr;
    if (own == NodeKind::None || kind == NodeKind::None) return NearestPreceding(this, kind);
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
    return a ? a->id.str() : std::string();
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

// The two ways a record's fields reach a node: copied into a stored node (only what differs
// is written), or moved into a new one (the record keeps empty texts).
struct CopyField {
    template <typename T>
    [[gnu::always_inline]] void operator()(T& to, const T& from) const {
        Assign(to, from);
    }
};
struct TakeField {
    template <typename T>
    [[gnu::always_inline]] void operator()(T& to, T& from) const {
        to = std::move(from);
    }
};

// Each kind's record fields, listed once for both ways. `From` is the record's type, const
// for a copy.
template <typename From, typename Op>
void BaseFields(CMonitorNode& to, From& from, Op op) {
    // Identity fields are equal by definition of the merge; name and description may differ
    // for kinds identified by id.
    op(to.name, from.name);
    op(to.id, from.id);
    op(to.description, from.description);
    op(to.severity, from.severity);
    op(to.eventSeverity, from.eventSeverity);
    op(to.outOfService, from.outOfService);
    op(to.state, from.state);
    op(to.rt, from.rt);
    op(to.canAck, from.canAck);
    op(to.canEditEvent, from.canEditEvent);
    op(to.canEditThreshold, from.canEditThreshold);
    op(to.canDisableMetric, from.canDisableMetric);
    op(to.nodeClass, from.nodeClass);
    op(to.nodeState, from.nodeState);
}

template <typename From, typename Op>
void GroupFields(CGroupNode& to, From& g, Op op) {
    op(to.deviceCount, g.deviceCount);
    op(to.groupType, g.groupType);
    op(to.groupText2, g.groupText2);
}

template <typename From, typename Op>
void DeviceFields(CDeviceNode& to, From& d, Op op) {
    op(to.ip, d.ip);
    op(to.os, d.os);
    op(to.applications, d.applications);
    op(to.deviceType, d.deviceType);
    op(to.deviceValue, d.deviceValue);
    op(to.order, d.order);
}

// Labels and properties aside: they are not carried by every record.
template <typename From, typename Op>
void InstanceFields(CInstanceNode& to, From& r, Op op) {
    op(to.instanceId, r.instanceId);
    op(to.currentValue, r.currentValue);
    op(to.dataType, r.dataType);
    op(to.isDynamic, r.isDynamic);
    op(to.order, r.order);
    op(to.iTimer, r.iTimer);
    op(to.labelSource, r.labelSource);
    op(to.eventsEnabled, r.eventsEnabled);
    op(to.commandsEnabled, r.commandsEnabled);
    op(to.hasTrackingData, r.hasTrackingData);
    op(to.realSiteType, r.realSiteType);
}

}  // namespace

void CMonitorNode::CopyRecordFields(const CMonitorNode& from) {
    BaseFields(*this, from, CopyField{});
}

void CMonitorNode::TakeRecordFields(CMonitorNode& from) {
    BaseFields(*this, from, TakeField{});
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
    GroupFields(*this, static_cast<const CGroupNode&>(from), CopyField{});
}

void CDeviceNode::CopyFromRecord(const CMonitorNode& from) {
    CopyRecordFields(from);
    DeviceFields(*this, static_cast<const CDeviceNode&>(from), CopyField{});
}

void CObjectNode::CopyFromRecord(const CMonitorNode& from) {
    CopyRecordFields(from);
    Assign(order, static_cast<const CObjectNode&>(from).order);
}

void CInstanceNode::CopyFromRecord(const CMonitorNode& from) {
    CopyRecordFields(from);
    const auto& r = static_cast<const CInstanceNode&>(from);
    InstanceFields(*this, r, CopyField{});
    // The load fetches labels for these types; the others keep what the last refresh fetched.
    if (r.dataType == MetricDataType::State || r.dataType == MetricDataType::SparseDiscrete ||
        !r.metricLabels.empty())
        Assign(metricLabels, r.metricLabels);
    if (!r.properties.empty()) Assign(properties, r.properties);
}

void CGroupNode::TakeFromRecord(CMonitorNode& from) {
    TakeRecordFields(from);
    GroupFields(*this, static_cast<CGroupNode&>(from), TakeField{});
}

void CDeviceNode::TakeFromRecord(CMonitorNode& from) {
    TakeRecordFields(from);
    DeviceFields(*this, static_cast<CDeviceNode&>(from), TakeField{});
}

void CObjectNode::TakeFromRecord(CMonitorNode& from) {
    TakeRecordFields(from);
    order = static_cast<CObjectNode&>(from).order;
}

void CInstanceNode::TakeFromRecord(CMonitorNode& from) {
    TakeRecordFields(from);
    auto& r = static_cast<CInstanceNode&>(from);
    InstanceFields(*this, r, TakeField{});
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
