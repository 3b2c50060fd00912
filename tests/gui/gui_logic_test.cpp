// The desktop's plain logic: the tray's blink, the alert colours, the tree window's placement
// and the autostart entry with its one-time clean-up.
#include <gtest/gtest.h>

#include "gui/shell/tray_blink.h"
#include "gui/shell/window_placement.h"
#include "platform/autostart.h"

namespace torvin {
namespace {

// --- Blink -------------------------------------------------------------------------------------

TEST(TrayBlink, LoggedInAlternatesPlainAndAlertImagesWithBothSets) {
    CTrayBlinker blinker;
    std::vector<TrayFrame> frames;
    // Six ticks while logged in with a Red alert.
    for (int i = 0; i < 6; ++i) frames.push_back(blinker.Tick(true, AlertTier::Red));
    const TrayFrame plain{};
    const TrayFrame a{true, AlertTier::Red, 0};
    const TrayFrame b{true, AlertTier::Red, 1};
    // Plain and alert frames alternate, and successive alert frames switch image set: ticks 2, 4
    // and 6 use sets 0, 1, 0.
    EXPECT_EQ(frames, (std::vector<TrayFrame>{plain, a, plain, b, plain, a}));
}

TEST(TrayBlink, NotLoggedInOrNothingStandingShowsThePlainImageButThePhaseTurns) {
    CTrayBlinker blinker;
    for (int i = 0; i < 4; ++i) {
        const bool phase = blinker.Phase();
        // Not logged in, no alert image shows even for Black, yet each tick still flips the phase.
        EXPECT_FALSE(blinker.Tick(false, AlertTier::Black).alert);
        EXPECT_NE(blinker.Phase(), phase);
    }
    // Logged in with tier None also never shows the alert image.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(blinker.Tick(true, AlertTier::None).alert);
    // The phase kept turning through all eight ticks: off now, so the alert comes next.
    EXPECT_FALSE(blinker.Tick(true, AlertTier::Green).alert);
    EXPECT_TRUE(blinker.Tick(true, AlertTier::Green).alert);
}

TEST(TrayBlink, TierFollowsTheEventSeverityFirstThenTheAlarmBand) {
    struct Case {
        int eventSeverity, severity;
        AlertTier tier;
    };
    // Alarm bands: 1–3 Green, 4–6 Yellow, 7–9 Red, 10 Black, and 0 or 11 None. Event severities 1
    // to 4 map straight to Green, Yellow, Red and Black whatever the band, so {1, 9} is Green.
    // With -1 the band decides: {-1, 5} is Yellow.
    const Case cases[] = {
        {0, 0, AlertTier::None},   {0, 1, AlertTier::Green},  {0, 3, AlertTier::Green},
        {0, 4, AlertTier::Yellow}, {0, 6, AlertTier::Yellow}, {0, 7, AlertTier::Red},
        {0, 9, AlertTier::Red},    {0, 10, AlertTier::Black}, {0, 11, AlertTier::None},
        {1, 9, AlertTier::Green},  {2, 0, AlertTier::Yellow}, {3, 1, AlertTier::Red},
        {4, 1, AlertTier::Black},  {5, 8, AlertTier::Red},    {-1, 5, AlertTier::Yellow},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TierForAlert(c.eventSeverity, c.severity), c.tier)
            << c.eventSeverity << "/" << c.severity;
}

TEST(TrayBlink, CountdownText) {
    EXPECT_EQ(RefreshCountdownText(42), "Next refresh in 42 s");
    // Zero shows the refreshing text instead of a count.
    EXPECT_EQ(RefreshCountdownText(0), "Refreshing...");
}

// --- Placement ---------------------------------------------------------------------------------

TEST(WindowPlacement, SavedRectangleIsKeptOnlyWhenItFitsTheVirtualScreen) {
    // Rectangles are {left, top, right, bottom}. The fallback is 385 in from the right edge and 20
    // short of it (1535 = 1920 - 385, 1900 = 1920 - 20), spanning 25 to 575 vertically.
    const VirtualScreen screen{0, 0, 1920, 1080};
    const PlacementRect fallback{1535, 25, 1900, 575};
    struct Case {
        const char* what;
        PlacementRect saved;
        PlacementRect expected;
    };
    // A saved rectangle is kept only if it is non-empty, not inverted and inside the screen, with
    // its left edge at most 365 from the right edge: 1555 + 365 = 1920 is kept, and 1556 falls
    // back.
    const Case cases[] = {
        {"inside", {100, 100, 465, 650}, {100, 100, 465, 650}},
        {"right edge exactly 365 from the left", {1555, 10, 1920, 500}, {1555, 10, 1920, 500}},
        {"left within 365 of the right edge", {1556, 10, 1900, 500}, fallback},
        {"right beyond the screen", {1000, 10, 1921, 500}, fallback},
        {"bottom beyond the screen", {100, 100, 465, 1081}, fallback},
        {"negative left", {-5, 100, 360, 650}, fallback},
        {"inverted", {465, 100, 100, 650}, fallback},
        {"empty height", {100, 100, 465, 100}, fallback},
    };
    for (const Case& c : cases) EXPECT_EQ(ChoosePlacement(c.saved, screen), c.expected) << c.what;
}

TEST(WindowPlacement, ScreenLeftOfThePrimaryCountsAsPartOfTheVirtualScreen) {
    // The virtual screen spans -1280 to 1920, so a negative left edge can still fit.
    const VirtualScreen screen{-1280, 0, 3200, 1080};
    const PlacementRect left{-1200, 50, -800, 600};
    EXPECT_EQ(ChoosePlacement(left, screen), left);
    // A left edge of -1300 lies outside -1280, so the fallback is used, placed against the right
    // edge at x + width = 1920.
    EXPECT_EQ(ChoosePlacement({-1300, 50, -800, 600}, screen),
              (PlacementRect{1920 - 385, 25, 1920 - 20, 575}));
}

TEST(WindowPlacement, TheDefaultPlaceStaysOnASmallOrScaledScreen) {
    struct Case {
        const char* what;
        VirtualScreen screen;
        PlacementRect expected;
    };
    // Traced from the cases: left = right edge - 385, clamped to the screen's x (300 wide gives
    // 0); right = right edge - 20; top = y + 25. The bottom is 575 on a tall screen, otherwise
    // bottom edge - 50 (720 high gives 575, and 500 high gives 450). At 100 high it becomes 125,
    // past the screen.
    const Case cases[] = {
        {"1000 pixels high at 200 %", {0, 0, 960, 500}, {575, 25, 940, 450}},
        {"1080 pixels high at 150 %", {0, 0, 1280, 720}, {895, 25, 1260, 575}},
        {"a screen narrower than the column", {0, 0, 300, 400}, {0, 25, 280, 350}},
        {"below another screen", {0, 1080, 960, 500}, {575, 1105, 940, 1530}},
        {"too low for any margin", {0, 0, 800, 100}, {415, 25, 780, 125}},
    };
    for (const Case& c : cases) {
        const PlacementRect r = ChoosePlacement({}, c.screen);
        EXPECT_EQ(r, c.expected) << c.what;
        // Only the horizontal bounds are asserted, since the bottom can exceed a very low screen.
        EXPECT_GE(r.left, c.screen.x) << c.what;
        EXPECT_LE(r.right, c.screen.x + c.screen.width) << c.what;
    }
}

TEST(WindowPlacement, ReadsTheFourValuesWithTheCurrentRectangleAsDefaultAndWritesThemBack) {
    // An in-memory settings backend, so nothing persists between tests.
    CRegistryKey key(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin");
    const PlacementRect current{1, 2, 3, 4};
    // With nothing stored, every value comes from the current rectangle.
    EXPECT_EQ(ReadPlacement(key, current), current);
    WritePlacement(key, {-100, 20, 300, 400});
    // Numbers are stored unsigned, so -100 reads back as its 32-bit wrap and ReadPlacement turns
    // it back into -100.
    EXPECT_EQ(key.ReadNumber("TorvinDialog left", 0), static_cast<std::uint32_t>(-100));
    EXPECT_EQ(key.ReadNumber("TorvinDialog bottom", 0), 400u);
    EXPECT_EQ(ReadPlacement(key, current), (PlacementRect{-100, 20, 300, 400}));
    // Deleting one value makes only that field fall back to the current rectangle; the other three
    // still come from settings.
    key.Delete("TorvinDialog top");
    EXPECT_EQ(ReadPlacement(key, current).top, 2);
}

// --- Autostart ---------------------------------------------------------------------------------

TEST(Autostart, ExecArgumentIsQuotedWhenItHoldsAnythingButPlainCharacters) {
    struct Case {
        std::string path, exec;
    };
    // A plain path stays unquoted. A space forces quotes, '%' is doubled, and '$', '"', '`' and
    // '\' each get an escaping backslash, which is itself doubled in the entry text.
    const Case cases[] = {
        {"/usr/bin/torvin-desktop", "/usr/bin/torvin-desktop"},
        {"/opt/My Apps/torvin", "\"/opt/My Apps/torvin\""},
        {"/a/$HOME/t", "\"/a/\\\\$HOME/t\""},
        {"/a/\"q\"/t", "\"/a/\\\\\"q\\\\\"/t\""},
        {"/a/b\\c", "\"/a/b\\\\\\\\c\""},
        {"/a/50%/t", "\"/a/50%%/t\""},
        {"/a/`x`", "\"/a/\\\\`x\\\\`\""},
    };
    for (const Case& c : cases) EXPECT_EQ(QuoteExecArgument(c.path), c.exec) << c.path;
    const std::string entry = AutostartDesktopEntry("/opt/My Apps/torvin");
    // The Exec line carries the quoted form of the path.
    EXPECT_NE(entry.find("\nExec=\"/opt/My Apps/torvin\"\n"), std::string::npos);
    // rfind from position 0 checks that the entry starts with the group header.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
}

// Records each enabled path and counts legacy removals; Enable always reports success.
struct RecordingAutostart : IAutostart {
    std::vector<std::string> enabled;
    int legacyRemovals = 0;
    bool Enable(const std::string& path) override {
        enabled.push_back(path);
        return true;
    }
    void RemoveLegacyEntries() override { ++legacyRemovals; }
};

TEST(Autostart, CleanUpRunsOnceAndWritesItsFlags) {
    CRegistryKey key(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin");
    // AutoUpdate starts at 0 to show that the clean-up overwrites it with 1.
    key.WriteNumber("AutoUpdate", 0);
    RecordingAutostart autostart;
    EXPECT_TRUE(RunShortcutCleanUp(key, autostart, "/usr/bin/torvin-desktop"));
    EXPECT_EQ(autostart.enabled, std::vector<std::string>{"/usr/bin/torvin-desktop"});
    EXPECT_EQ(autostart.legacyRemovals, 1);
    EXPECT_EQ(key.ReadNumber("ShortcutDeletion", 0), 1u);
    EXPECT_EQ(key.ReadNumber("AutoUpdate", 0), 1u);

    // ShortcutDeletion is now 1, so the second run reports false and enables nothing new.
    EXPECT_FALSE(RunShortcutCleanUp(key, autostart, "/elsewhere"));
    EXPECT_EQ(autostart.enabled.size(), 1u);
}

TEST(Autostart, ShortcutDeletionOneSkipsEverythingAndOtherValuesRun) {
    // Only the value 1 counts as done; 0, 4 and 11 all let the clean-up run.
    for (std::uint32_t value : {1u, 0u, 4u, 11u}) {
        CRegistryKey key(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin");
        key.WriteNumber("ShortcutDeletion", value);
        RecordingAutostart autostart;
        EXPECT_EQ(RunShortcutCleanUp(key, autostart, "/p"), value != 1) << value;
        EXPECT_EQ(autostart.enabled.empty(), value == 1) << value;
        // AutoUpdate is written only when the clean-up actually runs.
        EXPECT_EQ(key.Exists("AutoUpdate"), value != 1) << value;
    }
}

}  // namespace
}  // namespace torvin
