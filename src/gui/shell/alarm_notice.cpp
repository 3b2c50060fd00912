/*
 * Turns an event severity or alarm level into a level name, picks the tree item that carries it
 * and words the notification. Wherever an event severity is in 1..4, it is used in place of the
 * alarm level. The search compares names, not numbers, so alarm levels 4 and 6 both match "Level
 * 2".
 */
#include "gui/shell/alarm_notice.h"

#include "common/severity_names.h"

namespace torvin {

// Example: severity 0 with alarm level 5 gives SeverityLevelName(2); severity 3 gives
// SeverityLevelName(3) whatever the alarm level; level 0, 11 or a negative one gives empty.
std::string AlarmLevelName(std::int32_t eventSeverity, std::int32_t alarmLevel) {
    if (eventSeverity >= 1 && eventSeverity <= 4) return SeverityLevelName(eventSeverity);
    if (alarmLevel >= 1 && alarmLevel <= 3) return SeverityLevelName(1);
    if (alarmLevel >= 4 && alarmLevel <= 6) return SeverityLevelName(2);
    if (alarmLevel >= 7 && alarmLevel <= 9) return SeverityLevelName(3);
    if (alarmLevel == 10) return "unavailable";
    return {};
}

int FindAlarmSource(const std::vector<AlarmCandidate>& items, std::int32_t eventSeverity,
                    std::int32_t alarmLevel) {
    const std::string wanted = AlarmLevelName(eventSeverity, alarmLevel);
    // With no level name there is nothing to search for.
    if (wanted.empty()) return -1;
    int best = -1;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const AlarmCandidate& c = items[static_cast<std::size_t>(i)];
        // An event names the item by its event severity; an alarm by its own level.
        const std::string own = eventSeverity >= 1 && eventSeverity <= 4
                                    ? AlarmLevelName(c.eventSeverity, 0)
                                    : AlarmLevelName(0, c.alarmLevel);
        if (own != wanted) continue;
        // The strict ">" keeps the first of equal depth: matches at depths 1, 2, 2 pick the first
        // depth-2 item.
        if (best < 0 || c.depth > items[static_cast<std::size_t>(best)].depth) best = i;
    }
    return best;
}

std::string AlarmRoseText(std::int32_t eventSeverity, std::int32_t alarmLevel,
                          const std::string& path) {
    const std::string level = AlarmLevelName(eventSeverity, alarmLevel);
    if (level.empty()) return {};
    const bool unavailable = level == "unavailable";
    if (path.empty())
        return unavailable ? "An item of the installation is unavailable."
                           : "The alarm level rose to " + level + ".";
    if (unavailable) return path + " is unavailable.";
    return "The alarm level rose to " + level + ": " + path + ".";
}

}  // namespace torvin
