// One paint of a chart: layout, y range and labels, time axis, background, grid, thresholds,
// target, the series as bars, lines or points, title, tag messages and legend; then the window's
// overlays (events, sticky notes, tracking). A graph object lives for one paint.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chart/chart_model.h"
#include "chart/chart_surface.h"

namespace torvin {

// What a paint hands back to the window (GetGraphInfo).
struct GraphInfo {
    int plotLeft = 0, plotTop = 0, plotRight = 0, plotBottom = 0;
    int width = 0, height = 0;
    float axisMin = 0, axisMax = 0;
    TimeSpan span;
    std::size_t firstPresent = 0, lastPresent = 0;  // sample indices, for tooltips
};

struct ChartLayout {
    int u = 14;
    int left = 0, top = 0, bottomMargin = 0, right = 0;
    int plotHeight = 0, plotWidth = 0, plotBottom = 0;
};
ChartLayout ComputeLayout(int width, int height);

class ChartGraph {
  public:
    ChartGraph(ChartSurface& surface, ChartModel& model, int width, int height);
    virtual ~ChartGraph() = default;

    // The whole paint; updates the display settings' automatic bounds.
    void Draw();
    GraphInfo GetGraphInfo() const;

    // ---- the steps, public so tests can check them ----
    virtual bool IsDrawable() { return true; }
    virtual void DrawThresholdLines() {}
    virtual void SetThresholdPositions(int mode, float upperRed, float upperGreen,
                                       float upperYellow, float lowerRed, float lowerGreen,
                                       float lowerYellow);
    virtual void DrawTarget() {}
    virtual void ComputeYRange();
    void ComputeDataRange();
    void ComputeYLabels();

    const ChartLayout& Layout() const { return layout_; }
    float axisMax = -3.402823e38f;
    float axisMin = 3.402823e38f;
    bool maxAuto = true, minAuto = true;
    int stepsAbove = 0, stepsBelow = 0;
    double step = 1.0;
    int exponent = 0;
    double labelUnit = 1.0;
    std::string prefix;
    double labelInterval = 1.0;
    int labelDecimals = 0;
    int plotStyle = 0;
    int legendStyle = 1;
    int tagStatus = 0;
    bool internalInstall = false;
    // Heights of the six thresholds above the plot bottom (ThresholdIndex order) and whether
    // each line is shown; the target lines' heights.
    std::array<int, 6> thresholdHeight{};
    std::array<bool, 6> thresholdVisible{};
    std::array<bool, 6> thresholdActive{};
    TimeSpan span;

    // y of a value; x of sample i of n.
    float ValueToY(double v) const;
    float IndexToX(std::size_t i, std::size_t n) const;
    // The labels the value axis shows, bottom to top (value, text).
    std::vector<std::pair<double, std::string>> ValueLabels();
    // The time-axis labels (x, text) and tick positions with whether each is labelled.
    struct TimeTick {
        int x;
        std::string text;  // empty: tick only
        bool major;        // a grid line goes here
    };
    std::vector<TimeTick> TimeTicks();
    // The x of a local time: at the sample of that time (extrapolated past the ends), so that
    // labels and day columns line up with the data also when a reply stops before the end of
    // its period. Spans that do not start at the first sample are spread evenly instead.
    float TimeToX(std::time_t t) const;
    std::string FormatLabel(double v) const;

  protected:
    virtual void ComputeSamplePosition(double value, std::size_t i, std::size_t n);
    virtual void BeginSample() {}
    virtual void EndGap();
    virtual void PrepareSeries(int series);
    virtual void DrawSegment() = 0;
    virtual void DrawUpperColors() = 0;
    virtual void DrawLowerColors() = 0;
    virtual void DrawBothColors() = 0;
    virtual void AfterSample();
    virtual int GetBarWidth() { return 0; }
    // Draws a series when samples outnumber pixel columns; false to draw sample by sample.
    virtual bool DrawReduced(const std::vector<HistorySample>&, int) { return false; }

    void DrawBackground();
    void DrawGrid();
    void DrawTitle();
    void DrawTagStatus();
    void DrawSeries();
    void DrawOneSeries(const std::vector<HistorySample>& s, int series);
    void DrawTimeAxis();
    void DrawValueAxis();
    void DrawLegend();
    void DrawStatistics();
    bool HasThresholdColours(int series) const;
    // The value a present sample draws: with plot style 2 one without readings repeats the
    // last one with readings (false while there is none yet).
    bool ValueToDraw(const HistorySample& smp, double& v);
    // The stroke from the previous sample to this one: in threshold zones (mode 0 upper, 1
    // lower, else both) or in the series pen.
    void DrawStroke(bool zones, int mode);
    // Widens the span of present samples of the primary series to [first, last].
    void NotePresent(std::size_t first, std::size_t last);
    // Whether sample i counts as present and the value to draw (held for plot style 2).
    bool Present(const HistorySample& s) const;

    ChartSurface& s_;
    ChartModel& m_;
    ChartDisplaySettings& d_;
    int W_, H_;
    ChartLayout layout_;
    int fontHeight_ = 15;
    int titleRight_ = 0;  // where the title's first line ends (the legend keeps clear of it)
    // Current sample geometry.
    float x_ = 0, y_ = 0, prevX_ = 0, prevY_ = 0, slotX_ = 0;
    double value_ = 0;
    bool havePrev_ = false;
    bool afterGap_ = false;
    int series_ = 0;
    Pen pen_{kPalBlue_, PenStyle::Solid, 1};
    int brush_ = 6;
    double held_ = 0;
    bool haveHeld_ = false;
    std::size_t firstPresent_ = 0, lastPresent_ = 0;
    std::time_t firstTime_ = 0, lastTime_ = 0;
    bool byKey_ = false;
    bool anyPresent_ = false;
    static constexpr int kPalBlue_ = 6;
};

class BarGraph : public ChartGraph {
  public:
    using ChartGraph::ChartGraph;
    void ComputeYRange() override;

  protected:
    void ComputeSamplePosition(double value, std::size_t i, std::size_t n) override;
    void PrepareSeries(int series) override;
    void DrawSegment() override;
    void DrawUpperColors() override;
    void DrawLowerColors() override;
    void DrawBothColors() override;
    int GetBarWidth() override;
    bool DrawReduced(const std::vector<HistorySample>& s, int series) override;

  private:
    void DrawBar(int left, int right, float value, bool zones);
    float barWidth_ = 1;
    int barLeft_ = 0, barRight_ = 0;
};

class LineGraph : public ChartGraph {
  public:
    using ChartGraph::ChartGraph;
    void DrawThresholdLines() override;
    void SetThresholdPositions(int mode, float upperRed, float upperGreen, float upperYellow,
                               float lowerRed, float lowerGreen, float lowerYellow) override;
    void DrawTarget() override;
    // Column reduction on or off (on by default); the pixel-identity test draws both.
    bool reduce = true;

  protected:
    void DrawSegment() override;
    void DrawUpperColors() override;
    void DrawLowerColors() override;
    void DrawBothColors() override;
    bool DrawReduced(const std::vector<HistorySample>& s, int series) override;
    // Draws from the previous point to the current one, split where it crosses the zone
    // boundaries, each part in its zone's colour.
    void DrawZoned(bool upper, bool lower);
    void ZonedSegment(float x0, float y0, float x1, float y1, bool upper, bool lower);
    int ZoneColourAt(float y, bool upper, bool lower) const;
    void Segment(float x0, float y0, float x1, float y1, int colour);
    bool sparse_ = false;
};

// Summary instances: a line chart without a target line.
class SummaryGraph : public LineGraph {
  public:
    using LineGraph::LineGraph;
    void DrawTarget() override {}
};

bool IsSummaryInstance(std::int32_t instanceId);

// The graph the window uses for the model's effective chart type.
std::unique_ptr<ChartGraph> MakeGraph(ChartSurface& surface, ChartModel& model, int width,
                                      int height);

// A whole chart as the window shows it: the graph, then events, sticky notes and tracking.
// Writes the axis bounds back into the model (dataMax/dataMin) as the window's mouse code
// expects.
GraphInfo RenderChart(ChartSurface& surface, ChartModel& model, bool internalInstall = false);

// The window's overlays over a drawn graph.
void DrawChartOverlays(ChartSurface& surface, const ChartModel& model, const GraphInfo& info);

// Where the event and sticky-note markers of the overlays lie (for the pointer: their tooltips
// and context menus). `index` is the event's or the note's place in the model's list.
struct OverlayHit {
    enum class Kind { Event, Note };
    Kind kind = Kind::Event;
    std::size_t index = 0;
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom excluded
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};
std::vector<OverlayHit> ChartOverlayHits(const ChartModel& model, const GraphInfo& info);

// The tracking item whose span covers the plot's x (the latest one where spans overlap); -1
// for none. Spans count whether tracking is shown or not.
int TrackingItemAt(const ChartModel& model, const GraphInfo& info, int x);

}  // namespace torvin
