// Chart data (server time, time zone, history in its forms) and a simulation that moves.
#include "sim_client.h"

namespace torvin::sim::testing {
namespace {

struct Hist {
    std::string key;
    double value;
    int count, state;
};

std::vector<Hist> ParseHist(const std::vector<std::string>& recs) {
    std::vector<Hist> out;
    for (auto& r : recs) {
        auto f = Split(r, ";");
        EXPECT_EQ(f.size(), 4u) << r;
        EXPECT_EQ(f[0].size(), 12u) << r;
        EXPECT_TRUE(IsNumeric(f[0]) && IsNumeric(f[2])) << r;
        out.push_back(
            {f[0], std::atof(f[1].c_str()), std::atoi(f[2].c_str()), std::atoi(f[3].c_str())});
    }
    return out;
}

class ChartTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(c.Login("demo@example.com", "demo"), "+OK Logged in\r\n"); }
    SimServer sim{Demo()};
    Client c{sim.Port()};
};

TEST_F(ChartTest, ServerTimeAndTimeZone) {
    auto dbi = c.CallRecords("DBI " + kDairyTemp);
    ASSERT_EQ(dbi.size(), 1u);
    // The client takes the first 12 characters of a line whose first blank is at 12 or later.
    EXPECT_EQ(dbi[0].substr(0, 13), "202403151200 ");
    std::string tz = c.Call("TIMEZONE " + kDairyTemp + " NULL NULL NULL");
    EXPECT_EQ(Split(tz, "\r\n").at(1), "UTC");
}

TEST_F(ChartTest, HistoryWindowsByPeriodAndOffset) {
    struct Case {
        int period, offset;
        std::string first, last;
        std::size_t count;
    };
    const Case cases[] = {
        {0, 0, "202403150000", "202403151200", 145},   // today up to now, every 5 minutes
        {0, -1, "202403140000", "202403142355", 288},  // all of yesterday
        {10, 0, "202403130000", "202403151200", 0},    // three days, every 15 minutes
        {30, -2, "202402130000", "202403132200", 0},   // ends with the day before yesterday
    };
    for (const Case& k : cases) {
        auto h = ParseHist(c.CallRecords("hist " + kDairyTemp + " " + std::to_string(k.period) +
                                         " " + std::to_string(k.offset)));
        ASSERT_FALSE(h.empty()) << k.period;
        EXPECT_EQ(h.front().key, k.first) << k.period << "/" << k.offset;
        if (!k.last.empty()) {
            EXPECT_EQ(h.back().key, k.last) << k.period << "/" << k.offset;
        }
        if (k.count) {
            EXPECT_EQ(h.size(), k.count) << k.period << "/" << k.offset;
        }
        for (auto& s : h) EXPECT_GT(s.count, 0);
    }
}

TEST_F(ChartTest, RefrigeratedCaseShowsDefrostCycles) {
    auto h = ParseHist(c.CallRecords("hist " + kDairyTemp + " 0 -1"));
    int peaks = 0;
    bool inPeak = false;
    for (auto& s : h) {
        bool high = s.value > 41.5;
        if (high && !inPeak) ++peaks;
        inPeak = high;
        EXPECT_GT(s.value, 30);
        EXPECT_LT(s.value, 50);
    }
    // One defrost every six hours (one may straddle midnight and count at both ends).
    EXPECT_GE(peaks, 4);
    EXPECT_LE(peaks, 5);
}

TEST_F(ChartTest, DiscreteSparseAndGappedSeries) {
    // State metric: only its label values.
    auto st = ParseHist(c.CallRecords("hist " + kCompressor + " 0 -1"));
    std::set<int> states;
    for (auto& s : st) states.insert(static_cast<int>(s.value));
    EXPECT_TRUE(std::includes(std::set<int>{0, 1, 2, 3}.begin(), std::set<int>{0, 1, 2, 3}.end(),
                              states.begin(), states.end()));
    EXPECT_GT(states.size(), 1u);
    // Sparse probe: a reading every four hours, so few samples a day.
    auto sp = ParseHist(c.CallRecords("hist " + kProbe + " 0 -1"));
    EXPECT_EQ(sp.size(), 6u);
    // The meter was down for the last day: samples say no reading (count 0, state 0).
    auto gap = ParseHist(c.CallRecords("hist " + kDemand + " 0 0"));
    ASSERT_FALSE(gap.empty());
    for (auto& s : gap) EXPECT_EQ(s.count + s.state, 0) << s.key;
    auto before = ParseHist(c.CallRecords("hist " + kDemand + " 0 -2"));
    for (auto& s : before) EXPECT_EQ(s.state, 1) << s.key;
}

TEST_F(ChartTest, DateRangeAndSecondaryHistory) {
    auto h = ParseHist(c.CallRecords("HIST_DR2 " + kTag + " " + Base64Encode("2024-03-10") + " " +
                                     Base64Encode("2024-03-12 23:00:00")));
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h.front().key, "202403100000");
    EXPECT_EQ(h.back().key, "202403122345");
    auto sec = ParseHist(c.CallRecords("GetSecondaryHistory " + kTag + " " + kTrailerAir + " " +
                                       h.front().key + " " + h.back().key));
    ASSERT_FALSE(sec.empty());
    EXPECT_EQ(sec.front().key, h.front().key);
    // The linked id travels in braces: single, or doubled as the request's literal braces make
    // of the web side's braced id. Bare or half-braced forms are refused like an unknown id.
    const std::string bare = kTrailerAir.substr(1, 36);
    EXPECT_EQ(c.CallRecords("GetSecondaryHistory " + kTag + " {" + kTrailerAir + "} " +
                            h.front().key + " " + h.back().key),
              c.CallRecords("GetSecondaryHistory " + kTag + " " + kTrailerAir + " " +
                            h.front().key + " " + h.back().key));
    for (const std::string& id :
         std::vector<std::string>{"{x}", "{{" + kTrailerAir + "}}", bare, "{" + bare, bare + "}",
                                  "{{" + bare + "}", "{" + bare.substr(1) + "}}"}) {
        EXPECT_EQ(c.Call("GetSecondaryHistory " + kTag + " " + id + " 202403100000 202403110000")
                      .rfind("-ERR", 0),
                  0u)
            << id;
    }
}

TEST_F(ChartTest, SeriesAreDeterministicForASeed) {
    Client other(sim.Port());
    other.Login("qa@example.com", "qa-Pass1");
    EXPECT_EQ(c.CallRecords("hist " + kDairyTemp + " 20 0"),
              other.CallRecords("hist " + kDairyTemp + " 20 0"));
    EngineOptions eo;
    eo.seed = 2;
    SimServer seeded(Demo(), {}, eo);
    Client s2(seeded.Port());
    s2.Login("demo@example.com", "demo");
    EXPECT_NE(c.CallRecords("hist " + kDairyTemp + " 0 -1"),
              s2.CallRecords("hist " + kDairyTemp + " 0 -1"));
}

// A live freezer whose alarm excursion comes every two hours, for 45 minutes.
const char* const kLive = R"({
  "users": [{"login": "u", "password": "p"}],
  "groups": [{"id": "{6A000000-0000-4000-8000-0000000000AA}", "name": "G", "devices": [
    {"id": "{DE000000-0000-4000-8000-0000000000AA}", "name": "D", "objects": [
      {"name": "Freezer", "instances": [
        {"id": 1, "key": "{1A000000-0000-4000-8000-0000000000AA}", "description": "Temp",
         "thresholds": {"upperGreen": 0, "upperYellow": 5, "upperRed": 10},
         "series": {"kind": "freezer", "base": -8, "noise": 0.1, "alarmEveryHours": 2,
                    "alarmRise": 30, "live": true}}]}]}]}]
})";

TEST(LiveTest, ValuesLevelsAndEventsMoveWithTime) {
    SimServer sim(LoadInstallationJson(kLive, kStart));
    Client c(sim.Port());
    ASSERT_EQ(c.Login("u", "p", "any"), "+OK Logged in\r\n");
    auto inst = [&] {
        return Fields(
            c.CallRecords("ists2_1 {DE000000-0000-4000-8000-0000000000AA} Freezer").at(0));
    };
    auto calm = inst();
    EXPECT_EQ(calm[11], "0");
    EXPECT_EQ(c.Call("gaoe2"), "+OK 0 Records\r\n");
    EXPECT_EQ(sim.Control("advance 1350").rfind("+OK", 0), 0u);  // the excursion's peak
    auto hot = inst();
    EXPECT_EQ(hot[11], "8");
    EXPECT_GT(std::atof(hot[3].c_str()), 20.0);
    auto open = c.CallRecords("gaoe2");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(Split(open[0], ";")[9], "3");
    EXPECT_EQ(Fields(c.CallRecords("grps4").at(0))[5], "8");
    // Acknowledged, the level stays cleared while the value stays where it is.
    c.Call("ackinst {1A000000-0000-4000-8000-0000000000AA}");
    sim.Control("advance 1");
    EXPECT_EQ(inst()[11], "0");
    sim.Control("advance 3000");  // back to normal: the event closes
    EXPECT_EQ(c.Call("gaoe2"), "+OK 0 Records\r\n");
    EXPECT_EQ(c.CallRecords("GetEvent 1").size(), 1u);
}

}  // namespace
}  // namespace torvin::sim::testing
