// The chart window as the connection thread sees it. The thread never touches a window: it
// sends the chart-data requests for an instance key and hands each reply, with its request
// code, to the host (IConnectionHost::UpdateChart), which queues a copy to the window
// registered under that key. The window parses it on its own thread (IChartWindow).
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "chart/chart_model.h"
#include "connection/connection_control.h"

namespace torvin {

class IServerCall;

// One reply of the chart-data sequence, copied for the window.
struct ChartReply {
    std::string key;  // the instance key the chart is registered under
    int requestCode = 0;
    std::string text;
    // History (code 2) of a summary instance: its companion under "Stops_Summary" when the
    // store holds one.
    std::optional<ChartInstance> companion;
    // History (code 2): the tracking overlays and the second series fetched for it.
    ChartHistoryExtras extras;
    // The instance as the store holds it (title, data type, labels), with the first reply of a
    // sequence: a window opened from the tree knows only what the tree shows.
    std::optional<ChartInstance> instance;
};

// A chart window. UpdateChart runs on the window's own thread with a reply the host queued;
// it returns whether the reply parsed.
class IChartWindow {
  public:
    virtual ~IChartWindow() = default;
    virtual bool UpdateChart(const ChartReply& reply) = 0;
};

// Parses `reply` into `model` as its window does: the companion first, then the model's
// dispatcher. After events the model is due for a redraw (`redraw` set).
bool ApplyChartReply(ChartModel& model, const ChartReply& reply, bool* redraw = nullptr);

// The tracking overlays of an instance between two sample keys (attempts and their traces
// included); how the connection thread reaches the provider's web application.
using OverlayFetcher = std::function<OverlayResult(
    const std::string& instanceKey, const std::string& firstKey, const std::string& lastKey)>;

// What the connection thread fetches for the history reply `history` of the chart whose request
// state, instance (with its tracking flag) and companion `sequence` holds: the overlays of the
// series' span through `fetch` (unset: none), then the second series through `server` (a reply
// that does not parse is left out). `sequence` is left as the window's model will be. When
// `wanted` says no after the overlays came (the window closed), nothing more is asked.
ChartHistoryExtras FetchHistoryExtras(ChartModel& sequence, const std::string& history,
                                      const OverlayFetcher& fetch, IServerCall& server,
                                      const std::function<bool()>& wanted = {});

// What GETHISTORY carries: the instance and the window's request state (period, offset, date
// range and the window bounds the range requests send). A queue entry without it uses the
// instance's key with the default request (today).
struct ChartHistoryParam : CommandParam {
    std::string instanceKey;
    ChartRequestState request;
};

// The chart's day range as the event and sticky-note requests send it: "%Y-%m-%d 0:0:0" of the
// first day and "%Y-%m-%d 23:59:59" of the last.
std::string ChartRangeStartText(std::time_t windowStart, const LocalTime& lt);
std::string ChartRangeEndText(std::time_t windowEnd, const LocalTime& lt);

// Whether a reply of `requestCode` parses (a check on a scratch model, so the sequence stops
// where the window's parse would fail). Sticky notes look their authors up through `server`,
// which fills the process's address cache for the window's own parse.
bool ChartReplyParses(int requestCode, const std::string& reply, IServerCall& server);
bool ChartReplyParses(int requestCode, const std::string& reply);

// Points the model's event and sticky-note readers at the event parsers (`server` for the
// authors' addresses; null: cached ones only). `server` must outlive the model.
void UseEventReaders(ChartModel& model, IServerCall* server);

// Summary instances: object "Temperature_Summary", numeric id 201051-201059 or 202051-202059.
bool IsSummaryChartInstance(const std::string& objectName, std::int32_t instanceId);
inline constexpr std::int32_t kSummaryCompanionOffset = 30;
inline constexpr const char* kSummaryObjectName = "Temperature_Summary";
inline constexpr const char* kSummaryCompanionObjectName = "Stops_Summary";

}  // namespace torvin
