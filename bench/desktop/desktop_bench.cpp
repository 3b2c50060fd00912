// The whole desktop loading a generated installation from a local tms-sim, offscreen: the main
// frame with its tree window opening every item as it arrives ("Expand All"), the real
// connection thread, and a refresh after the load. Beside it, in the same run, the terminal's
// client as `torvinctl tree --expand all` runs it (connection thread, terminal host, one-shot
// tree mirror), so the two compare by ratio.
//
// Per load: wall time (iteration time), this process's CPU time ("cpu_s"; tms-sim is a child, its
// CPU is not in it), the heap the front end holds afterwards ("heap_mib", malloc's count) and
// the growth of the resident set ("rss_mib"), and the "GML" requests tms-sim's audit saw for the
// load and for the refresh ("gml_load", "gml_refresh"), with the refresh's wall and CPU time.
// Arguments: instances (10 groups, 10 objects a device, 10 metrics an object), front end (0 the
// desktop, 1 the terminal), round trip in ms added by a loopback delay proxy (0: straight to the
// server). Repetitions: the medians are the figures.
//
// BM_ExpandAllStarts starts the desktop with "Expand All" again and again (as `--expand-all`
// does), directly and through the delay, and counts the starts that showed the whole tree
// within the limit ("complete", of "starts"), with the median and slowest time to the whole
// tree and the fewest items any start showed.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/settings_table.h"
#include "cli/terminal_host.h"
#include "cli/tree_mirror.h"
#include "connection/connection_thread.h"
#include "delay_proxy.h"
#include "gui/shell/main_frame.h"
#include "gui/shell/tray_icon.h"
#include "gui/tree/torvin_dialog.h"
#include "support/sim_login.h"
#include "support/sim_process.h"
#include "support/terminals.h"

namespace torvin {
namespace {

// One tms-sim child per installation size, kept for the whole run; its audit counts requests.
test::SimProcess& SimFor(std::int64_t instances) {
    static std::map<std::int64_t, std::unique_ptr<test::SimProcess>> sims;
    auto& s = sims[instances];
    if (!s) {
        test::SimProcessOptions options;
        options.startTimeout = std::chrono::seconds(60);
        s = std::make_unique<test::SimProcess>(
            TMS_SIM_PATH,
            std::vector<std::string>{"--generate",
                                     "groups=10,devices=" + std::to_string(instances / 1000) +
                                         ",objects=10,instances=10"},
            options);
    }
    return *s;
}

std::size_t NodesOf(std::int64_t instances) {
    const auto i = static_cast<std::size_t>(instances);
    return 10 + i / 100 + i / 10 + i;
}

double CpuSeconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double ResidentMiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

std::size_t LabelRequests(const test::SimProcess& sim) {
    std::size_t n = 0;
    for (const test::SimProcess::Entry& e : sim.Audit()) n += e.command.rfind("GML ", 0) == 0;
    return n;
}

// Runs `step` (the UI thread's events in between) until `done`; false after `limit`.
bool Until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What one front end needs: start, "is the whole tree shown", and an end.
struct Front {
    virtual ~Front() = default;
    virtual CTorvinConnectionThread& Thread() = 0;
    virtual bool Shown(std::size_t nodes) = 0;
};

struct DesktopFront : Front {
    explicit DesktopFront(test::SimLogin& login) : frame(Parts(login)) {
        login.options.treeTooltips = false;  // as the program runs it
        thread = std::make_unique<CTorvinConnectionThread>(frame.Host(), login.settings,
                                                           login.credentials, login.options);
        frame.SetControl(thread.get());
        frame.Create();
        frame.TreeWindow().ExpandAll();
        thread->Start();
    }
    ~DesktopFront() override {
        frame.Quit();
        thread->Stop();
        thread->Join();
        frame.SetControl(nullptr);
        thread.reset();
        QCoreApplication::processEvents();
    }
    MainFrameParts Parts(test::SimLogin& login) {
        MainFrameParts p;
        p.tray = &tray;
        p.settings = CRegistryKey(login.settings, std::string(kSettingsKeyName));
        p.configSpidPath = "/nonexistent/config.spid";
        p.refreshCountdown = [this] { return thread ? thread->RefreshCountdown() : -1; };
        return p;
    }
    CTorvinConnectionThread& Thread() override { return *thread; }
    bool Shown(std::size_t nodes) override {
        return frame.TreeWindow().Model().ItemCount() == nodes;
    }

    CFakeTrayIcon tray;
    CTorvinMainFrame frame;
    std::unique_ptr<CTorvinConnectionThread> thread;
};

struct TerminalFront : Front {
    explicit TerminalFront(test::SimLogin& login) : mirror(cli::ExpandMode::All) {
        mirror.SetOneShot(true);
        host = std::make_unique<cli::CTerminalHost>(term, cli::TerminalHostOptions{}, &mirror);
        login.options.treeTooltips = false;  // as torvinctl runs it
        login.options.treeListLimit = 4096;
        thread = std::make_unique<CTorvinConnectionThread>(*host, login.settings, login.credentials,
                                                           login.options);
        host->Attach(thread.get());
        thread->Start();
    }
    ~TerminalFront() override {
        thread->Stop();
        host->Detach();
        thread->Join();
    }
    CTorvinConnectionThread& Thread() override { return *thread; }
    bool Shown(std::size_t) override { return mirror.Latest().complete; }

    test::QuietTerminal term;
    cli::CTreeMirror mirror;
    std::unique_ptr<cli::CTerminalHost> host;
    std::unique_ptr<CTorvinConnectionThread> thread;
};

void BM_FrontLoad(benchmark::State& state) {
    test::SimProcess& sim = SimFor(state.range(0));
    if (sim.Failed()) {
        state.SkipWithError(sim.Error().c_str());
        return;
    }
    const std::size_t nodes = NodesOf(state.range(0));
    const auto limit = std::chrono::seconds(900);
    std::map<std::string, double> sums;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        ::malloc_trim(0);
        const double heap0 = static_cast<double>(::mallinfo2().uordblks);
        const double rss0 = ResidentMiB();
        const std::size_t gml0 = LabelRequests(sim);
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::optional<bench::DelayProxy> link;
        if (state.range(2) > 0) link.emplace(sim.Port(), std::chrono::milliseconds(state.range(2)));
        test::SimLogin login =
            test::MakeSimLogin(link ? link->Port() : sim.Port(), "demo@example.com", "demo");
        CRegistryKey(login.settings, std::string(kSettingsKeyName)).WriteNumber("AutoUpdate", 0);
        std::unique_ptr<Front> front;
        if (state.range(1) == 0)
            front = std::make_unique<DesktopFront>(login);
        else
            front = std::make_unique<TerminalFront>(login);
        CTorvinConnectionThread& thread = front->Thread();
        const auto idle = [&] { return thread.IsAuthenticated() && !thread.TreeLoadsPending(); };
        if (!Until([&] { return idle() && front->Shown(nodes); }, limit)) {
            state.SkipWithError("the tree did not complete");
            return;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        const double heap = (static_cast<double>(::mallinfo2().uordblks) - heap0) / (1 << 20);
        const double rss = ResidentMiB() - rss0;
        const std::size_t gml1 = LabelRequests(sim);

        // A refresh: the countdown goes to 0 at once and back to 60 when the refresh ends.
        const double rcpu0 = CpuSeconds();
        const auto r0 = std::chrono::steady_clock::now();
        thread.RefreshNow();
        if (!Until([&] { return idle() && thread.RefreshCountdown() > 50; }, limit)) {
            state.SkipWithError("the refresh did not end");
            return;
        }
        const double rwall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
        const double rcpu = CpuSeconds() - rcpu0;
        const std::size_t gml2 = LabelRequests(sim);
        front.reset();

        state.SetIterationTime(wall);
        sums["cpu_s"] += cpu;
        sums["heap_mib"] += heap;
        sums["rss_mib"] += rss;
        sums["gml_load"] += static_cast<double>(gml1 - gml0);
        sums["gml_refresh"] += static_cast<double>(gml2 - gml1);
        sums["refresh_wall_s"] += rwall;
        sums["refresh_cpu_s"] += rcpu;
    }
    const double n = static_cast<double>(state.iterations());
    for (const auto& [name, sum] : sums) state.counters[name] = sum / n;
    state.counters["nodes"] = static_cast<double>(nodes);
    state.SetLabel(state.range(1) == 0 ? "desktop" : "terminal");
}

BENCHMARK(BM_FrontLoad)
    ->Args({10000, 0, 0})
    ->Args({10000, 1, 0})
    ->Args({100000, 0, 0})
    ->Args({100000, 1, 0})
    ->Args({100000, 0, 50})
    ->Args({100000, 1, 50})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

void BM_ExpandAllStarts(benchmark::State& state) {
    test::SimProcess& sim = SimFor(state.range(0));
    if (sim.Failed()) {
        state.SkipWithError(sim.Error().c_str());
        return;
    }
    const std::size_t nodes = NodesOf(state.range(0));
    // Far beyond a complete start (a few seconds; the limit only ends a start that stalled).
    const auto limit = std::chrono::seconds(120);
    std::vector<double> times;
    std::size_t fewest = nodes;
    std::size_t starts = 0;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        const auto t0 = std::chrono::steady_clock::now();
        std::optional<bench::DelayProxy> link;
        if (state.range(1) > 0) link.emplace(sim.Port(), std::chrono::milliseconds(state.range(1)));
        test::SimLogin login =
            test::MakeSimLogin(link ? link->Port() : sim.Port(), "demo@example.com", "demo");
        CRegistryKey(login.settings, std::string(kSettingsKeyName)).WriteNumber("AutoUpdate", 0);
        auto front = std::make_unique<DesktopFront>(login);
        CTorvinConnectionThread& thread = front->Thread();
        const bool complete = Until(
            [&] {
                return thread.IsAuthenticated() && !thread.TreeLoadsPending() &&
                       front->Shown(nodes);
            },
            limit);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++starts;
        fewest = std::min(fewest, front->frame.TreeWindow().Model().ItemCount());
        if (complete) times.push_back(wall);
        front.reset();
        state.SetIterationTime(wall);
    }
    std::sort(times.begin(), times.end());
    state.counters["starts"] = static_cast<double>(starts);
    state.counters["complete"] = static_cast<double>(times.size());
    state.counters["fewest_items"] = static_cast<double>(fewest);
    state.counters["nodes"] = static_cast<double>(nodes);
    if (!times.empty()) {
        state.counters["median_s"] = times[times.size() / 2];
        state.counters["slowest_s"] = times.back();
    }
}

BENCHMARK(BM_ExpandAllStarts)
    ->Args({100000, 0})
    ->Args({100000, 50})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
}  // namespace torvin

int main(int argc, char** argv) {
    // The application ends in main, before the program's static objects (the tms-sim children).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
