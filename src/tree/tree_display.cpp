/*
 * Works out what a tree shows for a monitored node (a label, an image-list index and a tooltip
 * text) without touching any widget. GetIconIndex applies a fixed order of rules: out of service,
 * provider keyword, a registry icon for the node's class, event bands, then severity or state. It
 * indexes into the IconBlock of the node's kind, and CCustomIconTable is one registry it can
 * consult through IconOptions. BuildLabel picks a label builder by kind. Tooltips are assembled
 * from TooltipFields, so a front end that keeps only those fields gets the same text as one
 * holding the node.
 */
#include "tree/tree_display.h"

#include <algorithm>
#include <initializer_list>

#include "tree/value_format.h"

namespace torvin {

IconBlock IconBlockFor(NodeKind kind) {
    switch (kind) {
        case NodeKind::Device:
            return kDeviceIcons;
        case NodeKind::Object:
            return kObjectIcons;
        case NodeKind::Instance:
            return kInstanceIcons;
        default:
            return kGroupIcons;
    }
}

// A second Add for the same class and sub-index replaces the earlier set.
void CCustomIconTable::Add(std::int32_t classIndex, std::int32_t subIndex, std::int32_t firstImage,
                           std::int32_t stateCount) {
    sets_[{classIndex, subIndex}] = {firstImage, stateCount};
}

// The kind and tree state are ignored. For example, nodeClass 3999 splits into class 3 and
// sub-index 999, read as 0; with a set (3, 0) starting at image 50 with 4 states, nodeState 2
// gives 51, while nodeState 0 or 5 gives nothing.
std::optional<std::int32_t> CCustomIconTable::Lookup(NodeKind, std::int32_t, std::int32_t nodeClass,
                                                     std::int32_t nodeState) const {
    const std::int32_t classIndex = nodeClass / 1000;
    std::int32_t sub = nodeClass % 1000;
    if (sub == 999) sub = 0;
    if (classIndex < 1 || nodeState < 1) return std::nullopt;
    auto it = sets_.find({classIndex, sub});
    if (it == sets_.end() || nodeState > it->second.second) return std::nullopt;
    return it->second.first + nodeState - 1;
}

namespace {

// Levels outside the image blocks would pick an icon of another kind.
std::int32_t ClampLevel(std::int32_t severity) {
    return std::clamp(severity, 0, 11);
}

}  // namespace

// The first matching rule wins: out of service, keyword device, registry icon, event bands, then
// severity or state. Groups never take an out-of-service icon here, and the registry is consulted
// only while both severities are 0.
std::int32_t GetIconIndex(const CMonitorNode& node, std::int32_t base, std::int32_t event,
                          const IconOptions& options) {
    const NodeKind kind = node.GetKind();
    if (kind == NodeKind::Device || kind == NodeKind::Object || kind == NodeKind::Instance) {
        if (node.outOfService) {
            return kind == NodeKind::Device   ? kDeviceOutOfServiceIcon
                   : kind == NodeKind::Object ? kObjectOutOfServiceIcon
                                              : kInstanceOutOfServiceIcon;
        }
    }
    if (kind == NodeKind::Device && !options.deviceKeyword.empty() &&
        static_cast<const CDeviceNode&>(node).ip.find(options.deviceKeyword) != std::string::npos)
        return kKeywordDeviceIcons + ClampLevel(node.severity);

    if (node.eventSeverity == 0 && node.severity == 0 && node.nodeClass >= 1 &&
        node.nodeState >= 1 && options.registry) {
        if (auto icon = options.registry->Lookup(kind, node.state, node.nodeClass, node.nodeState))
            return *icon;
    }
    // Twenty event icons in bands of four by severity, with es from 1 to 4. For a device (event
    // 47) with severity 5 and event severity 2, the index is 47 + 7 + 2 = 56; severity 0 gives
    // event + 0..3, or event + 16..19 when state is 1.
    if (node.eventSeverity > 0 && node.severity <= 9) {
        const std::int32_t es = std::min(node.eventSeverity, 4);  // four icons per band
        if (node.severity >= 7) return event + 11 + es;
        if (node.severity >= 4) return event + 7 + es;
        if (node.severity >= 1) return event + 3 + es;
        return event - 1 + es + (node.state == 1 ? 16 : 0);
    }
    // A node with any state of 1 or more shows the state icon at base + 12, whatever its severity.
    if (node.state < 1) return base + ClampLevel(node.severity);
    return base + 12;
}

std::int32_t GetIconIndex(const CMonitorNode& node, const IconOptions& options) {
    const IconBlock b = IconBlockFor(node.GetKind());
    return GetIconIndex(node, b.base, b.event, options);
}

std::string BuildGroupLabel(const CGroupNode& group) {
    if (group.deviceCount == -1) return group.name;
    return group.name + " [" + std::to_string(group.deviceCount) + "]";
}

std::string BuildDeviceLabel(const CDeviceNode& device) {
    return device.name;
}

std::string BuildObjectLabel(const CObjectNode& object, bool newItem) {
    if (!newItem && object.description.empty()) return object.name;
    return object.description;
}

std::string FormatMetricValue(const std::string& value, MetricDataType type) {
    return FormatMetricValueText(value, type);
}

// The checks run in this order, so an out-of-service instance never shows its value or its
// unavailability; status and event types without a value show the bare description.
std::string BuildInstanceLabel(const CInstanceNode& instance) {
    const std::string& desc = instance.description;
    if (instance.outOfService) return desc + " [out of service]";
    if (instance.severity == kAlarmUnavailable) return desc + " [unavailable]";
    const std::string value = instance.GetValueText();
    if (!value.empty()) return desc + " [" + FormatMetricValue(value, instance.dataType) + "]";
    if (instance.dataType == MetricDataType::Status || instance.dataType == MetricDataType::Event)
        return desc;
    return desc + " [ n/a]";
}

std::string BuildLabel(const CMonitorNode& node) {
    switch (node.GetKind()) {
        case NodeKind::Group:
            return BuildGroupLabel(static_cast<const CGroupNode&>(node));
        case NodeKind::Device:
            return BuildDeviceLabel(static_cast<const CDeviceNode&>(node));
        case NodeKind::Object:
            return BuildObjectLabel(static_cast<const CObjectNode&>(node), false);
        case NodeKind::Instance:
            return BuildInstanceLabel(static_cast<const CInstanceNode&>(node));
        default:
            return node.name;
    }
}

namespace {

// Cuts to at most `limit` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string s, std::size_t limit) {
    if (s.size() <= limit) return s;
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

}  // namespace

std::string BuildTooltipText(const TooltipFields& f) {
    std::string t;
    const auto add = [&t](std::initializer_list<std::string_view> parts) {
        for (std::string_view p : parts) t.append(p);
    };
    // Lines end in CRLF; a kind other than these four yields an empty text.
    switch (f.kind) {
        case NodeKind::Group:
            add({"GROUP\r\n\r\nName: ", f.name, "\r\nDesc: ", f.description});
            break;
        case NodeKind::Device:
            add({"DEVICE\r\n\r\nName: ", f.name, "\r\nDesc: ", f.description, "\r\nIP: ", f.ip,
                 "\r\nOS: ", f.os});
            break;
        case NodeKind::Object:
            add({"OBJECT\r\n\r\nName: ", f.name, "\r\nDesc: ", f.description});
            break;
        case NodeKind::Instance:
            add({"INSTANCE\r\n\r\nID: ", std::to_string(f.instanceId), "\r\nDesc: ", f.description,
                 "\r\nType: ", MetricDataTypeWord(f.dataType)});
            if (!f.value.empty()) add({"\r\n\r\nCurrent value: ", f.value});
            break;
        default:
            break;
    }
    return CutUtf8(std::move(t), kTooltipLimit);
}

std::string BuildTooltipText(const CMonitorNode& node) {
    TooltipFields f;
    f.kind = node.GetKind();
    f.name = node.name;
    f.description = node.description;
    // Holds the text that f.value views, so it has to live until BuildTooltipText below has built
    // the result.
    std::string value;
    if (f.kind == NodeKind::Device) {
        const auto& d = static_cast<const CDeviceNode&>(node);
        f.ip = d.ip;
        f.os = d.os;
    } else if (f.kind == NodeKind::Instance) {
        const auto& i = static_cast<const CInstanceNode&>(node);
        f.instanceId = i.instanceId;
        f.dataType = i.dataType;
        value = i.GetValueText();
        f.value = value;
    }
    return BuildTooltipText(f);
}

}  // namespace torvin
