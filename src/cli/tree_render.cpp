/*
 * Turns a snapshot's flat node list, which is in pre-order with a depth on each node, into what
 * torvinctl prints: indented text, nested JSON, a monitoring status report and a list of changes
 * between two snapshots. The string writer and both streaming writers share AppendTreeLine, so
 * they print identical lines. The JSON nesting rebuilds each parent from the node depths alone.
 * The status code is the worse of two results: the one for the overall alarm level and the one for
 * the highest event severity. The diff matches nodes of the two snapshots by key and matches
 * events by id.
 */
#include "cli/tree_render.h"

#include <algorithm>
#include <map>

namespace torvin::cli {
namespace {

// Any value outside the four listed kinds prints as "node".
const char* KindName(NodeKind k) {
    switch (k) {
        case NodeKind::Group:
            return "group";
        case NodeKind::Device:
            return "device";
        case NodeKind::Object:
            return "object";
        case NodeKind::Instance:
            return "instance";
        default:
            return "node";
    }
}

// Returns an empty string when there is nothing to mark, so AppendTreeLine adds no parentheses.
// Example: a device with alarm 7 and event severity 3 that is out of service gives "alarm 7, event
// <name of 3>, out of service".
std::string Marks(const NodeView& n) {
    std::vector<std::string> parts;
    if (n.alarmLevel != 0) parts.push_back("alarm " + std::to_string(n.alarmLevel));
    if (n.eventSeverity != 0) parts.push_back("event " + SeverityName(n.eventSeverity));
    // Instances carry both marks in their labels already.
    if (n.kind != NodeKind::Instance) {
        if (n.outOfService) parts.push_back("out of service");
        if (n.unavailable) parts.push_back("unavailable");
    }
    std::string out;
    // Only the first piece goes in without a ", " separator before it.
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// Builds the fields common to all kinds first, then adds fields that depend on the kind. Every
// non-instance node gets an empty "children" array, which RenderTreeJson fills as it nests the
// nodes below it.
nlohmann::json NodeJson(const NodeView& n) {
    nlohmann::json j = {
        {"kind", KindName(n.kind)},
        {"id", n.id()},
        {"name", n.name()},
        {"description", n.description()},
        {"label", n.label()},
        {"alarmLevel", n.alarmLevel},
        {"eventSeverity", n.eventSeverity},
        {"eventSeverityName", SeverityName(n.eventSeverity)},
        {"state", n.state},
        {"icon", n.icon},
        {"outOfService", n.outOfService},
        {"unavailable", n.unavailable},
    };
    if (n.kind == NodeKind::Group) j["deviceCount"] = n.deviceCount;
    if (n.kind == NodeKind::Device) {
        j["ip"] = n.ip();
        j["os"] = n.os();
    }
    if (n.kind == NodeKind::Instance) {
        j["instanceId"] = n.instanceId;
        j["value"] = n.value();
        j["dataType"] = n.dataTypeWord();
    }
    if (n.kind != NodeKind::Instance) j["children"] = nlohmann::json::array();
    return j;
}

StatusCode Worse(StatusCode a, StatusCode b) {
    // OK < UNKNOWN < WARNING < CRITICAL: a known problem outranks an unknown level.
    auto rank = [](StatusCode c) {
        switch (c) {
            case StatusCode::Ok:
                return 0;
            case StatusCode::Unknown:
                return 1;
            case StatusCode::Warning:
                return 2;
            case StatusCode::Critical:
                return 3;
        }
        // This is reached only for a value outside the four enumerators, which then ranks like OK.
        return 0;
    };
    // A tie keeps `a`. Example: Warning (2) against Unknown (1) gives Warning.
    return rank(a) >= rank(b) ? a : b;
}

}  // namespace

// An empty path gives an empty string. {"A", "B"} gives "A / B".
std::string JoinPath(const std::vector<std::string>& path) {
    std::string out;
    for (const std::string& p : path) out += (out.empty() ? "" : " / ") + p;
    return out;
}

namespace {

void AppendTreeLine(const NodeView& n, std::string& out) {
    // Two spaces of indent per depth level: a node at depth 2 starts with four spaces.
    out.append(static_cast<std::size_t>(n.depth) * 2, ' ');
    out += n.label();
    std::string marks = Marks(n);
    if (!marks.empty()) out += "  (" + marks + ")";
    out += '\n';
}

}  // namespace

std::string RenderTreeText(const TreeSnapshot& snapshot) {
    std::string out;
    for (const NodeView& n : snapshot.nodes) AppendTreeLine(n, out);
    return out;
}

// Stops at the first short write and returns false. Lines written before that point stay written.
bool WriteTreeText(const TreeSnapshot& snapshot, std::FILE* to) {
    // Line by line: a large tree's text is not held whole beside its snapshot.
    std::string line;
    for (const NodeView& n : snapshot.nodes) {
        line.clear();
        AppendTreeLine(n, line);
        if (std::fwrite(line.data(), 1, line.size(), to) != line.size()) return false;
    }
    return true;
}

// After the first failed write, the callback returns at once for every remaining node, so nothing
// more is written and false is returned.
bool WriteTreeText(const CTreeViewState& view, std::FILE* to) {
    std::string line;
    bool ok = true;
    ForEachNodeView(view, [&](const NodeView& n) {
        if (!ok) return;
        line.clear();
        AppendTreeLine(n, line);
        ok = std::fwrite(line.data(), 1, line.size(), to) == line.size();
    });
    return ok;
}

nlohmann::json RenderTreeJson(const TreeSnapshot& snapshot) {
    nlohmann::json root = {
        {"overallAlarmLevel", snapshot.overallAlarmLevel},
        {"overallEventSeverity", snapshot.overallEventSeverity},
        {"complete", snapshot.complete},
    };
    // Open events are listed flat. Each one carries its instance and device ids rather than being
    // nested under a node.
    nlohmann::json events = nlohmann::json::array();
    for (const EventRecord& e : snapshot.openEvents) {
        events.push_back({{"eventId", e.eventId},
                          {"eventType", e.eventType},
                          {"priority", e.priority},
                          {"severityName", SeverityName(e.priority)},
                          {"instanceId", e.instanceId},
                          {"deviceId", e.deviceId},
                          {"label1", e.label1},
                          {"label2", e.label2},
                          {"text", e.text4},
                          {"start", e.startTime}});
    }
    root["openEvents"] = std::move(events);
    // Nodes come in pre-order: keep the chain of open parents by depth.
    nlohmann::json groups = nlohmann::json::array();
    // These pointers point into JSON arrays that may reallocate. This is safe only because the
    // resize below runs before each push. It drops every pointer into the array that is about to
    // grow, so `open` keeps only ancestors, none of which is an element of that array.
    std::vector<nlohmann::json*> open;  // open[d]: the node at depth d
    for (const NodeView& n : snapshot.nodes) {
        std::size_t d = static_cast<std::size_t>(n.depth);
        // Cuts the chain back to the node's ancestors. Example: for depths 0, 1, 2, 1, the fourth
        // node finds `open` of size 3 and cuts it to 1, so it becomes the group's second child.
        open.resize(std::min(open.size(), d));
        nlohmann::json* parent =
            d == 0 ? &groups : (open.size() == d ? &(*open.back())["children"] : nullptr);
        if (!parent) continue;  // a node without its parent: the store never yields one
        parent->push_back(NodeJson(n));
        open.push_back(&parent->back());
    }
    root["groups"] = std::move(groups);
    return root;
}

const char* StatusCodeName(StatusCode code) {
    switch (code) {
        case StatusCode::Ok:
            return "OK";
        case StatusCode::Warning:
            return "WARNING";
        case StatusCode::Critical:
            return "CRITICAL";
        case StatusCode::Unknown:
            return "UNKNOWN";
    }
    return "UNKNOWN";
}

// Example: 4 gives OK, 5 gives Warning, 10 gives Critical, and 11 or anything higher gives
// Unknown.
StatusCode StatusForAlarmLevel(AlarmLevel level) {
    if (level <= 4) return StatusCode::Ok;
    if (level <= 6) return StatusCode::Warning;
    if (level <= 10) return StatusCode::Critical;
    return StatusCode::Unknown;
}

// Example: 1 gives OK, 2 gives Warning, 3 or 4 gives Critical, and 5 or higher gives Unknown.
StatusCode StatusForEventSeverity(Severity severity) {
    if (severity <= 1) return StatusCode::Ok;
    if (severity == 2) return StatusCode::Warning;
    if (severity <= 4) return StatusCode::Critical;
    return StatusCode::Unknown;
}

// Empty parts are dropped, and the path appears only when the snapshot holds the event's instance.
// Example: "event #12 <severity> since <time>: G / D / O / I, <label1>, <text4>".
std::string DescribeEvent(const EventRecord& e, const TreeSnapshot& snapshot) {
    std::string line = "event #" + std::to_string(e.eventId) + " " + SeverityName(e.priority);
    if (!e.startTimeText.empty()) line += " since " + e.startTimeText;
    std::string where;
    if (const NodeView* n = snapshot.FindInstance(e.instanceId))
        where = JoinPath(snapshot.PathOf(*n));
    std::vector<std::string> texts;
    for (const std::string* t :
         std::initializer_list<const std::string*>{&where, &e.label1, &e.label2, &e.text4})
        if (!t->empty()) texts.push_back(*t);
    for (std::size_t i = 0; i < texts.size(); ++i) line += (i == 0 ? ": " : ", ") + texts[i];
    return line;
}

StatusReport BuildStatus(const TreeSnapshot& s) {
    StatusReport r;
    // The highest severity is taken from the snapshot's overall value and every open event,
    // whichever is greater.
    Severity topEvent = s.overallEventSeverity;
    for (const EventRecord& e : s.openEvents) topEvent = std::max(topEvent, e.priority);
    // Example: alarm level 5 (Warning) with a highest event severity of 3 (Critical) gives
    // CRITICAL.
    r.code = Worse(StatusForAlarmLevel(s.overallAlarmLevel), StatusForEventSeverity(topEvent));
    // The text before " | " is readable text; the part after it gives the numbers as name=value
    // pairs. Example: "TORVIN CRITICAL - alarm level 5, 2 open events (highest <name of 3>) |
    // alarm_level=5 event_severity=3 open_events=2".
    std::string text = "TORVIN " + std::string(StatusCodeName(r.code)) + " - alarm level " +
                       std::to_string(s.overallAlarmLevel);
    std::size_t n = s.openEvents.size();
    if (n == 0) {
        text += ", no open events";
    } else {
        text += ", " + std::to_string(n) + " open event" + (n == 1 ? "" : "s");
        // The "highest" part is left out when every open event and the overall value have severity
        // 0.
        if (topEvent > 0) text += " (highest " + SeverityName(topEvent) + ")";
    }
    text += " | alarm_level=" + std::to_string(s.overallAlarmLevel) +
            " event_severity=" + std::to_string(topEvent) + " open_events=" + std::to_string(n);
    r.summary = text;
    for (const EventRecord& e : s.openEvents) r.details.push_back(DescribeEvent(e, s));
    return r;
}

// Has no detail lines, only the summary with the reason.
StatusReport UnknownStatus(const std::string& reason) {
    StatusReport r;
    r.code = StatusCode::Unknown;
    r.summary = "TORVIN UNKNOWN - " + reason;
    return r;
}

// Output order: the overall level change, then removals in the before snapshot's tree order, then
// additions and changes in the after snapshot's tree order, then opened events and closed events,
// each in ascending event id.
std::vector<std::string> DiffSnapshots(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::vector<std::string> out;
    // The nodes of each side by key: sorted pointers, a third of a hash map's memory (both
    // sides of a large tree are held while they are compared). Of equal keys the last in
    // tree order stands for them all.
    const auto byKey = [](const TreeSnapshot& s) {
        std::vector<const NodeView*> v;
        v.reserve(s.nodes.size());
        for (const NodeView& n : s.nodes) v.push_back(&n);
        // Stable sorting keeps tree order within a run of equal keys. Taking the element just
        // before upper_bound in `find` therefore picks the last of that run.
        std::stable_sort(v.begin(), v.end(),
                         [](const NodeView* a, const NodeView* b) { return a->key() < b->key(); });
        return v;
    };
    const auto find = [](const std::vector<const NodeView*>& v,
                         std::string_view key) -> const NodeView* {
        auto it =
            std::upper_bound(v.begin(), v.end(), key,
                             [](std::string_view k, const NodeView* n) { return k < n->key(); });
        // Returns null when the key is absent, and also for an empty vector, where upper_bound
        // returns begin.
        return it != v.begin() && (*(it - 1))->key() == key ? *(it - 1) : nullptr;
    };
    const std::vector<const NodeView*> old = byKey(before);
    const std::vector<const NodeView*> now = byKey(after);

    if (before.overallAlarmLevel != after.overallAlarmLevel)
        out.push_back("~ overall alarm level " + std::to_string(before.overallAlarmLevel) + " -> " +
                      std::to_string(after.overallAlarmLevel));
    for (const NodeView& n : before.nodes) {
        // A removed subtree is reported by its top node only.
        const NodeView* parent = before.ParentOf(n);
        // A gone node whose parent is also gone is left for its parent's line. Example: a removed
        // device with two objects gives a single "- G / D" line. A gone root has no parent, so it
        // is always reported.
        if (find(now, n.key()) || (parent && !find(now, parent->key()))) continue;
        out.push_back("- " + JoinPath(before.PathOf(n)));
    }
    for (const NodeView& n : after.nodes) {
        const NodeView* was = find(old, n.key());
        // Unlike removals, an added subtree reports every one of its nodes, each with its own "+"
        // line.
        if (!was) {
            out.push_back("+ " + JoinPath(after.PathOf(n)) +
                          (n.kind == NodeKind::Instance && !n.value().empty()
                               ? " = " + std::string(n.value())
                               : std::string()));
            continue;
        }
        const NodeView& o = *was;
        // Each changed property gets its own line with this shared path prefix, so one node can
        // yield up to four lines.
        std::string p = "~ " + JoinPath(after.PathOf(n)) + ": ";
        if (o.alarmLevel != n.alarmLevel)
            out.push_back(p + "alarm " + std::to_string(o.alarmLevel) + " -> " +
                          std::to_string(n.alarmLevel));
        if (o.eventSeverity != n.eventSeverity)
            out.push_back(p + "event " +
                          (o.eventSeverity ? SeverityName(o.eventSeverity) : "none") + " -> " +
                          (n.eventSeverity ? SeverityName(n.eventSeverity) : "none"));
        if (o.value() != n.value())
            out.push_back(p + "value " + std::string(o.value()) + " -> " + std::string(n.value()));
        if (o.outOfService != n.outOfService)
            out.push_back(p + (n.outOfService ? "out of service" : "back in service"));
    }
    // Keying by id in an ordered map sorts the events. If two records share an id, the last one
    // kept wins.
    std::map<std::int32_t, const EventRecord*> oldEvents, newEvents;
    for (const EventRecord& e : before.openEvents) oldEvents[e.eventId] = &e;
    for (const EventRecord& e : after.openEvents) newEvents[e.eventId] = &e;
    for (auto& [id, e] : newEvents)
        if (!oldEvents.count(id)) out.push_back("event opened: " + DescribeEvent(*e, after));
    for (auto& [id, e] : oldEvents)
        if (!newEvents.count(id)) out.push_back("event closed: " + DescribeEvent(*e, before));
    return out;
}

}  // namespace torvin::cli
