// Rendering through QPainter: the reduced line is pixel-identical to the full one, GIF keeps
// the palette, every file format is written, and reference renders of demo-like metrics (left
// as PNG files in TORVIN_CHART_RENDER_DIR for a person to look at).
#include <gtest/gtest.h>

#include <QDir>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

#include "chart/chart_export.h"
#include "chart/chart_graph.h"
#include "chart/chart_palette.h"
#include "chart_fixtures.h"
#include "platform/qt/chart_image_export.h"
#include "platform/qt/qt_chart_surface.h"
#include "platform/qt_app_env.h"

namespace torvin::testing {
namespace {

// Initialising this namespace-scope constant registers the environment before any test runs; gtest
// takes ownership of it. Its template argument names QGuiApplication, the application class Qt's
// font handling needs.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(
    new test::QtAppEnvironmentOf<QGuiApplication>("chart_render_test"));

std::string RenderDir() {
    const char* d = std::getenv("TORVIN_CHART_RENDER_DIR");
    // Without the variable, renders go to a chart_renders folder under gtest's temporary
    // directory.
    std::string dir = d ? d : ::testing::TempDir() + "chart_renders";
    // mkpath creates any missing parent folders and succeeds when the folder already exists.
    QDir().mkpath(QString::fromStdString(dir));
    // The trailing slash lets callers append a file name directly.
    return dir + "/";
}

long CountColour(const QImage& img, PaletteColour c, QRect area = {}) {
    // A null rect, the default, means the whole image.
    if (area.isNull()) area = img.rect();
    long n = 0;
    // Pixels are compared with alpha forced to opaque, because qRgb yields an opaque value and an
    // image pixel's alpha may differ.
    const QRgb want = qRgb(c.r, c.g, c.b);
    // QRect's bottom() and right() are inclusive, hence <=.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += (img.pixel(x, y) | 0xff000000u) == want;
    return n;
}

// Pixels close to a colour (antialiased strokes blend into the background).
long CountNear(const QImage& img, PaletteColour c) {
    long n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            // Each channel within 89 of the target counts, so antialiased edges still register.
            n += std::abs(qRed(p) - c.r) < 90 && std::abs(qGreen(p) - c.g) < 90 &&
                 std::abs(qBlue(p) - c.b) < 90;
        }
    return n;
}

// Compares whole ARGB values; the loop bounds come from a, so b must be at least as large.
long DifferentPixels(const QImage& a, const QImage& b) {
    long n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// ---- a demo-like installation as its replies ----

class DemoCharts : public ::testing::Test {
  protected:
    ScopedTimeZone tz{"America/New_York"};
    FixedClock clock{};
    void SetUp() override { clock.Set(clock.At(2024, 3, 15, 12, 0)); }

    // Replies the connection thread hands over, in the order it sends the requests.
    void Feed(ChartModel& m, const std::string& threshold, const std::string& options,
              const std::string& history) {
        // Requesting history first sets the window bounds and loading, as a real request would,
        // before the replies are fed.
        m.RequestHistory(m.instance.request.period, m.instance.request.dayOffset);
        // An ASSERT inside this void helper returns from Feed only; the test goes on with a
        // part-fed model but is marked failed.
        ASSERT_TRUE(m.UpdateChart(PARSE_THRESHOLD, threshold));
        // The user record: fields 8-14 turn the target, red and yellow lines on, green off, and
        // leave the lower three at -1.
        ASSERT_TRUE(m.UpdateChart(PARSE_USER_CHARTING_OPTIONS,
                                  Records({" ;2;0;0.00;0.00;2.00;0; ;1;1;1;0;-1;-1;-1;0;"})));
        ASSERT_TRUE(m.UpdateChart(PARSE_CHART_OPTIONS, options));
        ASSERT_TRUE(
            m.UpdateChart(PARSE_SERVER_TIME, Records({"202403151200 3/15/2024 12:00:00 PM"})));
        ASSERT_TRUE(m.UpdateChart(PARSE_HISTORY, history));
        ASSERT_TRUE(m.UpdateChart(PARSE_TIME_ZONE, Records({"Eastern Standard Time"})));
    }

    // Samples from `days` days before today's midnight up to now, every `step` minutes.
    template <typename F>
    std::string History(int days, int step, F f) {
        std::vector<std::string> lines;
        // Samples run from this start up to and including now, one every step minutes; f receives
        // seconds since the start.
        const std::time_t start = clock.Midnight(clock.Now(), -days + 1);
        for (std::time_t t = start; t <= clock.Now(); t += step * 60) {
            const auto [v, count, state] = f(t - start);
            char buf[96];
            // Each line is key;value with two decimals;count;state, the layout the history parser
            // reads.
            std::snprintf(buf, sizeof buf, "%s;%.2f;%d;%d", Key(clock, t).c_str(), v, count, state);
            lines.push_back(buf);
        }
        return Records(lines);
    }

    // A refrigerated case: a daily swing, noise, and a defrost every six hours.
    static std::tuple<double, int, int> Dairy(std::time_t s) {
        // h is hours since the first sample.
        const double h = static_cast<double>(s) / 3600.0;
        // 36 plus a two-degree swing with a 24-hour period and a faster 0.6 ripple.
        double v =
            36 + 2 * std::sin(h / 24 * 2 * M_PI) + 0.6 * std::sin(static_cast<double>(s) * 0.0137);
        const double inCycle = std::fmod(h, 6.0);
        // In the first half hour of every six, a half-sine bump up to +9: at 15 minutes inCycle is
        // 0.25 and sin(π/2) = 1, the full +9.
        if (inCycle < 0.5) v += 9 * std::sin(inCycle / 0.5 * M_PI);
        // Every sample has count 3 and state 1.
        return {v, 3, 1};
    }

    // Thresholds on both sides (40/42/45 and 30/28/25) with target mode 2 and a 33 to 38 band;
    // options with the given chart type, scaling 4 and all seven line settings 1; 15-minute Dairy
    // history.
    ChartModel DairyCase(ChartPeriod period, int days, ChartType type) {
        ChartInstance in = TestInstance();
        in.request.period = period;
        ChartModel m(in, clock);
        // The model keeps key_'s address, so it is usable only while this fixture lives.
        m.settings = &key_;
        Feed(m,
             Records({in.id + ";1;2;40.00;42.00;45.00;1;NULL;NULL;RGFpcnk=;30.00;28.00;25.00;"
                              "NULL;NULL;RGFpcnk=;2;0.00;38.00;33.00;"}),
             Records(
                 {in.id + ";" + std::to_string(type) + ";4;0.00;0.00;2.00;0; ;1;1;1;1;1;1;1;0;"}),
             History(days, 15, Dairy));
        return m;
    }

    // An in-memory store per fixture, so what one test writes is not seen by another.
    CRegistryKey key_{MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin"};
};

TEST_F(DemoCharts, ReferenceRendersLookRight) {
    const std::string dir = RenderDir();
    const ChartPalette pal;

    // Dairy case, three days of 15-minute data, both threshold sides and a target band, with
    // ended and open events and a sticky note.
    ChartModel dairy = DairyCase(kPeriodThreeDays, 3, 2);
    // Indices up to 160 are used below, so the series must reach well past them.
    ASSERT_GT(dairy.primary.size(), 200u);
    // Each event gives a start key and an end key; the second has an empty end key.
    dairy.events = {{dairy.primary[40].key, dairy.primary[70].key, 12, 3, true},
                    {dairy.primary[150].key, "", 4, 2, false},
                    {dairy.primary[152].key, dairy.primary[160].key, 5, 1, false}};
    dairy.notes = {{dairy.primary[120].key, "Checked by store"}};
    // The image is checked below and also saved for a person to look at.
    const QImage a = RenderChartImage(dairy, 1200, 800);
    ASSERT_TRUE(a.save(QString::fromStdString(dir + "dairy_3days_line.png")));
    EXPECT_FLOAT_EQ(static_cast<float>(dairy.dataMax), 50);  // boxed: 45 + 2.25, headroom
    // The red threshold line (dashed) crosses the plot at its row.
    ChartModel probe = DairyCase(kPeriodThreeDays, 3, 2);
    // A second, identical model drawn on a RecordingSurface exposes the layout and threshold
    // heights, which the image alone does not.
    RecordingSurface rec(1200, 800);
    LineGraph g(rec, probe, 1200, 800);
    g.Draw();
    // thresholdHeight is measured up from the plot bottom, so the row is plotBottom minus it.
    const int redRow = g.Layout().plotBottom - g.thresholdHeight[kUpperRed];
    // A one-pixel strip across the plot width at that row; more than a third must be red, as the
    // line is dashed.
    EXPECT_GT(CountColour(a, pal[kPalRed], QRect(g.Layout().left, redRow, g.Layout().plotWidth, 1)),
              g.Layout().plotWidth / 3);
    EXPECT_GT(CountNear(a, pal[kPalBlue]), 1000);
    EXPECT_GT(CountNear(a, pal[kPalTarget]), 300);  // target band and event durations

    // Seven days of the case as bars with upper zones, over a weekend.
    ChartModel bars = DairyCase(kPeriodSevenDays, 7, 1);
    // Upper side only, with values low enough for the defrost peaks to reach the red zone.
    bars.instance.thresholds.mode = 0;
    bars.instance.thresholds.values = {38, 40, 43, 0, 0, 0};
    const QImage b = RenderChartImage(bars, 1200, 800);
    ASSERT_TRUE(b.save(QString::fromStdString(dir + "dairy_7days_bars.png")));
    // Seven days back from Friday 15 March include a Saturday and a Sunday, drawn in the weekend
    // colour.
    EXPECT_GT(CountColour(b, pal[kPalWeekend]), 1000);
    EXPECT_GT(CountColour(b, pal[kPalRed]), 100);

    // A compressor state metric, today: labels on the axis, steps held to the server time.
    ChartInstance st = TestInstance(MetricDataType::State);
    // Labels for values 0 to 3; the history below uses 0, 1 and 2.
    st.metricLabels = {{0, "Off"}, {1, "Running"}, {2, "Defrost"}, {3, "Fault"}};
    ChartModel state(st, clock);
    state.settings = &key_;
    Feed(state, Records({st.id + ";0;0;0;0;0;0;;;;0;0;0;;;;0;0;0;0;"}),
         Records({st.id + ";0;0;0;0;2;0; ;-1;-1;-1;-1;-1;-1;-1;0;"}),
         History(1, 5, [](std::time_t s) {
             // A 30-minute phase in a five-phase cycle: phases 0-2 give 1, 3 gives 0, 4 gives 2.
             // At s = 5400, phase 3, value 0.
             const int phase = static_cast<int>(s / 1800) % 5;
             // Count and state are 1 only on the sample at each half-hour boundary and 0 on the
             // samples between.
             const bool change = s % 1800 == 0;
             return std::tuple<double, int, int>{phase == 4   ? 2
                                                 : phase == 3 ? 0
                                                              : 1,
                                                 change ? 1 : 0, change ? 1 : 0};
         }));
    const QImage c = RenderChartImage(state, 800, 500);
    ASSERT_TRUE(c.save(QString::fromStdString(dir + "compressor_today_state.png")));
    EXPECT_GT(CountNear(c, pal[kPalBlue]), 300);

    // A shipment tag with the trailer air and tracking spans shown.
    ChartInstance tag = TestInstance();
    tag.title = "Tag: PO# 55012 Product";
    tag.request.period = kPeriodThreeDays;
    ChartModel t(tag, clock);
    t.settings = &key_;
    Feed(t, Records({tag.id + ";1;2;38.00;40.00;41.00;0;;;;32.00;31.00;30.00;;;;0;0;0;0;"}),
         Records({tag.id + ";2;0;0;0;2;0; ;0;1;1;1;1;1;1;0;"}), History(3, 15, Dairy));
    // The secondary series is the primary raised by 4.
    t.secondary = t.primary;
    for (HistorySample& h : t.secondary) h.value += 4;
    // A tracking item spanning primary samples 30 to 110 with three markers inside it.
    TrackingItem item;
    item.start = t.primary[30].key;
    item.end = t.primary[110].key;
    item.markers = {
        {"Load", t.primary[32].key}, {"Depart", t.primary[40].key}, {"Return", t.primary[105].key}};
    t.trackingItems = {item};
    // trackingShown makes the render draw the item.
    t.trackingShown = true;
    const QImage d = RenderChartImage(t, 1200, 800);
    ASSERT_TRUE(d.save(QString::fromStdString(dir + "tag_3days_tracking.png")));
    EXPECT_GT(CountNear(d, pal[kPalBlack]), 2000);  // the trailer air line and the text
}

// ---- the reduced drawing ----

TEST_F(DemoCharts, ReducedLineIsPixelIdenticalToTheFullOne) {
    // 35040 fifteen-minute samples, 96 per day for 365 days, far more than the plot has pixel
    // columns.
    const int n = 35040;
    // A fixed seed keeps the noise, and so both images, reproducible.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 0.8);
    ChartInstance in = TestInstance();
    in.request.period = kPeriodYear;
    ChartModel m(in, clock);
    m.RequestHistory(kPeriodYear, 0);
    // The sine has a period of 96 samples, one day.
    m.primary = Series(clock, clock.At(2023, 3, 16), n, 15,
                       [&](int i) { return 36 + 4 * std::sin(i / 96.0 * 2 * M_PI) + noise(rng); });
    m.loading = false;
    // The layout for 1200 by 800, used to map samples to pixel columns.
    const ChartLayout l = ComputeLayout(1200, 800);
    // A spike on the first sample of a pixel column and a dip on the last one of the column
    // before, a gap with a lone reading in it.
    auto columnOf = [&](int i) {
        // Maps a sample index to its pixel column in float arithmetic, so the boundary chosen
        // below is a column edge for that arithmetic.
        return static_cast<int>(static_cast<float>(l.plotWidth) * static_cast<float>(i) /
                                    static_cast<float>(n) +
                                static_cast<float>(l.left));
    };
    // Moves forward from the middle until samples boundary - 1 and boundary fall in different
    // columns.
    int boundary = n / 2;
    while (columnOf(boundary - 1) == columnOf(boundary)) ++boundary;
    // Extremes on both sides of a column edge; a reduction that loses the first or last sample of
    // a column would change pixels.
    m.primary[static_cast<std::size_t>(boundary)].value = 95;
    m.primary[static_cast<std::size_t>(boundary - 1)].value = -20;
    // Samples 9000 to 9099 read as missing except 9050, a lone reading in the gap.
    for (int i = 9000; i < 9100; ++i) m.primary[static_cast<std::size_t>(i)].count = 0;
    m.primary[9050].count = 1;
    m.instance.thresholds.enabled = true;
    m.instance.thresholds.mode = 2;
    m.instance.thresholds.values = {40, 42, 45, 30, 28, 25};
    m.options.lineSettings = {1, 1, 1, 1, 1, 1, 1};
    NormalizeLineFlags(m.options);
    // A second series 10 lower is drawn through the same paths.
    m.secondary = m.primary;
    for (HistorySample& h : m.secondary) h.value -= 10;

    // Both with and without threshold zone colours.
    for (bool zones : {false, true}) {
        m.display.thresholdColors = zones;
        QImage images[2];
        for (int reduce = 0; reduce < 2; ++reduce) {
            QtChartSurface s(1200, 800, false);
            LineGraph g(s, m, 1200, 800);
            // reduce is on for the second image only; everything else is identical.
            g.reduce = reduce == 1;
            g.Draw();
            images[reduce] = s.Image();
        }
        // Every pixel must match.
        EXPECT_EQ(DifferentPixels(images[0], images[1]), 0) << "zone colours " << zones;
        // Checks the series line was drawn at all, so an empty pair of images cannot pass.
        EXPECT_GT(CountColour(images[0], ChartPalette()[kPalBlue]), 2000);
    }
}

// Draws every bar, one by one.
struct FullBarGraph : BarGraph {
    using BarGraph::BarGraph;
    bool DrawReduced(const std::vector<HistorySample>&, int) override { return false; }
};

TEST_F(DemoCharts, ReducedBarsArePixelIdenticalToTheFullOnes) {
    const int n = 5000;
    ChartModel m = DairyCase(kPeriodThreeDays, 3, 1);
    // 5000 five-minute samples from 1 March.
    m.primary = Series(clock, clock.At(2024, 3, 1), n, 5,
                       [](int i) { return 36 + 6 * std::sin(i * 0.05) + (i % 13) * 0.3; });
    // Thirty missing samples put a gap in the bars.
    for (int i = 100; i < 130; ++i) m.primary[static_cast<std::size_t>(i)].count = 0;
    // Upper thresholds only.
    m.instance.thresholds.mode = 0;
    QImage images[2];
    {
        QtChartSurface s(1200, 800, false);
        FullBarGraph full(s, m, 1200, 800);
        full.Draw();
        images[0] = s.Image();
    }
    {
        QtChartSurface s(1200, 800, false);
        BarGraph reduced(s, m, 1200, 800);
        reduced.Draw();
        images[1] = s.Image();
    }
    // The plain BarGraph takes its reduced path; its image must match the bar-by-bar one exactly.
    EXPECT_EQ(DifferentPixels(images[0], images[1]), 0);
}

// ---- files ----

TEST_F(DemoCharts, EveryFormatIsWritten) {
    ChartModel m = DairyCase(kPeriodThreeDays, 3, 2);
    const std::string dir = RenderDir();
    // Each image format is written, read back by Qt and checked for the requested size.
    for (const char* ext : {"png", "bmp", "jpg", "gif"}) {
        const std::string path = dir + "dairy_export." + ext;
        std::string error;
        ASSERT_TRUE(RenderChartToFile(m, path, 900, 600, &error)) << ext << ": " << error;
        QImage back(QString::fromStdString(path));
        ASSERT_FALSE(back.isNull()) << ext;
        EXPECT_EQ(back.size(), QSize(900, 600)) << ext;
    }
    std::string error;
    // A csv extension writes the series as text, not an image.
    ASSERT_TRUE(RenderChartToFile(m, dir + "dairy_export.csv", 900, 600, &error));
    // Read in binary so line endings compare byte for byte with ChartCsv.
    std::ifstream in(dir + "dairy_export.csv", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), ChartCsv(m.primary, m.secondary));
    // An extension with no writer is refused.
    EXPECT_FALSE(RenderChartToFile(m, dir + "dairy_export.tiff", 900, 600, &error));
    EXPECT_FALSE(RenderChartToFile(m, "/nonexistent-dir/x.png", 900, 600, &error));
    // The error text names the file after a CRLF.
    EXPECT_EQ(error, "File creation failed\r\nFile name: /nonexistent-dir/x.png");
    // The GIF path, written by its own writer, also fails for a missing folder.
    EXPECT_FALSE(RenderChartToFile(m, "/nonexistent-dir/x.gif", 900, 600, &error));
}

TEST_F(DemoCharts, GifHoldsExactlyThePaletteColours) {
    ChartModel m = DairyCase(kPeriodThreeDays, 3, 2);
    m.events = {{m.primary[40].key, m.primary[70].key, 12, 3, true}};
    const QImage image = RenderChartImage(m, 1200, 800, false);
    // Starts at -1 so the check below shows WriteGif set it.
    long stray = -1;
    std::string error;
    const std::string path = RenderDir() + "dairy_palette.gif";
    // WriteGif maps the image onto the chart palette and reports in stray the pixels that had no
    // palette colour.
    ASSERT_TRUE(WriteGif(image, ChartPalette(), path, &error, &stray)) << error;
    EXPECT_EQ(stray, 0);
    const QImage back = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(back.size(), image.size());
    // Read back and compared as RGB32, every pixel equals the rendered one, so no colour was lost
    // to the palette.
    EXPECT_EQ(DifferentPixels(back, image.convertToFormat(QImage::Format_RGB32)), 0);
}

TEST(ChartFont, ANarrowFaceDebianShips) {
    QFont f;
    // FontFamilies gives an ordered list of families to try.
    f.setFamilies(QtChartSurface::FontFamilies());
    // QFontInfo reports the family actually matched on this system.
    const QString family = QFontInfo(f).family();
    // Passes with either narrow face, whichever is installed.
    EXPECT_TRUE(family == QStringLiteral("Liberation Sans Narrow") ||
                family == QStringLiteral("DejaVu Sans Condensed"))
        << family.toStdString();
}

}  // namespace
}  // namespace torvin::testing
