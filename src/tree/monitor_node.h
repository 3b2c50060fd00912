// The nodes of the monitored installation: groups, devices (under a group), objects (under a
// device) and metric instances (under an object). Nodes live in a CNodeStore (node_store.h),
// which keeps them in one pre-order list and owns them; prev/next are store-maintained links.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tree/inline_text.h"
#include "tree/record_fingerprint.h"

namespace torvin {

// The kind doubles as the depth: a node's children are the nodes of the next greater kind.
enum class NodeKind : std::int32_t { None = 0, Group = 1, Device = 2, Object = 3, Instance = 4 };

inline constexpr std::int32_t KindValue(NodeKind k) {
    return static_cast<std::int32_t>(k);
}

// A node's current alarm level (field `severity`), 0 to 11.
using AlarmLevel = std::int32_t;
inline constexpr AlarmLevel kAlarmNone = 0;
inline constexpr AlarmLevel kAlarmUnavailable = 10;  // the metric is unavailable
inline constexpr AlarmLevel kAlarmTop = 11;

// Event severity (field `eventSeverity`), 0 none to 4.
using Severity = std::int32_t;
inline constexpr Severity kSeverityNone = 0;
inline constexpr Severity kSeverityGreen = 1;
inline constexpr Severity kSeverityYellow = 2;
inline constexpr Severity kSeverityRed = 3;
inline constexpr Severity kSeverityBlack = 4;
// "Level 1 (Green)" .. "Level 4 (Black)"; "Unknown" for any other value but 0 (empty).
std::string SeverityName(Severity s);

// How a metric's value is read; from the record's type word (exact lower-case match).
enum class MetricDataType : std::int32_t {
    Unknown = 0,
    Integer = 1,
    Numeric = 2,
    Milliseconds = 3,
    Seconds = 4,
    Percent = 5,
    PerSecond = 6,
    PerMinute = 7,
    PerHour = 8,
    Sparse = 9,
    State = 10,
    Count = 11,
    SparseDiscrete = 12,
    Status = 13,
    Event = 14,
    Static = 15,
};
MetricDataType MetricDataTypeFromWord(std::string_view word);
// The lower-case word, or "unknown data type" for 0 and values outside the table.
std::string MetricDataTypeWord(MetricDataType t);
// State-like types whose value is shown through the metric labels (10, 12, 13, 14).
bool IsStateLikeType(MetricDataType t);

inline constexpr std::int32_t kDefaultOrder = -10000;

class CNodeStore;

class CMonitorNode {
  public:
    CMonitorNode() = default;
    virtual ~CMonitorNode() = default;
    CMonitorNode(const CMonitorNode&) = delete;
    CMonitorNode& operator=(const CMonitorNode&) = delete;

    // The display name; levels above the node's own kind get the ancestors' names in front,
    // joined by " | ". The base returns an empty string.
    virtual std::string GetQualifiedName(std::int32_t level) const;
    virtual NodeKind GetKind() const { return NodeKind::None; }
    // Devices cascade to their objects and instances, objects to their instances. A local
    // change: each node written forgets its record line (see ForgetRecordLine).
    virtual void SetOutOfService(bool value) {
        outOfService = value;
        ForgetRecordLine();
    }
    // Every change to a record field outside the store's merge must be followed by this:
    // a reload skips a record whose line equals the one the node was last merged from, so
    // without it an unchanged line would leave the local change in place instead of the
    // server's value. (Metric labels and `expanded` are not part of the line.)
    void ForgetRecordLine() { lineFingerprint_ = {}; }

    std::string GetName() const { return name; }
    std::string GetId() const { return id.str(); }
    std::string GetDescription() const { return description; }

    // The node itself if it is of `kind`, else the nearest preceding node of that kind above
    // it; null for a kind deeper than the node's own (a group has no device).
    const CMonitorNode* FindAncestor(NodeKind kind) const;
    CMonitorNode* FindAncestor(NodeKind kind);
    // `id` / `name` of FindAncestor(level); empty when there is none.
    std::string GetIdAt(std::int32_t level) const;
    std::string GetNameAt(std::int32_t level) const;

    CMonitorNode* Prev() const { return prev_; }
    CMonitorNode* Next() const { return next_; }
    // The node's structural parent (the ancestor of the next lower kind), kept by the store.
    CMonitorNode* Parent() const { return parent_; }

    std::string name;
    InlineText id;
    std::string description;
    AlarmLevel severity = 0;
    Severity eventSeverity = 0;
    bool expanded = false;
    bool expired = false;
    bool outOfService = false;
    std::int32_t state = 0;
    std::int32_t rt = 0;
    bool canAck = false;
    bool canEditEvent = false;
    bool canEditThreshold = false;
    bool canDisableMetric = false;
    std::int32_t nodeClass = 0;  // 1000 x class index + sub-index (999 stands for 0)
    std::int32_t nodeState = 0;

  protected:
    // Copies the fields a record carries (everything but links, `expanded` and identity).
    void CopyRecordFields(const CMonitorNode& from);
    // The same fields moved out of `from` into a node that holds none yet (a new node):
    // the result is that of CopyRecordFields; `from` keeps empty texts and lists.
    void TakeRecordFields(CMonitorNode& from);

  private:
    friend class CNodeStore;
    virtual void CopyFromRecord(const CMonitorNode& from) { CopyRecordFields(from); }
    // CopyFromRecord into a new node, taking `from`'s texts and lists instead of copying them.
    virtual void TakeFromRecord(CMonitorNode& from) { TakeRecordFields(from); }

    CMonitorNode* prev_ = nullptr;
    CMonitorNode* next_ = nullptr;
    CMonitorNode* parent_ = nullptr;
    // The end of the node's subtree (the first following node whose kind is not greater)
    // when that node is of the same kind, else null: the next sibling in list order. Lets the
    // store step over whole subtrees.
    CMonitorNode* nextSibling_ = nullptr;
    std::int32_t childCount_ = 0;  // direct children
    bool reorderExpired_ = false;  // expired because the record came with a new order
    bool merged_ = false;          // merged by the store's reload in progress
    bool pooled_ = false;          // built by the store in its arena (else adopted from new)
    std::int8_t kind_ = 0;         // GetKind(), kept by the store beside the links
    // Of the record line the node was last merged from, when that merge parsed it (zero:
    // none known). Beside the links, which a reload reads anyway.
    RecordFingerprint lineFingerprint_;
};

class CGroupNode : public CMonitorNode {
  public:
    std::string GetQualifiedName(std::int32_t level) const override;
    NodeKind GetKind() const override { return NodeKind::Group; }
    std::string GetGroupType() const { return groupType; }
    std::string GetGroupText2() const { return groupText2; }

    std::int32_t deviceCount = -1;  // -1: no count shown
    std::string groupType;
    std::string groupText2;

  private:
    void CopyFromRecord(const CMonitorNode& from) override;
    void TakeFromRecord(CMonitorNode& from) override;
};

class CDeviceNode : public CMonitorNode {
  public:
    std::string GetQualifiedName(std::int32_t level) const override;
    NodeKind GetKind() const override { return NodeKind::Device; }
    void SetOutOfService(bool value) override;
    std::string GetIp() const { return ip; }
    std::string GetOs() const { return os; }
    std::string GetApplications() const { return applications; }
    std::string GetDeviceType() const { return deviceType; }

    std::string ip;
    std::string os;
    std::string applications;  // comma-separated, e.g. "StoreDelivery,Route"
    std::string deviceType;
    std::int32_t deviceValue = 0;
    std::int32_t order = kDefaultOrder;

  private:
    void CopyFromRecord(const CMonitorNode& from) override;
    void TakeFromRecord(CMonitorNode& from) override;
};

class CObjectNode : public CMonitorNode {
  public:
    std::string GetQualifiedName(std::int32_t level) const override;
    NodeKind GetKind() const override { return NodeKind::Object; }
    void SetOutOfService(bool value) override;

    std::int32_t order = kDefaultOrder;

  private:
    void CopyFromRecord(const CMonitorNode& from) override;
    void TakeFromRecord(CMonitorNode& from) override;
};

class CInstanceNode : public CMonitorNode {
  public:
    std::string GetQualifiedName(std::int32_t level) const override;
    NodeKind GetKind() const override { return NodeKind::Instance; }

    std::string GetCurrentValue() const { return currentValue; }
    std::string GetLabelSource() const { return labelSource; }

    // `currentValue`, or for state-like types the label of its integer value when there is one.
    std::string GetValueText() const;
    // The label of the first pair with `value`; empty when none.
    std::string GetMetricLabel(std::int32_t value) const;
    // The value of the first property whose key equals `key` exactly.
    bool GetProperty(const std::string& key, std::string& value) const;
    bool IsRoute() const;
    // Replaces `metricLabels` with the pairs of a "GML" reply; false (labels unchanged) when
    // the reply is not a label list.
    bool ParseMetricLabels(std::string_view text);

    std::int32_t instanceId = 0;
    std::string currentValue;
    MetricDataType dataType = MetricDataType::Numeric;
    bool isDynamic = false;
    std::int32_t order = kDefaultOrder;
    std::int32_t iTimer = 0;
    std::string labelSource;
    bool eventsEnabled = false;
    bool commandsEnabled = false;
    bool hasTrackingData = false;
    std::int32_t realSiteType = 0;
    std::vector<std::pair<std::int32_t, std::string>> metricLabels;
    std::vector<std::pair<std::string, std::string>> properties;

  private:
    void CopyFromRecord(const CMonitorNode& from) override;
    void TakeFromRecord(CMonitorNode& from) override;
};

// Reads the pairs of a "GML" reply: a status line starting with "+", then value ";" label
// lines up to the "." line. A positive status line alone (the framing delivers "+OK 0 Records"
// as one line) is the empty list; blank lines are skipped. False when the status line is
// missing or not positive, or a non-blank line before "." holds no ";".
bool ParseMetricLabelReply(std::string_view text,
                           std::vector<std::pair<std::int32_t, std::string>>& out);

// Identity: groups, devices and instances by `id`; objects by name under the same group and
// device ids (by name alone when either object has no device id).
bool TorvinNodesAreEqual(const CMonitorNode* a, const CMonitorNode* b);
// The one ordering of the store and the tree: true when `a` goes before or together with `b`.
bool NodeOrderLE(const CMonitorNode* a, const CMonitorNode* b);

// Reads leading decimal digits (after blanks and a sign) like atoi, saturating at the int32
// limits instead of overflowing; no digits read as 0.
std::int32_t AtoiSaturating(std::string_view text);

}  // namespace torvin
