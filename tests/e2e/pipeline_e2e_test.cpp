// Pipelined tree loads against tms-sim: the same tree and the same requests at depth 1 and at
// the default depth, and the fallback to one request at a time when the server refuses
// pipelined requests. Its own program: it listens to the process-wide trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/trace.h"
#include "e2e/e2e_client.h"
#include "support/program_run.h"
#include "support/sim_process.h"

namespace torvin::test {
namespace {

// Three levels with several branches at each, so every level is a batch of many requests.
const std::vector<std::string> kGenerated = {"--generate",
                                             "groups=4,devices=5,objects=4,instances=3"};

struct LoadOutcome {
    std::map<std::string, std::string> labels;
    std::multiset<std::string> commands;  // the tree requests the server saw
    int sessions = 0;
};

bool IsTreeRequest(const std::string& c) {
    for (const char* word : {"grps4", "hsts3 ", "objs2 ", "ists2_1 ", "GML "})
        if (c.rfind(word, 0) == 0) return true;
    return false;
}

LoadOutcome LoadWholeTree(std::uint32_t depth, const std::vector<std::string>& faults = {}) {
    std::vector<std::string> args = kGenerated;
    for (const std::string& f : faults) {
        args.push_back("--fault");
        args.push_back(f);
    }
    SimProcess sim(TMS_SIM_PATH, args);
    EXPECT_FALSE(sim.Failed()) << sim.Error();
    LoadOutcome out;
    if (sim.Failed()) return out;
    ClientConfig cfg;
    cfg.port = sim.Port();
    cfg.expand = cli::ExpandMode::All;
    cfg.settings = {{"PipelineDepth", depth}};
    // A refused pipelined request shows as a reply that never comes.
    cfg.replyTimeout = std::chrono::milliseconds(2000);
    E2EClient client(cfg);
    client.Start();
    std::optional<cli::TreeSnapshot> done;
    // Complete, and no load left: the last level's replies are all in.
    EXPECT_TRUE(Eventually([&] {
        cli::TreeSnapshot s = client.mirror.Latest();
        if (!s.complete || client.thread->GetState() != ConnectionCommand::AUTHENTICATED ||
            client.thread->TreeLoadsPending())
            return false;
        done = s;
        return true;
    })) << "depth "
        << depth << ": the tree did not complete";
    client.Stop();
    if (done) out.labels = Labels(*done);
    for (const SimProcess::Entry& e : sim.Audit()) {
        out.sessions = std::max(out.sessions, e.session);
        if (IsTreeRequest(e.command)) out.commands.insert(e.command);
    }
    return out;
}

TEST(PipelinedLoadE2E, SameTreeAndSameRequestsAtDepthOneAndPipelined) {
    const LoadOutcome one = LoadWholeTree(1);
    const LoadOutcome many = LoadWholeTree(64);
    // 4 groups, 20 devices, 80 objects, 240 instances.
    EXPECT_EQ(one.labels.size(), 4u + 20 + 80 + 240);
    EXPECT_EQ(many.labels, one.labels);
    EXPECT_EQ(many.commands, one.commands);
    EXPECT_EQ(one.sessions, 1);
    EXPECT_EQ(many.sessions, 1);
}

TEST(PipelinedLoadE2E, ServerRefusingPipelinedRequestsGetsThemOneAtATime) {
    std::mutex mu;
    std::vector<std::string> lines;
    SetTraceCallback([&](std::string_view line) {
        std::lock_guard lock(mu);
        lines.emplace_back(line);
    });
    const LoadOutcome reference = LoadWholeTree(1);
    {
        std::lock_guard lock(mu);
        lines.clear();
    }
    const LoadOutcome refused = LoadWholeTree(64, {"no-pipelining=1"});
    SetTraceCallback(nullptr);
    EXPECT_EQ(refused.labels, reference.labels);
    // One reconnect: the first batch fails, and the second session loads one at a time.
    EXPECT_EQ(refused.sessions, 2);
    std::lock_guard lock(mu);
    const auto fallbacks = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("reconnecting, one request at a time") != std::string::npos;
    });
    EXPECT_EQ(fallbacks, 1) << ::testing::PrintToString(lines);
}

// torvinctl prints the same whole tree whatever the depth. Against a server that refuses
// pipelined requests, depth 1 from the settings file loads in one session: the setting is read.
TEST(PipelinedLoadE2E, TorvinctlTreeIsTheSameAtDepthOneAndPipelined) {
    auto run = [](std::uint32_t depth, const std::vector<std::string>& faults, int& sessions) {
        std::vector<std::string> args = kGenerated;
        for (const std::string& f : faults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        SimProcess sim(TMS_SIM_PATH, args);
        EXPECT_FALSE(sim.Failed()) << sim.Error();
        TempDir home;
        std::filesystem::create_directories(home.Path() + "/Halvane");
        std::ofstream(home.Path() + "/Halvane/Torvin.conf")
            << "[General]\nPipelineDepth=dword:" << depth << "\n";
        ProgramOptions o;
        o.env = IsolatedEnvironment(home.Path());
        o.env["TORVIN_SERVER"] = "127.0.0.1";
        o.env["TORVIN_PORT"] = std::to_string(sim.Port());
        o.env["TORVIN_SPID"] = "demo";
        o.env["TORVIN_LOGIN"] = "demo@example.com";
        o.env["TORVIN_PASSWORD"] = "demo";
        o.errFile = home.Path() + "/stderr.txt";
        ProgramRun r = RunProgram(TORVINCTL_PATH, "tree --expand all", o);
        EXPECT_EQ(r.code, 0) << r.err;
        sessions = 0;
        for (const SimProcess::Entry& e : sim.Audit()) sessions = std::max(sessions, e.session);
        return r.out;
    };
    int sessions = 0;
    const std::string one = run(1, {}, sessions);
    const std::string many = run(64, {}, sessions);
    EXPECT_EQ(sessions, 1);
    EXPECT_NE(one.find("Metric 3"), std::string::npos) << one;
    EXPECT_EQ(many, one);
    const std::string refusedAtOne = run(1, {"no-pipelining=1"}, sessions);
    EXPECT_EQ(sessions, 1);
    EXPECT_EQ(refusedAtOne, one);
}

}  // namespace
}  // namespace torvin::test
