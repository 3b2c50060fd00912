// What torvinctl prints: the tree as text or JSON, the status summary with its monitoring exit
// code, and the changes between two refreshes.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/tree_mirror.h"

namespace torvin::cli {

// One line per node, indented by depth: the tree window's label, then in parentheses the alarm
// level, the event severity and the out-of-service mark when there are any.
std::string RenderTreeText(const TreeSnapshot& snapshot);
// The same text written to `to`; false when writing failed.
bool WriteTreeText(const TreeSnapshot& snapshot, std::FILE* to);
// The same text for the node items of a view (a one-shot mirror's), built line by line.
bool WriteTreeText(const CTreeViewState& view, std::FILE* to);
// {"overallAlarmLevel", "overallEventSeverity", "openEvents": [...], "groups": [{..., "children":
// [...]}]}.
nlohmann::json RenderTreeJson(const TreeSnapshot& snapshot);

// Exit codes of monitoring plugins.
enum class StatusCode { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };
const char* StatusCodeName(StatusCode code);

// Alarm levels 0-4 are OK, 5-6 warning, 7-10 critical (10: unavailable), 11 unknown. Event
// severities 0-1 are OK, 2 (Yellow) warning, 3-4 (Red, Black) critical. The worse one wins.
StatusCode StatusForAlarmLevel(AlarmLevel level);
StatusCode StatusForEventSeverity(Severity severity);

struct StatusReport {
    StatusCode code = StatusCode::Unknown;
    std::string summary;               // "TORVIN OK - ... | alarm_level=0 open_events=0"
    std::vector<std::string> details;  // one line per open event
};
StatusReport BuildStatus(const TreeSnapshot& snapshot);
// The report of a run that never reached the server's tree.
StatusReport UnknownStatus(const std::string& reason);

// One line per change from `before` to `after`: "+ path" (new node), "- path" (gone),
// "~ path: alarm 3 -> 7", "~ path: value 38 -> 39", "~ path: event ... -> ...", "~ path: out of
// service"/"back in service", "event opened: ...", "event closed: ...", and the overall level.
std::vector<std::string> DiffSnapshots(const TreeSnapshot& before, const TreeSnapshot& after);

// "Group / Device / Object / Instance".
std::string JoinPath(const std::vector<std::string>& path);
// One line describing an open event, with its instance's path when the snapshot holds it.
std::string DescribeEvent(const EventRecord& event, const TreeSnapshot& snapshot);

}  // namespace torvin::cli
