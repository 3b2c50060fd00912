// The tree window with 100,000 metric instances expanded: how long the UI thread spends
// applying what the connection thread sends. A snapshot (the window opened), a refresh in
// which every value changed, and the usual refresh in which a few did. And the filter box over
// that tree: a text that few items hold, one that most do, and clearing it again.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeView>
#include <memory>

#include "gui/tree/torvin_dialog.h"
#include "tree/node_store.h"
#include "tree/tree_fixtures.h"
#include "tree/tree_view_model.h"

namespace torvin {
namespace {

using namespace torvin::testing;

// The application lives in main and ends before the program's static objects do: a static
// one was destroyed after Qt's own statics and crashed the program at exit.
QApplication* theApp = nullptr;

QApplication& App() {
    return *theApp;
}

struct Owner : ITreeViewOwner {
    bool CanLoadChildren() const override { return true; }
    void QueueChildLoad(CMonitorNode&) override {}
    void ScheduleRetry(std::chrono::milliseconds) override {}
    void CancelRetry() override {}
};

// groups x devices x objects x instances, every level expanded.
class Plant {
  public:
    Plant(int groups, int devices, int objects, int instances) : model(store, owner) {
        store.SetRemoveListener([this](const CMonitorNode* n) { model.OnNodeDestroyed(n); });
        int id = 1;
        TreeChangeList ignored;
        for (int g = 0; g < groups; ++g) {
            CMonitorNode* gn =
                store.InsertNode(MakeGroup(Guid(id++), "Site " + std::to_string(g)), nullptr);
            for (int d = 0; d < devices; ++d) {
                CMonitorNode* dn =
                    store.InsertNode(MakeDevice(Guid(id++), "Unit " + std::to_string(d), d), gn);
                for (int o = 0; o < objects; ++o) {
                    CMonitorNode* on = store.InsertNode(
                        MakeObject("obj" + std::to_string(o), o, "Zone " + std::to_string(o)), dn);
                    for (int i = 0; i < instances; ++i) {
                        auto inst = MakeInstance(Guid(id++), "Probe " + std::to_string(i), i);
                        inst->dataType = MetricDataType::Numeric;
                        inst->currentValue = "20";
                        auto* in =
                            static_cast<CInstanceNode*>(store.InsertNode(std::move(inst), on));
                        instances_.push_back(in);
                    }
                    parents_.push_back(on);
                }
                parents_.push_back(dn);
            }
            parents_.push_back(gn);
        }
        // Expand top-down: each level appears in the model with the refresh above it.
        for (int level = 0; level < 3; ++level) {
            model.Refresh(ignored);
            for (CMonitorNode* p : parents_)
                if (model.KeyOf(p) != kNoNodeKey) model.SetExpanded(model.KeyOf(p), true, ignored);
        }
        model.Refresh(ignored);
    }
    // Changes the value of every `step`-th instance and returns the refresh's list.
    TreeChangeList ChangeValues(int step, int round) {
        for (std::size_t i = 0; i < instances_.size(); i += static_cast<std::size_t>(step))
            instances_[i]->currentValue = std::to_string(20 + round % 7);
        TreeChangeList list;
        model.Refresh(list);
        return list;
    }
    TreeChangeList Snapshot() const {
        TreeChangeList list;
        model.Snapshot(list);
        return list;
    }

    CNodeStore store;
    Owner owner;
    CTreeViewModel model;

  private:
    std::vector<CInstanceNode*> instances_;
    std::vector<CMonitorNode*> parents_;
};

Plant& BigPlant() {
    static Plant plant(10, 10, 10, 100);  // 100,000 instances
    return plant;
}

struct Window {
    Window() : window(CRegistryKey(MakeMemorySettingsBackend(), "Software\\Halvane\\Torvin")) {
        window.resize(400, 700);
        window.show();
    }
    CTorvinDialog window;
};

// The window showing the whole big plant, laid out and painted.
struct PlantWindow : Window {
    PlantWindow() {
        window.Apply(BigPlant().Snapshot());
        QCoreApplication::processEvents();
    }
};

void BM_OpenWindowWithSnapshot(benchmark::State& state) {
    App();
    Plant& plant = BigPlant();
    const TreeChangeList snapshot = plant.Snapshot();
    Window w;
    for (auto _ : state) {
        w.window.Apply(snapshot);
        QCoreApplication::processEvents();  // the view lays itself out and paints
    }
    state.counters["items"] = static_cast<double>(w.window.Model().ItemCount());
}
BENCHMARK(BM_OpenWindowWithSnapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RefreshChangingValues(benchmark::State& state) {
    App();
    Plant& plant = BigPlant();
    PlantWindow w;
    const int step = static_cast<int>(state.range(0));
    int round = 0;
    std::size_t changes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const TreeChangeList list = plant.ChangeValues(step, ++round);
        changes = list.changes.size();
        state.ResumeTiming();
        w.window.Apply(list);
        QCoreApplication::processEvents();
    }
    state.counters["changes"] = static_cast<double>(changes);
}
// Every value changed (a reset of the model), one in a thousand (row by row).
BENCHMARK(BM_RefreshChangingValues)
    ->Arg(1)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Typing into the filter box ends in one pass of the filter (after the pause); the view then
// lays out and paints what is left. Clearing the box brings the whole tree back, opened as the
// user had it. Timed apart: the user waits for each.
void FilterTo(CTorvinDialog& window, const char* text) {
    window.SetFilterText(QString::fromUtf8(text));
    window.ApplyFilter();
    QCoreApplication::processEvents();
}
void BM_Filter(benchmark::State& state, const char* text) {
    App();
    PlantWindow w;
    for (auto _ : state) {
        FilterTo(w.window, text);
        state.PauseTiming();
        FilterTo(w.window, "");
        state.ResumeTiming();
    }
}
void BM_ClearFilter(benchmark::State& state, const char* text) {
    App();
    PlantWindow w;
    for (auto _ : state) {
        state.PauseTiming();
        FilterTo(w.window, text);
        state.ResumeTiming();
        FilterTo(w.window, "");
    }
}
// "Probe 42" is held by one instance of each object (1,000 matches, a short view); "Probe" by
// every instance (100,000 matches, the whole tree opened).
BENCHMARK_CAPTURE(BM_Filter, few, "Probe 42")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Filter, all, "Probe")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ClearFilter, few, "Probe 42")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ClearFilter, all, "Probe")->Unit(benchmark::kMillisecond)->Iterations(3);

// A key typed in the tree with everything open: the type-ahead looks through the items shown
// from the current one on; a key that starts no label looks through all 111,110 of them (the
// keystroke the user waits longest for), one that starts the next item's stops there.
void BM_TypeAhead(benchmark::State& state, const char* key) {
    App();
    PlantWindow w;
    QTreeView* view = w.window.View();
    view->setCurrentIndex(view->model()->index(0, 0));
    for (auto _ : state) view->keyboardSearch(QString::fromUtf8(key));
    state.counters["items"] = static_cast<double>(w.window.Model().ItemCount());
}
BENCHMARK_CAPTURE(BM_TypeAhead, no_match, "x")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_TypeAhead, next_item, "u")->Unit(benchmark::kMillisecond)->Iterations(5);

// One object with many metrics (an installation where a few objects hold most instances): the
// refreshes during its load insert the instances after one another, in lists of 1,000 (applied
// row by row, as the lists of a load in parts are) or in one list (one reset). The time per
// instance should not grow with the number of siblings.
void BM_ManyChildrenUnderOneObject(benchmark::State& state) {
    App();
    const int n = static_cast<int>(state.range(0));
    CNodeStore store;
    Owner owner;
    CTreeViewModel model(store, owner);
    TreeChangeList ignored;
    CMonitorNode* g = store.InsertNode(MakeGroup(Guid(1), "Site"), nullptr);
    CMonitorNode* d = store.InsertNode(MakeDevice(Guid(2), "Unit", 1), g);
    CMonitorNode* o = store.InsertNode(MakeObject("obj", 1, "Zone"), d);
    for (CMonitorNode* p : {g, d, o}) {
        model.Refresh(ignored);
        model.SetExpanded(model.KeyOf(p), true, ignored);
    }
    model.Refresh(ignored);
    TreeChangeList base;
    model.Snapshot(base);
    for (int i = 0; i < n; ++i)
        store.InsertNode(MakeInstance(Guid(100 + i), "Probe " + std::to_string(i), i), o);
    TreeChangeList load;
    model.Refresh(load);
    std::vector<TreeChangeList> parts(1);
    const auto part = static_cast<std::size_t>(state.range(1));
    for (TreeChange& c : load.changes) {
        if (part != 0 && parts.back().changes.size() == part) parts.emplace_back();
        parts.back().changes.push_back(std::move(c));
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<Window>();
        w->window.Apply(base);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        for (const TreeChangeList& list : parts) {
            w->window.Apply(list);
            QCoreApplication::processEvents();
        }
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    state.counters["lists"] = static_cast<double>(parts.size());
    // Seconds per child (shown as e.g. 3u: microseconds).
    state.counters["per_child"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_ManyChildrenUnderOneObject)
    ->ArgsProduct({{10000, 40000}, {1000, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// No item of the plant stands in alarm: the filter searches every subtree to its end and the
// view shows nothing, the most the filter's own pass can cost.
void BM_AlarmsOnly(benchmark::State& state) {
    App();
    PlantWindow w;
    for (auto _ : state) {
        w.window.SetAlarmsOnly(true);
        QCoreApplication::processEvents();
        w.window.SetAlarmsOnly(false);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_AlarmsOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace torvin

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    torvin::theApp = &app;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    torvin::theApp = nullptr;
    return 0;
}
