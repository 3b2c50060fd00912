// The chart model: keys and dates, the reply parsers, options and preferences, the request
// texts, and the period and stepping rules.
#include "chart/chart_model.h"

#include <gtest/gtest.h>

#include <string_view>

#include "app/settings_table.h"
#include "chart/chart_window_logic.h"
#include "chart_fixtures.h"
#include "common/crypto.h"
#include "common/trace.h"

namespace torvin::testing {
namespace {

// Every test of this fixture runs with the process zone set to New York and a fixed clock at noon
// on Friday 15 March 2024, so keys, local dates and day offsets below are all computed against one
// known "now".
class ChartModelTest : public ::testing::Test {
  protected:
    // The zone matters to the date-range stepping case: 10 March 2024 is the start of daylight
    // saving time in New York, a 23-hour day.
    ScopedTimeZone tz{"America/New_York"};
    FixedClock clock{};
    // gtest builds a fresh fixture for each test, so a test that moves the clock, as
    // PeriodChangeOffsets does, leaves the next test back at noon.
    void SetUp() override { clock.Set(clock.At(2024, 3, 15, 12, 0)); }
};

// ---- keys and dates ----

TEST_F(ChartModelTest, IntervalIndexToTimeChecksEveryField) {
    // A key is twelve digits, YYYYMMDDhhmm. The table accepts years 1 to 4000 and rejects year 0
    // and 4001, month 0 and 13, day 0 and 32, hour 24, minute 60, eleven or thirteen characters, a
    // letter in place of a digit, and the empty text.
    struct Case {
        const char* key;
        bool ok;
    };
    const Case cases[] = {
        {"202403151230", true},   {"000003151230", false}, {"000103151230", true},
        {"400012312359", true},   {"400112312359", false}, {"202413151230", false},
        {"202400151230", false},  {"202403321230", false}, {"202403002359", false},
        {"202403152400", false},  {"202403151260", false}, {"20240315123", false},
        {"2024031512300", false}, {"2024031512a0", false}, {"", false},
    };
    // Only acceptance is checked in the loop; the decoded time is checked once below.
    for (const Case& c : cases)
        EXPECT_EQ(IntervalIndexToTime(c.key, clock).has_value(), c.ok) << c.key;
    // Formatting goes through the same clock, so the key 202403151230 reads back as 12:30 in the
    // pinned local zone.
    const auto t = IntervalIndexToTime("202403151230", clock);
    ASSERT_TRUE(t);
    EXPECT_EQ(clock.Format(*t, "%Y-%m-%d %H:%M"), "2024-03-15 12:30");
}

// Accepted forms, per the table: a bare date (midnight), a date with h:mm or hh:mm:ss (a one-digit
// hour and missing seconds are filled in, so "7:05" becomes 07:05:00), or a twelve-digit key.
// Years before 1900, trailing characters, hour 25 and words are rejected. February 29 follows the
// Gregorian rule: 2024 and 2000 pass, 2021 and 1900 fail.
TEST_F(ChartModelTest, DateTextReaderTakesKeysAndDatesWithOptionalTime) {
    struct Case {
        const char* text;
        const char* expect;  // nullptr: rejected
    };
    const Case cases[] = {
        {"2024-03-15", "2024-03-15 00:00:00"},
        {"2024-03-15 23:00:00", "2024-03-15 23:00:00"},
        {"2024-03-15 7:05", "2024-03-15 07:05:00"},
        {"202403151230", "2024-03-15 12:30:00"},
        {"1899-12-31", nullptr},
        {"2024-13-01", nullptr},
        {"2024-01-32", nullptr},
        // Days the month does not have are no dates (never rolled into the next month).
        {"2021-02-29", nullptr},
        {"2021-02-31", nullptr},
        {"2024-04-31", nullptr},
        {"1900-02-29", nullptr},
        {"2024-02-29", "2024-02-29 00:00:00"},
        {"2000-02-29", "2000-02-29 00:00:00"},
        {"2024-12-31", "2024-12-31 00:00:00"},
        {"2024-01-01x", nullptr},
        {"2024-01-01 25:00", nullptr},
        {"yesterday", nullptr},
    };
    // ASSERT_TRUE ends the whole test at the first expected-good text that fails to parse, so
    // later rows are not checked in that run.
    for (const Case& c : cases) {
        const auto t = ReadDateText(c.text, clock);
        if (c.expect == nullptr) {
            EXPECT_FALSE(t) << c.text;
        } else {
            ASSERT_TRUE(t) << c.text;
            EXPECT_EQ(clock.Format(*t, "%Y-%m-%d %H:%M:%S"), c.expect) << c.text;
        }
    }
}

// Period codes step by ten; each known code maps to its day count, and anything else, including 5
// between two codes and 50 past the last, yields -1. The request text checked later shows the
// seven-day period sent as 20.
TEST(ChartPeriods, DaysForPeriod) {
    EXPECT_EQ(DaysForPeriod(0), 1);
    EXPECT_EQ(DaysForPeriod(10), 3);
    EXPECT_EQ(DaysForPeriod(20), 7);
    EXPECT_EQ(DaysForPeriod(30), 30);
    EXPECT_EQ(DaysForPeriod(40), 365);
    EXPECT_EQ(DaysForPeriod(50), -1);
    EXPECT_EQ(DaysForPeriod(5), -1);
}

// ---- server time and time zone ----

TEST_F(ChartModelTest, ServerTimeTakesTheLastLineWithAKey) {
    // The reply line is a key followed by a US-style local date and time; only the key and the
    // values derived from it are checked.
    ChartModel m(TestInstance(), clock);
    EXPECT_TRUE(m.ParseServerTime(Records({"202403151200 3/15/2024 12:00:00 PM"})));
    EXPECT_EQ(m.serverTimeKey, "202403151200");
    // serverNow is the key read as New York local time, and the display text is that same time in
    // long form with the weekday.
    EXPECT_EQ(m.serverNow, clock.At(2024, 3, 15, 12, 0));
    EXPECT_EQ(m.display.serverTimeText, "Friday, March 15, 2024 12:00");
    // A bad key fails and keeps the previous time; a line without the final CRLF is not read.
    EXPECT_FALSE(m.ParseServerTime(Records({"202413151200 x"})));
    // A key with month 13 fails the same field checks as IntervalIndexToTime, and the key from the
    // previous reply stays.
    EXPECT_EQ(m.serverTimeKey, "202403151200");
    // The key 202403161200 here is valid; the reply fails only because its last line has no CRLF,
    // unlike the replies built by Records.
    EXPECT_FALSE(m.ParseServerTime("+OK 1 Records\r\n202403161200 x"));
    EXPECT_EQ(m.serverTimeKey, "202403151200");
}

TEST_F(ChartModelTest, TimeZoneIsTheSecondLine) {
    ChartModel m(TestInstance(), clock);
    // The zone name is stored as the text sent, not mapped to the local zone.
    EXPECT_TRUE(m.ParseTimeZone(Records({"Eastern Standard Time"})));
    EXPECT_EQ(m.timeZoneText, "Eastern Standard Time");
}

// ---- history ----

TEST_F(ChartModelTest, HistoryWithoutSamplesKeepsTheUnitRange) {
    // A reply with a header and terminator but no samples returns a count of 0, not a failure.
    ChartModel m(TestInstance(), clock);
    EXPECT_EQ(m.ParseHistoryInternal("+OK 0 Records\r\n.\r\n"), 0);
    // With nothing to measure, the range stays 0 to 1, a width of one rather than zero.
    EXPECT_EQ(m.dataMax, 1.0);
    EXPECT_EQ(m.dataMin, 0.0);
}

TEST_F(ChartModelTest, HistoryLinesIntoSamples) {
    ChartModel m(TestInstance(), clock);
    // Each line is key;value;count;...;state. The third line has an empty count, then "2" and
    // "extra" before its final field 9; the fourth has a value that is not a number.
    const std::string reply = Records({"202101311430;-18.25;4;1", "202101311445;3.5;0;0",
                                       "202101311500;7e1;;2;extra;9", "202101311515;abc;2;-1"});
    // The return value is the number of samples stored, here all four lines.
    ASSERT_EQ(m.ParseHistoryInternal(reply), 4);
    EXPECT_EQ(m.primary[0].key, "202101311430");
    EXPECT_DOUBLE_EQ(m.primary[0].value, -18.25);
    EXPECT_EQ(m.primary[0].count, 4);
    EXPECT_EQ(m.primary[0].state, 1);
    // count 0 and state 0: stored (shown as down), in reply order.
    EXPECT_EQ(m.primary[1].count, 0);
    EXPECT_EQ(m.primary[1].state, 0);
    // An empty count reads 0; fields after the count are ignored; the tail is the state.
    EXPECT_DOUBLE_EQ(m.primary[2].value, 70.0);
    // Fields between the count and the last are skipped and the last gives the state, so "2" and
    // "extra" are dropped and 9 is kept.
    EXPECT_EQ(m.primary[2].count, 0);
    EXPECT_EQ(m.primary[2].state, 9);
    // "abc" reads as 0 rather than failing the line, and a negative state is allowed.
    EXPECT_DOUBLE_EQ(m.primary[3].value, 0.0);
    EXPECT_EQ(m.primary[3].state, -1);
    // The range covers every stored value, including the 0 read from "abc": max 70 from 7e1, min
    // -18.25.
    EXPECT_DOUBLE_EQ(m.dataMax, 70.0);
    EXPECT_DOUBLE_EQ(m.dataMin, -18.25);
    // Sum of the counts read: 4 + 0 + 0 + 2 = 6.
    EXPECT_EQ(m.primaryCountSum, 6);
}

TEST_F(ChartModelTest, BadHistoryLineFailsAndKeepsEarlierSamples) {
    // Rejected in turn: an 11-digit key, a 13-digit key, a letter in the key, a count with a
    // letter, and a negative count. A negative state passes, as above, but a negative count does
    // not.
    const char* bad[] = {"20210131150;1;1;1", "2021013115000;1;1;1", "20210131150x;1;1;1",
                         "202101311500;1;1x;1", "202101311500;1;-1;1"};
    for (const char* line : bad) {
        ChartModel m(TestInstance(), clock);
        // A good line followed by a bad one: the parse returns -1 and the sample read before the
        // bad line is kept, not rolled back.
        EXPECT_EQ(m.ParseHistoryInternal(Records({"202101311430;2;1;1", line})), -1) << line;
        EXPECT_EQ(m.primary.size(), 1u) << line;
        // A fresh model per case, so the secondary parser sees the bad line alone and rejects it
        // the same way.
        ChartModel s(TestInstance(), clock);
        EXPECT_EQ(s.ParseSecondaryHistory(Records({line})), -1) << line;
    }
}

TEST_F(ChartModelTest, HugeValuesAreHeldAtTheDrawableLimit) {
    ChartModel m(TestInstance(), clock);
    // 1e999 overflows a double when read; "-inf" is text the reader does not take as a number.
    ASSERT_EQ(m.ParseHistoryInternal(Records({"202101311430;1e999;1;1", "202101311445;-inf;1;1"})),
              2);
    // The stored value stays at or below 3.0e38, inside the range of a float.
    EXPECT_LE(m.primary[0].value, 3.0e38);
    EXPECT_DOUBLE_EQ(m.primary[1].value, 0.0);  // "inf" is not a decimal number
}

TEST_F(ChartModelTest, SecondaryHistoryWidensTheRangeAndReturnsThePrimaryCount) {
    ChartModel m(TestInstance(), clock);
    ASSERT_EQ(m.ParseHistoryInternal(Records({"202101311430;5;1;1", "202101311445;6;1;1"})), 2);
    // The secondary parse returns the primary sample count, 2, not the one secondary sample it
    // read.
    EXPECT_EQ(m.ParseSecondaryHistory(Records({"202101311430;-4;1;1"})), 2);
    // The secondary minimum -4 widens the range; the maximum 6 still comes from the primary
    // series.
    EXPECT_DOUBLE_EQ(m.dataMin, -4.0);
    EXPECT_DOUBLE_EQ(m.dataMax, 6.0);
    EXPECT_EQ(m.secondary.size(), 1u);
    // Secondary counts are not added to primaryCountSum.
    EXPECT_EQ(m.primaryCountSum, 2);
}

// ---- thresholds ----

TEST_F(ChartModelTest, ThresholdReplyAsTheServerSendsIt) {
    ChartModel m(TestInstance(), clock);
    // Fields by position: 0 id, 1 enabled, 2 mode, 3-5 upper values, 6 custom-message flag, 7-9
    // upper messages, 10-12 lower values, 13-15 lower messages, 16 target mode, then 17-19 target
    // value, upper and lower bound. Messages travel as Base64 text and NULL stands for none.
    const std::string line =
        "{1A000000-0000-4000-8000-000000000001};1;2;40.00;42.00;45.00;1;NULL;NULL;"
        "RGFpcnkgY2FzZSB0b28gd2FybQ==;30.00;28.00;25.00;NULL;NULL;NULL;2;0.00;38.00;33.00;";
    EXPECT_TRUE(m.ParseThreshold(Records({line})));
    // A reference into the model, so the checks read the fields the parser wrote in place.
    const InstanceThresholds& t = m.instance.thresholds;
    EXPECT_TRUE(t.enabled);
    EXPECT_EQ(t.mode, 2);
    // Upper values first (40, 42, 45), then lower ones (30, 28, 25), in reply order.
    EXPECT_EQ(t.values, (std::array<double, 6>{40, 42, 45, 30, 28, 25}));
    // The custom messages, so the editor can keep them.
    EXPECT_TRUE(t.customMessages);
    // Field 9 becomes the third message in decoded form; every NULL reads as an empty message.
    EXPECT_EQ(t.messages, (std::array<std::string, 6>{"", "", "Dairy case too warm", "", "", ""}));
    // Target mode 2 takes its bounds from fields 18 and 19, 38 and 33; the target value in field
    // 17 is 0.00 here.
    EXPECT_EQ(m.options.targetMode, 2);
    EXPECT_DOUBLE_EQ(m.options.targetUpper, 38);
    EXPECT_DOUBLE_EQ(m.options.targetLower, 33);
}

TEST_F(ChartModelTest, EmptyThresholdFieldsKeepLaterFieldsInPlace) {
    ChartModel m(TestInstance(), clock);
    // Messages empty (";;;;" runs) and the target mode still lands at field 16.
    EXPECT_TRUE(m.ParseThreshold("+OK 1 Records\r\nkey;1;0;1;2;3;0;;;;4;5;6;;;;1;7.5;;;\r\n.\r\n"));
    // Empty fields keep their positions instead of collapsing, so with ";;;" for both message
    // groups the values still land at 3-5 and 10-12, 1 at field 16 and 7.5 at field 17.
    EXPECT_EQ(m.instance.thresholds.values, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m.options.targetMode, 1);
    EXPECT_DOUBLE_EQ(m.options.targetValue, 7.5);
    // A short reply leaves the fields it does not reach.
    EXPECT_TRUE(m.ParseThreshold("+OK 1 Records\r\nkey;0;1"));
    // The unterminated "key;0;1" is still read, unlike a server-time reply: field 1 as 0 clears
    // enabled and field 2 sets mode 1.
    EXPECT_FALSE(m.instance.thresholds.enabled);
    EXPECT_EQ(m.instance.thresholds.mode, 1);
    // The values from the previous reply stay because the short line ends before field 3.
    EXPECT_DOUBLE_EQ(m.instance.thresholds.values[kUpperGreen], 1);
    // "2" is not "enabled".
    EXPECT_TRUE(m.ParseThreshold("+OK\r\nk;2;0;"));
    // Only "1" turns thresholds on; a bare "+OK" header line is also accepted.
    EXPECT_FALSE(m.instance.thresholds.enabled);
}

// ---- options and preferences ----

TEST(ChartOptionsRecord, LineFlagsInheritFromTheUserRecord) {
    // Line settings per line: 1 is on, 0 off, -1 takes the parent's flag.
    auto user = std::make_shared<ChartOptions>();
    user->lineSettings = {1, 0, -1, -1, 1, -1, 0};
    // The user record has no parent, so -1 at indices 2, 3 and 5 gives false.
    NormalizeLineFlags(*user);
    EXPECT_EQ(user->lineFlags,
              (std::array<bool, 7>{true, false, false, false, true, false, false}));
    ChartOptions w;
    NormalizeLineFlags(w);
    // No parent: threshold lines off, the target line on.
    EXPECT_EQ(w.lineFlags, (std::array<bool, 7>{false, false, false, false, false, false, true}));
    w.parent = user;
    w.lineSettings = {-1, 1, 0, -1, -1, 5, -1};
    // Against the user flags {t,f,f,f,t,f,f}: -1 at indices 0, 3, 4 and 6 copies true, false, true
    // and false; 1 and 5 both give true; 0 gives false.
    NormalizeLineFlags(w);
    EXPECT_EQ(w.lineFlags, (std::array<bool, 7>{true, true, false, false, true, true, false}));
}

// Adds an in-memory settings store per test; models reach it through m.settings, which holds the
// address of key, so key must outlive them.
class ChartPreferencesTest : public ChartModelTest {
  protected:
    std::shared_ptr<ISettingsBackend> backend = MakeMemorySettingsBackend();
    CRegistryKey key{backend, std::string(kSettingsKeyName)};
};

TEST_F(ChartPreferencesTest, MissingChartTypeReadsAsLineAndIsWritten) {
    ChartModel m(TestInstance(), clock);
    m.settings = &key;
    // An options record whose chart type field is 0, with no ChartType value stored yet.
    ASSERT_TRUE(
        m.ParseChartingOptions(Records({" ;0;0;0.00;0.00;2.00;0; ;-1;-1;-1;-1;-1;-1;-1;0;"})));
    // With record type 0 and nothing stored, the chart shown is type 2, the type the render tests
    // save as a line chart.
    EXPECT_EQ(m.display.chartType, 2);
    // The lookup writes its result back: 1093 under ChartType, and a GridLines value is created
    // too.
    EXPECT_EQ(key.ReadNumber("ChartType", 0), 1093u);
    EXPECT_TRUE(key.Exists("GridLines"));
    // Display defaults after this first read: grid lines off; threshold lines, threshold colours
    // and background colours on.
    EXPECT_FALSE(m.display.gridLines);
    EXPECT_TRUE(m.display.thresholdLines);
    EXPECT_TRUE(m.display.thresholdColors);
    EXPECT_TRUE(m.display.backgroundColors);
}

TEST_F(ChartPreferencesTest, EffectiveChartTypeByRecordDataTypeAndRegistry) {
    struct Case {
        MetricDataType type;
        int recordType;
        std::uint32_t registry;
        int expect;
    };
    // Traced rows: a non-zero record type wins (1 over a stored 1093, 2 for Sparse); with record
    // type 0, Sparse and SparseDiscrete give 3 whatever is stored, and Numeric follows the stored
    // value, 0 giving 1 and 1092 giving 2.
    const Case cases[] = {
        {MetricDataType::Numeric, 0, 0, 1},        {MetricDataType::Numeric, 0, 1092, 2},
        {MetricDataType::Numeric, 1, 1093, 1},     {MetricDataType::Sparse, 0, 1093, 3},
        {MetricDataType::SparseDiscrete, 0, 0, 3}, {MetricDataType::Sparse, 2, 0, 2},
    };
    for (const Case& c : cases) {
        // Written before the model is built; the one key is reused, so each row overwrites the
        // previous row's value.
        key.WriteNumber("ChartType", c.registry);
        ChartModel m(TestInstance(c.type), clock);
        m.settings = &key;
        m.ParseChartingOptions(Records(
            {" ;" + std::to_string(c.recordType) + ";0;0;0;2;0; ;-1;-1;-1;-1;-1;-1;-1;0;"}));
        EXPECT_EQ(m.display.chartType, c.expect) << static_cast<int>(c.type) << "/" << c.recordType;
    }
}

TEST_F(ChartPreferencesTest, OptionsRecordFieldsAndTheDerivationRunsOnce) {
    ChartModel m(TestInstance(), clock);
    m.settings = &key;
    // Thresholds come first, mode 0 with uppers 40, 42, 45, since the display range is derived
    // from them when the options record is read.
    m.ParseThreshold(Records({"k;1;0;40;42;45;0;;;;0;0;0;;;;0;0;0;0;"}));
    ASSERT_TRUE(
        m.ParseChartingOptions(Records({"{1A};2;4;50.00;10.00;3.00;1;note;1;1;0;-1;1;0;1;1;"})));
    // Fields 0-7 by position: name, chart type, scaling, yMax, yMin (10), stdevClip, normalize
    // flag, free text.
    EXPECT_EQ(m.options.name, "{1A}");
    EXPECT_EQ(m.options.chartType, 2);
    EXPECT_EQ(m.options.scaling, 4);
    EXPECT_DOUBLE_EQ(m.options.yMax, 50);
    EXPECT_DOUBLE_EQ(m.options.stdevClip, 3);
    EXPECT_TRUE(m.options.normalize);
    EXPECT_EQ(m.options.extra, "note");
    // Fields 8-14 are 1;1;0;-1;1;0;1. The reply sends the target line first and the array keeps it
    // last, so field 8 lands at index 6 and fields 9-14 at indices 0-5.
    EXPECT_EQ(m.options.lineSettings, (std::array<std::int32_t, 7>{1, 0, -1, 1, 0, 1, 1}));
    // Field 15 is the tracking flag; 1 sets hasTrackingData.
    EXPECT_TRUE(m.instance.hasTrackingData);
    // Thresholds boxed: 45 + max(|2.25|, 1).
    EXPECT_TRUE(m.display.rangeSet);
    // Scaling 4 boxes the range around the thresholds; with the top threshold 45 the top becomes
    // 47.25.
    EXPECT_FLOAT_EQ(m.display.yMax, 47.25f);
    // derived marks that the display range has already been taken from the record.
    EXPECT_TRUE(m.display.derived);
    // A later reply changes the record, not what the user may have changed in the window.
    m.display.yMax = 99;
    // The second reply has type 1, yMax 70 and tracking 0; the record fields follow it, but the
    // display top, set to 99 in the window, is left alone.
    m.ParseChartingOptions(Records({"{1A};1;2;70.00;10.00;3.00;0;note;1;1;0;-1;1;0;1;0;"}));
    EXPECT_EQ(m.options.chartType, 1);
    EXPECT_FLOAT_EQ(m.display.yMax, 99);
    EXPECT_FALSE(m.instance.hasTrackingData);
    // No record: the instance has tracking data.
    ChartModel t(TestInstance(), clock);
    // A reply with no record at all still succeeds and leaves hasTrackingData true.
    EXPECT_TRUE(t.ParseChartingOptions("+OK 0 Records\r\n"));
    EXPECT_TRUE(t.instance.hasTrackingData);
}

TEST_F(ChartModelTest, UserRecordIsTheParentOfTheWindowRecord) {
    ChartModel m(TestInstance(), clock);
    // The window record sends -1 for every line and there is no user record yet, so red has
    // nothing to inherit and stays off.
    m.ParseChartingOptions(Records({" ;0;0;0;0;2;0; ;-1;-1;-1;-1;-1;-1;-1;0;"}));
    EXPECT_FALSE(m.options.lineFlags[kLineRed]);
    // Field order of the reply: target, red, yellow, green, green low, yellow low, red low.
    m.ParseChartOptions(Records({" ;2;0;0;0;2;0; ;0;1;1;0;0;0;0;"}));
    // ParseChartOptions stores the user record and makes it the window record's parent; the window
    // flags are recomputed at once.
    ASSERT_TRUE(m.userOptions);
    // Red and yellow, -1 in the window, now take 1 from the user record; green and target take its
    // 0.
    EXPECT_TRUE(m.options.lineFlags[kLineRed]);
    EXPECT_TRUE(m.options.lineFlags[kLineYellow]);
    EXPECT_FALSE(m.options.lineFlags[kLineGreen]);
    EXPECT_FALSE(m.options.lineFlags[kLineTarget]);
    // A new user record replaces the old one and the window follows it.
    m.ParseChartOptions(Records({" ;2;0;0;0;2;0; ;1;0;0;0;0;0;0;"}));
    // The window record was not parsed again, yet its flags now follow the new user values: red 0,
    // target 1.
    EXPECT_FALSE(m.options.lineFlags[kLineRed]);
    EXPECT_TRUE(m.options.lineFlags[kLineTarget]);
}

TEST(ChartFixedRange, ByScalingMode) {
    // One threshold set serves every row; mode and enabled are reset per row, and the values stay
    // 40, 42, 45, 30, 28, 20.
    InstanceThresholds t;
    t.enabled = true;
    t.mode = 2;
    t.values = {40, 42, 45, 30, 28, 20};
    struct Case {
        int scaling;
        int mode;
        bool enabled;
        bool rangeSet;
        float max, min;
    };
    // Mode 0 uses the upper side, 1 the lower, 2 both: scaling 6 with mode 1 boxes only the bottom
    // (18, below the lowest threshold 20) and keeps the user top 60; scaling 4 with mode 0 boxes
    // the top and keeps the user bottom -5. Rows with rangeSet false come with both bounds at -1.
    const Case cases[] = {
        {2, 2, true, true, 60, -5},   // fixed
        {7, 2, false, true, 90, -5},  // clipped 2x, thresholds enabled or not
        {6, 2, true, true, 47.25f, 20 - (1.0f + 1.0f)},
        {6, 1, true, true, 60, 18},
        {4, 0, true, true, 47.25f, -5},
        {4, 2, false, false, -1, -1},  // boxed needs enabled thresholds
        {0, 2, true, false, -1, -1},
        {5, 2, true, false, -1, -1},
    };
    for (const Case& c : cases) {
        ChartOptions o;
        o.scaling = c.scaling;
        o.yMax = 60;
        o.yMin = -5;
        // The user range is 60 to -5 in every row; a boxed bound replaces it only on the sides the
        // mode covers.
        t.mode = c.mode;
        t.enabled = c.enabled;
        ChartDisplaySettings d;
        DeriveFixedRange(o, t, d);
        EXPECT_EQ(d.rangeSet, c.rangeSet) << c.scaling;
        EXPECT_FLOAT_EQ(d.yMax, c.max) << c.scaling;
        EXPECT_FLOAT_EQ(d.yMin, c.min) << c.scaling;
    }
}

// ---- requests ----

TEST_F(ChartModelTest, RequestTextsAndWindowBounds) {
    ChartModel m(TestInstance(), clock);
    m.RequestHistory(kPeriodSevenDays, -2);
    // The history request is "hist", the instance id, the period code and the day offset, ended by
    // CRLF.
    EXPECT_EQ(m.HistoryRequestText(), "hist {1A000000-0000-4000-8000-000000000001} 20 -2\r\n");
    // Offset -2 from Friday 15 March puts the window end at midnight on 13 March and the start six
    // days before it, 7 March.
    EXPECT_EQ(m.instance.request.windowEnd, clock.At(2024, 3, 13));
    EXPECT_EQ(m.instance.request.windowStart, clock.At(2024, 3, 7));
    // loading stays set until a history reply is parsed.
    EXPECT_TRUE(m.loading);
    m.instance.request.rangeFrom = "2024-03-01";
    m.instance.request.rangeTo = "2024-03-05";
    // A date range sends HIST_DR2 with both bounds Base64-encoded; the To date, given without a
    // time, is sent with 23:00:00 added, while From is sent as typed.
    m.RequestHistory(kPeriodDateRange, 0);
    EXPECT_EQ(m.HistoryRequestText(), "HIST_DR2 {1A000000-0000-4000-8000-000000000001} " +
                                          Base64Encode("2024-03-01") + " " +
                                          Base64Encode("2024-03-05 23:00:00") + "\r\n");
    // The window starts at From's midnight.
    EXPECT_EQ(m.instance.request.windowStart, clock.At(2024, 3, 1));
    // WireText sends an empty text as NULL and drops double quotes before encoding, so a"b goes
    // out as the encoding of ab.
    EXPECT_EQ(WireText(""), "NULL");
    EXPECT_EQ(WireText("a\"b"), Base64Encode("ab"));
}

TEST_F(ChartModelTest, SecondaryRequestCarriesTheIdInSingleBraces) {
    ChartModel m(TestInstance(), clock);
    // The request bounds are the first and last primary keys, 14 March 00:00 and 23:45.
    m.ParseHistoryInternal(Records({"202403140000;1;1;1", "202403142345;1;1;1"}));
    // No secondary id is set yet, so there is no request.
    EXPECT_EQ(m.SecondaryHistoryRequestText(), "");
    for (const char* id :
         {"1A000000-0000-4000-8000-00000000000F", "{1A000000-0000-4000-8000-00000000000F}",
          "{{1A000000-0000-4000-8000-00000000000F}}"}) {
        // Whether the id comes with no braces, one pair or two, the request carries exactly one
        // pair.
        m.secondaryId = id;
        EXPECT_EQ(m.SecondaryHistoryRequestText(),
                  "GetSecondaryHistory {1A000000-0000-4000-8000-000000000001} "
                  "{1A000000-0000-4000-8000-00000000000F} 202403140000 202403142345\r\n")
            << id;
    }
}

// ---- time span ----

TEST_F(ChartModelTest, TimeSpanOfTheSeries) {
    ChartModel m(TestInstance(), clock);
    // Three-day period; samples run from 12 March 00:00 to 14 March 23:45.
    m.instance.request.period = kPeriodThreeDays;
    m.ParseHistoryInternal(Records({"202403120000;1;1;1", "202403142345;1;1;1"}));
    // The span is counted in whole days: 3 days, 72 hours.
    TimeSpan s = m.ComputeTimeSpan();
    EXPECT_EQ(s.days, 3);
    EXPECT_EQ(s.hours, 72);
    // A status metric whose samples do not fill the period gets the full period.
    ChartModel st(TestInstance(MetricDataType::Status), clock);
    // A Status metric with samples only on 14 March, asked for seven days.
    st.instance.request.period = kPeriodSevenDays;
    st.ParseHistoryInternal(Records({"202403140000;1;1;1", "202403142300;1;1;1"}));
    s = st.ComputeTimeSpan();
    // The span is then the whole period, 8 March midnight to 15 March midnight, 7 days, rather
    // than the hours the samples cover.
    EXPECT_EQ(s.end, clock.At(2024, 3, 15, 0, 0));
    EXPECT_EQ(s.start, clock.At(2024, 3, 8, 0, 0));
    EXPECT_EQ(s.days, 7);
    // Today: the end moves by an hour less 55 minutes.
    st.instance.request.period = kPeriodToday;
    // The same model is reused for Today; the new reply has samples at 10:00 and 10:30 on the
    // 15th.
    st.ParseHistoryInternal(Records({"202403151000;1;1;1", "202403151030;1;1;1"}));
    s = st.ComputeTimeSpan();
    // Last sample 10:30 plus an hour less 55 minutes gives 10:35, and the start is 24 hours before
    // it.
    EXPECT_EQ(s.end, clock.At(2024, 3, 15, 10, 35));
    EXPECT_EQ(s.start, clock.At(2024, 3, 14, 10, 35));
    EXPECT_EQ(s.days, 1);
    EXPECT_EQ(s.hours, 24);
}

// ---- period changes and stepping ----

TEST_F(ChartModelTest, PeriodChangeOffsets) {
    struct Case {
        ChartPeriod from;
        std::int32_t offset;
        ChartPeriod to;
        std::int32_t expect;
    };
    // Rule o - D + N, D the old period's days and N the new one's, held at 0: -40 - 7 + 3 = -44;
    // -3 - 1 + 3 = -1; -10 - 7 + 30 = 13, held to 0; the same period keeps its offset.
    const Case cases[] = {
        {kPeriodSevenDays, 0, kPeriodThirtyDays, 0},
        {kPeriodSevenDays, -10, kPeriodThirtyDays, 0},
        {kPeriodSevenDays, -40, kPeriodThreeDays, -44},  // o - D + N
        {kPeriodToday, -3, kPeriodThreeDays, -3 - 1 + 3},
        {kPeriodThirtyDays, -30, kPeriodThirtyDays, -30},
    };
    for (const Case& c : cases) {
        ChartRequestState r;
        r.period = c.from;
        r.dayOffset = c.offset;
        EXPECT_EQ(OffsetForNewPeriod(r, c.to, clock.Now(), clock), c.expect)
            << c.from << "/" << c.offset << "->" << c.to;
    }
    // From a date range: whole days from From to now, a part day counts.
    ChartRequestState r;
    // From a date range the old offset comes from the From date instead: elapsed days from From to
    // now, a part day counting whole.
    r.period = kPeriodDateRange;
    r.rangeFrom = "2024-03-01";  // 14 days and 12 hours before now
    EXPECT_EQ(OffsetForNewPeriod(r, kPeriodThirtyDays, clock.Now(), clock), 0);
    // 1 March to noon on 15 March is 14 days 12 hours, counted as 15: seven days gives 7 - 15 =
    // -8, thirty days gives 30 - 15 = 15, held to 0.
    EXPECT_EQ(OffsetForNewPeriod(r, kPeriodSevenDays, clock.Now(), clock), 7 - 15);
    r.rangeFrom = "2024-03-08";
    // At midnight exactly 7 days separate 8 March from now, so 7 - 7 = 0.
    clock.Set(clock.At(2024, 3, 15, 0, 0));
    EXPECT_EQ(OffsetForNewPeriod(r, kPeriodSevenDays, clock.Now(), clock), 0);
}

TEST_F(ChartModelTest, SteppingRules) {
    struct Case {
        std::int32_t offset;
        int days;
        std::int32_t expect;
    };
    // Steps add to the offset and the result is held at 0 or below: 0 + 1 and -3 + 10 give 0, -3 +
    // 1 gives -2, -30 + 10 gives -20; backward steps have no floor.
    const Case cases[] = {
        {0, 1, 0},   {0, 10, 0},    {-3, 10, 0},    {-3, 1, -2},    {-3, -1, -4},
        {0, -1, -1}, {0, -10, -10}, {-30, 10, -20}, {-3, -10, -13},
    };
    for (const Case& c : cases) {
        ChartRequestState r;
        r.period = kPeriodSevenDays;
        r.dayOffset = c.offset;
        EXPECT_EQ(StepRequest(r, c.days, clock).dayOffset, c.expect) << c.offset << " " << c.days;
    }
    // A date range moves both bounds by calendar days, also across a daylight-saving change.
    ChartRequestState r;
    r.period = kPeriodDateRange;
    r.rangeFrom = "2024-03-10";
    r.rangeTo = "2024-03-11";
    // One day back across the 10 March change still lands on whole dates, 9 and 10 March.
    r = StepRequest(r, -1, clock);
    EXPECT_EQ(r.rangeFrom, "2024-03-09");
    EXPECT_EQ(r.rangeTo, "2024-03-10");
    // Ten days forward reaches 19 and 20 March, past today: the date range is not held at today.
    r = StepRequest(r, 10, clock);
    EXPECT_EQ(r.rangeFrom, "2024-03-19");
    EXPECT_EQ(r.rangeTo, "2024-03-20");
}

// ---- history with tracking ----

TrackingOverlay Overlay(const std::string& status, const std::string& linked) {
    // An overlay for 14 March 10:00 to 18:00. DataStatus carries the status under test and
    // chartLinkInstanceId the linked instance; Load Time and Departure Time become the Load and
    // Depart markers in the tag test.
    TrackingOverlay o;
    o.start = "202403141000";
    o.end = "202403141800";
    o.minProps = {{"ShipmentId", "54980"}, {"DataStatus", status}};
    o.fullProps = {{"Load Time", "03/14/2024 10:10:00"}, {"Departure Time", "03/14/2024 10:40:00"}};
    o.trackingProperties = {{"chartLinkInstanceId", linked}, {"torvin5Type", "Tag"}};
    return o;
}

// A fetch result with ok set; the failure case below passes a default-built OverlayResult instead.
OverlayResult Fetched(std::vector<TrackingOverlay> overlays) {
    OverlayResult r;
    r.ok = true;
    r.overlays = std::move(overlays);
    return r;
}

TEST_F(ChartModelTest, TagChartTakesTrackingThenTheSecondarySeries) {
    ChartInstance in = TestInstance();
    in.title = "Tag: PO# 55012 Product";
    in.hasTrackingData = true;
    ChartModel m(in, clock);
    ChartHistoryExtras extras;
    // The overlay links to a secondary instance written with two pairs of braces.
    extras.tracking = Fetched({Overlay("ok", "{{1A000000-0000-4000-8000-00000000000F}}")});
    // The secondary reply arrives together with the history, as the connection thread fetched it.
    extras.secondaryReply = Records({"202403140000;2;1;1", "202403142345;9;1;1"});
    // The return value is the primary count, 2.
    EXPECT_EQ(m.ParseHistory(Records({"202403140000;0;0;0", "202403142345;0;0;0"}), extras), 2);
    // The request the connection thread sent for the second series, in one form.
    EXPECT_EQ(m.SecondSeriesRequestText(),
              "GetSecondaryHistory {1A000000-0000-4000-8000-000000000001} "
              "{1A000000-0000-4000-8000-00000000000F} 202403140000 202403142345\r\n");
    // Both secondary samples are kept, and the maximum 9 comes from them since every primary value
    // is 0.
    EXPECT_EQ(m.secondary.size(), 2u);
    EXPECT_DOUBLE_EQ(m.dataMax, 9.0);
    // The primary reply had no readings: the tag was never started.
    EXPECT_EQ(m.tagStatus, 1);
    // Markers come from the overlay's properties, Load then Depart.
    ASSERT_EQ(m.trackingMarkers.size(), 2u);
    EXPECT_EQ(m.trackingMarkers[0].first, "Load");
    EXPECT_EQ(m.trackingMarkers[1].first, "Depart");
    // Parsing the history clears loading; the RequestHistory below sets it again.
    EXPECT_FALSE(m.loading);

    // The next history without overlays (the fetch failed): no items, no second series and no
    // secondary identifier left from before.
    m.RequestHistory(kPeriodToday, 0);
    ChartHistoryExtras failed;
    // A default OverlayResult stands for the fetch that failed.
    failed.tracking = OverlayResult{};
    EXPECT_EQ(m.ParseHistory(Records({"202403140000;1;1;1"}), failed), 1);
    // Everything taken from the earlier overlay is cleared, including the linked id, so no
    // second-series request remains.
    EXPECT_TRUE(m.trackingItems.empty());
    EXPECT_TRUE(m.trackingMarkers.empty());
    EXPECT_TRUE(m.secondary.empty());
    EXPECT_TRUE(m.SecondSeriesRequestText().empty());
}

TEST_F(ChartModelTest, TrackingIsTakenOnlyForAnInstanceWithTrackingData) {
    // Two overlays are fetched in both rounds; only the instance flag decides whether they are
    // kept.
    for (bool has : {false, true}) {
        ChartInstance in = TestInstance();
        in.hasTrackingData = has;
        ChartModel m(in, clock);
        ChartHistoryExtras extras;
        extras.tracking = Fetched({Overlay("ok", ""), Overlay("ok", "")});
        m.ParseHistory(Records({"202403140000;1;1;1"}), extras);
        EXPECT_EQ(m.trackingItems.size(), has ? 2u : 0u) << has;
    }
}

TEST_F(ChartModelTest, ASelectedItemBeyondTheNewOverlaysIsDropped) {
    ChartInstance in = TestInstance();
    in.hasTrackingData = true;
    ChartModel m(in, clock);
    ChartWindowLogic logic(m);
    ChartHistoryExtras two;
    two.tracking = Fetched({Overlay("ok", ""), Overlay("ok", "")});
    m.ParseHistory(Records({"202403140000;1;1;1"}), two);
    // Selects the second of two items.
    ASSERT_TRUE(logic.ShowTracking(1));
    ChartHistoryExtras one;
    one.tracking = Fetched({Overlay("ok", "")});
    m.ParseHistory(Records({"202403140000;1;1;1"}), one);
    // A reply with one overlay has no index 1, so the selection is cleared and nothing is shown.
    EXPECT_EQ(m.trackingItem, -1);
    EXPECT_FALSE(m.trackingShown);
    m.ParseHistory(Records({"202403140000;1;1;1"}), two);
    ASSERT_TRUE(logic.ShowTracking(0));
    m.ParseHistory(Records({"202403140000;1;1;1"}), one);
    // Index 0 still exists after the list shrinks, so that selection survives.
    EXPECT_EQ(m.trackingItem, 0);
}

TEST_F(ChartModelTest, TrackingStatusSetsTheTagStatus) {
    ChartInstance in = TestInstance();
    in.hasTrackingData = true;
    // DataStatus "notag" gives 2, "noshipment" 3, "ok" 0; the tag test above gets 1 from a primary
    // series with no readings.
    for (auto [status, expect] :
         {std::pair{"notag", 2}, std::pair{"noshipment", 3}, std::pair{"ok", 0}}) {
        ChartModel m(in, clock);
        ChartHistoryExtras extras;
        extras.tracking = Fetched({Overlay(status, "")});
        m.ParseHistory(Records({"202403140000;1;1;1"}), extras);
        EXPECT_EQ(m.tagStatus, expect) << status;
    }
}

TEST_F(ChartModelTest, TrackingThatFailsThreeTimesLeavesTheChartWithoutOverlays) {
    ChartInstance in = TestInstance(MetricDataType::Sparse);
    in.hasTrackingData = true;
    ChartModel m(in, clock);
    // A real fetcher against a local port; the two-second timeout bounds each attempt.
    HvWeb::HvServiceEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = 1;  // nothing listens there
    endpoint.secure = false;
    endpoint.timeoutSeconds = 2;
    std::vector<std::string> lines;
    // The callback captures lines by reference; it is cleared right after the fetch, before lines
    // goes out of scope.
    SetTraceCallback([&](std::string_view l) { lines.emplace_back(l); });
    ChartHistoryExtras extras;
    // The fetcher's result is what ParseHistory receives; after its three failed attempts it
    // carries no overlays.
    extras.tracking = MakeTrackingFetcher(endpoint)(in.id, "202403140000", "202403140015");
    SetTraceCallback(nullptr);
    // The failed fetch does not stop the history: both samples are stored.
    EXPECT_EQ(m.ParseHistory(Records({"202403140000;1;1;1", "202403140015;2;1;1"}), extras), 2);
    std::vector<std::string> attempts;
    // Only lines starting with the attempt message count; 38 characters is that message with one
    // digit, so any text after the number is cut off before comparing.
    for (const std::string& l : lines)
        if (l.rfind("Unable to get tracking data. Attempt ", 0) == 0)
            attempts.push_back(l.substr(0, 38));
    EXPECT_EQ(attempts, (std::vector<std::string>{"Unable to get tracking data. Attempt 0",
                                                  "Unable to get tracking data. Attempt 1",
                                                  "Unable to get tracking data. Attempt 2"}));
    EXPECT_TRUE(m.trackingItems.empty());
    EXPECT_EQ(m.primary.size(), 2u);
    // Sparse data: no tracking display.
    EXPECT_FALSE(m.showTracking);
}

TEST_F(ChartModelTest, UpdateChartDispatchesAndLogs) {
    ChartModel m(TestInstance(), clock);
    std::vector<std::string> lines;
    SetTraceCallback([&](std::string_view l) { lines.emplace_back(l); });
    // UpdateChart picks the parser by request code and logs the outcome to the trace.
    EXPECT_TRUE(m.UpdateChart(PARSE_HISTORY, Records({"202403140000;1;1;1"})));
    // A ten-digit key fails the history parse, and UpdateChart returns false.
    EXPECT_FALSE(m.UpdateChart(PARSE_HISTORY, Records({"2024031400;1;1;1"})));
    // An unknown code 9 returns false and is logged.
    EXPECT_FALSE(m.UpdateChart(9, "x"));
    EXPECT_FALSE(m.UpdateChart(PARSE_EVENTS, "+OK 0 Records\r\n"));  // no event reader
    // parseEvents is a callable set by the owner; once set, PARSE_EVENTS hands it the reply and
    // returns its result.
    m.parseEvents = [](const std::string&) { return true; };
    EXPECT_TRUE(m.UpdateChart(PARSE_EVENTS, "+OK 0 Records\r\n"));
    SetTraceCallback(nullptr);
    // rfind(s, 0) == 0 tests whether a line starts with s.
    auto has = [&](const std::string& s) {
        for (const auto& l : lines)
            if (l.rfind(s, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(has("UpdateChart - ParseHistory returned successfully"));
    EXPECT_TRUE(has("HIST ERROR, ParseHistoryInternal returned -1"));
    // The failure line quotes the reply, beginning with its header.
    EXPECT_TRUE(has("ERROR: UpdateChart - ParseHistory  +OK 1 Records"));
    EXPECT_TRUE(has("ERROR: UpdateChart - unknown request 9"));
    EXPECT_TRUE(has("UpdateChart - ParseEvents returned successfully"));
}

}  // namespace
}  // namespace torvin::testing
