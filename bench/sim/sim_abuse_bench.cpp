// tms-sim under clients that log in, ask for replies by the thousand and never read them (or read
// them only after a while): its resident memory before them, at the worst while they flood (the
// per-session and global bounds on queued replies hold it), and once they are gone (the server
// gives back what it freed). A normal user is served before, during and after. Counters in MiB;
// one iteration a case.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_client.h"
#include "sim/sim_program.h"

namespace {

using torvin::sim::testing::Client;
using torvin::sim::testing::SimProgram;

const std::string kUser = "demo@example.com";
const std::string kPassword = "demo";
// A history request of the demo: thirty days, some 9 kB of reply each.
const std::string kHist = "hist {1A000000-0000-4000-8000-000000000003} 30 0";

double RssMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return static_cast<double>(kib) / 1024.0;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// A user logs in and gets the history; the size of its reply (0: not served).
std::size_t Served(int port) {
    Client user(port);
    if (user.Login(kUser, kPassword).rfind("+OK", 0) != 0) return 0;
    std::size_t bytes = 0;
    for (const std::string& r : user.CallRecords(kHist)) bytes += r.size() + 2;
    return bytes;
}

// `state.range(0)` clients log in and send `requests` history requests each without reading;
// after a while they read every reply (`readLate`) or not, and leave.
void Crowd(benchmark::State& state, int requests, bool readLate) {
    const int flooders = static_cast<int>(state.range(0));
    for (auto _ : state) {
        SimProgram sim(TMS_SIM_PATH, {"--port", "0", "--demo"});
        const std::string line = sim.ReadLine();  // "listening on 127.0.0.1:PORT"
        const std::size_t colon = line.rfind(':');
        if (!sim.Started() || colon == std::string::npos) {
            state.SkipWithError("tms-sim did not start");
            return;
        }
        const int port = std::stoi(line.substr(colon + 1));
        const std::size_t replyBytes = Served(port);
        if (replyBytes == 0) {
            state.SkipWithError("a user was not served");
            return;
        }
        const double before = RssMiB(sim.Pid());

        std::atomic<bool> sampling{true};
        std::atomic<double> peak{before};
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak.load(), RssMiB(sim.Pid()));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::vector<std::unique_ptr<Client>> crowd;
        for (int i = 0; i < flooders; ++i) {
            crowd.push_back(std::make_unique<Client>(port));
            crowd.back()->Login(kUser, kPassword);
        }
        std::vector<std::thread> floods;
        for (auto& c : crowd)
            floods.emplace_back([&c = *c, requests] {
                std::string burst;
                for (int i = 0; i < requests; ++i) burst += kHist + "\r\n";
                c.SendRaw(burst);  // returns early once the server has dropped the session
            });
        for (auto& t : floods) t.join();
        // The server answers on (and drops those whose queues fill); then they leave.
        std::this_thread::sleep_for(std::chrono::seconds(8));
        const bool servedDuring = Served(port) > 0;
        std::atomic<int> readAll{0};
        if (readLate) {
            std::vector<std::thread> readers;
            for (auto& c : crowd)
                readers.emplace_back([&c = *c, requests, &readAll] {
                    int n = 0;
                    while (n < requests && c.ReadReply(5000)) ++n;
                    if (n == requests) ++readAll;
                });
            for (auto& t : readers) t.join();
        }
        crowd.clear();
        // Freed memory goes back at most once a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        sampling = false;
        sampler.join();
        const double after = RssMiB(sim.Pid());
        const bool servedAfter = Served(port) > 0;

        state.counters["reply_KiB"] = static_cast<double>(replyBytes) / 1024.0;
        state.counters["before_MiB"] = before;
        state.counters["peak_MiB"] = peak.load();
        state.counters["after_MiB"] = after;
        state.counters["served_during"] = servedDuring ? 1 : 0;
        state.counters["served_after"] = servedAfter ? 1 : 0;
        if (!servedDuring || !servedAfter) state.SkipWithError("a user was not served");
        if (readLate && readAll != flooders) state.SkipWithError("a client missed replies");
    }
}

// Dropped as their queues pass the bounds (or gone before, on a slow machine).
void BM_NonReadingCrowd(benchmark::State& state) {
    Crowd(state, 3000, false);
}
BENCHMARK(BM_NonReadingCrowd)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);

// Within the bounds: every reply is read in the end.
void BM_LateReadingCrowd(benchmark::State& state) {
    Crowd(state, 1500, true);
}
BENCHMARK(BM_LateReadingCrowd)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
