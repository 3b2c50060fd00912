// Loading a whole generated installation from a local tms-sim through the client core (the
// connection thread, the tree loader, the node store and the terminal's tree mirror), against
// the floor of only making the same calls and splitting the replies into lines and fields.
//
// Wall time is the iteration time; "client_cpu_s" is this process's CPU time (user + system)
// for the load: tms-sim runs as a child process, so its CPU time is not in it.
// "bytes_per_node" is the heap the client holds for the loaded store, per node: with the second
// argument 0 the terminal's view keeps no nodes (the core alone), with 1 it keeps the view that
// `torvinctl tree` prints from (one-shot, refreshes applied in parts). The third argument is a
// round-trip time in ms added by a loopback delay proxy (0: straight to the server), the fourth the
// "PipelineDepth" setting. The label is a digest of the loaded tree's shape and labels: every
// load of one installation must give the same one, whatever the round trip and depth.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_table.h"
#include "cli/terminal_host.h"
#include "cli/tree_mirror.h"
#include "connection/connection_thread.h"
#include "connection/login.h"
#include "connection/tms_link.h"
#include "delay_proxy.h"
#include "events/event_record.h"
#include "support/null_line_host.h"
#include "support/sim_login.h"
#include "support/sim_process.h"
#include "support/terminals.h"
#include "tree/monitor_node.h"
#include "tree/node_store.h"

namespace {

using namespace torvin;

// One tms-sim child per installation size, kept for the whole run; no audit file, so the
// server does only what a real one would.
test::SimProcess& SimFor(std::int64_t instances) {
    static std::map<std::int64_t, std::unique_ptr<test::SimProcess>> sims;
    auto& s = sims[instances];
    if (!s) {
        // 10 groups, 10 objects per device, 10 instances per object; the devices scale.
        std::int64_t devices = instances / 1000;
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

// A digest of the tree's shape: every node's kind, id, name and description in store order, and
// the labels of the state metrics. Readings and alarm levels are left out (they move).
std::uint64_t TreeDigest(const CNodeStore& store) {
    std::uint64_t h = 1469598103934665603ull;
    auto add = [&h](std::string_view s) {
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
        h = (h ^ 0xffu) * 1099511628211ull;
    };
    store.ForEach([&](const CMonitorNode& n) {
        add(std::to_string(KindValue(n.GetKind())));
        add(n.id);
        add(n.name);
        add(n.description);
        if (n.GetKind() != NodeKind::Instance) return;
        for (const auto& [value, label] : static_cast<const CInstanceNode&>(n).metricLabels) {
            add(std::to_string(value));
            add(label);
        }
    });
    return h;
}

double CpuSeconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_ClientLoad(benchmark::State& state) {
    test::SimProcess& sim = SimFor(state.range(0));
    if (sim.Failed()) {
        state.SkipWithError(sim.Error().c_str());
        return;
    }
    double cpuTotal = 0, nodesTotal = 0, bytesTotal = 0;
    for (auto _ : state) {
        ::malloc_trim(0);
        const std::size_t heap0 = ::mallinfo2().uordblks;
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        test::QuietTerminal term;
        cli::CTreeMirror mirror(cli::ExpandMode::All);
        if (state.range(1) != 0)
            mirror.SetOneShot(true);
        else
            mirror.SetKeepNodes(false);
        cli::CTerminalHost host(term, {}, &mirror);
        std::optional<bench::DelayProxy> proxy;
        if (state.range(2) > 0)
            proxy.emplace(sim.Port(), std::chrono::milliseconds(state.range(2)));
        test::SimLogin login =
            test::MakeSimLogin(proxy ? proxy->Port() : sim.Port(), "demo@example.com", "demo");
        CRegistryKey key(login.settings, std::string(kSettingsKeyName));
        key.WriteNumber("AutoUpdate", 0);
        key.WriteNumber("PipelineDepth", static_cast<std::uint32_t>(state.range(3)));
        login.options.treeTooltips = false;  // as torvinctl runs it
        login.options.treeListLimit = 4096;
        CTorvinConnectionThread thread(host, login.settings, login.credentials, login.options);
        host.Attach(&thread);
        thread.Start();
        // Only whether it completed: a copy of the snapshot would count the tree twice. The
        // hour leaves room for the one-at-a-time load through the delay.
        const bool complete = mirror
                                  .WaitFor([](const cli::TreeSnapshot& s) { return s.complete; },
                                           std::chrono::seconds(3600))
                                  .has_value();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        const std::size_t heap = ::mallinfo2().uordblks - heap0;
        std::size_t nodes;
        std::uint64_t digest = 0;
        {
            auto lock = thread.Nodes().Lock();
            nodes = thread.Nodes().Size();
            if (complete) digest = TreeDigest(thread.Nodes());
        }
        thread.Stop();
        host.Detach();
        thread.Join();
        if (!complete) {
            state.SkipWithError("the tree did not complete");
            return;
        }
        // Every depth and round trip must load the same tree of the same installation.
        static std::map<std::int64_t, std::uint64_t> digests;
        const std::uint64_t expected = digests.emplace(state.range(0), digest).first->second;
        if (digest != expected) {
            state.SkipWithError("a different tree than the first load of this installation");
            return;
        }
        char label[32];
        std::snprintf(label, sizeof label, "tree %016llx", static_cast<unsigned long long>(digest));
        state.SetLabel(label);
        state.SetIterationTime(wall);
        cpuTotal += cpu;
        nodesTotal += static_cast<double>(nodes);
        bytesTotal += static_cast<double>(heap) / static_cast<double>(nodes);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["nodes"] = nodesTotal / n;
    state.counters["client_cpu_s"] = cpuTotal / n;
    state.counters["cpu_us_per_node"] = cpuTotal / nodesTotal * 1e6;
    state.counters["bytes_per_node"] = bytesTotal / n;
}

// The same conversation with the call primitive alone: reading, deciphering and splitting.
void BM_ReadAndSplitFloor(benchmark::State& state) {
    test::SimProcess& sim = SimFor(state.range(0));
    if (sim.Failed()) {
        state.SkipWithError(sim.Error().c_str());
        return;
    }
    double cpuTotal = 0, records = 0;
    for (auto _ : state) {
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        NullLineHost h;
        CTmsLink link(h);
        std::string reply;
        bool ok = link.ConnectToServer("127.0.0.1", sim.Port());
        ok = ok && link.MakeTMSCall("spid demo\r\n", reply);
        ok = ok && link.MakeTMSCall("auth demo@example.com\r\n", reply);
        std::optional<std::string> resp = ok ? ChallengeResponse(reply, "demo") : std::nullopt;
        ok = resp && link.MakeTMSCall("resp " + *resp + "\r\n", reply);
        if (ok) link.SetReplyKey("demo");
        ok = ok && link.MakeTMSCall("GET_APPS\r\n", reply) &&
             link.MakeTMSCall("checklogin\r\n", reply) && link.MakeTMSCall("gaoe2\r\n", reply) &&
             link.MakeTMSCall("grps4\r\n", reply);
        if (!ok) {
            state.SkipWithError("the floor conversation failed");
            return;
        }
        std::size_t count = 0;
        // First field of every record line: the ids (or object names) of the next level.
        auto keys = [&](const std::string& r) {
            std::vector<std::string> out;
            for (std::string_view line : SplitReplyLines(r)) {
                if (line.find(';') == std::string_view::npos) continue;
                std::vector<std::string_view> f = SplitReplyFields(line);
                count += f.size() > 0;
                out.emplace_back(f.front());
            }
            return out;
        };
        for (const std::string& g : keys(reply)) {
            link.MakeTMSCall("hsts3 " + g + "\r\n", reply);
            for (const std::string& d : keys(reply)) {
                std::string devReply;
                link.MakeTMSCall("objs2 " + d + "\r\n", devReply);
                for (const std::string& o : keys(devReply)) {
                    link.MakeTMSCall("ists2_1 " + d + " " + o + "\r\n", reply);
                    keys(reply);
                }
            }
        }
        link.CloseSocket();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        cpuTotal += CpuSeconds() - cpu0;
        records += static_cast<double>(count);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["records"] = records / n;
    state.counters["client_cpu_s"] = cpuTotal / n;
}

void LoadArgs(benchmark::internal::Benchmark* b) {
    constexpr std::int64_t kDepth = TmsLinkOptions::kDefaultPipelineDepth;
    for (std::int64_t instances : {10000, 100000}) b->Args({instances, 1, 0, kDepth});
    for (std::int64_t instances : {10000, 100000})
        for (std::int64_t rtt : {0, 50})
            for (std::int64_t depth : {std::int64_t{1}, kDepth}) {
                // 100k one request at a time through 50 ms takes about half an hour: only
                // with TORVIN_BENCH_SLOW set, and then once (see below).
                if (instances == 100000 && rtt == 50 && depth == 1) continue;
                b->Args({instances, 0, rtt, depth});
            }
    // Beside the default, a window a quarter as deep on the slow line.
    b->Args({100000, 0, 50, std::max<std::int64_t>(1, kDepth / 4)});
}

// Several repetitions of one load each: the medians are the figures.
BENCHMARK(BM_ClientLoad)
    ->Apply(LoadArgs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

// The slow baseline the window is measured against: one load, when asked for.
const bool kSlowRegistered = [] {
    if (std::getenv("TORVIN_BENCH_SLOW") == nullptr) return false;
    benchmark::RegisterBenchmark("BM_ClientLoad", BM_ClientLoad)
        ->Args({100000, 0, 50, 1})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(1);
    return true;
}();
BENCHMARK(BM_ReadAndSplitFloor)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
