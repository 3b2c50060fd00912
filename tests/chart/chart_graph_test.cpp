// The drawing logic against the recording surface: y ranges and labels, the time axis,
// thresholds, series with gaps, messages, legend and the window's overlays.
#include "chart/chart_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "chart/chart_palette.h"
#include "chart_fixtures.h"

namespace torvin::testing {
namespace {

using Op = RecordingSurface::Op;

// Fixture for the drawing tests. It sets the New York zone and a clock at noon local time on
// Friday 15 March 2024, so times, titles and labels are the same on every machine. Each test
// renders into a RecordingSurface and inspects the recorded operations.
class GraphTest : public ::testing::Test {
  protected:
    // Declared before the clock, so the zone is set before any field conversion and restored only
    // after the clock is gone.
    ScopedTimeZone tz{"America/New_York"};
    FixedClock clock{};
    void SetUp() override { clock.Set(clock.At(2024, 3, 15, 12, 0)); }

    // Builds a Today model whose primary series starts at local midnight, with one sample every 5
    // minutes and values taken in order. Loading is cleared so the graph draws data rather than
    // its loading message.
    ChartModel Model(const std::vector<double>& values,
                     MetricDataType type = MetricDataType::Numeric) {
        ChartModel m(TestInstance(type), clock);
        m.RequestHistory(kPeriodToday, 0);
        m.primary = Series(clock, clock.At(2024, 3, 15), static_cast<int>(values.size()), 5,
                           [&](int i) { return values[static_cast<std::size_t>(i)]; });
        m.loading = false;
        return m;
    }
    // The lines drawn in `colour`, in order.
    static std::vector<RecordingSurface::Item> Lines(const RecordingSurface& s, int colour) {
        std::vector<RecordingSurface::Item> out;
        for (const auto& i : s.items)
            if (i.op == Op::Line && i.colour == colour) out.push_back(i);
        return out;
    }
    // Samples every `step` minutes over whole local days from `y-mo-d`, by local fields (as the
    // server writes its keys).
    static std::vector<HistorySample> Days(int y, int mo, int d, int days, int step) {
        // The clock is used only for field conversion. Each day's date comes from noon of that
        // day, with a day past the month's end normalized into the next month. The hour and minute
        // come straight from the minute counter, so every day has a full 24 hours of keys, as the
        // server writes them, whatever the clock changes.
        std::vector<HistorySample> out;
        FixedClock c;
        for (int day = 0; day < days; ++day) {
            const std::tm tm = c.ToFields(c.FromFields(y, mo, d + day, 12, 0, 0));
            for (int minute = 0; minute < 24 * 60; minute += step) {
                char key[64];
                std::snprintf(key, sizeof key, "%04d%02d%02d%02d%02d", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday, minute / 60, minute % 60);
                // Values cycle through 1.0 to 10.6 so the series is not flat.
                out.push_back({key, 1.0 + (minute % 97) / 10.0, 1, 1});
            }
        }
        return out;
    }
};

// ---- y range ----

TEST_F(GraphTest, AutomaticYRanges) {
    struct Case {
        std::vector<double> values;
        bool bar;
        float min, max;
        double step;
    };
    // Each row gives values, bar or line, and the expected axis bounds and step. 2..8 gives 1..9
    // by 1, and 0..10 gives 0..20 by 10. A flat 5 is widened to 4.7..5.3 and all zeros to 0..0.1.
    // The bar chart of -3..40 starts at -10, and -4..-2 gives -5..-1.
    const Case cases[] = {
        {{5, 5, 5}, false, 4.7f, 5.3f, 0.1},
        {{2, 8, 5}, false, 1, 9, 1},
        {{0.2, 0.5, 0.3}, false, 0.1f, 0.6f, 0.1},
        {{0, 10, 4}, false, 0, 20, 10},
        {{-3, 40, 12}, true, -10, 40, 10},
        {{0, 0}, false, 0, 0.1f, 0.01},
        {{-4, -2}, false, -5, -1, 1},
    };
    for (const Case& c : cases) {
        ChartModel m = Model(c.values);
        RecordingSurface s(640, 480);
        // Both graph kinds are driven through the ChartGraph base, so the same checks apply to
        // each.
        std::unique_ptr<ChartGraph> g;
        if (c.bar)
            g = std::make_unique<BarGraph>(s, m, 640, 480);
        else
            g = std::make_unique<LineGraph>(s, m, 640, 480);
        g->Draw();
        EXPECT_NEAR(g->axisMin, c.min, 1e-5) << c.values[1];
        EXPECT_NEAR(g->axisMax, c.max, 1e-5) << c.values[1];
        EXPECT_NEAR(g->step, c.step, 1e-9) << c.values[1];
        // The window learns the range of the first paint.
        EXPECT_NEAR(m.display.autoMax, c.max, 1e-5);
        EXPECT_NEAR(m.display.yMin, c.min, 1e-5);
    }
}

TEST_F(GraphTest, SamplesWithoutReadingsDoNotWidenTheRange) {
    ChartModel m = Model({2, 8, 100});
    // A sample with count 0 has no reading, so its value of 100 is left out and the axis tops at
    // 9, as for 2..8.
    m.primary[2].count = 0;
    RecordingSurface s(640, 480);
    LineGraph g(s, m, 640, 480);
    g.Draw();
    EXPECT_FLOAT_EQ(g.axisMax, 9);
}

TEST_F(GraphTest, FixedRangeAppliesWithoutHeadroom) {
    ChartModel m = Model({20, 25});
    // A stored range with scaling 2 is used as given. With scaling 4, data above the box still
    // raises the top: 75 takes it to 80.
    m.display.rangeSet = true;
    m.display.scaling = 2;
    m.display.yMax = 50;
    m.display.yMin = 10;
    RecordingSurface s(640, 480);
    LineGraph g(s, m, 640, 480);
    g.Draw();
    EXPECT_FLOAT_EQ(g.axisMin, 10);
    EXPECT_FLOAT_EQ(g.axisMax, 50);
    // Boxed keeps data above the box.
    ChartModel b = Model({20, 75});
    b.display.rangeSet = true;
    b.display.scaling = 4;
    b.display.yMax = 50;
    b.display.yMin = 10;
    LineGraph gb(s, b, 640, 480);
    gb.Draw();
    EXPECT_FLOAT_EQ(gb.axisMax, 80);
}

TEST_F(GraphTest, ValueLabelsWithPrefixAndDecimals) {
    // Values in the thousands take a K prefix, and labels are divided to match, starting from 0K.
    ChartModel m = Model({1200, 48000});
    RecordingSurface s(640, 480);
    LineGraph g(s, m, 640, 480);
    g.Draw();
    EXPECT_EQ(g.prefix, "K");
    const auto labels = g.ValueLabels();
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front().second, "0K");
    ASSERT_NE(s.FindText("50K"), nullptr);
    ASSERT_NE(s.FindText("10K"), nullptr);
    // Right-aligned left of the axis.
    const auto* t = s.FindText("50K");
    // The label ends 5 pixels left of the plot, right-aligned, and its y is 8 pixels above the
    // value's y.
    EXPECT_EQ(t->x1, g.Layout().left - 5);
    EXPECT_EQ(t->align, TextAlign::Right);
    EXPECT_EQ(t->y1, static_cast<int>(g.ValueToY(50000)) - 8);
    // Half steps need one decimal, on every label.
    ChartModel h = Model({1.2, 4.8});
    RecordingSurface hs(640, 480);
    LineGraph hg(hs, h, 640, 480);
    hg.Draw();
    std::vector<std::string> texts;
    for (const auto& [v, text] : hg.ValueLabels()) texts.push_back(text);
    EXPECT_EQ(texts, (std::vector<std::string>{"1.0", "1.5", "2.0", "2.5", "3.0", "3.5", "4.0",
                                               "4.5", "5.0"}));
}

TEST_F(GraphTest, StateMetricShowsItsFourLabels) {
    // A State metric's axis is fixed at 0..4, and each code's label is drawn in place of a number.
    // Higher codes sit higher, so Fault's y is smaller than Off's.
    ChartModel m = Model({0, 1, 2, 3, 1}, MetricDataType::State);
    m.instance.metricLabels = {{0, "Off"}, {1, "Running"}, {2, "Defrost"}, {3, "Fault"}};
    RecordingSurface s(640, 480);
    LineGraph g(s, m, 640, 480);
    g.Draw();
    EXPECT_FLOAT_EQ(g.axisMin, 0);
    EXPECT_FLOAT_EQ(g.axisMax, 4);
    for (const char* label : {"Off", "Running", "Defrost", "Fault"}) {
        const auto* t = s.FindText(label);
        ASSERT_NE(t, nullptr) << label;
        EXPECT_EQ(t->align, TextAlign::Right);
    }
    EXPECT_LT(s.FindText("Fault")->y1, s.FindText("Off")->y1);
}

// ---- time axis ----

std::vector<std::string> Labels(ChartGraph& g) {
    // Keeps only ticks with text, so tests compare just the visible labels.
    std::vector<std::string> out;
    for (const auto& t : g.TimeTicks())
        if (!t.text.empty()) out.push_back(t.text);
    return out;
}

TEST_F(GraphTest, TimeAxisByHoursDaysAndMonths) {
    struct Case {
        ChartPeriod period;
        int y, mo, d, days, step;
        std::vector<std::string> labels;
    };
    // Three days get a label at each local midnight, including the period's end. Twenty days of
    // hourly samples are labelled on the 15th, 20th, 25th and 30th. A year of daily samples gets
    // one label per month, starting with the first month that begins inside the data.
    const Case cases[] = {
        {kPeriodThreeDays, 2024, 3, 12, 3, 15, {"03/12", "03/13", "03/14", "03/15"}},
        {kPeriodThirtyDays, 2024, 1, 12, 20, 60, {"01/15", "01/20", "01/25", "01/30"}},
        {kPeriodYear,
         2023,
         3,
         16,
         365,
         1440,
         {"Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", "Jan", "Feb", "Mar"}},
    };
    for (const Case& c : cases) {
        ChartModel m(TestInstance(), clock);
        m.RequestHistory(c.period, 0);
        m.primary = Days(c.y, c.mo, c.d, c.days, c.step);
        m.loading = false;
        RecordingSurface s(1200, 800);
        LineGraph g(s, m, 1200, 800);
        g.Draw();
        EXPECT_EQ(Labels(g), c.labels) << c.days;
        for (const std::string& l : c.labels) EXPECT_NE(s.FindText(l), nullptr) << l;
    }
    // Today up to noon: every third hour.
    ChartModel m = Model(std::vector<double>(145, 1.0));
    RecordingSurface s(640, 480);
    LineGraph g(s, m, 640, 480);
    g.Draw();
    // 145 five-minute samples cover midnight up to and including noon, so the span is 12 hours.
    EXPECT_EQ(g.span.hours, 12);
    EXPECT_EQ(Labels(g), (std::vector<std::string>{"0:00", "3:00", "6:00", "9:00", "12:00"}));
    const auto* six = s.FindText("6:00");
    ASSERT_NE(six, nullptr);
    // Time labels hang 12 pixels below the plot's bottom edge.
    EXPECT_EQ(six->y1, g.Layout().plotBottom + 12);
    // At the 6:00 sample.
    EXPECT_EQ(six->x1, static_cast<int>(g.IndexToX(72, 145)) - 10);
    // The subtitle gives the span in hours and its start as a full local date and time.
    EXPECT_NE(s.FindText("12 hrs from : Friday, March 15, 2024 12:00 AM"), nullptr);
}

TEST_F(GraphTest, ThreeDayChartsAcrossClockChanges) {
    struct Case {
        int mo, d;
        std::vector<std::string> labels;
        const char* title;
        bool shortDay;
    };
    // 2 November and 9 March 2024 are the Saturdays before this zone's autumn and spring clock
    // changes, so each three-day window contains a changing day.
    const Case cases[] = {
        {11,
         2,
         {"11/02", "11/03", "11/04", "11/05"},
         "3 days: Saturday, November 02, 2024 to Monday, November 04, 2024",
         false},
        {3,
         9,
         {"03/09", "03/10", "03/11", "03/12"},
         "3 days: Saturday, March 09, 2024 to Monday, March 11, 2024",
         true},
    };
    for (const Case& c : cases) {
        ChartModel m(TestInstance(), clock);
        // The clock is set to 10:00 on the fourth day, after the three days the title names.
        clock.Set(clock.At(2024, c.mo, c.d + 3, 10, 0));
        m.RequestHistory(kPeriodThreeDays, -1);
        // The server's local keys: the repeated hour twice in autumn, the skipped one not in
        // spring.
        m.primary = Days(2024, c.mo, c.d, 3, 15);
        // Keys whose month, day and hour read 031002 are dropped, because 02:00 to 03:00 on 10
        // March does not exist. Those reading 110301 are pushed twice, because that hour repeats
        // on 3 November. The changing day thus carries 92 or 100 quarter-hour samples instead of
        // 96.
        std::vector<HistorySample> keys;
        for (const HistorySample& h : m.primary) {
            if (c.shortDay && h.key.substr(4, 6) == "031002") continue;
            keys.push_back(h);
            if (!c.shortDay && h.key.substr(4, 6) == "110301") keys.push_back(h);
        }
        m.primary = keys;
        m.loading = false;
        RecordingSurface s(1200, 800);
        LineGraph g(s, m, 1200, 800);
        g.Draw();
        // Despite the uneven sample counts, the span stays at 3 days and the labels stay on local
        // midnights.
        EXPECT_EQ(g.span.days, 3) << c.mo;
        EXPECT_EQ(Labels(g), c.labels) << c.mo;
        EXPECT_NE(s.FindText(c.title), nullptr) << c.mo;
        // Weekend shading: Saturday and Sunday of the window, two columns.
        int shaded = 0;
        for (const auto& i : s.items)
            if (i.op == Op::Fill && i.colour == kPalWeekend) ++shaded;
        EXPECT_EQ(shaded, 2) << c.mo;
    }
}

TEST_F(GraphTest, DayLabelsStayWithTheDataWhenTheReplyStopsAtNow) {
    // Three days up to noon today, as a server sends them: 03/15 stands at the sample of its
    // midnight and the end of the period, not yet reached, is not labelled.
    ChartModel m(TestInstance(), clock);
    m.RequestHistory(kPeriodThreeDays, 0);
    // Data runs from local midnight two days back: 2 × 96 quarter-hours for the full days plus 49
    // for today up to and including noon. The midnights are therefore samples 0, 96 and 192.
    m.primary = Series(clock, clock.At(2024, 3, 13), 2 * 96 + 49, 15, [](int) { return 1.0; });
    m.loading = false;
    RecordingSurface s(1200, 800);
    LineGraph g(s, m, 1200, 800);
    g.Draw();
    std::vector<std::pair<std::string, int>> labels;
    for (const auto& t : g.TimeTicks()) labels.emplace_back(t.text, t.x);
    const std::size_t n = m.primary.size();
    // Each label's x must equal its midnight sample's x. The unreached end of the period gets no
    // label.
    EXPECT_EQ(labels, (std::vector<std::pair<std::string, int>>{
                          {"03/13", static_cast<int>(g.IndexToX(0, n))},
                          {"03/14", static_cast<int>(g.IndexToX(96, n))},
                          {"03/15", static_cast<int>(g.IndexToX(192, n))}}));
}

TEST_F(GraphTest, SmallChartHasNoTitleAndATopMarginOfTen) {
    // An 80-pixel-high chart drops the title block, leaving a 10-pixel top margin and no time-zone
    // line.
    ChartModel m = Model({1, 2, 3});
    m.timeZoneText = "UTC";
    RecordingSurface s(300, 80);
    LineGraph g(s, m, 300, 80);
    g.Draw();
    EXPECT_EQ(g.Layout().top, 10);
    EXPECT_EQ(s.FindText("Time zone: UTC"), nullptr);
    RecordingSurface big(300, 150);
    LineGraph g2(big, m, 300, 150);
    g2.Draw();
    // At 150 pixels high the unit is 8, so the top is 3 × 8 + 50 = 74 and the time-zone line is
    // drawn.
    EXPECT_EQ(g2.Layout().top, 3 * 8 + 50);
    EXPECT_NE(big.FindText("Time zone: UTC"), nullptr);
}

TEST(ChartLayoutRules, MarginsBySize) {
    struct Case {
        int w, h, u, left, top, bottom, right;
    };
    // Each row gives a size, the unit u and the four margins. In every row the top is 3u + 50, so
    // a unit of 8 gives 74 and 14 gives 92. The 1200 × 800 chart keeps a unit of 14 but gets a
    // smaller left and a larger bottom margin than 599 × 599.
    const Case cases[] = {
        {299, 199, 8, 45, 74, 60, 15},   {399, 299, 10, 50, 80, 65, 50},
        {499, 499, 12, 60, 86, 75, 60},  {599, 599, 14, 70, 92, 80, 70},
        {1200, 800, 14, 65, 92, 95, 70}, {640, 149, 8, 65, 74, 55, 15},
    };
    for (const Case& c : cases) {
        const ChartLayout l = ComputeLayout(c.w, c.h);
        EXPECT_EQ(l.u, c.u) << c.w << "x" << c.h;
        EXPECT_EQ(l.left, c.left) << c.w;
        EXPECT_EQ(l.top, c.top) << c.h;
        EXPECT_EQ(l.bottomMargin, c.bottom) << c.h;
        EXPECT_EQ(l.right, c.right) << c.h;
        // The plot width is always what the two side margins leave of the chart.
        EXPECT_EQ(l.plotWidth, c.w - c.left - c.right);
    }
}

// ---- thresholds and target ----

class ThresholdGraphTest : public GraphTest {
  protected:
    // Upper thresholds 40, 42 and 45 and lower ones 30, 28 and 5 over data from 20 to 50, with
    // both sides on (mode 2) and every line flag set. Tests call NormalizeLineFlags again whenever
    // they change the flags.
    ChartModel Model2() {
        ChartModel m = Model({20, 35, 50});
        InstanceThresholds& t = m.instance.thresholds;
        t.enabled = true;
        t.mode = 2;
        t.values = {40, 42, 45, 30, 28, 5};
        m.options.lineSettings = {1, 1, 1, 1, 1, 1, 1};
        NormalizeLineFlags(m.options);
        return m;
    }
    // Collects the dashed lines, the pen style threshold lines are drawn with; target lines are
    // dotted and data lines solid, so they never enter this list.
    std::vector<RecordingSurface::Item> Dashed(const RecordingSurface& s) {
        std::vector<RecordingSurface::Item> out;
        for (const auto& i : s.items)
            if (i.op == Op::Line && i.style == PenStyle::Dash) out.push_back(i);
        return out;
    }
};

TEST_F(ThresholdGraphTest, PositionsAndVisibility) {
    ChartModel m = Model2();
    RecordingSurface s(640, 480);
    LineGraph g(s, m, 640, 480);
    g.Draw();
    // With these thresholds the axis runs from 10 to 60. A threshold's height is its distance
    // above 10 times plotHeight / 50, rounded, so 45 sits 35/50 of the way up.
    ASSERT_FLOAT_EQ(g.axisMin, 10);
    ASSERT_FLOAT_EQ(g.axisMax, 60);
    const int ph = g.Layout().plotHeight;
    auto height = [&](double v) { return static_cast<int>(std::lround((v - 10) * ph / 50.0)); };
    EXPECT_EQ(g.thresholdHeight[kUpperRed], height(45));
    EXPECT_EQ(g.thresholdHeight[kLowerGreen], height(30));
    // Below the axis: raised to its bottom.
    EXPECT_EQ(g.thresholdHeight[kLowerRed], 0);
    EXPECT_EQ(g.thresholdVisible, (std::array<bool, 6>{true, true, true, true, true, true}));
    const auto lines = Dashed(s);
    // There is one horizontal dashed line per threshold, each starting at the plot's left edge.
    // The upper green, yellow and red lines come first.
    ASSERT_EQ(lines.size(), 6u);
    for (const auto& l : lines) {
        EXPECT_EQ(l.y1, l.y2);
        EXPECT_EQ(l.x1, g.Layout().left);
    }
    EXPECT_EQ(lines[2].colour, kPalRed);
    EXPECT_EQ(lines[2].y1, g.Layout().plotBottom - height(45));
    EXPECT_EQ(lines[1].colour, kPalYellow);
    EXPECT_EQ(lines[0].colour, kPalGreen);
}

TEST_F(ThresholdGraphTest, LinesHiddenByFlagsOrderAndSettings) {
    ChartModel m = Model2();
    // With the green-line flag off and lower green no longer above lower yellow, both green
    // entries are hidden, leaving four dashed lines.
    m.options.lineSettings[kLineGreen] = 0;
    m.instance.thresholds.values[kLowerGreen] = 28;  // not above lower yellow
    NormalizeLineFlags(m.options);
    RecordingSurface s(640, 480);
    LineGraph g(s, m, 640, 480);
    g.Draw();
    EXPECT_EQ(g.thresholdVisible, (std::array<bool, 6>{false, true, true, false, true, true}));
    EXPECT_EQ(Dashed(s).size(), 4u);
    // Threshold lines off in the window; a bar chart never draws them.
    m.display.thresholdLines = false;
    RecordingSurface off(640, 480);
    LineGraph g2(off, m, 640, 480);
    g2.Draw();
    EXPECT_TRUE(Dashed(off).empty());
    ChartModel b = Model2();
    RecordingSurface bars(640, 480);
    BarGraph g3(bars, b, 640, 480);
    g3.Draw();
    EXPECT_TRUE(Dashed(bars).empty());
    // Upper-only mode: no lower lines.
    ChartModel u = Model2();
    u.instance.thresholds.mode = 0;
    RecordingSurface up(640, 480);
    LineGraph g4(up, u, 640, 480);
    g4.Draw();
    // Mode 0 keeps only the three upper threshold lines.
    EXPECT_EQ(Dashed(up).size(), 3u);
}

TEST_F(ThresholdGraphTest, ZoneColoursOfBarsAndLines) {
    ChartModel m = Model2();
    m.instance.thresholds.mode = 0;
    RecordingSurface s(640, 480);
    BarGraph g(s, m, 640, 480);
    g.Draw();
    // The 50 bar reaches the red zone: four bands, red on top.
    int red = 0, yellow = 0, green = 0, blue = 0;
    // Fills are counted by colour over all bars. The 20 and 35 bars stay below 40 and give one
    // blue fill each; the 50 bar adds a third blue band below its green, yellow and red ones.
    for (const auto& i : s.items) {
        if (i.op != Op::Fill) continue;
        red += i.colour == kPalRed;
        yellow += i.colour == kPalYellow;
        green += i.colour == kPalGreen;
        blue += i.colour == kPalBlue;
    }
    EXPECT_EQ(red, 1);
    EXPECT_EQ(yellow, 1);
    EXPECT_EQ(green, 1);
    EXPECT_EQ(blue, 3);
    // A line from 35 to 50 crosses green, yellow and red.
    RecordingSurface ls(640, 480);
    LineGraph lg(ls, m, 640, 480);
    lg.Draw();
    // Only solid, rightward pieces between samples 1 and 2 are collected. The rise from 35 to 50
    // is split where it crosses 40, 42 and 45, and each piece takes the colour of its zone.
    const int from = static_cast<int>(lg.IndexToX(1, 3)), to = static_cast<int>(lg.IndexToX(2, 3));
    std::vector<int> colours;
    for (const auto& i : ls.items)
        if (i.op == Op::Line && i.style == PenStyle::Solid && i.x1 >= from && i.x2 <= to &&
            i.x2 > i.x1)
            colours.push_back(i.colour);
    EXPECT_EQ(colours, (std::vector<int>{kPalBlue, kPalGreen, kPalYellow, kPalRed}));
    // Threshold colours off: one plain segment.
    m.display.thresholdColors = false;
    RecordingSurface ps(640, 480);
    LineGraph pg(ps, m, 640, 480);
    pg.Draw();
    colours.clear();
    for (const auto& i : ps.items)
        if (i.op == Op::Line && i.style == PenStyle::Solid && i.x1 >= from && i.x2 <= to &&
            i.x2 > i.x1)
            colours.push_back(i.colour);
    // Without zone colours the whole rise is a single blue segment.
    EXPECT_EQ(colours, (std::vector<int>{kPalBlue}));
}

// A stored threshold far above (or below) the axis, or none at all, stays outside the plot:
// no line, no zone, whatever its rows would have been.
TEST_F(ThresholdGraphTest, ThresholdsFarOutsideTheAxisStayOutOfThePlot) {
    const float kInf = std::numeric_limits<float>::infinity();
    const float kNan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float upperRed;
        float lowerRed;
    };
    // Each case sets the upper-red and lower-red thresholds to a huge, infinite or NaN value.
    // Heights must stay within 0..plotHeight+1, and every dashed line must lie between the plot's
    // top and bottom.
    for (const Case& c : {Case{"rows past an int", 3e9f, 5}, Case{"largest float", 3.4e38f, 5},
                          Case{"infinite", kInf, -kInf}, Case{"far below", 3e9f, -3.4e38f},
                          Case{"not a number", kNan, kNan}}) {
        ChartModel m = Model2();
        m.instance.thresholds.values[kUpperRed] = c.upperRed;
        m.instance.thresholds.values[kLowerRed] = c.lowerRed;
        RecordingSurface s(640, 480);
        LineGraph g(s, m, 640, 480);
        g.Draw();
        const int ph = g.Layout().plotHeight;
        for (int k = 0; k < 6; ++k) {
            EXPECT_GE(g.thresholdHeight[k], 0) << c.name << " " << k;
            EXPECT_LE(g.thresholdHeight[k], ph + 1) << c.name << " " << k;
        }
        for (const auto& l : Dashed(s)) {
            EXPECT_GE(l.y1, g.Layout().top) << c.name;
            EXPECT_LE(l.y1, g.Layout().plotBottom) << c.name;
        }
        // Upper thresholds only: no red line, and the line from 35 to 50 ends in yellow.
        m.instance.thresholds.mode = 0;
        RecordingSurface up(640, 480);
        LineGraph u(up, m, 640, 480);
        u.Draw();
        for (const auto& l : Dashed(up)) EXPECT_NE(l.colour, kPalRed) << c.name;
        const int from = static_cast<int>(u.IndexToX(1, 3)),
                  to = static_cast<int>(u.IndexToX(2, 3));
        std::vector<int> colours;
        for (const auto& i : up.items)
            if (i.op == Op::Line && i.style == PenStyle::Solid && i.x1 >= from && i.x2 <= to &&
                i.x2 > i.x1)
                colours.push_back(i.colour);
        // The upper red threshold is now out of reach of 50, so the rise ends in yellow, no dashed
        // line is red and no bar gets a red fill.
        EXPECT_EQ(colours, (std::vector<int>{kPalBlue, kPalGreen, kPalYellow})) << c.name;
        RecordingSurface bars(640, 480);
        BarGraph b(bars, m, 640, 480);
        b.Draw();
        for (const auto& i : bars.items)
            if (i.op == Op::Fill) {
                EXPECT_NE(i.colour, kPalRed) << c.name;
            }
    }
}

// Readings near the largest float (a damaged reply's "3.4e38"): the axis rounded up past it
// stayed infinite and its labels and positions were no numbers (an undefined conversion to
// int). The axis stays within the floats and every position drawn is one an int holds.
TEST_F(GraphTest, ReadingsAtTheEdgeOfTheFloatsGiveAnAxisAndPositions) {
    struct Case {
        const char* name;
        std::vector<double> values;
        bool fixedNarrowRange;
    };
    const Case cases[] = {
        {"near the largest float", {3.3e38, 3.4e38, 3.0e38}, false},
        {"both ends of the floats", {-3.4e38, 3.4e38, 0}, false},
        {"huge readings in a narrow fixed range", {3.4e38, -3.4e38, 20}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs for both the line and the bar graph. With the fixed 10..50 range, the
        // huge readings lie far outside the axis.
        for (bool bars : {false, true}) {
            ChartModel m = Model(c.values);
            if (c.fixedNarrowRange) {
                m.display.rangeSet = true;
                m.display.scaling = 2;
                m.display.yMax = 50;
                m.display.yMin = 10;
            }
            RecordingSurface s(640, 480);
            std::unique_ptr<ChartGraph> g;
            if (bars)
                g = std::make_unique<BarGraph>(s, m, 640, 480);
            else
                g = std::make_unique<LineGraph>(s, m, 640, 480);
            g->Draw();
            EXPECT_TRUE(std::isfinite(g->axisMax) && std::isfinite(g->axisMin)) << bars;
            for (const auto& i : s.items) {
                for (int v : {i.x1, i.y1, i.x2, i.y2}) {
                    // Every recorded coordinate must stay within ten million, and no text may show
                    // inf or nan.
                    EXPECT_LE(std::abs(v), 10'000'000) << bars << " " << i.text;
                }
                if (i.op == Op::Text) {
                    EXPECT_EQ(i.text.find("inf"), std::string::npos) << bars << " " << i.text;
                    EXPECT_EQ(i.text.find("nan"), std::string::npos) << bars << " " << i.text;
                }
            }
        }
    }
}

TEST_F(ThresholdGraphTest, TargetLines) {
    ChartModel m = Model2();
    // Target mode 2 draws an upper and a lower target, each as a dotted line in the target colour,
    // upper first.
    m.display.targetMode = 2;
    m.options.targetUpper = 38;
    m.options.targetLower = 2;  // below the axis: drawn at its bottom
    RecordingSurface s(640, 480);
    LineGraph g(s, m, 640, 480);
    g.Draw();
    std::vector<int> ys;
    for (const auto& i : s.items)
        if (i.op == Op::Line && i.style == PenStyle::Dot && i.colour == kPalTarget)
            ys.push_back(i.y1);
    ASSERT_EQ(ys.size(), 2u);
    EXPECT_EQ(ys[0], static_cast<int>(g.ValueToY(38)));
    EXPECT_EQ(ys[1], g.Layout().plotBottom);
    // The target-line flag off hides them; summary instances have none.
    m.options.lineSettings[kLineTarget] = 0;
    // The target line's flag is cleared through lineSettings, and the flags are normalized again
    // before the redraw.
    NormalizeLineFlags(m.options);
    RecordingSurface off(640, 480);
    LineGraph g2(off, m, 640, 480);
    g2.Draw();
    for (const auto& i : off.items) EXPECT_FALSE(i.op == Op::Line && i.style == PenStyle::Dot);
    EXPECT_TRUE(IsSummaryInstance(201051));
    EXPECT_TRUE(IsSummaryInstance(202059));
    EXPECT_FALSE(IsSummaryInstance(201060));
}

// ---- series ----

TEST_F(GraphTest, GapsBreakTheLineAndAnIsolatedReadingIsAStroke) {
    ChartModel m = Model({1, 2, 3, 4, 5, 6});
    // With zone colours off, every data segment is blue, so Lines(s, kPalBlue) collects just the
    // series.
    m.display.thresholdColors = false;
    m.primary[1].count = 0;
    m.primary[3].count = 0;
    RecordingSurface s(640, 480);
    LineGraph g(s, m, 640, 480);
    g.Draw();
    const std::vector<RecordingSurface::Item> data = Lines(s, kPalBlue);
    // Sample 2 alone: a flat stroke from slot 1; samples 4..5: a stroke from slot 3, then a line.
    ASSERT_EQ(data.size(), 3u);
    const int x1 = static_cast<int>(g.IndexToX(1, 6)), x2 = static_cast<int>(g.IndexToX(2, 6));
    EXPECT_EQ(data[0].x1, x1);
    EXPECT_EQ(data[0].x2, x2);
    EXPECT_EQ(data[0].y1, data[0].y2);
    EXPECT_NE(data[2].y1, data[2].y2);
    // Samples 0 and 5 have readings, so the first and last present samples span the whole series
    // despite the gaps.
    const GraphInfo info = g.GetGraphInfo();
    EXPECT_EQ(info.firstPresent, 0u);
    EXPECT_EQ(info.lastPresent, 5u);
}

TEST_F(GraphTest, CountMetricsStepAndHoldTheirValueUpToTheServerTime) {
    // Samples 2 and 3 have no reading. Sample 2 lies before the server time and holds the last
    // value. Sample 3 is not before it and is not bridged, which leaves four segments in all.
    ChartModel m = Model({1, 3, 0, 0}, MetricDataType::Count);
    m.display.thresholdColors = false;
    m.primary[2].count = 0;
    m.primary[3].count = 0;
    m.serverTimeKey = m.primary[3].key;  // sample 3 is not before the server time
    RecordingSurface s(640, 480);
    LineGraph g(s, m, 640, 480);
    g.Draw();
    const std::vector<RecordingSurface::Item> data = Lines(s, kPalBlue);
    // 0->1: across then up; 1->2: across at the held value (and a zero-length rise).
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[0].y1, data[0].y2);
    EXPECT_EQ(data[1].x1, data[1].x2);
    EXPECT_EQ(data[2].y1, data[2].y2);
    EXPECT_EQ(data[2].y1, data[1].y2);
}

TEST_F(GraphTest, SparseChartsDrawMarkers) {
    ChartModel m = Model({1, 2, 3}, MetricDataType::Sparse);
    // A Sparse metric with chart type 3, built through MakeGraph, draws one rounded marker per
    // sample, so three samples give three markers.
    m.display.chartType = 3;
    RecordingSurface s(640, 480);
    auto g = MakeGraph(s, m, 640, 480);
    g->Draw();
    int markers = 0;
    for (const auto& i : s.items) markers += i.op == Op::RoundRect;
    EXPECT_EQ(markers, 3);
}

TEST_F(GraphTest, ReducedLineCostsWhatThePixelsCost) {
    // Renders n samples of a wavy series on a 1200-pixel chart and counts the recorded operations.
    // With reduce on, ten times the samples adds under 10% and stays below four operations per
    // pixel column plus 500. With it off, 20000 samples cost more than 20000 operations.
    auto ops = [&](int n, bool reduce) {
        std::vector<double> v;
        for (int i = 0; i < n; ++i) v.push_back(std::sin(i * 0.01) * 10 + (i % 7));
        ChartModel m = Model(v);
        RecordingSurface s(1200, 800);
        LineGraph g(s, m, 1200, 800);
        g.reduce = reduce;
        g.Draw();
        return s.items.size();
    };
    const std::size_t small = ops(20000, true), large = ops(200000, true);
    EXPECT_LT(large, small + small / 10);
    EXPECT_LT(large, 4u * 1200u + 500u);
    EXPECT_GT(ops(20000, false), 20000u);
}

TEST_F(GraphTest, RepaintsFollowNewDataOfTheSameSize) {
    // The column digest is kept between paints; a new reply of the same length (the vector
    // keeps its storage) must still be drawn anew.
    auto reply = [](double level) {
        // Builds a 3000-line reply whose keys run over three days from the 10th, with i / 1440
        // picking the day digit. Each value is the level plus i mod 7, so two levels give replies
        // of equal length but different values.
        std::vector<std::string> lines;
        for (int i = 0; i < 3000; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "2024031%d%02d%02d", i / 1440, i % 1440 / 60, i % 60);
            lines.push_back(HistLine(key, level + (i % 7), 1, 1));
        }
        return Records(lines);
    };
    ChartModel m(TestInstance(), clock);
    m.RequestHistory(kPeriodThreeDays, 0);
    ASSERT_EQ(m.ParseHistoryInternal(reply(10)), 3000);
    m.loading = false;
    m.display.rangeSet = true;  // one fixed axis for both paints
    m.display.scaling = 2;
    m.display.yMax = 100;
    m.display.yMin = 0;
    auto dataYs = [&] {
        RecordingSurface s(640, 480);
        LineGraph g(s, m, 640, 480);
        g.Draw();
        std::vector<int> ys;
        for (const auto& i : s.items)
            if (i.op == Op::Line && i.colour == kPalBlue) ys.push_back(i.y1);
        return ys;
    };
    const auto before = dataYs();
    // Redrawing the unchanged model gives the same y values, while a fresh parse of the same
    // length must change them.
    EXPECT_EQ(dataYs(), before);
    ASSERT_EQ(m.ParseHistoryInternal(reply(50)), 3000);
    const auto after = dataYs();
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after, before);
    // Samples changed in place need the cache dropped by hand.
    for (HistorySample& h : m.primary) h.value = 10 + (&h - m.primary.data()) % 7;
    m.InvalidateDrawCache();
    EXPECT_EQ(dataYs(), before);
}

// ---- messages and legend ----

TEST_F(GraphTest, TagStatusMessagesReplaceTheData) {
    struct Case {
        int status;
        bool secondary;
        const char* text;
    };
    // Statuses 1 to 3 replace the primary data with a message at the plot's vertical middle. The
    // wording names the product tag when a secondary series is present, and that series is still
    // drawn.
    const Case cases[] = {
        {1, false, "Tag was never started"},
        {1, true, "Product tag was never started"},
        {2, false, "Shipment registered, BUT no tag found"},
        {2, true, "Shipment registered, BUT no product tag found"},
        {3, false, "Shipment never registered AND no tag found."},
    };
    for (const Case& c : cases) {
        ChartModel m = Model({1, 2, 3});
        m.tagStatus = c.status;
        if (c.secondary) m.secondary = m.primary;
        RecordingSurface s(1200, 800);
        LineGraph g(s, m, 1200, 800);
        g.Draw();
        const auto* t = s.FindText(c.text);
        ASSERT_NE(t, nullptr) << c.text;
        EXPECT_EQ(t->y1, g.Layout().top + g.Layout().plotHeight / 2);
        int primaryLines = 0, secondaryLines = 0;
        for (const auto& i : s.items) {
            primaryLines += i.op == Op::Line && i.colour == kPalBlue;
            // Black lines going rightward inside the plot and below y 100 stand for the secondary
            // series; the header's black text lines are left out by that bound.
            secondaryLines += i.op == Op::Line && i.colour == kPalBlack && i.y1 > 100 &&
                              i.x1 > g.Layout().left && i.x2 > i.x1;
        }
        EXPECT_EQ(primaryLines, 0) << c.text;
        if (c.secondary) {
            EXPECT_GT(secondaryLines, 0) << c.text;
        }
    }
    // A sparse chart ignores the tag status.
    ChartModel m = Model({1, 2, 3});
    m.tagStatus = 2;
    m.display.chartType = 3;
    RecordingSurface s(640, 480);
    MakeGraph(s, m, 640, 480)->Draw();
    EXPECT_EQ(s.FindText("Shipment registered, BUT no tag found"), nullptr);
}

TEST_F(GraphTest, LoadingShowsOnlyTheMessage) {
    ChartModel m = Model({1, 2});
    m.loading = true;
    RecordingSurface s(640, 480);
    // A loading model records the loading text and no other text: no axes, labels or title.
    const GraphInfo info = RenderChart(s, m);
    EXPECT_EQ(s.Texts(), (std::vector<std::string>{"Chart Loading..."}));
    (void)info;
}

TEST_F(GraphTest, LegendByThresholdsAndSeries) {
    ChartModel m = Model({1, 2});
    RecordingSurface s(640, 480);
    LineGraph g(s, m, 640, 480);
    g.Draw();
    // With thresholds disabled, the legend is a single line starting at x 480 or further right.
    ASSERT_NE(s.FindText("Thresholds disabled"), nullptr);
    // Its own place, or further right where the title reaches it.
    EXPECT_GE(s.FindText("Thresholds disabled")->x1, 480);

    // Upper mode with a secondary series lists the Red, Yellow and Green rows under an Upper
    // column and names both series; no Lower column appears.
    m.instance.thresholds.enabled = true;
    m.instance.thresholds.mode = 0;
    m.instance.thresholds.values = {40, 42, 45.5, 0, 0, 0};
    m.secondary = m.primary;
    RecordingSurface t(640, 480);
    LineGraph g2(t, m, 640, 480);
    g2.Draw();
    for (const char* text :
         {"Thresholds:", "Red:", "Yellow:", "Green:", "Upper", "Product", "Trailer Air"})
        EXPECT_NE(t.FindText(text), nullptr) << text;
    EXPECT_EQ(t.FindText("Lower"), nullptr);
    // The block keeps its shape wherever it stands.
    const int dx = t.FindText("Thresholds:")->x1 - 405;
    EXPECT_GE(dx, 0);
    EXPECT_EQ(t.FindText("Upper")->x1, 480 + dx);
    EXPECT_EQ(t.FindText("Red:")->x1, 445 + dx);
    // Each column lists its red, yellow and green values under the row titles.
    ChartModel both = m;
    both.instance.thresholds.mode = 2;
    both.instance.thresholds.values = {40, 42, 45.5, 10, 8, 5};
    both.secondary.clear();
    RecordingSurface b(640, 480);
    LineGraph g4(b, both, 640, 480);
    g4.Draw();
    const struct {
        const char* title;
        int x;
        double red, yellow, green;
    } columns[] = {{"Upper", 480, 45.5, 42, 40}, {"Lower", 535, 5, 8, 10}};
    const int bdx = b.FindText("Thresholds:")->x1 - 405;
    const char* const rows[] = {"Red:", "Yellow:", "Green:"};
    for (const auto& c : columns) {
        SCOPED_TRACE(c.title);
        const RecordingSurface::Item* title = b.FindText(c.title);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->x1, c.x + bdx);
        const double values[] = {c.red, c.yellow, c.green};
        for (int row = 0; row < 3; ++row) {
            // A value counts as found only if its FormatLabel text stands at the column's x and at
            // its row title's y. The Lower column, at 535, lists red 5, yellow 8 and green 10.
            const std::string label = g4.FormatLabel(values[row]);
            bool found = false;
            for (const auto& i : b.items)
                found = found || (i.op == Op::Text && i.text == label && i.x1 == c.x + bdx &&
                                  i.y1 == b.FindText(rows[row])->y1);
            EXPECT_TRUE(found) << rows[row] << " " << label;
        }
    }
    // Wider charts keep the legend at the right, the series names inside the chart.
    RecordingSurface w(1200, 800);
    LineGraph g3(w, m, 1200, 800);
    g3.Draw();
    // At 1200 wide the block moves right by the extra 560 pixels of width less 100, putting Upper
    // at 940, and the series names end inside the chart.
    EXPECT_EQ(w.FindText("Upper")->x1, 480 + 560 - 100);
    EXPECT_LE(w.FindText("Trailer Air")->x2, 1200);
}

TEST_F(GraphTest, TheTitleAreaNeverOverlapsOrRunsOffTheChart) {
    // Whatever the width, the title, the thresholds and the series names each keep their own
    // room inside the chart: too narrow for all side by side, the names go under the title.
    // (Narrower than the title and the thresholds together, nothing can keep them apart.)
    struct Case {
        const char* name;
        int width;
        ChartPeriod period;
        int mode;  // thresholds: -1 disabled, 0 upper, 2 both
        bool series;
    };
    // Widths and contents where the title, the series names and the thresholds block compete for
    // the top band. Mode -1 turns thresholds off, and series adds a secondary series.
    const Case cases[] = {
        {"week, both sides, series, 900", 900, kPeriodSevenDays, 2, true},
        {"week, both sides, series, 1000", 1000, kPeriodSevenDays, 2, true},
        {"week, both sides, series, 1200", 1200, kPeriodSevenDays, 2, true},
        {"today, upper, series, 1000", 1000, kPeriodToday, 0, true},
        {"week, disabled, series, 1000", 1000, kPeriodSevenDays, -1, true},
        {"week, disabled, 1000", 1000, kPeriodSevenDays, -1, false},
        {"week, both sides, 900", 900, kPeriodSevenDays, 2, false},
        {"year, both sides, 1000", 1000, kPeriodYear, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartModel m = Model({1, 2, 3});
        const std::vector<HistorySample> data = m.primary;
        m.RequestHistory(c.period, 0);  // empties the series
        m.primary = data;
        m.loading = false;
        m.instance.thresholds.enabled = c.mode >= 0;
        m.instance.thresholds.mode = std::max(0, c.mode);
        m.instance.thresholds.values = {40, 42, 45.5, 10, 8, 5};
        if (c.series) m.secondary = m.primary;
        RecordingSurface s(c.width, 600);
        LineGraph g(s, m, c.width, 600);
        g.Draw();
        if (c.mode >= 0) {
            ASSERT_NE(s.FindText("Thresholds:"), nullptr);
        }
        if (c.series) {
            ASSERT_NE(s.FindText("Product"), nullptr);
            ASSERT_NE(s.FindText("Trailer Air"), nullptr);
        }
        // Three parts: the title's two lines (at a third of the width), the series names, and
        // the thresholds block (its own rows and columns are laid out by fixed offsets).
        enum Part { kTitle, kNames, kBlock };
        std::vector<std::pair<Part, const RecordingSurface::Item*>> header;
        for (const auto& i : s.items) {
            // Header items are horizontal texts above y 70 starting at a third of the width or
            // further right. Texts starting exactly at a third belong to the title, the two series
            // names are found by their text, and everything else is the block.
            if (i.op != Op::Text || i.vertical || i.y1 >= 70 || i.x1 < c.width / 3) continue;
            const Part part = i.x1 == c.width / 3                              ? kTitle
                              : i.text == "Product" || i.text == "Trailer Air" ? kNames
                                                                               : kBlock;
            header.emplace_back(part, &i);
        }
        // Every header text must end inside the chart, and texts of different parts must not
        // intersect as boxes. Pairs within one part, or repeated in the other order, are skipped
        // by the pa >= pb test.
        for (const auto& [pa, a] : header) {
            EXPECT_LE(a->x2, c.width) << a->text;
            for (const auto& [pb, b] : header) {
                if (pa >= pb) continue;
                EXPECT_FALSE(a->x1 < b->x2 && b->x1 < a->x2 && a->y1 < b->y2 && b->y1 < a->y2)
                    << "\"" << a->text << "\" overlaps \"" << b->text << "\"";
            }
        }
    }
}

// ---- overlays ----

TEST_F(GraphTest, EventsNotesAndTrackingOverTheGraph) {
    ChartModel m = Model(std::vector<double>(100, 5.0));
    // Three events: one spanning samples 10 to 30, one at sample 10 with its flag set, and one in
    // 2020 outside the data. There is also a note at sample 50 and a tracking item over samples 60
    // to 80, with a Load mark at sample 61 and a Return mark given as text at 06:40, which is
    // sample 80.
    m.events = {{m.primary[10].key, m.primary[30].key, 5, 3, false},
                {m.primary[10].key, "", 6, 1, true},
                {"202001010000", "", 1, 2, false}};  // outside the span
    m.notes = {{m.primary[50].key, "note"}};
    TrackingItem item;
    item.start = m.primary[60].key;
    item.end = m.primary[80].key;
    item.markers = {{"Load", m.primary[61].key}, {"Return", "03/15/2024 06:40:00"}};
    m.trackingItems = {item};
    m.trackingShown = true;
    RecordingSurface s(1200, 800);
    const GraphInfo info = RenderChart(s, m);
    std::vector<RecordingSurface::Item> markers;
    // The test tells items apart by op, colour, brush and width, counting each overlay kind by the
    // look it is drawn with.
    int arrowStrokes = 0, openBars = 0, notes = 0, hatch = 0;
    for (const auto& i : s.items) {
        if (i.op == Op::RoundRect) markers.push_back(i);
        if (i.op == Op::Line && i.colour == kPalTarget && i.y1 != i.y2) ++arrowStrokes;
        if (i.op == Op::Line && i.width == 2 && i.colour == kPalBlack) ++openBars;
        if (i.op == Op::Rect && i.brush == 11) ++notes;
        if (i.op == Op::Line && i.colour == 32) ++hatch;
    }
    // Only the two events inside the span get markers, the first red and the second green; the
    // 2020 event draws none.
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].brush, kPalRed);
    EXPECT_EQ(markers[1].brush, kPalGreen);
    // Neighbours collide: the second one goes one row down.
    EXPECT_GT(markers[1].y1, markers[0].y1);
    EXPECT_EQ(arrowStrokes, 2);
    EXPECT_EQ(openBars, 1);
    EXPECT_EQ(notes, 1);
    EXPECT_GT(hatch, 10);
    const auto* load = s.FindText("Load");
    ASSERT_NE(load, nullptr);
    // Tracking mark labels are written vertically, in font 10.
    EXPECT_TRUE(load->vertical);
    EXPECT_EQ(load->font, 10);
    EXPECT_NE(s.FindText("Return"), nullptr);
    // The window reads the axis bounds of the paint back from the model.
    EXPECT_FLOAT_EQ(static_cast<float>(m.dataMax), info.axisMax);
}

// A tracking span's marks minutes apart (a load and its departure on a long chart): their
// vertical labels must not print over each other, nor leave the plot.
TEST_F(GraphTest, TrackingMarkLabelsNeverOverlap) {
    struct Case {
        const char* name;
        std::vector<int> marks;  // minutes after midnight: samples every 5, 00:00 to 08:15
        int raised;              // labels not at the foot of the plot
        int height;              // of the chart
    };
    // Marks at 305, 310 and 315 minutes fall on samples 61, 62 and 63. Labels one sample apart
    // would meet at the foot, so all but one are raised. A chart 110 pixels high has no room and
    // keeps them all at the foot.
    const Case cases[] = {
        {"far apart", {305, 450}, 0, 800},
        {"neighbouring samples", {305, 310}, 1, 800},
        {"three close together", {305, 310, 315}, 2, 800},
        {"at the same sample", {305, 305}, 1, 800},
        {"close, then one far off", {305, 310, 475}, 1, 800},
        {"no room above: they stay at the foot", {305, 310}, 0, 110},
    };
    const char* labels[] = {"Load", "Depart", "Return"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartModel m = Model(std::vector<double>(100, 5.0));
        TrackingItem item;
        item.start = m.primary[60].key;
        item.end = m.primary[99].key;
        for (std::size_t i = 0; i < c.marks.size(); ++i) {
            char time[32];
            std::snprintf(time, sizeof time, "03/15/2024 %02d:%02d:00", c.marks[i] / 60,
                          c.marks[i] % 60);
            item.markers.push_back({labels[i], time});
        }
        m.trackingItems = {item};
        m.trackingShown = true;
        RecordingSurface s(600, c.height);  // some 5 pixels a sample
        const GraphInfo info = RenderChart(s, m);
        struct Box {
            int left, right, top, bottom;
        };
        std::vector<Box> boxes;
        for (const auto& i : s.items)
            if (i.op == Op::Text && i.vertical)  // runs up from (x1, y1), its tops at x1
                boxes.push_back({i.x1, i.x1 + (i.y2 - i.y1), i.y1 - (i.x2 - i.x1), i.y1});
        ASSERT_EQ(boxes.size(), c.marks.size());
        int raised = 0;
        for (std::size_t a = 0; a < boxes.size(); ++a) {
            const Box& p = boxes[a];
            // A label counts as raised when its bottom differs from the first label's, which every
            // case keeps at the foot.
            raised += p.bottom != boxes[0].bottom;
            if (c.height < 200) continue;  // overlap allowed where there is no room
            EXPECT_GE(p.top, info.plotTop) << labels[a];
            EXPECT_LE(p.bottom, info.plotBottom) << labels[a];
            for (std::size_t b = 0; b < a; ++b) {
                const Box& q = boxes[b];
                const bool apart = p.right <= q.left || q.right <= p.left || p.bottom <= q.top ||
                                   q.bottom <= p.top;
                EXPECT_TRUE(apart) << labels[a] << " over " << labels[b];
            }
        }
        EXPECT_EQ(raised, c.raised);
    }
}

TEST_F(GraphTest, TheSelectedTrackingItemIsFramedAndNamedAndFoundByItsSpan) {
    ChartModel m = Model(std::vector<double>(100, 5.0));
    TrackingItem first, second, outside;
    // The first item covers samples 10 to 30 with a Tag type, the second starts at 60 with no end,
    // and the third starts in 2030, past the data.
    first.start = m.primary[10].key;
    first.end = m.primary[30].key;
    first.shipmentId = "54980";
    first.torvin5Type = "Tag";
    second.start = m.primary[60].key;  // open: runs to the end of the plot
    second.shipmentId = "55012";
    outside.start = "203001010000";
    m.trackingItems = {first, second, outside};
    RecordingSurface probe(1200, 800);
    const GraphInfo info = RenderChart(probe, m);
    const int pw = info.plotRight - info.plotLeft;
    auto xOf = [&](int index) { return info.plotLeft + pw * index / 100; };
    // Spans count whether shown or not; between them and beyond the series there is none.
    EXPECT_EQ(TrackingItemAt(m, info, xOf(20)), 0);
    EXPECT_EQ(TrackingItemAt(m, info, xOf(45)), -1);
    EXPECT_EQ(TrackingItemAt(m, info, xOf(99)), 1);
    EXPECT_EQ(TrackingItemAt(m, info, info.plotLeft - 5), -1);

    m.trackingShown = true;
    m.trackingItem = 1;
    RecordingSurface s(1200, 800);
    RenderChart(s, m);
    // With item 1 selected, only its title is drawn, starting no further left than its span. It is
    // framed by four 2-wide lines of colour 29.
    EXPECT_EQ(s.FindText("Tag: 54980"), nullptr);
    const auto* title = s.FindText("Trailer: 55012");
    ASSERT_NE(title, nullptr);
    EXPECT_GE(title->x1, xOf(60) - 1);
    int frame = 0;
    for (const auto& i : s.items)
        if (i.op == Op::Line && i.colour == 29 && i.width == 2) ++frame;
    EXPECT_EQ(frame, 4);
}

TEST(ChartPaletteTable, ColoursAndGreyMode) {
    // Palette indices give RGB entries, and an index past the 236 entries reads as black. Grey
    // mode turns each colour into equal red, green and blue levels, leaving white as white.
    const ChartPalette colour;
    EXPECT_EQ(colour[kPalYellow], (PaletteColour{255, 200, 0}));
    EXPECT_EQ(colour[kPalWeekend], (PaletteColour{255, 255, 220}));
    EXPECT_EQ(colour[34], (PaletteColour{224, 244, 224}));
    EXPECT_EQ(colour[kPalWhite], (PaletteColour{255, 255, 255}));
    EXPECT_EQ(colour[500], (PaletteColour{0, 0, 0}));
    EXPECT_EQ(colour.Entries().size(), 236u);
    const ChartPalette grey(true);
    EXPECT_EQ(grey[kPalRed], (PaletteColour{76, 76, 76}));
    EXPECT_EQ(grey[kPalBlue], (PaletteColour{29, 29, 29}));
    EXPECT_EQ(grey[kPalWhite], (PaletteColour{255, 255, 255}));
}

}  // namespace
}  // namespace torvin::testing
