/*
 * Tests CUpdateChecker and CUpdateFileUpdater. The checker builds two update-file addresses from
 * the server, probes whether the server is available, and passes one address to an IUpdater. The
 * updater parses the update file and tells an IUpdateNotifier about a newer version. Forced checks
 * use CheckUrl and run every time; automatic checks use ForceUrl and run at most once per 86400
 * seconds, and the wait starts even when the server is unavailable. The first tests inject the
 * probe and clock; the last run the real availability call against a simulated HTTP server on a
 * loopback port.
 */
#include "app/update_checker.h"

#include <gtest/gtest.h>

#include "sim/http/sim_http_server.h"

using namespace torvin;
using namespace std::chrono_literals;

namespace {

// Stores each address passed in, in call order, and fetches nothing, so tests can check which file
// a check asked for.
struct RecordingUpdater : IUpdater {
    std::vector<std::string> urls;
    void CheckUpdateFile(const std::string& url) override { urls.push_back(url); }
};

struct RecordingNotifier : IUpdateNotifier {
    std::vector<UpdateOffer> offers;
    void NotifyUpdateAvailable(const UpdateOffer& o) override { offers.push_back(o); }
};

// The probe counts its calls and answers with `available`, and the clock returns `now`. Tests
// change the server's state and advance time by assigning these fields. The checker is declared
// last, so the updater and the fields the lambdas read are constructed before it.
struct Fixture {
    RecordingUpdater updater;
    bool available = true;
    int probes = 0;
    // Starts at a fixed point 1000 hours after the clock's epoch so tests can add durations to it.
    std::chrono::system_clock::time_point now{std::chrono::hours(1000)};
    CUpdateChecker checker{updater,
                           [this](const HvWeb::HvServiceEndpoint&) {
                               ++probes;
                               return available;
                           },
                           [this] { return now; }};
};

}  // namespace

TEST(UpdateChecker, AddressesFollowTheServer) {
    Fixture f;
    // With no server set, both kinds of check return false and the probe is never called.
    EXPECT_FALSE(f.checker.ForcedCheck());
    EXPECT_FALSE(f.checker.AutomaticCheck());
    EXPECT_EQ(f.probes, 0);  // no server, no call
    f.checker.SetServer("web.example.com");
    EXPECT_EQ(f.checker.CheckUrl(), "https://web.example.com/TorvinUpdate/TorvinUpdateV4.txt");
    EXPECT_EQ(f.checker.ForceUrl(), "https://web.example.com/TorvinUpdate/TorvinUpdateForceV4.txt");
    HvWeb::HvServiceEndpoint e;
    e.host = "127.0.0.1";
    e.port = 8080;
    e.secure = false;
    // An endpoint replaces the host-only form. A non-secure endpoint gives an http address that
    // includes its port.
    f.checker.SetServer(e);
    EXPECT_EQ(f.checker.CheckUrl(), "http://127.0.0.1:8080/TorvinUpdate/TorvinUpdateV4.txt");
}

TEST(UpdateChecker, ForcedChecksAlwaysRunAutomaticOncePerDay) {
    Fixture f;
    f.checker.SetServer("h");
    // Two forced checks in a row both run and both reach the updater, with the plain check
    // address.
    EXPECT_TRUE(f.checker.ForcedCheck());
    EXPECT_TRUE(f.checker.ForcedCheck());
    EXPECT_EQ(f.updater.urls.size(), 2u);
    EXPECT_EQ(f.updater.urls[0], f.checker.CheckUrl());

    Fixture g;
    g.checker.SetServer("h");
    EXPECT_TRUE(g.checker.AutomaticCheck());
    // One second short of a day after the first automatic check, the next is skipped without
    // probing. At exactly 86400 seconds it runs again and asks for the force file.
    g.now += 86399s;
    EXPECT_FALSE(g.checker.AutomaticCheck());
    EXPECT_EQ(g.probes, 1);
    g.now += 1s;
    EXPECT_TRUE(g.checker.AutomaticCheck());
    ASSERT_EQ(g.updater.urls.size(), 2u);
    EXPECT_EQ(g.updater.urls[1], g.checker.ForceUrl());
}

TEST(UpdateChecker, UnavailableServerStillStartsTheDailyWait) {
    Fixture f;
    f.checker.SetServer("h");
    f.available = false;
    // An unavailable server fails the check, but LastCheck is still set. An hour later the
    // automatic check keeps waiting although the server is back, while the forced check ignores
    // the wait and is the only one to reach the updater.
    EXPECT_FALSE(f.checker.AutomaticCheck());
    EXPECT_TRUE(f.checker.LastCheck());
    f.available = true;
    f.now += 1h;
    EXPECT_FALSE(f.checker.AutomaticCheck());
    EXPECT_TRUE(f.checker.ForcedCheck());  // the user's check is not held back
    EXPECT_EQ(f.updater.urls.size(), 1u);
}

TEST(UpdateFile, Format) {
    std::string error;
    // Lines are Name=Value with CRLF or LF endings. Blank lines and # comments are skipped, blanks
    // around names and values are trimmed, names match without regard to case, and unknown names
    // are ignored.
    auto o = ParseUpdateFile(
        "# comment\r\n\r\n version = 4.2.0 \r\nURL=https://x.example/get\r\n"
        "Notes=Better charts\r\nOther=ignored\r\n",
        &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->version, "4.2.0");
    EXPECT_EQ(o->url, "https://x.example/get");
    EXPECT_EQ(o->notes, "Better charts");
    // Each of these is refused: no Version line, a non-numeric version, a version of five parts, a
    // file URL, and a line with no equals sign.
    for (const char* bad : {"Url=https://x/\n", "Version=4.x\nUrl=https://x/\n",
                            "Version=1.2.3.4.5\nUrl=https://x/\n", "Version=4\nUrl=file:///etc\n",
                            "Version=4\nUrl=https://x/\njunk line\n"})
        EXPECT_FALSE(ParseUpdateFile(bad)) << bad;
    // A 70000-byte input made only of comment characters is still refused, so size alone can make
    // parsing fail.
    EXPECT_FALSE(ParseUpdateFile(std::string(70000, '#')));
}

TEST(UpdateFile, VersionOrder) {
    // Parts compare as numbers, so 4.10 ranks above 4.9, and missing trailing parts count as zero,
    // so 4.0.0 equals 4.
    EXPECT_EQ(CompareVersions("4.10", "4.9"), 1);
    EXPECT_EQ(CompareVersions("4.0.0", "4"), 0);
    EXPECT_EQ(CompareVersions("0.1.0", "0.1.1"), -1);
    EXPECT_FALSE(CompareVersions("4.", "4"));
}

class UpdaterAgainstSim : public ::testing::Test {
  protected:
    // Serves the same text as both update files and starts the simulated server on port 0, then
    // reads back the port it got. It points the checker there over plain http with a 5-second
    // timeout. Tests must call it before any check.
    void Serve(const std::string& file) {
        sim::SimWebData d;
        d.updateFile = file;
        d.forceUpdateFile = file;
        server = std::make_unique<sim::SimHttpServer>(d);
        ASSERT_TRUE(server->Start(0));
        HvWeb::HvServiceEndpoint e;
        e.host = "127.0.0.1";
        e.port = server->Port();
        e.secure = false;
        e.timeoutSeconds = 5;
        checker.SetServer(e);
    }
    RecordingNotifier notifier;
    // The running version is 4.1.0; every served version is compared against it.
    CUpdateFileUpdater updater{notifier, "4.1.0", {}, 5};
    CUpdateChecker checker{updater};  // the real "IsAvailable" call
    std::unique_ptr<sim::SimHttpServer> server;
};

TEST_F(UpdaterAgainstSim, NewerVersionIsReported) {
    Serve("Version=4.2.0\nUrl=https://downloads.example/torvin\n");
    // 4.2.0 is above 4.1.0, so one offer is made. The automatic check fetched the force file. A
    // forced check right after fetches the plain file and offers again, so repeated checks are not
    // merged into one offer.
    EXPECT_TRUE(checker.AutomaticCheck());
    EXPECT_EQ(updater.LastOutcome(), CUpdateFileUpdater::Outcome::NewerVersion)
        << updater.LastError();
    ASSERT_EQ(notifier.offers.size(), 1u);
    EXPECT_EQ(notifier.offers[0].url, "https://downloads.example/torvin");
    EXPECT_EQ(server->Requests().back().Path(), sim::SimHttpServer::kForceUpdatePath);
    EXPECT_TRUE(checker.ForcedCheck());
    EXPECT_EQ(notifier.offers.size(), 2u);
    EXPECT_EQ(server->Requests().back().Path(), sim::SimHttpServer::kUpdatePath);
}

TEST_F(UpdaterAgainstSim, SameOrOlderVersionIsQuiet) {
    // 4.1 equals 4.1.0 because missing parts count as zero, so nothing is offered.
    Serve("Version=4.1\nUrl=https://downloads.example/torvin\n");
    EXPECT_TRUE(checker.ForcedCheck());
    EXPECT_EQ(updater.LastOutcome(), CUpdateFileUpdater::Outcome::UpToDate);
    EXPECT_TRUE(notifier.offers.empty());
}

TEST_F(UpdaterAgainstSim, FaultsFailWithoutNotice) {
    Serve("Version=9\nUrl=https://downloads.example/torvin\n");
    // Version 9 would be newer, but a reply without Content-Length, or with a body shorter than
    // announced, makes the fetch fail with an error text and no offer. The updater is called
    // directly here, bypassing the checker's probe.
    for (auto fault :
         {sim::SimHttpFaults{.omitContentLength = true}, sim::SimHttpFaults{.shortBody = true}}) {
        server->SetFaults(fault);
        updater.CheckUpdateFile(checker.CheckUrl());
        EXPECT_EQ(updater.LastOutcome(), CUpdateFileUpdater::Outcome::Failed);
        EXPECT_FALSE(updater.LastError().empty());
    }
    server->SetFaults({.status = 404});
    EXPECT_FALSE(checker.ForcedCheck());  // not available: the updater is not called
    server->SetFaults({});
    // With the faults cleared but no update file served, the fetch fails and its error text
    // carries the 404 status.
    server->SetData({});  // no update file
    updater.CheckUpdateFile(checker.CheckUrl());
    EXPECT_EQ(updater.LastOutcome(), CUpdateFileUpdater::Outcome::Failed);
    EXPECT_NE(updater.LastError().find("404"), std::string::npos);
    EXPECT_TRUE(notifier.offers.empty());
}
