// torvinctl chart against tms-sim with the demo installation: the requests in the sim's audit,
// and the files decoded and checked.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "chart/chart_palette.h"
#include "common/crypto.h"
#include "support/program_run.h"
#include "support/sim_process.h"

namespace torvin::test {
namespace {

// QImage decodes GIF through the image plugins, which want an application object.
class QtApp : public ::testing::Environment {
  public:
    // Only one QGuiApplication may exist per process. An instance that already exists is left
    // alone, and app_ then stays null, so TearDown deletes nothing.
    void SetUp() override {
        if (!QGuiApplication::instance()) app_ = new QGuiApplication(argc_, argv_);
    }
    void TearDown() override { delete app_; }

  private:
    // Qt keeps argc and argv for the application's whole life, so they are members, not locals.
    int argc_ = 1;
    char name_[16] = "chart_e2e";
    // name_ gives argv_ a writable char array for its program name, and the trailing nullptr ends
    // the list.
    char* argv_[2] = {name_, nullptr};
    QGuiApplication* app_ = nullptr;
};
// Registering during static initialisation makes gtest run SetUp before any test in this binary.
// gtest owns the environment from then on.
[[maybe_unused]] ::testing::Environment* const kQtApp =
    ::testing::AddGlobalTestEnvironment(new QtApp);

// Returns the file's bytes unchanged. A file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Subtracts 86400 seconds per day and formats the result as a local YYYY-MM-DD date. For example,
// Day(2) formats the moment 172800 seconds ago. The 16-byte buffer holds the ten characters and
// the terminator.
std::string Day(int daysBack) {
    std::time_t t = std::time(nullptr) - static_cast<std::time_t>(daysBack) * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// One chart case. It pairs a metric path and its command-line options with the history arguments
// and first day those options should produce.
struct Metric {
    const char* name;
    const char* path;
    const char* options;
    std::string historyArgs;  // after the key in "hist"
    int firstDayBack;         // the chart's first day, days before today
    bool summary;
};

// Each test gets a fresh simulator with the demo installation. Every Chart call points torvinctl
// at that simulator and marks where its audit entries begin.
class ChartE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_ = std::make_unique<SimProcess>(TMS_SIM_PATH, std::vector<std::string>{"--demo"});
        ASSERT_FALSE(sim_->Failed()) << sim_->Error();
    }
    ProgramRun Chart(const std::string& args, const std::string& prefix = {}) {
        ProgramOptions o;
        // All runs in a test share home_, so stderr.txt and the output files land in one
        // directory.
        o.env = IsolatedEnvironment(home_.Path());
        o.env["TORVIN_SERVER"] = "127.0.0.1";
        o.env["TORVIN_PORT"] = std::to_string(sim_->Port());
        o.env["TORVIN_SPID"] = "demo";
        o.env["TORVIN_LOGIN"] = "demo@example.com";
        o.env["TORVIN_PASSWORD"] = "demo";
        o.errFile = home_.Path() + "/stderr.txt";
        // The audit length is taken before every run, so ChartRequests only sees entries added by
        // the latest Chart call.
        auditSeen_ = sim_->Audit().size();
        // The prefix goes in front of the program path, so the program can be run through a
        // wrapper such as env.
        return RunProgram(prefix + TORVINCTL_PATH, "chart " + args, o);
    }
    // The commands of the last run from its first chart request on.
    std::vector<std::string> ChartRequests() const {
        std::vector<SimProcess::Entry> all = sim_->Audit();
        std::vector<std::string> out;
        bool on = false;
        for (std::size_t i = auditSeen_; i < all.size(); ++i) {
            // This flag latches. Login commands before the first "GETTHRESHOLD " are dropped, and
            // that command and everything after it is kept. The check rfind(x, 0) == 0 is a prefix
            // test.
            on = on || all[i].command.rfind("GETTHRESHOLD ", 0) == 0;
            if (on) out.push_back(all[i].command);
        }
        return out;
    }
    std::string Out(const std::string& name) const { return home_.Path() + "/" + name; }

    std::unique_ptr<SimProcess> sim_;
    TempDir home_;
    std::size_t auditSeen_ = 0;
};

// The options decide the window. "--period 3" means today and the two days before, so the first
// day is 2 days back and "hist" gets "10 0". "--period 7 --offset -1" starts 7 days back and ends
// yesterday, with "20 -1". With no period, the bar chart covers today alone, "0 0".
const Metric kMetrics[] = {
    {"numeric with thresholds",
     "'Northside Market/Store 101 Refrigeration/Multi-deck dairy, aisle 1/Case Temperature'",
     "--period 3", "10 0", 2, false},
    {"state with labels", "'Northside Market/Store 101 Refrigeration/Freezer Aisle 3/Compressor'",
     "--period 7 --offset -1", "20 -1", 7, false},
    {"door count as bars", "'Northside Market/Store 101 Refrigeration/Dairy Case/Door Openings'",
     "--type bar", "0 0", 0, false},
    {"summary with its stops",
     "'Distribution Center East/Trailer 4471/Route temperatures by stop/Stop 1 Temperature'",
     "--period 3", "10 0", 2, true},
};

TEST_F(ChartE2eTest, WritesPngGifAndCsvForEachKindOfDemoMetric) {
    const ChartPalette palette;
    std::set<QRgb> paletteColours;
    // These are the palette's opaque colours, used to check every GIF pixel.
    for (const PaletteColour& c : palette.Entries()) paletteColours.insert(qRgb(c.r, c.g, c.b));
    // A row is a "MM/DD/YYYY HH:MM" timestamp followed by one or more comma-separated fields. Each
    // field is either a two-decimal value or "-".
    const std::regex row(R"(\d\d/\d\d/\d{4} \d\d:\d\d(,(-?\d+\.\d\d|-))+)");

    for (const Metric& m : kMetrics) {
        SCOPED_TRACE(m.name);
        // PNG at a chosen size; the exact requests of the sequence in the audit.
        ProgramRun png =
            Chart(std::string(m.path) + " " + m.options + " --size 900x500 --out " + Out("c.png"));
        ASSERT_EQ(png.code, 0) << png.err;
        std::vector<std::string> sent = ChartRequests();
        ASSERT_FALSE(sent.empty());
        // The key is the rest of the first request. Its 38 characters are a braced GUID: 36
        // characters plus two braces.
        const std::string key = sent[0].substr(std::string("GETTHRESHOLD ").size());
        ASSERT_EQ(key.size(), 38u) << sent[0];
        std::string companion;
        // The companion's "hist" is the one that does not carry the key. Taking it out lets the
        // rest be compared in a fixed order, wherever the companion request landed.
        if (m.summary) {
            // The window asks for the companion's history while the thread goes on.
            auto it = std::find_if(sent.begin(), sent.end(), [&](const std::string& c) {
                return c.rfind("hist ", 0) == 0 && c.find(key) == std::string::npos;
            });
            ASSERT_NE(it, sent.end());
            companion = *it;
            sent.erase(it);
        }
        // With firstDayBack 2, the range runs from Day(2) at "0:0:0" to today at "23:59:59". With
        // 7, it ends at Day(1), matching offset -1. Each bound is Base64-encoded separately.
        const std::string range = Base64Encode(Day(m.firstDayBack) + " 0:0:0") + " " +
                                  Base64Encode(Day(m.firstDayBack == 7 ? 1 : 0) + " 23:59:59");
        std::vector<std::string> expected = {"GETTHRESHOLD " + key, "GET_USER_CHARTING_OPTIONS",
                                             "GET_CHARTING_OPTIONS " + key, "DBI " + key,
                                             "hist " + key + " " + m.historyArgs};
        // For the summary, the instance list of the trailer's Stops_Summary object comes between
        // the history and GSNU requests.
        if (m.summary)
            expected.push_back("ists2_1 {DE000000-0000-4000-8000-000000000004} Stops_Summary");
        expected.insert(expected.end(),
                        {"GSNU " + key + " " + range, "TIMEZONE " + key + " NULL NULL NULL",
                         "geve2 " + key + " " + range});
        EXPECT_EQ(sent, expected);
        if (m.summary) {
            EXPECT_EQ(companion, "hist {1A000000-0000-4000-8000-000000000014} 10 0");
        }

        QImage image(QString::fromStdString(Out("c.png")));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 900);
        EXPECT_EQ(image.height(), 500);
        std::set<QRgb> colours;
        // Sampling every second pixel is enough to detect drawing. Forcing alpha to opaque keeps
        // pixels that differ only in alpha from counting twice, and more than four colours means
        // something was drawn.
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y) | 0xff000000);
        EXPECT_GT(colours.size(), 4u) << "a blank image";

        // GIF: the palette image, every pixel a palette colour.
        ProgramRun gif = Chart(std::string(m.path) + " " + m.options + " --out " + Out("c.gif"));
        ASSERT_EQ(gif.code, 0) << gif.err;
        EXPECT_EQ(ReadFile(Out("c.gif")).substr(0, 3), "GIF");
        QImage g(QString::fromStdString(Out("c.gif")));
        ASSERT_FALSE(g.isNull());
        EXPECT_EQ(g.width(), 1000);
        EXPECT_EQ(g.height(), 600);
        long stray = 0;
        // Every pixel is checked. A pixel counts as stray if its opaque colour is not in the
        // palette.
        for (int y = 0; y < g.height(); ++y)
            for (int x = 0; x < g.width(); ++x)
                stray += !paletteColours.count(g.pixel(x, y) | 0xff000000);
        EXPECT_EQ(stray, 0);

        // CSV: "\r" line ends, one row per sample, a header only for two series.
        ProgramRun csv = Chart(std::string(m.path) + " " + m.options + " --out " + Out("c.csv"));
        ASSERT_EQ(csv.code, 0) << csv.err;
        const std::string text = ReadFile(Out("c.csv"));
        // The text has no '\n' at all, so splitting on '\r' alone yields the rows.
        EXPECT_EQ(text.find('\n'), std::string::npos);
        std::vector<std::string> lines;
        std::stringstream in(text);
        // Text ending in "\r" gives no empty last element, so the element count equals the row
        // count.
        for (std::string l; std::getline(in, l, '\r');) lines.push_back(l);
        ASSERT_FALSE(lines.empty());
        if (m.summary) {
            EXPECT_EQ(lines[0], ",Product,Trailer Air,");
            lines.erase(lines.begin());
        }
        // "c.csv: N samples, ..." on stdout.
        const std::size_t samples = std::stoul(csv.out.substr(csv.out.find(": ") + 2));
        EXPECT_GT(samples, 0u);
        EXPECT_EQ(lines.size(), samples);
        for (const std::string& l : lines) {
            ASSERT_TRUE(std::regex_match(l, row)) << l;
            // Data rows have one comma for a single series and two for the summary. The summary
            // header, with three commas, was removed above.
            EXPECT_EQ(std::count(l.begin(), l.end(), ','), m.summary ? 2 : 1) << l;
        }
    }
}

TEST_F(ChartE2eTest, ThresholdsWeekendsAndEventsAreDrawnOnTheNumericChart) {
    // Seven days always hold a weekend; the dairy case has thresholds and events.
    ProgramRun r =
        Chart("'{1A000000-0000-4000-8000-000000000001}' --period 7 --out " + Out("d.png"));
    ASSERT_EQ(r.code, 0) << r.err;
    QImage image(QString::fromStdString(Out("d.png")));
    ASSERT_FALSE(image.isNull());
    const ChartPalette palette;
    // Counts the pixels exactly matching one palette entry, comparing only the low 24 bits so that
    // alpha is ignored.
    auto count = [&](int index) {
        const PaletteColour c = palette[index];
        long n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += (image.pixel(x, y) & 0xffffff) == (qRgb(c.r, c.g, c.b) & 0xffffff);
        return n;
    };
    EXPECT_GT(count(kPalRed), 200) << "threshold lines";
    EXPECT_GT(count(kPalYellow), 200);
    EXPECT_GT(count(kPalGreen), 200);
    EXPECT_GT(count(kPalBlue), 100) << "the series";
    // Shading two weekend days over the plot covers far more pixels than the lines do.
    EXPECT_GT(count(kPalWeekend), 20000) << "two weekend days shaded";
}

TEST_F(ChartE2eTest, RendersWithoutADisplayByItself) {
    // Running through env with QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY unset means the
    // program must render with no display variables set.
    ProgramRun r = Chart("'{1A000000-0000-4000-8000-000000000001}' --out " + Out("e.png"),
                         "env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY ");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(QImage(QString::fromStdString(Out("e.png"))).isNull());
}

TEST_F(ChartE2eTest, AShipmentTagAsksForItsTrailerAirWithTheLinkedIdInSingleBraces) {
    // The web side names the linked series with its braces already on.
    sim_ = std::make_unique<SimProcess>(TMS_SIM_PATH,
                                        std::vector<std::string>{"--demo", "--http-port", "0"});
    ASSERT_FALSE(sim_->Failed()) << sim_->Error();
    ASSERT_NE(sim_->HttpPort(), 0);
    const std::string tag = "{1A000000-0000-4000-8000-00000000000E}";
    ProgramRun r = Chart("'" + tag + "' --period 3 --url http://127.0.0.1:" +
                         std::to_string(sim_->HttpPort()) + " --out " + Out("t.csv"));
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> secondary;
    for (const std::string& c : ChartRequests())
        if (c.rfind("GetSecondaryHistory ", 0) == 0) secondary.push_back(c);
    ASSERT_EQ(secondary.size(), 1u);
    // regex_replace puts a backslash before each brace of the tag, so the braces match literally.
    // The linked id follows in single braces, then two 12-digit numbers.
    const std::regex form("GetSecondaryHistory " +
                          std::regex_replace(tag, std::regex(R"([{}])"), R"(\$&)") +
                          R"( \{1A000000-0000-4000-8000-00000000000F\} \d{12} \d{12})");
    EXPECT_TRUE(std::regex_match(secondary[0], form)) << secondary[0];
    const std::string text = ReadFile(Out("t.csv"));
    // With the web side, the CSV starts with the two-series header, exactly as in the summary
    // chart.
    EXPECT_EQ(text.rfind(",Product,Trailer Air,\r", 0), 0u) << text.substr(0, 80);
    // Without the web side the chart is the product's alone.
    ProgramRun plain = Chart("'" + tag + "' --period 3 --out " + Out("p.csv"));
    ASSERT_EQ(plain.code, 0) << plain.err;
    for (const std::string& c : ChartRequests())
        EXPECT_EQ(c.rfind("GetSecondaryHistory", 0), std::string::npos);
    EXPECT_EQ(ReadFile(Out("p.csv")).find("Trailer Air"), std::string::npos);
}

TEST_F(ChartE2eTest, FailuresAreOneLineAndNonZero) {
    struct Case {
        std::string args;
        int code;
        const char* text;
        bool connects;
    };
    const std::string metric = "'{1A000000-0000-4000-8000-000000000001}' ";
    const Case cases[] = {
        {metric, 1, "chart needs --out FILE", false},
        {metric + "--out x.svg", 1, "cannot tell the format", false},
        {metric + "--period 2 --out x.png", 1, "--period needs 1, 3, 7, 30 or 365", false},
        {metric + "--offset 3 --out x.png", 1, "--offset needs", false},
        {metric + "--size 10x10 --out x.png", 1, "--size needs", false},
        {metric + "--type pie --out x.png", 1, "--type needs bar, line or scatter", false},
        {metric + "--from 2024-03-10 --out x.png", 1, "needs both --from and --to", false},
        {metric + "--from 2024-03-10 --to 2024-03-01 --out x.png", 1,
         "--from 2024-03-10 is later than --to 2024-03-01", false},
        // A day the month does not have is no date (it does not roll into the next month).
        {metric + "--from 2021-02-31 --to 2021-03-05 --out x.png", 1,
         "--from needs a date YYYY-MM-DD, not \"2021-02-31\"", false},
        {"'a/b' --out x.png", 1, "group/device/object/metric description", false},
        {"'Northside Market/Store 101 Refrigeration/Dairy Case/No Such' --out x.png", 1,
         "no metric \"Northside Market/Store 101 Refrigeration/Dairy Case/No Such\"", true},
        {metric + "--out /nonexistent/dir/x.png", 1, "x.png", true},
        {"--out x.png", 2, "chart needs one METRIC", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Each run must exit with the case's code and write its message on exactly one stderr
        // line, containing the case's text.
        ProgramRun r = Chart(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(ChartE2eTest, ADateRangeSendsItsBoundsAsTheServerExpects) {
    ProgramRun r =
        Chart("'{1A000000-0000-4000-8000-000000000001}' --from 2024-03-10 --to 2024-03-12 --out " +
              Out("r.csv"));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string key = "{1A000000-0000-4000-8000-000000000001}";
    std::vector<std::string> sent = ChartRequests();
    // This guarantees indexes 4 and 5 exist. The first four are GETTHRESHOLD, the two option
    // requests and DBI, so the history request is at 4.
    ASSERT_GE(sent.size(), 8u);
    // The history bounds are a bare date and the last day at 23:00:00. GSNU below uses 0:0:0 and
    // 23:59:59 instead.
    EXPECT_EQ(sent[4], "HIST_DR2 " + key + " " + Base64Encode("2024-03-10") + " " +
                           Base64Encode("2024-03-12 23:00:00"));
    EXPECT_EQ(sent[5], "GSNU " + key + " " + Base64Encode("2024-03-10 0:0:0") + " " +
                           Base64Encode("2024-03-12 23:59:59"));
    const std::string text = ReadFile(Out("r.csv"));
    // The first CSV row is midnight of the --from day, written month first.
    EXPECT_EQ(text.rfind("03/10/2024 00:00,", 0), 0u) << text.substr(0, 80);
}

}  // namespace
}  // namespace torvin::test
