// What the notification of a rising alarm says: the level by its name ("Level 3 (Red)",
// "unavailable") and the item that rose, never a bare colour word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvin {

// The name of the level an alarm stands at: an event severity 1..4 by its own name, else the
// alarm level's band (1-3 "Level 1 (Green)", 4-6 "Level 2 (Yellow)", 7-9 "Level 3 (Red)", 10
// "unavailable"). Empty when nothing stands (0, 11 or out of range).
std::string AlarmLevelName(std::int32_t eventSeverity, std::int32_t alarmLevel);

// One item of the tree as the search for the item that rose sees it.
struct AlarmCandidate {
    std::string path;  // how the tree names it, from the group down
    std::int32_t eventSeverity = 0;
    std::int32_t alarmLevel = 0;
    int depth = 0;  // 0 group .. 3 metric
};

// The item that carries the overall level: its own level names the same as the overall one;
// the deepest such item (the metric rather than its device), the first in tree order among
// equals. -1 when none does.
int FindAlarmSource(const std::vector<AlarmCandidate>& items, std::int32_t eventSeverity,
                    std::int32_t alarmLevel);

// The notification's text; `path` may be empty when no loaded item carries the level.
std::string AlarmRoseText(std::int32_t eventSeverity, std::int32_t alarmLevel,
                          const std::string& path);

}  // namespace torvin
