// torvinctl's web subcommands against the simulated web application.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "sim/http/sim_http_server.h"
#include "support/program_run.h"

namespace {

using Result = torvin::test::ProgramRun;

// Each run gets an isolated environment rooted at one fixed directory under the system temp path,
// so every run in this file shares that home. QT_QPA_PLATFORM is removed from the environment, and
// the login and password reach the program only through TORVIN_LOGIN and TORVIN_PASSWORD.
Result Torvinctl(const std::string& args) {
    std::string home = (std::filesystem::temp_directory_path() / "torvinctl-web-test").string();
    torvin::test::ProgramOptions o;
    o.env = torvin::test::IsolatedEnvironment(home);
    o.env.erase("QT_QPA_PLATFORM");
    o.env["TORVIN_LOGIN"] = "demo@example.com";
    o.env["TORVIN_PASSWORD"] = "demo";
    return torvin::test::RunProgram(TORVINCTL_PATH, args, o);
}

class WebTest : public ::testing::Test {
  protected:
    // Port 0 lets the system pick a free port, and url_ is then built from the port the server
    // actually bound. If Start fails, the assertion records a fatal failure with the server's
    // error text and returns from Serve only, leaving url_ without a port.
    void Serve(torvin::sim::SimWebData data) {
        server_ = std::make_unique<torvin::sim::SimHttpServer>(std::move(data));
        ASSERT_TRUE(server_->Start(0)) << server_->Error();
        url_ = "http://127.0.0.1:" + std::to_string(server_->Port());
    }
    // The server outlives each Torvinctl run, so later runs in one test see whatever data and
    // faults were last set on it.
    std::unique_ptr<torvin::sim::SimHttpServer> server_;
    std::string url_;
};

// One server serves all three runs. Its data and faults are swapped between runs, and the exit
// code carries the answer: 0 for available, 1 for not available or for no usable answer.
TEST_F(WebTest, AvailableAnswersWithItsExitCode) {
    torvin::sim::SimWebData d;
    d.available = true;
    Serve(d);
    Result yes = Torvinctl("web available --url " + url_);
    EXPECT_EQ(yes.code, 0) << yes.out;
    EXPECT_EQ(yes.out, "available\n");
    // Calls() records the requests the server received, so the last recorded call has to be the
    // availability query this run made.
    ASSERT_FALSE(server_->Calls().empty());
    EXPECT_EQ(server_->Calls().back().method, "IsAvailable");

    d.available = false;
    server_->SetData(d);
    Result no = Torvinctl("web available --url " + url_);
    EXPECT_EQ(no.code, 1);
    EXPECT_EQ(no.out, "not available\n");

    torvin::sim::SimHttpFaults f;
    f.status = 500;
    // Once every request is answered with status 500, the command must report that the application
    // did not answer rather than print "not available".
    server_->SetFaults(f);
    Result broken = Torvinctl("web available --url " + url_);
    EXPECT_EQ(broken.code, 1);
    // rfind with a start position of 0 can only match at index 0, so this checks that the output
    // begins with the message.
    EXPECT_EQ(broken.out.rfind("torvinctl: the web application did not answer", 0), 0u)
        << broken.out;
}

// The served update file is a set of Key=Value lines. Version 99.0 is reported as newer, with its
// Url and Notes on two lines. Version 0.0.1 is reported as up to date, and a body without those
// lines makes the command exit 1.
TEST_F(WebTest, UpdateCheckTellsANewerVersionFromAnUpToDateOne) {
    torvin::sim::SimWebData d;
    d.updateFile = "Version=99.0\nUrl=https://downloads.example.com/torvin/99/\nNotes=Faster.\n";
    Serve(d);
    Result newer = Torvinctl("update-check --url " + url_);
    EXPECT_EQ(newer.code, 0) << newer.out;
    EXPECT_EQ(newer.out,
              "Torvin 99.0 is available: https://downloads.example.com/torvin/99/\n"
              "Faster.\n");
    d.updateFile = "Version=0.0.1\nUrl=https://downloads.example.com/torvin/old/\n";
    server_->SetData(d);
    Result same = Torvinctl("update-check --url " + url_);
    EXPECT_EQ(same.code, 0) << same.out;
    EXPECT_NE(same.out.find("is up to date"), std::string::npos) << same.out;
    d.updateFile = "not an update file";
    server_->SetData(d);
    Result bad = Torvinctl("update-check --url " + url_);
    EXPECT_EQ(bad.code, 1) << bad.out;
}

// The key is passed as the positional argument. Its one overlay has no start or end, so its
// tracking properties must all be printed.
TEST_F(WebTest, OverlaysOfAShipment) {
    const std::string key = "{1A000000-0000-4000-8000-00000000000F}";
    torvin::sim::SimWebData d;
    torvin::sim::SimShipment s;
    s.instanceId = key;
    torvin::sim::SimOverlay o;  // no start or end: always in the window
    o.trackingProperties = {
        {"ShipmentId", "PO 55012"}, {"torvin5Type", "Tag"}, {"Load Time", "202601010800"}};
    s.overlays.push_back(o);
    d.shipments.push_back(s);
    Serve(d);
    Result r = Torvinctl("web overlays " + key + " --url " + url_);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("PO 55012"), std::string::npos) << r.out;
    // The "Load Time" property is printed under the shorter label "Load" followed by its raw
    // value.
    EXPECT_NE(r.out.find("Load 202601010800"), std::string::npos) << r.out;
    // A key with no shipment in the data is still a success, with exit 0 and the single line "no
    // overlays".
    Result none = Torvinctl("web overlays {1A000000-0000-4000-8000-000000000000} --url " + url_);
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, "no overlays\n");
    // A URL whose scheme is not http is refused with exit 1 and a message that begins "torvinctl:
    // bad --url".
    Result bad = Torvinctl("web overlays " + key + " --url ftp://x");
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out.rfind("torvinctl: bad --url", 0), 0u) << bad.out;
}

}  // namespace
