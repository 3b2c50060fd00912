// The notification of a rising alarm: level names and the item named.
#include "gui/shell/alarm_notice.h"

#include <gtest/gtest.h>

namespace torvin {
namespace {

TEST(AlarmNotice, LevelNamesFollowTheEventSeverityFirstThenTheBand) {
    struct Case {
        int eventSeverity, alarmLevel;
        const char* name;
    };
    const Case cases[] = {
        {0, 0, ""},
        {0, 1, "Level 1 (Green)"},
        {0, 3, "Level 1 (Green)"},
        {0, 4, "Level 2 (Yellow)"},
        {0, 6, "Level 2 (Yellow)"},
        {0, 7, "Level 3 (Red)"},
        {0, 9, "Level 3 (Red)"},
        {0, 10, "unavailable"},
        {0, 11, ""},  // nothing known is no alarm
        {0, -1, ""},
        {4, 2, "Level 4 (Black)"},  // the event outranks the band
        {1, 10, "Level 1 (Green)"},
        {5, 8, "Level 3 (Red)"},  // an unknown event severity falls back to the band
    };
    for (const Case& c : cases)
        EXPECT_EQ(AlarmLevelName(c.eventSeverity, c.alarmLevel), c.name)
            << c.eventSeverity << "/" << c.alarmLevel;
}

TEST(AlarmNotice, TheDeepestItemAtTheOverallLevelIsNamed) {
    const std::vector<AlarmCandidate> tree = {
        {"Market", 0, 8, 0},
        {"Market/Store", 0, 8, 1},
        {"Market/Store/Case", 0, 8, 2},
        {"Market/Store/Case/Temperature", 0, 7, 3},  // same band as 8: red
        {"Market/Store/Case/Door", 0, 8, 3},         // a second one: the first wins
        {"Market/Store/Meter", 2, 5, 2},
        {"Depot", 0, 10, 0},
    };
    EXPECT_EQ(FindAlarmSource(tree, 0, 8), 3);
    EXPECT_EQ(FindAlarmSource(tree, 0, 10), 6);
    EXPECT_EQ(FindAlarmSource(tree, 2, 8), 5);  // an event: by the event severity
    EXPECT_EQ(FindAlarmSource(tree, 4, 0), -1);
    EXPECT_EQ(FindAlarmSource(tree, 0, 0), -1);
    EXPECT_EQ(FindAlarmSource({}, 0, 8), -1);
}

TEST(AlarmNotice, TextNamesTheLevelAndTheItem) {
    EXPECT_EQ(AlarmRoseText(0, 8, "Market/Store/Case/Temperature"),
              "The alarm level rose to Level 3 (Red): Market/Store/Case/Temperature.");
    EXPECT_EQ(AlarmRoseText(4, 0, "Market"), "The alarm level rose to Level 4 (Black): Market.");
    EXPECT_EQ(AlarmRoseText(0, 10, "Depot/Meter"), "Depot/Meter is unavailable.");
    EXPECT_EQ(AlarmRoseText(0, 5, ""), "The alarm level rose to Level 2 (Yellow).");
    EXPECT_EQ(AlarmRoseText(0, 10, ""), "An item of the installation is unavailable.");
    EXPECT_EQ(AlarmRoseText(0, 0, "Market"), "");
}

}  // namespace
}  // namespace torvin
