// The tree loads of a generated installation (groups, then the devices of every group, the
// objects of every device, the instances of every object), each level sent as one batch of
// MakeTMSCalls at a given pipeline depth, through a delay proxy that adds a round-trip time on
// loopback. Arguments: instances (10 per object, 10 objects per device, 10 groups), round trip
// in ms, depth.
//
// Wall time is the iteration time; "calls" is the number of tree-load calls and "records" the
// records read, which must not depend on the depth.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "connection/tms_link.h"
#include "delay_proxy.h"
#include "events/event_record.h"
#include "support/null_line_host.h"
#include "support/sim_process.h"

namespace {

using namespace torvin;
using Clock = std::chrono::steady_clock;

using bench::DelayProxy;

test::SimProcess& SimFor(std::int64_t instances) {
    static std::map<std::int64_t, std::unique_ptr<test::SimProcess>> sims;
    auto& s = sims[instances];
    if (!s) {
        // 10 groups, 10 objects per device, 10 instances per object; the devices scale.
        const std::int64_t devices = std::max<std::int64_t>(1, instances / 1000);
        test::SimProcessOptions options;
        options.audit = false;
        options.startTimeout = std::chrono::seconds(60);
        s = std::make_unique<test::SimProcess>(
            TMS_SIM_PATH,
            std::vector<std::string>{"--generate", "groups=10,devices=" + std::to_string(devices) +
                                                       ",objects=10,instances=10"},
            options);
    }
    return *s;
}

void BM_TreeLoadBatches(benchmark::State& state) {
    test::SimProcess& sim = SimFor(state.range(0));
    if (sim.Failed()) {
        state.SkipWithError(sim.Error().c_str());
        return;
    }
    const std::chrono::milliseconds rtt(state.range(1));
    const std::size_t depth = static_cast<std::size_t>(state.range(2));
    double calls = 0, records = 0;
    for (auto _ : state) {
        DelayProxy proxy(sim.Port(), rtt);
        NullLineHost h;
        TmsLinkOptions o;
        o.pipelineDepth = depth;
        CTmsLink link(h, o, std::make_shared<std::timed_mutex>());
        std::string reply;
        // The login is not part of the figure.
        bool ok = link.ConnectToServer("127.0.0.1", proxy.Port());
        ok = ok && link.MakeTMSCall("spid demo\r\n", reply);
        ok = ok && link.MakeTMSCall("auth demo@example.com\r\n", reply);
        std::optional<std::string> challenge =
            ok && reply.size() > 2 ? Base64Decode(reply.substr(2)) : std::nullopt;
        if (challenge) {
            const Md5Digest d = Md5(*challenge + "|demo");
            const std::string resp =
                Base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
            ok = link.MakeTMSCall("resp " + resp + "\r\n", reply);
        }
        ok = ok && challenge;
        if (!ok) {
            state.SkipWithError("login through the proxy failed");
            return;
        }
        link.SetReplyKey("demo");
        const auto t0 = Clock::now();
        std::size_t count = 0, callCount = 0;
        // The first field of every record line: the keys of the next level.
        auto keys = [&](const std::string& r) {
            std::vector<std::string> out;
            for (std::string_view line : SplitReplyLines(r)) {
                if (line.find(';') == std::string_view::npos) continue;
                std::vector<std::string_view> f = SplitReplyFields(line);
                ++count;
                out.emplace_back(f.front());
            }
            return out;
        };
        auto level = [&](const std::vector<std::string>& commands) {
            std::vector<TmsCallResult> results;
            callCount += commands.size();
            link.MakeTMSCalls(commands, results, ReplyShape::Records);
            return results;
        };
        std::vector<std::string> commands{"grps4\r\n"};
        auto groups = level(commands);
        commands.clear();
        for (const auto& g : groups)
            for (const std::string& id : keys(g.reply)) commands.push_back("hsts3 " + id + "\r\n");
        auto devices = level(commands);
        commands.clear();
        std::vector<std::string> deviceIds;
        for (const auto& d : devices)
            for (const std::string& id : keys(d.reply)) {
                deviceIds.push_back(id);
                commands.push_back("objs2 " + id + "\r\n");
            }
        auto objects = level(commands);
        commands.clear();
        for (std::size_t i = 0; i < objects.size(); ++i)
            for (const std::string& name : keys(objects[i].reply))
                commands.push_back("ists2_1 " + deviceIds[i] + " " + name + "\r\n");
        for (const auto& r : level(commands)) keys(r.reply);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        if (link.LastFailure().kind != LinkFailureKind::None) {
            state.SkipWithError(link.LastFailure().text.c_str());
            return;
        }
        link.CloseSocket();
        state.SetIterationTime(wall);
        calls += static_cast<double>(callCount);
        records += static_cast<double>(count);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["calls"] = calls / n;
    state.counters["records"] = records / n;
}

void Args(benchmark::internal::Benchmark* b) {
    for (int rtt : {0, 50})
        for (int depth : {1, 4, 8, 16, 32, 64}) b->Args({10000, rtt, depth});
    // 100k one at a time through 50 ms takes about ten minutes: left out.
    for (int depth : {1, 64}) b->Args({100000, 0, depth});
    for (int depth : {32, 64, 128}) b->Args({100000, 50, depth});
}

BENCHMARK(BM_TreeLoadBatches)
    ->Apply(Args)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

}  // namespace
