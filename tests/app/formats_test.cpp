/*
 * Tests how stored settings become process-wide state. The three date and time numbers choose
 * strftime-style patterns for g_DateFormat and g_TimeFormat. The two install flags are read as
 * text. The Trace number sends trace lines to a file under XDG_STATE_HOME, and the CodePage string
 * switches the wire code page. Each test reads from a CRegistryKey over an in-memory backend, so
 * no real settings store is touched. The trace and code-page tests put their globals back at the
 * end.
 */
#include "app/formats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/settings_table.h"
#include "common/codepage.h"
#include "common/trace.h"

namespace torvin {
namespace {

TEST(DateTimeFormats, PatternsFromTheThreeSettings) {
    struct Case {
        std::uint32_t date, time, sep;
        const char* datePattern;
        const char* timePattern;
    };
    // Each row holds the date, time and separator numbers and the two expected patterns. The
    // separator number only changes the character between the date fields: 1 gives a dash, 2 a
    // dot, 3 a blank and 0 a slash. A format number out of range empties both patterns, while an
    // out-of-range separator falls back to a slash.
    const Case cases[] = {
        {0, 0, 0, "%m/%d/%Y", "%I:%M %p"},
        {1, 1, 2, "%d.%m.%Y", "%H:%M"},
        {2, 0, 1, "%Y-%m-%d", "%I:%M %p"},
        {0, 1, 3, "%m %d %Y", "%H:%M"},
        {3, 2, 0, "", ""},  // formats out of range
        {0xFFFFFFFF, 0xFFFFFFFF, 0, "", ""},
        {1, 0, 4, "%d/%m/%Y", "%I:%M %p"},  // separator out of range: "/"
        {2, 1, 0xFFFFFFFF, "%Y/%m/%d", "%H:%M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.date << "," << c.time << "," << c.sep);
        // Seeding both globals with a marker shows that every call overwrites them, even when a
        // format out of range leaves an empty pattern.
        g_DateFormat = g_TimeFormat = "stale";
        SetDateTimeFormats(c.date, c.time, c.sep);
        EXPECT_EQ(g_DateFormat, c.datePattern);
        EXPECT_EQ(g_TimeFormat, c.timePattern);
    }
}

TEST(DateTimeFormats, ReadFromSettings) {
    CRegistryKey key(MakeMemorySettingsBackend(), std::string(kSettingsKeyName));
    // An empty store gives all three settings their defaults, which produce the same patterns as
    // the 0, 0, 0 row above.
    ApplyDateTimeSettings(key);
    EXPECT_EQ(g_DateFormat, "%m/%d/%Y");
    EXPECT_EQ(g_TimeFormat, "%I:%M %p");
    key.WriteNumber("Date Format", 1);
    key.WriteNumber("Time Format", 1);
    key.WriteNumber("Separator", 2);
    // Rewriting the three numbers and applying again replaces the patterns, so the globals follow
    // the store on each call.
    ApplyDateTimeSettings(key);
    EXPECT_EQ(g_DateFormat, "%d.%m.%Y");
    EXPECT_EQ(g_TimeFormat, "%H:%M");
}

TEST(InstallFlags, OnlyTheText1Counts) {
    struct Case {
        const char* name;
        std::function<void(CRegistryKey&, const std::string&)> store;
        bool want;
    };
    // Only the exact text "1" turns a flag on. A trailing blank, "0", "true" or the number 1
    // stored under the same name all read as off, and so does an absent value.
    const Case cases[] = {
        {"absent", [](CRegistryKey&, const std::string&) {}, false},
        {"\"1\"", [](CRegistryKey& k, const std::string& n) { k.WriteString(n, "1"); }, true},
        {"\"0\"", [](CRegistryKey& k, const std::string& n) { k.WriteString(n, "0"); }, false},
        {"\"1 \"", [](CRegistryKey& k, const std::string& n) { k.WriteString(n, "1 "); }, false},
        {"\"true\"", [](CRegistryKey& k, const std::string& n) { k.WriteString(n, "true"); },
         false},
        {"number 1", [](CRegistryKey& k, const std::string& n) { k.WriteNumber(n, 1); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each flag is written into its own fresh store, which also shows that a value under one
        // name is never picked up by the other flag's reader.
        CRegistryKey internal(MakeMemorySettingsBackend(), std::string(kSettingsKeyName));
        c.store(internal, "InternalInstall");
        EXPECT_EQ(IsInternalInstall(internal), c.want);
        EXPECT_FALSE(IsDeveloperToolsEnabled(internal));

        CRegistryKey dev(MakeMemorySettingsBackend(), std::string(kSettingsKeyName));
        c.store(dev, "EnableDeveloperTools");
        EXPECT_EQ(IsDeveloperToolsEnabled(dev), c.want);
        EXPECT_FALSE(IsInternalInstall(dev));
    }
}

TEST(TraceSetting, OneSendsTraceLinesToTheStateFolder) {
    // A folder named after the process id under the temp directory keeps parallel runs apart.
    // Pointing XDG_STATE_HOME at it puts the trace file at torvin/trace.log inside.
    const auto dir =
        std::filesystem::temp_directory_path() / ("torvin-trace-" + std::to_string(::getpid()));
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    CRegistryKey key(MakeMemorySettingsBackend(), std::string(kSettingsKeyName));

    // Values other than 1, here 0 and 2, are refused and leave tracing off.
    for (std::uint32_t off : {0u, 2u}) {
        key.WriteNumber("Trace", off);
        EXPECT_FALSE(ApplyTraceSetting(key));
        EXPECT_FALSE(TraceEnabled());
    }
    key.WriteNumber("Trace", 1);
    ASSERT_TRUE(ApplyTraceSetting(key));
    Trace("hello trace");
    // An empty trace file name ends tracing before the file is read back, and the test expects
    // exactly the one line with its newline.
    SetTraceFile("");

    std::ifstream f(dir / "torvin" / "trace.log");
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "hello trace\n");
    std::filesystem::remove_all(dir);
    ::unsetenv("XDG_STATE_HOME");
}

TEST(CodePageSetting, KnownNameSwitchesUnknownKeeps) {
    CRegistryKey key(MakeMemorySettingsBackend(), std::string(kSettingsKeyName));
    // With no CodePage stored, the default is applied and accepted. An unknown name is refused and
    // keeps the last good page. The final call restores the default so later tests start from it.
    EXPECT_TRUE(ApplyCodePageSetting(key));
    EXPECT_EQ(WireCodePage(), "WINDOWS-1252");
    key.WriteString("CodePage", "ISO-8859-15");
    EXPECT_TRUE(ApplyCodePageSetting(key));
    EXPECT_EQ(WireCodePage(), "ISO-8859-15");
    key.WriteString("CodePage", "NO-SUCH-PAGE");
    EXPECT_FALSE(ApplyCodePageSetting(key));
    EXPECT_EQ(WireCodePage(), "ISO-8859-15");
    SetWireCodePage(kDefaultCodePage);
}

}  // namespace
}  // namespace torvin
