// Chart paint time at 1200x800 against the floor: QPainter drawing one plain polyline through
// the same points. A line chart with thresholds (zone colours and lines), a target band, events
// and a secondary series; 1,000, 2,880, 35,040 and 350,400 samples (about ten days and 30 days
// at 15 minutes, 365 days at 15 minutes, 365 days at 90 seconds). "Reduced" repaints unchanged data
// (the window's case: expose, resize, tooltip, zoom rectangle); "FirstPaint" is the first paint
// after new data; "Full" draws every sample (no column reduction). Run with
// QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <cmath>
#include <random>

#include "chart/chart_graph.h"
#include "platform/qt/qt_chart_surface.h"

namespace torvin {
namespace {

constexpr int kW = 1200, kH = 800;

void EnsureApp() {
    static int argc = 1;
    static char name[] = "chart_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app =
        QGuiApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
    (void)app;
}

ChartModel MakeModel(int n) {
    ChartInstance in;
    in.id = "{1A000000-0000-4000-8000-000000000001}";
    in.instanceId = 1001;
    in.title = "Bench";
    in.request.period = kPeriodYear;
    in.thresholds.enabled = true;
    in.thresholds.mode = 2;
    in.thresholds.values = {40, 42, 45, 30, 28, 25};
    ChartModel m(in);
    m.RequestHistory(kPeriodYear, 0);
    m.loading = false;
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 0.8);
    const LocalTime& lt = m.Clock();
    const std::time_t start = lt.FromFields(2023, 1, 1, 0, 0, 0);
    const std::time_t step = 365 * 86400 / n;
    m.primary.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double day = static_cast<double>(i) * static_cast<double>(step) / 86400.0;
        double v = 36 + 3 * std::sin(day * 2 * M_PI) + noise(rng);
        if (std::fmod(day * 4, 1.0) < 0.08) v += 8;
        m.primary.push_back({TimeToIntervalIndex(start + i * step, lt), v, 1, 1});
    }
    m.secondary = m.primary;
    for (HistorySample& s : m.secondary) s.value -= 6;
    for (int e = 0; e < 20; ++e) {
        const std::size_t a = static_cast<std::size_t>(n) * static_cast<std::size_t>(e) / 20;
        m.events.push_back({m.primary[a].key, m.primary[a + static_cast<std::size_t>(n) / 60].key,
                            3, 1 + e % 3, e % 2 == 0});
    }
    m.options.lineSettings = {1, 1, 1, 1, 1, 1, 1};
    m.options.targetMode = 2;
    m.options.targetUpper = 38;
    m.options.targetLower = 33;
    m.display.targetMode = 2;
    NormalizeLineFlags(m.options);
    return m;
}

void BM_ChartPaint(benchmark::State& state, bool reduce, bool antialias = true, bool fresh = false,
                   qreal scale = 1.0) {
    EnsureApp();
    ChartModel m = MakeModel(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (fresh) m.InvalidateDrawCache();
        QtChartSurface surface(kW, kH, antialias, false, scale);
        LineGraph graph(surface, m, kW, kH);
        graph.reduce = reduce;
        graph.Draw();
        DrawChartOverlays(surface, m, graph.GetGraphInfo());
        benchmark::DoNotOptimize(surface.Image().constBits());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ChartPaintReduced(benchmark::State& state) {
    BM_ChartPaint(state, true);
}
void BM_ChartPaintFull(benchmark::State& state) {
    BM_ChartPaint(state, false);
}
// The first paint after new data: the per-column digest is made from every sample.
void BM_ChartFirstPaint(benchmark::State& state) {
    BM_ChartPaint(state, true, true, true);
}
// The chart window on a screen at twice the pixel density (four times the pixels).
void BM_ChartPaintScale2(benchmark::State& state) {
    BM_ChartPaint(state, true, true, false, 2.0);
}
// Without antialiasing, as for GIF export.
void BM_ChartPaintAliased(benchmark::State& state) {
    BM_ChartPaint(state, true, false);
}

// The floor: a fresh image and one plain polyline through the primary series' points.
void BM_PolylineFloor(benchmark::State& state) {
    EnsureApp();
    ChartModel m = MakeModel(static_cast<int>(state.range(0)));
    QtChartSurface probe(kW, kH, true);
    LineGraph g(probe, m, kW, kH);
    g.Draw();
    const std::size_t n = m.primary.size();
    QPolygonF points;
    points.reserve(static_cast<qsizetype>(n));
    for (std::size_t i = 0; i < n; ++i)
        points << QPointF(g.IndexToX(i, n), g.ValueToY(m.primary[i].value));
    for (auto _ : state) {
        QImage image(kW, kH, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(Qt::blue);
        pen.setCosmetic(true);
        p.setPen(pen);
        p.drawPolyline(points);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ChartPaintReduced)
    ->Arg(1000)
    ->Arg(2880)
    ->Arg(35040)
    ->Arg(350400)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartFirstPaint)
    ->Arg(1000)
    ->Arg(2880)
    ->Arg(35040)
    ->Arg(350400)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolylineFloor)
    ->Arg(1000)
    ->Arg(2880)
    ->Arg(35040)
    ->Arg(350400)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartPaintScale2)->Arg(1000)->Arg(35040)->Arg(350400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartPaintAliased)
    ->Arg(1000)
    ->Arg(2880)
    ->Arg(35040)
    ->Arg(350400)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartPaintFull)
    ->Arg(1000)
    ->Arg(2880)
    ->Arg(35040)
    ->Arg(350400)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace torvin
