// Small builders of nodes for the store and display tests.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "tree/monitor_node.h"

namespace torvin::testing {

// A 38-character identifier with `n` in its last group.
inline std::string Guid(int n) {
    // Sixty-four bytes hold the 38 characters and the terminator, since %012d pads any int to at
    // least 12 characters; Guid(7) ends in "-000000000007}".
    char buf[64];
    std::snprintf(buf, sizeof buf, "{00000000-0000-0000-0000-%012d}", n);
    return buf;
}

// Only id and name are set; every other field keeps the node type's own default.
inline std::unique_ptr<CGroupNode> MakeGroup(const std::string& id, const std::string& name) {
    auto g = std::make_unique<CGroupNode>();
    g->id = id;
    g->name = name;
    return g;
}

inline std::unique_ptr<CDeviceNode> MakeDevice(const std::string& id, const std::string& name,
                                               int order = 0) {
    auto d = std::make_unique<CDeviceNode>();
    d->id = id;
    d->name = name;
    d->order = order;
    return d;
}

inline std::unique_ptr<CObjectNode> MakeObject(const std::string& name, int order,
                                               const std::string& description = {}) {
    auto o = std::make_unique<CObjectNode>();
    o->name = name;
    o->order = order;
    o->description = description;
    return o;
}

// Instances default to kDefaultOrder, while devices made by MakeDevice default to 0.
inline std::unique_ptr<CInstanceNode> MakeInstance(const std::string& id,
                                                   const std::string& description,
                                                   int order = kDefaultOrder) {
    auto i = std::make_unique<CInstanceNode>();
    i->id = id;
    i->description = description;
    i->order = order;
    return i;
}

// Every field that a record carries into a stored node, with `expanded` and `expired`, as one
// text: two nodes with the same text hold the same record.
inline std::string RecordFields(const CMonitorNode& n) {
    std::string out;
    // Each text is prefixed by its length, so the separators cannot make two different records
    // read alike: name "ab" with empty id gives "2:ab|0:|", while name "a" with id "b" gives
    // "1:a|1:b|".
    auto text = [&](std::string_view s) {
        out += std::to_string(s.size()) + ":";
        out += s;
        out += "|";
    };
    auto number = [&](long long v) { out += std::to_string(v) + "|"; };
    // The kind comes first, so nodes of different kinds never share a text even when their common
    // fields agree.
    number(static_cast<int>(n.GetKind()));
    text(n.name);
    text(n.id);
    text(n.description);
    // Flags and enums are widened to one integer type, so each writes its number followed by "|".
    for (long long v :
         {(long long)n.severity, (long long)n.eventSeverity, (long long)n.expanded,
          (long long)n.expired, (long long)n.outOfService, (long long)n.state, (long long)n.rt,
          (long long)n.canAck, (long long)n.canEditEvent, (long long)n.canEditThreshold,
          (long long)n.canDisableMetric, (long long)n.nodeClass, (long long)n.nodeState})
        number(v);
    // Each static_cast matches the kind that GetKind reported, so only the fields of that kind are
    // read.
    switch (n.GetKind()) {
        case NodeKind::Group: {
            const auto& g = static_cast<const CGroupNode&>(n);
            number(g.deviceCount);
            text(g.groupType);
            text(g.groupText2);
            break;
        }
        case NodeKind::Device: {
            const auto& d = static_cast<const CDeviceNode&>(n);
            text(d.ip);
            text(d.os);
            text(d.applications);
            text(d.deviceType);
            number(d.deviceValue);
            number(d.order);
            break;
        }
        case NodeKind::Object:
            number(static_cast<const CObjectNode&>(n).order);
            break;
        case NodeKind::Instance: {
            const auto& i = static_cast<const CInstanceNode&>(n);
            for (long long v : {(long long)i.instanceId, (long long)i.dataType,
                                (long long)i.isDynamic, (long long)i.order, (long long)i.iTimer,
                                (long long)i.eventsEnabled, (long long)i.commandsEnabled,
                                (long long)i.hasTrackingData, (long long)i.realSiteType})
                number(v);
            text(i.currentValue);
            text(i.labelSource);
            // Labels are written in stored order, so the same labels in another order give another
            // text.
            for (const auto& [value, label] : i.metricLabels) {
                number(value);
                text(label);
            }
            // This marks where the labels end and the properties begin.
            out += "/";
            for (const auto& [key, value] : i.properties) {
                text(key);
                text(value);
            }
            break;
        }
        // Other kinds contribute only the common fields.
        default:
            break;
    }
    return out;
}

}  // namespace torvin::testing
