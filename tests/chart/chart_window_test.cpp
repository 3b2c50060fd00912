// The chart window's logic without a window: date ranges, zoom, tooltips, the threshold editor,
// the options sheet, the Y-axis dialog, the big chart address and the CSV export.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "chart/chart_export.h"
#include "chart/chart_window_logic.h"
#include "chart_fixtures.h"
#include "tree/value_format.h"

namespace torvin::testing {
namespace {

// Every test on this fixture reads and writes dates in New York's zone against a clock that stands
// still, so day offsets, date texts and the tooltips' weekday do not depend on the machine running
// them.
class ChartWindowTest : public ::testing::Test {
  protected:
    ScopedTimeZone tz{"America/New_York"};
    FixedClock clock{};
    // Now is noon on Friday 2024-03-15 local time; day offsets and the dates below count from
    // here.
    void SetUp() override { clock.Set(clock.At(2024, 3, 15, 12, 0)); }
};

// ---- date range ----

TEST_F(ChartWindowTest, DateRangeChecks) {
    struct Case {
        const char *from, *to, *message;
    };
    // Each case is a from/to pair and the message CheckDateRange must give, empty meaning
    // accepted. The year limit follows calendar length: 2020-01-01 to 2021-01-01 spans 366 days
    // because 2020 is a leap year, so it is refused, while 2021-01-01 to 2022-01-01 spans 365 days
    // and passes, as does a single day.
    const Case cases[] = {
        {"2021-01-10", "2021-01-05", "Sorry, date [From] cannot be set earlier than date [To]"},
        {"2020-01-01", "2021-01-01", "Sorry, the date range selected must be less than a year"},
        {"2021-01-01", "2022-01-01", ""},
        {"2021-01-05", "2021-01-05", ""},
        // Across both daylight-saving changes of 2024: still 365 days.
        {"2024-01-01", "2024-12-31", ""},
    };
    for (const Case& c : cases) {
        // ReadDateText yields an optional; the assertion keeps the dereferences below from
        // touching an empty one.
        const auto f = ReadDateText(c.from, clock), t = ReadDateText(c.to, clock);
        ASSERT_TRUE(f && t);
        EXPECT_EQ(CheckDateRange(*f, *t), c.message) << c.from << ".." << c.to;
    }
    // Preset 0 keeps the start date. Preset 1 ends six days later, a week counted inclusively from
    // 03-01 to 03-07. Preset 2 ends 29 days later, 30 days from 03-01 to 03-30.
    const std::time_t from = clock.At(2024, 3, 1);
    EXPECT_EQ(DateText(DateRangePreset(from, 0, clock), clock), "2024-03-01");
    EXPECT_EQ(DateText(DateRangePreset(from, 1, clock), clock), "2024-03-07");
    EXPECT_EQ(DateText(DateRangePreset(from, 2, clock), clock), "2024-03-30");
}

TEST_F(ChartWindowTest, AcceptedDateRangeRequestsTheChartAndKeepsTheZoomState) {
    ChartModel m(TestInstance(), clock);
    ChartWindowLogic w(m);
    // From after To is refused with a non-empty message, and no chart request is counted.
    EXPECT_NE(w.ApplyDateRange(clock.At(2024, 3, 10), clock.At(2024, 3, 5)), "");
    EXPECT_EQ(w.requests, 0);
    // With the zoom rectangle shown, accepting a range first pushes the state being left, so one
    // zoom-out can return to it.
    w.zoomRectShown = true;
    EXPECT_EQ(w.ApplyDateRange(clock.At(2024, 3, 1), clock.At(2024, 3, 5)), "");
    EXPECT_EQ(w.requests, 1);
    EXPECT_EQ(m.instance.request.period, kPeriodDateRange);
    EXPECT_EQ(m.instance.request.rangeFrom, "2024-03-01");
    EXPECT_EQ(m.instance.request.rangeTo, "2024-03-05");
    // The single entry is the period the model started in, Today, not the date range just applied.
    ASSERT_EQ(w.ZoomStack().size(), 1u);
    EXPECT_EQ(w.ZoomStack()[0].period, kPeriodToday);
}

// ---- zoom ----

class ZoomTest : public ChartWindowTest {
  protected:
    // Now moves to noon on 2024-02-15, so the loaded week, ending yesterday, runs from 2024-02-08
    // 00:00 to 2024-02-14 23:00.
    void SetUp() override { clock.Set(clock.At(2024, 2, 15, 12, 0)); }
    // A 7-day chart ending yesterday, hourly samples.
    void Load(ChartModel& m) {
        // Requesting the week again restores period and offset before each zoom, but leaves the
        // window's zoom stack as it was, so repeated Load calls let zoom entries pile up.
        m.RequestHistory(kPeriodSevenDays, -1);
        m.primary = Series(clock, clock.At(2024, 2, 8), 7 * 24, 60, [](int) { return 1.0; });
        m.loading = false;
    }
    // Copies the newest zoom entry; call it only after a zoom has pushed one, since back() of an
    // empty vector is undefined.
    ChartWindowLogic::ZoomEntry Top(const ChartWindowLogic& w) { return w.ZoomStack().back(); }
};

TEST_F(ZoomTest, OutWithAnEmptyStackDoesNothing) {
    ChartModel m(TestInstance(), clock);
    Load(m);
    ChartWindowLogic w(m);
    // Nothing to pop: ZoomOut reports false and neither requests a chart nor changes the period.
    EXPECT_FALSE(w.ZoomOut());
    EXPECT_EQ(w.requests, 0);
    EXPECT_EQ(m.instance.request.period, kPeriodSevenDays);
}

TEST_F(ZoomTest, SelectionInsideOneDaySwitchesToThatDay) {
    ChartModel m(TestInstance(), clock);
    Load(m);
    ChartWindowLogic w(m);
    // The plot runs from x=100 to x=772, 672 pixels for 168 hours, so each hour takes 4 pixels;
    // the extra pixel in the calls below puts the pointer inside an hour rather than on its edge.
    w.plot = {100, 100 + 168 * 4, 50, 400};  // 4 pixels per hour
    // Hours 80..90 of the week: 2024-02-11, 08:00 to 18:00 (late in the day, before now's hour).
    w.ZoomIn(100 + 80 * 4 + 1, 100 + 90 * 4 + 1);
    // Worked: x=421 is hour 80, three days and 8 hours after 02-08 00:00, so 02-11; both ends fall
    // on that day, so the window shows that single day, four days before today's 02-15.
    EXPECT_EQ(m.instance.request.period, kPeriodToday);
    EXPECT_EQ(m.instance.request.dayOffset, -4);
    // Also when the selection starts later in its day than the time of day now.
    Load(m);
    // Hours 86 to 92 are 02-11 14:00 to 20:00; the offset still comes out -4 though 14:00 is later
    // than now's 12:00, so it counts calendar days, not 24-hour spans. This second zoom pushes the
    // week again, giving two entries.
    w.ZoomIn(100 + 86 * 4 + 1, 100 + 92 * 4 + 1);  // 14:00 to 20:00, now is 12:00
    EXPECT_EQ(m.instance.request.period, kPeriodToday);
    EXPECT_EQ(m.instance.request.dayOffset, -4);
    EXPECT_EQ(w.ZoomStack().size(), 2u);
    // Out restores the week.
    EXPECT_TRUE(w.ZoomOut());
    EXPECT_EQ(m.instance.request.period, kPeriodSevenDays);
    EXPECT_EQ(m.instance.request.dayOffset, -1);
}

TEST_F(ZoomTest, SelectionOverSeveralDaysBecomesADateRange) {
    ChartModel m(TestInstance(), clock);
    Load(m);
    ChartWindowLogic w(m);
    w.plot = {100, 100 + 168 * 4, 50, 400};
    // x=500 is hour 100 (02-12 04:00) and x=180 is hour 20 (02-08 20:00); the ends are ordered
    // before use, and since they lie on different days the selection becomes a range of whole
    // dates. The week is pushed as the state to go back to.
    w.ZoomIn(100 + 100 * 4, 100 + 20 * 4);  // right to left works too
    EXPECT_EQ(m.instance.request.period, kPeriodDateRange);
    EXPECT_EQ(m.instance.request.rangeFrom, "2024-02-08");
    EXPECT_EQ(m.instance.request.rangeTo, "2024-02-12");
    EXPECT_EQ(Top(w).period, kPeriodSevenDays);
    // Outside the plot clamps to the series.
    Load(m);
    // x=0 and x=5000 lie outside the plot and clamp to the first and last samples: hour 0 on 02-08
    // and hour 167 on 02-14.
    w.ZoomIn(0, 5000);
    EXPECT_EQ(m.instance.request.rangeFrom, "2024-02-08");
    EXPECT_EQ(m.instance.request.rangeTo, "2024-02-14");
}

TEST_F(ZoomTest, PeriodButtonsClearTheStack) {
    ChartModel m(TestInstance(), clock);
    Load(m);
    ChartWindowLogic w(m);
    w.plot = {100, 100 + 168 * 4, 50, 400};
    w.ZoomIn(100, 100 + 100 * 4);
    // Choosing a period button discards every zoom entry, so zoom-out cannot go back past it.
    w.SelectPeriod(kPeriodThirtyDays);
    EXPECT_TRUE(w.ZoomStack().empty());
    EXPECT_EQ(m.instance.request.period, kPeriodThirtyDays);
    // After the period button, Step leaves the offset at -10.
    w.Step(-10);
    EXPECT_EQ(m.instance.request.dayOffset, -10);
    // Today returns to the single current day at offset 0, whatever period was shown.
    w.Today();
    EXPECT_EQ(m.instance.request.period, kPeriodToday);
    EXPECT_EQ(m.instance.request.dayOffset, 0);
}

// ---- tooltips ----

TEST(ValueFormat, FormatWithPrefix) {
    struct Case {
        double v;
        int dec;
        const char* text;
    };
    // From 1000 up, a value is divided down to a prefix with the given decimals: 1250 gives 1.25K,
    // 2.5e6 gives 2.50M, and 7.1e9 with 0 decimals gives 7G. Past P the exponent form is used.
    // Below 1000 the plain number is shown (999 gives 999.00). Zero is just "0", and a negative
    // value gets no prefix (-1250 gives -1250.00).
    const Case cases[] = {
        {0, 2, "0"},           {1250, 2, "1.25K"},     {999, 2, "999.00"}, {12.5, 1, "12.5"},
        {2.5e6, 2, "2.50M"},   {7.1e9, 0, "7G"},       {3e12, 2, "3.00T"}, {4.2e15, 2, "4.20P"},
        {5e18, 2, "5.00E+18"}, {-1250, 2, "-1250.00"}, {0.004, 2, "0.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatWithPrefix(c.v, c.dec), c.text) << c.v;
}

TEST(ValueFormat, MetricValueText) {
    // Numeric text is rounded to two decimals with trailing zeros dropped (41.2500 gives 41.25,
    // 41.256 gives 41.26). Integers lose ".0", and very large rates come back in exponent form.
    // Text that is not a number, or a state label, passes through. -0.001 comes back as typed
    // rather than as zero.
    EXPECT_EQ(FormatMetricValueText("3.5", MetricDataType::Numeric), "3.5");
    EXPECT_EQ(FormatMetricValueText("41.2500", MetricDataType::Numeric), "41.25");
    EXPECT_EQ(FormatMetricValueText("41.256", MetricDataType::Numeric), "41.26");
    EXPECT_EQ(FormatMetricValueText("12.0", MetricDataType::Integer), "12");
    EXPECT_EQ(FormatMetricValueText("2.6e10", MetricDataType::PerSecond), "2.6e+10");
    EXPECT_EQ(FormatMetricValueText("Running", MetricDataType::State), "Running");
    EXPECT_EQ(FormatMetricValueText("n/a x", MetricDataType::Numeric), "n/a x");
    EXPECT_EQ(FormatMetricValueText("-0.001", MetricDataType::Numeric), "-0.001");
}

class TooltipTest : public ChartWindowTest {
  protected:
    // Builds a model with labels for the values 0 to 3, a server time of 12:00 on the test day,
    // and six records of time, value and two further fields. Record 5 is timed before record 4 yet
    // keeps index 5, so tooltip indexes follow record order, not time.
    ChartModel Model(MetricDataType type) {
        ChartModel m(TestInstance(type), clock);
        m.instance.metricLabels = {{0, "Off"}, {1, "Running"}, {2, "Defrost"}, {3, "Fault"}};
        m.ParseServerTime(Records({"202403151200 x"}));
        m.ParseHistoryInternal(Records({
            "202403151000;1;1;1",     // 0
            "202403151015;1250;3;1",  // 1
            "202403151030;0;0;0",     // 2
            "202403151045;-2;1;-1",   // 3
            "202403151300;0;0;0",     // 4: after the server time
            "202403151100;41.5;1;1",  // 5
        }));
        return m;
    }
};

TEST_F(TooltipTest, EveryCase) {
    ChartModel n = Model(MetricDataType::Numeric);
    // The third and fourth fields decide the form. 0 and 0 give "Down", and a record after the
    // server time gives "No data". The others give "Val = " and the value with two decimals, with
    // a prefixed form in parentheses for records 1 and 3 only.
    EXPECT_EQ(*TooltipText(n, 0), "Fri 15-Mar-2024 10:00AM\r\nVal = 1.00 ");
    EXPECT_EQ(*TooltipText(n, 1), "Fri 15-Mar-2024 10:15AM\r\nVal = 1250.00 ( 1.25K)");
    EXPECT_EQ(*TooltipText(n, 2), "Fri 15-Mar-2024 10:30AM\r\nDown");
    EXPECT_EQ(*TooltipText(n, 3), "Fri 15-Mar-2024 10:45AM\r\nVal = -2.00 (-2.00)");
    EXPECT_EQ(*TooltipText(n, 4), "Fri 15-Mar-2024 01:00PM\r\nNo data");
    // An event of priority 3 at 10:50 adds its own line to the 11:00 sample's tooltip.
    n.events.push_back({"202403151050", "", 7, 3, false});
    EXPECT_EQ(*TooltipText(n, 5),
              "Fri 15-Mar-2024 11:00AM\r\nVal = 41.50 \r\nEvent type 7, priority Red");
    // Only six samples exist, so index 6 gives no tooltip at all.
    EXPECT_FALSE(TooltipText(n, 6));

    // Labelled types show the label; a missing reading of a state metric walks back.
    ChartModel s = Model(MetricDataType::State);
    // For a state metric, a value with a label shows the label (1 as "Running") and then the
    // number.
    EXPECT_EQ(*TooltipText(s, 0), "Fri 15-Mar-2024 10:00AM\r\nVal = Running ( 1.00)");
    // Record 2 is a down reading, so the tooltip walks back to record 1's 1250, which has no label
    // and shows as a number.
    EXPECT_EQ(*TooltipText(s, 2), "Fri 15-Mar-2024 10:30AM\r\nVal = 1250.00");
    ChartModel c = Model(MetricDataType::Count);
    // Clearing sample 1's state makes the walk from sample 2 skip it and land on sample 0's value
    // 1.
    c.primary[1].state = 0;
    EXPECT_EQ(*TooltipText(c, 2), "Fri 15-Mar-2024 10:30AM\r\nVal = 1.00");
    // With no earlier reading left, the walk ends in "No Data", spelled differently from the "No
    // data" of a sample after the server time.
    c.primary[0].state = 0;
    EXPECT_EQ(*TooltipText(c, 2), "Fri 15-Mar-2024 10:30AM\r\nNo Data");
    // Priority 3 gave "Red" above; any number without a name gives "Unknown".
    EXPECT_EQ(PriorityName(1), "Green");
    EXPECT_EQ(PriorityName(2), "Yellow");
    EXPECT_EQ(PriorityName(9), "Unknown");
}

TEST(ChartWindowPlot, SampleIndexUnderThePointer) {
    // 400 pixels from x=100 to x=500 over 40 samples gives 10 pixels per sample, so x=109 is still
    // sample 0 and x=110 starts sample 1. Points beside the plot clamp to the first or last
    // sample, and with no samples the answer is -1.
    const PlotArea plot{100, 500, 0, 0};
    EXPECT_EQ(SampleIndexAt(100, plot, 40), 0);
    EXPECT_EQ(SampleIndexAt(109, plot, 40), 0);
    EXPECT_EQ(SampleIndexAt(110, plot, 40), 1);
    EXPECT_EQ(SampleIndexAt(499, plot, 40), 39);
    EXPECT_EQ(SampleIndexAt(900, plot, 40), 39);
    EXPECT_EQ(SampleIndexAt(0, plot, 40), 0);
    EXPECT_EQ(SampleIndexAt(200, plot, 0), -1);
}

// ---- threshold editor ----

TEST(ThresholdEditor, ValidationMessages) {
    struct Case {
        ThresholdMode mode;
        std::array<double, 6> v;  // upper green, yellow, red, lower green, yellow, red
        std::string lines;
    };
    // Mode 0 checks only the upper thresholds, mode 1 only the lower, and mode 2 both, plus a
    // check of lower green against the upper side. Each failed check adds one line starting with
    // "\n", in the order the last case shows: upper yellow/red, upper green/yellow, lower
    // yellow/green, lower red/yellow.
    const Case cases[] = {
        {0, {5, 20, 10, 0, 0, 0}, "\nUpper Yellow Threshold is greater than Upper Red Threshold"},
        {0,
         {30, 20, 40, 0, 0, 0},
         "\nUpper Green Threshold is greater than Upper Yellow Threshold"},
        {2, {5, 6, 7, 8, 4, 2}, "\nLower Green Threshild is greater than Upper Yellow Threshold"},
        {1,
         {50, 20, 10, 8, 9, 2},
         "\nLower Yellow Threshold is greater than Lower Green Threshold"},
        {1, {50, 20, 10, 8, 4, 6}, "\nLower Red Threshold is greater than Lower Yellow Threshold"},
        {1, {50, 20, 10, 8, 4, 2}, ""},  // the upper values are not looked at
        {2, {40, 42, 45, 30, 28, 25}, ""},
        {2,
         {10, 5, 1, 1, 5, 10},
         "\nUpper Yellow Threshold is greater than Upper Red Threshold"
         "\nUpper Green Threshold is greater than Upper Yellow Threshold"
         "\nLower Yellow Threshold is greater than Lower Green Threshold"
         "\nLower Red Threshold is greater than Lower Yellow Threshold"},
    };
    for (const Case& c : cases) EXPECT_EQ(ValidateThresholds(c.mode, c.v), c.lines);
    // The warning puts a heading and a blank line before the joined lines, so "\nx" ends as ":
    // \n\nx".
    EXPECT_EQ(ThresholdWarningText("\nx"),
              "The following errors occurred and must be corrected to continue: \n\nx");
}

TEST(ThresholdEditor, StartsAndApplies) {
    // Without a record the editor starts with every value "0.0" and every message empty.
    const ThresholdEditorFields fresh = ThresholdEditorStart(nullptr);
    EXPECT_EQ(fresh.values[kUpperRed], "0.0");
    EXPECT_EQ(fresh.messages[kLowerRed], "");
    InstanceThresholds t;
    ThresholdEditorFields f = fresh;
    f.enabled = true;
    f.mode = 0;
    f.values = {"5", "20", "10", "0", "0", "0"};
    // Failed checks return the full warning text and leave the target record untouched, its
    // enabled flag included.
    EXPECT_EQ(ApplyThresholdEditor(f, t),
              "The following errors occurred and must be corrected to continue: \n"
              "\nUpper Yellow Threshold is greater than Upper Red Threshold");
    EXPECT_FALSE(t.enabled);  // unchanged until the values are valid
    f.values = {"5", "10", "20", "0", "0", "0"};
    // Valid values are parsed into the record as numbers, and the empty string signals success.
    EXPECT_EQ(ApplyThresholdEditor(f, t), "");
    EXPECT_TRUE(t.enabled);
    EXPECT_DOUBLE_EQ(t.values[kUpperRed], 20);
    EXPECT_FALSE(t.customMessages);
    // Any non-empty message turns customMessages on when applied.
    f.messages[kUpperRed] = "Too warm";
    ApplyThresholdEditor(f, t);
    EXPECT_TRUE(t.customMessages);
    // Starting from a stored record formats values with two decimals, unlike the "0.0" of a fresh
    // editor.
    EXPECT_EQ(ThresholdEditorStart(&t).values[kUpperYellow], "10.00");
}

TEST(ThresholdEditor, WireForm) {
    InstanceThresholds t;
    t.enabled = true;
    t.mode = 2;
    t.customMessages = true;
    t.values = {40, 42, 45, 30, 28, 25};
    t.messages[kUpperRed] = "Too \"warm\"";
    // The line carries key, enabled flag and mode. Then come the three upper values with two
    // decimals, a flag and the three upper messages, then the lower values and messages. Empty
    // messages go as NULL and the set one in an encoded form, so its space and quotes cannot split
    // the space-separated line.
    EXPECT_EQ(SetThresholdText("{K}", t),
              "SetThreshold {K} true 2 40.00 42.00 45.00 true NULL NULL VG9vIHdhcm0= 30.00 "
              "28.00 25.00 NULL NULL NULL\r\n");
}

// ---- options sheet ----

TEST(OptionsSheet, MappingAndWireForm) {
    // A missing record gives chart type 0, yMax "0" and every line choice 0.
    const OptionsSheetFields empty = OptionsSheetFromRecord(nullptr);
    EXPECT_EQ(empty.chartType, 0);
    EXPECT_EQ(empty.yMax, "0");
    EXPECT_EQ(empty.lines, (std::array<int, 7>{}));

    ChartOptions r;
    r.name = "{1A}";
    r.chartType = 2;
    r.scaling = 4;
    r.yMax = 50;
    r.lineSettings = {1, 0, -1, -1, -1, -1, 1};
    // Stored line settings are one less than the sheet's choices, so -1 ("Default") shows as 0, 0
    // as 1 and 1 as 2.
    OptionsSheetFields f = OptionsSheetFromRecord(&r);
    EXPECT_EQ(f.normalize, 1);  // "Off"
    EXPECT_EQ(f.yMax, "50.00");
    EXPECT_EQ(f.lines, (std::array<int, 7>{2, 1, 0, 0, 0, 0, 2}));
    // Of the three normalize choices only 2 switches normalizing on; 0 and 1 both leave it off.
    for (auto [sel, expect] : {std::pair{0, false}, std::pair{1, false}, std::pair{2, true}}) {
        f.normalize = sel;
        ApplyOptionsSheet(f, r);
        EXPECT_EQ(r.normalize, expect) << sel;
    }
    // Text that is no number, such as "abc", is stored as 0 rather than refused.
    f.yMin = "abc";
    f.stdevClip = "2.5";
    f.lines[kLineGreen] = 0;  // "Default"
    ApplyOptionsSheet(f, r);
    EXPECT_DOUBLE_EQ(r.yMin, 0);
    EXPECT_EQ(SetChartingOptionsText("{K}", r),
              "SET_CHARTING_OPTIONS {K} {1A} 2 4 50.00 0.00 2.50 1 NULL 1 1 0 -1 -1 -1 -1\r\n");

    // What is stored reads back unchanged, "Default" inheriting from the user record.
    FixedClock clock;
    ChartModel m(TestInstance(), clock);
    // Loads a user-level options record first, so lines left at "Default" have something to
    // inherit from.
    m.ParseChartOptions(Records({" ;0;0;0;0;2;0; ;0;0;0;1;0;0;0;"}));
    const std::string text = SetChartingOptionsText("{K}", r);
    // The reply carries the same fields from the record's name on.
    std::string fields = text.substr(std::string("SET_CHARTING_OPTIONS {K} ").size());
    fields.resize(fields.size() - 2);
    for (char& c : fields)
        if (c == ' ') c = ';';
    m.ParseChartingOptions(Records({fields + ";0;"}));
    // Parsing the reply gives back exactly the line settings sent, -1 for Default included, while
    // the green flag comes from the user record.
    EXPECT_EQ(m.options.lineSettings, r.lineSettings);
    EXPECT_TRUE(m.options.lineFlags[kLineGreen]);  // from the user record
    // Rendering the parsed options again matches the sent line in its first 40 characters.
    EXPECT_EQ(SetChartingOptionsText("{K}", m.options).substr(0, 40), text.substr(0, 40));
}

TEST(YAxisDialog, AcceptsNumbersAndRefusesOverflow) {
    ChartDisplaySettings d;
    // A fresh settings object is refused outright and rangeSet stays false; the checks below apply
    // once yMax and yMin hold values.
    EXPECT_FALSE(ApplyYAxisRange(d, "10", "0").accepted);  // no paint yet
    EXPECT_FALSE(d.rangeSet);
    d.yMax = 5;
    d.yMin = 1;
    // "1e999" overflows a double and is refused as field 0, the upper bound.
    YAxisResult r = ApplyYAxisRange(d, "1e999", "0");
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.invalidField, 0);
    // 1e40 fits a double but not a float, so the lower bound, field 1, is refused.
    r = ApplyYAxisRange(d, "10", "1e40");  // beyond single precision
    EXPECT_EQ(r.invalidField, 1);
    // Typed text is read strictly: "4O" (letter O) is not 4, "nan" is no bound.
    for (const char* bad : {"x", "4O", "nan", "inf", "", "0x10", "1,5"}) {
        r = ApplyYAxisRange(d, "10", bad);
        EXPECT_FALSE(r.accepted) << bad;
        EXPECT_EQ(r.invalidField, 1) << bad;
    }
    EXPECT_FALSE(d.rangeSet);
    // Spaces around the text, a plus sign and an exponent are accepted: " +10 " is 10 and "-2.5e1"
    // is -25.
    r = ApplyYAxisRange(d, " +10 ", "-2.5e1");
    EXPECT_TRUE(r.accepted);
    EXPECT_FLOAT_EQ(d.yMax, 10);
    EXPECT_FLOAT_EQ(d.yMin, -25);
    EXPECT_TRUE(d.rangeSet);
}

TEST(ThresholdEditor, ValuesAreReadStrictly) {
    ThresholdEditorFields f;
    f.enabled = true;
    f.mode = 0;
    // The whole text of a field must be a number. "4O" and "nan" each give an "Invalid entry" line
    // naming the field, in field order, and the record stays disabled.
    f.values = {"5", "10", "4O", "0", "nan", "0"};
    InstanceThresholds t;
    EXPECT_EQ(ApplyThresholdEditor(f, t),
              "The following errors occurred and must be corrected to continue: \n"
              "\nInvalid entry: Upper Red Threshold\nInvalid entry: Lower Yellow Threshold");
    EXPECT_FALSE(t.enabled);
    // Surrounding spaces and exponents are allowed here too: " 40 " reads as 40 and "-1e1" as -10.
    f.values = {"5", "10", " 40 ", "0", "-1e1", "-20"};
    EXPECT_EQ(ApplyThresholdEditor(f, t), "");
    EXPECT_DOUBLE_EQ(t.values[kUpperRed], 40);
    EXPECT_DOUBLE_EQ(t.values[kLowerYellow], -10);
}

TEST(YAxisDialog, ResetTakesTheAutomaticBounds) {
    ChartDisplaySettings d;
    d.autoMax = 60;
    d.autoMin = 10;
    d.yMax = 45;
    // Reset copies the automatic bounds into yMax and yMin, replacing the typed 45, and returns
    // them as texts with two decimals.
    const auto [upper, lower] = ResetYAxisRange(d);
    EXPECT_EQ(upper, "60.00");
    EXPECT_EQ(lower, "10.00");
    EXPECT_FLOAT_EQ(d.yMax, 60);
}

TEST_F(ChartWindowTest, AutomaticRefreshOnlyForTodayUpToNow) {
    ChartModel m(TestInstance(), clock);
    ChartWindowLogic w(m);
    // Only the current day at offset 0 refreshes itself, and only when the argument is true; each
    // refresh counts one request, so of the four calls just one requests.
    m.RequestHistory(kPeriodToday, 0);
    EXPECT_FALSE(w.AutoRefresh(false));
    EXPECT_TRUE(w.AutoRefresh(true));
    m.RequestHistory(kPeriodToday, -1);
    EXPECT_FALSE(w.AutoRefresh(true));
    m.RequestHistory(kPeriodSevenDays, 0);
    EXPECT_FALSE(w.AutoRefresh(true));
    EXPECT_EQ(w.requests, 1);
    // The date-range dialog starts from the shown range.
    m.instance.request.rangeFrom = "2024-03-01";
    m.instance.request.rangeTo = "2024-03-04";
    m.RequestHistory(kPeriodDateRange, 0);
    EXPECT_EQ(w.DateRangeStart().first, clock.At(2024, 3, 1));
    EXPECT_EQ(w.DateRangeStart().second, clock.At(2024, 3, 4));
}

TEST(BigChart, Address) {
    ChartRequestState r;
    r.period = kPeriodSevenDays;
    r.dayOffset = -3;
    // Login, password and inner page are percent-encoded with lower-case hex, while the instance
    // id's braces stay. The page and its own query travel as one value, so its '/', '?', '=', '&'
    // and ':' appear as %2f, %3f, %3d, %26 and %3a. Seven days at offset -3 is sent as
    // "interval:20:-3".
    EXPECT_EQ(BigChartAddress("tms.example.com", "a+b@example.com", "p&w=", "{1A}", r),
              "https://tms.example.com/login.aspx?email=a%2bb%40example.com&pass=p%26w%3d"
              "&secure=true&page=%2fDesktopModules%2fBigChart.aspx%3finstanceid%3d{1A}%26"
              "interval%3dinterval%3a20%3a-3");
    r.period = kPeriodDateRange;
    r.rangeFrom = "2024-03-01";
    r.rangeTo = "2024-03-05";
    // A date-range period sends "daterange:" with both date texts instead.
    EXPECT_NE(BigChartAddress("h", "e", "p", "{1A}", r)
                  .find("interval%3ddaterange%3a2024-03-01%3a2024-03-05"),
              std::string::npos);
}

TEST_F(ChartWindowTest, ShowTrackingChecksTheItem) {
    ChartModel m(TestInstance(), clock);
    ChartWindowLogic w(m);
    // With no tracking items every index, negative or not, is refused.
    EXPECT_FALSE(w.ShowTracking(-1));
    EXPECT_FALSE(w.ShowTracking(0));
    m.trackingItems.push_back({});
    m.trackingItems[0].start = "202403141000";
    m.trackingItems[0].properties = {{"InstanceID", "{X}"}};
    m.trackingItems[0].details = {{"PO Number", "54980"}, {"Load Time", "3/14/2024 10:10"}};
    m.trackingItems[0].markers = {{"Load", "3/14/2024 10:10"}};
    std::vector<std::pair<std::string, std::string>> rows;
    // An index past the one item is refused and changes nothing.
    EXPECT_FALSE(w.ShowTrackingDetails(1, rows));
    EXPECT_FALSE(m.trackingShown);
    // Showing item 0 turns the spans on, asks for them to be shown again, and fills the rows: the
    // details first, then the start, then the properties; the markers give no rows.
    EXPECT_TRUE(w.ShowTrackingDetails(0, rows));
    EXPECT_TRUE(m.trackingShown);
    EXPECT_TRUE(w.reShowTracking);
    // What the overlay tells, its span and the links, times as month/day/year with seconds.
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                        {"PO Number", "54980"},
                        {"Load Time", "03/14/2024 10:10:00"},
                        {"Start", "03/14/2024 10:00:00"},
                        {"InstanceID", "{X}"}}));
    // A new request hides the tracking spans again.
    m.RequestHistory(kPeriodToday, 0);
    // Asking for any chart clears trackingShown, so the spans must be shown anew for it.
    EXPECT_FALSE(m.trackingShown);
}

TEST(TrackingTimeTextTest, TimesOfTheDetailsGrid) {
    // Recognised times are 12- or 14-digit keys and month/day/year with hour:minute and optional
    // seconds, each rewritten as MM/DD/YYYY HH:MM:SS. Anything else comes back unchanged: a plain
    // number, month 13, trailing words, a trailing colon, or a date and hour that do not exist,
    // such as February 30 at 24:00.
    const std::pair<const char*, const char*> cases[] = {
        {"202403141005", "03/14/2024 10:05:00"},
        {"20240314100507", "03/14/2024 10:05:07"},
        {"3/4/2024 9:05", "03/04/2024 09:05:00"},
        {"03/14/2024 23:59:59", "03/14/2024 23:59:59"},
        // Not times: kept as they came.
        {"54980", "54980"},
        {"", ""},
        {"202413141005", "202413141005"},
        {"03/14/2024 10:05 at the gate", "03/14/2024 10:05 at the gate"},
        {"03/14/2024 10:05:", "03/14/2024 10:05:"},
        {"02/30/2024 24:00", "02/30/2024 24:00"},
        {"Main plant 4390; Route 22", "Main plant 4390; Route 22"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(TrackingTimeText(in), out) << in;
}

// ---- CSV ----

std::vector<HistorySample> Samples(int n, const std::string& day, int firstHour = 0) {
    // Builds n hourly samples on one day with keys yyyymmddHH00, values 10, 11, 12 and so on, and
    // both trailing fields 1. The hour is not wrapped, so callers keep firstHour + n at or below
    // 24; the 16-byte buffer holds the 12-character key.
    std::vector<HistorySample> s;
    for (int i = 0; i < n; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "%s%02d00", day.c_str(), firstHour + i);
        s.push_back({key, 10.0 + i, 1, 1});
    }
    return s;
}

TEST(ChartCsvExport, OneSeriesWithASampleWithoutReadings) {
    auto p = Samples(3, "20240315");
    // A sample with count 0 has no reading and is written as "-". One series gives no header, each
    // line being "MM/DD/YYYY HH:MM,value" ended by a bare "\r".
    p[1].count = 0;
    EXPECT_EQ(ChartCsv(p, {}),
              "03/15/2024 00:00,10.00\r03/15/2024 01:00,-\r03/15/2024 02:00,12.00\r");
}

TEST(ChartCsvExport, TwoSeriesOfDifferentLengths) {
    // The secondary starts at 04:00 and has two more samples. When lengths or first keys differ,
    // each side keeps its own time column under "Product,,Trailer Air,", and the shorter side is
    // padded with empty ",," cells.
    const auto p = Samples(3, "20240315"), s = Samples(5, "20240315", 4);
    const std::string csv = ChartCsv(p, s);
    EXPECT_EQ(csv,
              "Product,,Trailer Air,\r"
              "03/15/2024 00:00,10.00,03/15/2024 04:00,10.00\r"
              "03/15/2024 01:00,11.00,03/15/2024 05:00,11.00\r"
              "03/15/2024 02:00,12.00,03/15/2024 06:00,12.00\r"
              ",,03/15/2024 07:00,13.00\r"
              ",,03/15/2024 08:00,14.00\r");
    EXPECT_EQ(csv.find('\n'), std::string::npos);
    // Same length but another first key: still the four-column form.
    EXPECT_EQ(ChartCsv(Samples(2, "20240315"), Samples(2, "20240315", 1)).substr(0, 22),
              "Product,,Trailer Air,\r");
    // Primary longer than secondary.
    EXPECT_EQ(ChartCsv(Samples(2, "20240315"), Samples(1, "20240316")),
              "Product,,Trailer Air,\r03/15/2024 00:00,10.00,03/16/2024 00:00,10.00\r"
              "03/15/2024 01:00,11.00,,\r");
}

TEST(ChartCsvExport, TwoSeriesSideBySide) {
    // Equal lengths and equal first keys share one time column under ",Product,Trailer Air,";
    // 33.333 is written with two decimals and the reading-less sample as "-".
    auto p = Samples(2, "20240315"), s = Samples(2, "20240315");
    s[0].value = 33.333;
    s[1].count = 0;
    EXPECT_EQ(ChartCsv(p, s),
              ",Product,Trailer Air,\r03/15/2024 00:00,10.00,33.33\r03/15/2024 01:00,11.00,-\r");
}

TEST_F(ChartWindowTest, CsvAcrossTheAutumnClockChangeWritesEveryHourAsSent) {
    // The server's keys repeat the hour 01:00 on 2024-11-03 in New York.
    std::vector<HistorySample> p;
    // Keys are written as the server sent them, so the repeated 01:00 gives two 01:00 lines rather
    // than being shifted or merged.
    for (const char* k : {"202411030000", "202411030100", "202411030100", "202411030200"})
        p.push_back({k, 1, 1, 1});
    EXPECT_EQ(ChartCsv(p, {}),
              "11/03/2024 00:00,1.00\r11/03/2024 01:00,1.00\r11/03/2024 01:00,1.00\r"
              "11/03/2024 02:00,1.00\r");
}

TEST_F(ChartWindowTest, FileNamesAndFormats) {
    EXPECT_EQ(SanitiseTitle("a\\b/c:d*e?f\"g<h>i|j\nk"), "a-b-c-d-e-f-g-h-i-j-k");
    ChartModel m(TestInstance(), clock);
    m.instance.title = "Store 1: Case/Temp";
    m.primary = {{"202403150105", 1, 1, 1}, {"202403151230", 1, 1, 1}};
    // The CSV name is the cleaned title followed by the first and last sample times, each as
    // [MM-DD-YY]_(HH-MM-SS).
    EXPECT_EQ(DefaultCsvFileName(m),
              "Store 1- Case-Temp [03-15-24]_(01-05-00) - [03-15-24]_(12-30-00)");
    // The image name uses the clock's current time, noon, instead of the samples.
    EXPECT_EQ(DefaultImageFileName(m), "Store 1- Case-Temp [03-15-24]_(12-00-00)");
    // The format follows the extension of the last path segment in any case; "a.d/b" has none, and
    // tiff is not among the five known formats.
    EXPECT_EQ(ChartFileFormatFor("x.PNG"), ChartFileFormat::Png);
    EXPECT_EQ(ChartFileFormatFor("x.jpeg"), ChartFileFormat::Jpeg);
    EXPECT_EQ(ChartFileFormatFor("a/b.gif"), ChartFileFormat::Gif);
    EXPECT_EQ(ChartFileFormatFor("a.bmp"), ChartFileFormat::Bmp);
    EXPECT_EQ(ChartFileFormatFor("a.csv"), ChartFileFormat::Csv);
    EXPECT_EQ(ChartFileFormatFor("a.d/b"), ChartFileFormat::Unknown);
    EXPECT_EQ(ChartFileFormatFor("a.tiff"), ChartFileFormat::Unknown);
}

TEST(ChartCsvExport, WriteReportsAFileThatCannotBeCreated) {
    std::string error;
    // A path that cannot be created makes the write fail with an error naming the path.
    EXPECT_FALSE(WriteChartCsv("/nonexistent-dir/x.csv", Samples(1, "20240315"), {}, &error));
    EXPECT_EQ(error, "Unable to create file /nonexistent-dir/x.csv");
    const std::string path = ::testing::TempDir() + "chart_export.csv";
    ASSERT_TRUE(WriteChartCsv(path, Samples(2, "20240315"), {}, &error));
    // Reading back in binary mode keeps the bare "\r" line ends, so the file is compared byte for
    // byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "03/15/2024 00:00,10.00\r03/15/2024 01:00,11.00\r");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace torvin::testing
