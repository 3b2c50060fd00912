// The model behind a chart window: the request state, the replies the connection thread hands
// over (server time, thresholds, history, secondary history, time zone, charting options), the
// sample series and the arithmetic of the time span.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chart/chart_time.h"
#include "chart/overlays.h"
#include "platform/settings_store.h"
#include "tree/monitor_node.h"

namespace torvin {

struct HistorySample {
    std::string key;  // YYYYMMDDHHMM
    double value = 0;
    std::int32_t count = 0;  // readings behind the value; > 0 takes part in the automatic range
    std::int32_t state = 0;  // >= 1 present, 0 no reading, < 0 present (shown scaled)
};

using ChartPeriod = std::int32_t;
inline constexpr ChartPeriod kPeriodToday = 0;
inline constexpr ChartPeriod kPeriodThreeDays = 10;
inline constexpr ChartPeriod kPeriodSevenDays = 20;
inline constexpr ChartPeriod kPeriodThirtyDays = 30;
inline constexpr ChartPeriod kPeriodYear = 40;
inline constexpr ChartPeriod kPeriodDateRange = 50;

// 0->1, 10->3, 20->7, 30->30, 40->365, anything else -1.
int DaysForPeriod(ChartPeriod period);

// What the chart of an instance asks for.
struct ChartRequestState {
    ChartPeriod period = kPeriodToday;
    std::int32_t dayOffset = 0;  // <= 0: days the window's end lies before today
    std::string rangeFrom;       // "%Y-%m-%d", only for the date range
    std::string rangeTo;
    std::time_t windowStart = 0;
    std::time_t windowEnd = 0;
};

using ThresholdMode = std::int32_t;  // 0 upper only, 1 lower only, 2 both

enum ThresholdIndex : int {
    kUpperGreen = 0,
    kUpperYellow,
    kUpperRed,
    kLowerGreen,
    kLowerYellow,
    kLowerRed,
};

struct InstanceThresholds {
    bool enabled = false;
    bool customMessages = false;
    ThresholdMode mode = 0;
    std::array<double, 6> values{};  // by ThresholdIndex
    std::array<std::string, 6> messages;

    bool UpperActive() const { return mode == 0 || mode == 2; }
    bool LowerActive() const { return mode == 1 || mode == 2; }
};

using TargetMode = std::int32_t;  // 0 none, 1 single value, 2 band
using ChartType = std::int32_t;   // 0 Default, 1 Bar, 2 Line, 3 Sparse
using ChartScaling = std::int32_t;

enum LineIndex : int {
    kLineRed = 0,
    kLineYellow,
    kLineGreen,
    kLineGreenLow,
    kLineYellowLow,
    kLineRedLow,
    kLineTarget,
};

struct ChartOptions {
    std::string name = " ";
    ChartType chartType = 0;
    ChartScaling scaling = 0;
    double yMax = 0.0;
    double yMin = 0.0;
    double stdevClip = 2.0;
    bool normalize = false;
    std::string extra = " ";
    std::array<std::int32_t, 7> lineSettings{-1, -1, -1, -1, -1, -1, -1};  // by LineIndex
    std::array<bool, 7> lineFlags{};  // effective, from NormalizeLineFlags
    TargetMode targetMode = 0;
    double targetValue = 0.0;
    double targetUpper = 0.0;
    double targetLower = 0.0;
    // The user record, from which unset line settings are inherited.
    std::shared_ptr<const ChartOptions> parent;
};

void NormalizeLineFlags(ChartOptions& record);

struct ChartDisplaySettings {
    bool backgroundColors = true;
    bool gridLines = false;
    bool thresholdLines = true;
    bool thresholdColors = true;
    TargetMode targetMode = 0;
    ChartType chartType = 2;
    std::string serverTimeText;
    std::string timeZoneText;
    float autoMax = -1.0f;
    float autoMin = -1.0f;
    float yMax = -1.0f;
    float yMin = -1.0f;
    bool rangeSet = false;
    ChartScaling scaling = 0;
    bool derived = false;
};

// The fixed range that the scaling mode derives from the options and the thresholds.
void DeriveFixedRange(const ChartOptions& options, const InstanceThresholds& thresholds,
                      ChartDisplaySettings& display);

// The registry preferences: the effective chart type ("ChartType" when the record says Default)
// and the four display flags; missing values are written back with their defaults.
void ReadChartPreferences(CRegistryKey& key, ChartType recordType, MetricDataType type,
                          ChartDisplaySettings& display);

// Plot style handed to the drawing: 2 state and count, 1 sparse kinds, 0 otherwise; legend style
// 2 for state and sparse_discrete, else 1.
int PlotStyleFor(MetricDataType type);
int LegendStyleFor(MetricDataType type);

// What the chart needs to know of its instance (a copy: the node belongs to the connection
// thread's store).
struct ChartInstance {
    std::string id;  // the instance key
    std::int32_t instanceId = 0;
    std::string title;  // the path name shown as the window title
    MetricDataType dataType = MetricDataType::Numeric;
    std::vector<std::pair<std::int32_t, std::string>> metricLabels;
    bool hasTrackingData = false;
    InstanceThresholds thresholds;
    ChartRequestState request;
};
ChartInstance ChartInstanceFrom(const CInstanceNode& node);

// The time span of the drawn series.
struct TimeSpan {
    std::time_t start = 0;
    std::time_t end = 0;
    std::int64_t days = 0;
    std::int64_t hours = 0;
};

enum UpdateChartCode : int {
    PARSE_SERVER_TIME = 0,
    PARSE_THRESHOLD = 1,
    PARSE_HISTORY = 2,
    PARSE_STICKY_NOTES = 3,
    PARSE_EVENTS = 4,
    PARSE_TIME_ZONE = 5,
    PARSE_CHART_OPTIONS = 6,
    PARSE_USER_CHARTING_OPTIONS = 7,
    PARSE_SECONDARY_HISTORY = 8,
};

// An event as the chart draws it (from the event records of the chart's span).
struct ChartEvent {
    std::string startKey;  // YYYYMMDDHHMM of the start
    std::string endKey;    // empty while open
    std::int32_t eventType = 0;
    std::int32_t priority = 0;  // 1 green, 2 yellow, 3 red, 4 black
    bool hasNotes = false;
    std::int32_t eventId = 0;
};

// A sticky note at its chart time.
struct ChartNote {
    std::string key;
    std::string text;
    std::int32_t noteId = 0;
};

// What the drawing keeps between paints of unchanged series (chart_graph.cpp). Not copied
// with the model.
struct ChartDrawCache;
class ChartDrawCacheSlot {
  public:
    ChartDrawCacheSlot() = default;
    ChartDrawCacheSlot(const ChartDrawCacheSlot&) {}
    ChartDrawCacheSlot& operator=(const ChartDrawCacheSlot&) {
        cache.reset();
        return *this;
    }
    std::shared_ptr<ChartDrawCache> cache;
};

// What goes with a history reply besides its text, fetched off the window's thread by the
// connection thread: the tracking overlays of the series' span (when the instance has tracking
// data and a web application is configured) and the reply of the second series.
struct ChartHistoryExtras {
    std::optional<OverlayResult> tracking;
    std::optional<std::string> secondaryReply;  // "GetSecondaryHistory" or the companion's history
};

class ChartModel {
  public:
    explicit ChartModel(ChartInstance instance, const LocalTime& lt = SystemLocalTime());

    // ---- state ----
    ChartInstance instance;
    std::vector<HistorySample> primary;
    std::vector<HistorySample> secondary;
    double dataMax = 0.0;
    double dataMin = 0.0;
    int tagStatus = 0;
    std::string serverTimeKey;
    std::time_t serverNow = 0;
    std::string timeZoneText;
    ChartOptions options;
    std::shared_ptr<ChartOptions> userOptions;
    ChartDisplaySettings display;
    std::vector<ChartEvent> events;
    std::vector<ChartNote> notes;
    std::vector<TrackingItem> trackingItems;
    std::vector<std::pair<std::string, std::string>> trackingMarkers;  // label, time key
    std::string secondaryId;  // the linked instance of a tag chart, as found by tracking
    // A summary instance's companion (its stops), whose history is the secondary series.
    std::optional<ChartInstance> companion;
    bool showTracking = true;    // tracking display allowed (off for sparse data)
    bool trackingShown = false;  // m_bShowTrackingInfo
    int trackingItem = -1;       // selected tracking item
    bool openedForTrackingView = false;
    bool growForTrackingPanel = false;
    bool loading = false;  // "Chart Loading..." until the history is parsed
    std::int64_t primaryCountSum = 0;

    // ---- collaborators (set by the owner; all optional) ----
    CRegistryKey* settings = nullptr;
    // The event and sticky-note readers, which fill `events` and `notes`.
    std::function<bool(const std::string& reply)> parseEvents;
    std::function<bool(const std::string& reply)> parseStickyNotes;

    const LocalTime& Clock() const { return *lt_; }
    // The drawing reuses its per-column digest of a series while the series is the same vector
    // of the same size; after changing samples in place, call this.
    void InvalidateDrawCache() { drawCache.cache.reset(); }
    ChartDrawCacheSlot drawCache;

    // ---- parsers ----
    // `extras` go with a history reply (code 2): what was fetched for it besides.
    bool UpdateChart(int requestCode, const std::string& reply,
                     const ChartHistoryExtras& extras = {});
    bool ParseServerTime(std::string_view reply);
    int ParseHistoryInternal(std::string_view reply);
    int ParseSecondaryHistory(std::string_view reply);
    // The history, then the overlays and the second series fetched for it (none: the chart
    // shows without them). Never waits for anything.
    int ParseHistory(std::string_view reply, const ChartHistoryExtras& extras = {});
    bool ParseThreshold(std::string_view reply);
    bool ParseTimeZone(std::string_view reply);
    bool ParseChartingOptions(std::string_view reply);
    bool ParseChartOptions(std::string_view reply);
    // Takes the overlays fetched for the primary series' span: the tracking items, their time
    // marks, the tag status and the secondary identifier. Returns the number of items (0 when
    // none were fetched or the fetch failed: the chart then shows without overlays).
    int ApplyTrackingData(const std::optional<OverlayResult>& fetched);

    // ---- requests ----
    // Stores period and offset, clears the series and computes the window bounds; the requests
    // to send are RequestTexts().
    void RequestHistory(ChartPeriod period, std::int32_t dayOffset);
    // "hist %s %d %d\r\n" or "HIST_DR2 %s %s %s\r\n" for the current request state.
    std::string HistoryRequestText() const;
    // The history request of the companion instance for the same period; empty without one.
    std::string CompanionHistoryRequestText() const;
    // "GetSecondaryHistory %s {%s} %s %s\r\n"; empty without a secondary id or samples.
    std::string SecondaryHistoryRequestText() const;
    // The request of the second series after the history and its tracking data are in: a tag
    // chart's trailer air, else a summary's companion history; empty when there is none.
    std::string SecondSeriesRequestText() const;
    bool IsTagChart() const;

    // ---- derived ----
    TimeSpan ComputeTimeSpan() const;
    // The effective chart type, for sparse charts the tag status is ignored.
    ChartType EffectiveChartType() const { return display.chartType; }

  private:
    int ParseSeries(std::string_view reply, std::vector<HistorySample>& out, bool countSum);

    const LocalTime* lt_;
};

// The ";"-separated fields after the first line, with ";;" widened to "; ;" twice so empty
// fields keep their positions. With `stopAtEmpty` the list ends at the first empty field.
std::vector<std::string> RecordFields(std::string_view reply, bool stopAtEmpty);

// Base64 of `text` without double quotes, "NULL" when empty: how free texts and dates travel.
std::string WireText(std::string_view text);

}  // namespace torvin
