// What the chart window does, without the window: period buttons and stepping, the zoom stack
// and the mapping of a drag to a new period, the date-range checks, tooltips, tracking state,
// the large web chart address, and the threshold editor and options sheet with their wire forms.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chart/chart_model.h"
#include "hvlib/web/hv_service.h"

namespace torvin {

// ---- period changes and stepping (pure) ----

// The offset after switching from `current` to a period of `newPeriod` ("1" .. "365").
std::int32_t OffsetForNewPeriod(const ChartRequestState& current, ChartPeriod newPeriod,
                                std::time_t now, const LocalTime& lt);
// "<" (-1), ">" (+1), "<<" (-10), ">>" (+10): the request state after the step. A date range
// moves both bounds by calendar days.
ChartRequestState StepRequest(const ChartRequestState& current, int days, const LocalTime& lt);

// ---- date range ----

// Empty when From..To is acceptable, else the message to show.
std::string CheckDateRange(std::time_t from, std::time_t to);
// To from From for the dialog's "1 day", "1 week" and "1 month" buttons (0, 6, 29 days later).
std::time_t DateRangePreset(std::time_t from, int button, const LocalTime& lt);

// ---- plot geometry left by the last paint ----
struct PlotArea {
    int firstX = 0;  // left
    int lastX = 0;   // left + plot width
    int top = 0;
    int bottom = 0;
    int Width() const { return lastX - firstX; }
};

// The sample index under x of a series of n samples, clamped to the series; -1 for n == 0.
int SampleIndexAt(int x, const PlotArea& plot, std::size_t n);

// ---- tooltips ----
std::string PriorityName(std::int32_t priority);
// The tooltip of sample `index`; nullopt when its time cannot be read (logged).
std::optional<std::string> TooltipText(const ChartModel& model, int index);

// ---- numbers the user types ----
// Blanks around a decimal floating number (sign, digits, fraction, exponent) and nothing else,
// finite: "4O", "nan", "inf", "" and "1e999" are refused. Independent of the C locale.
std::optional<double> ReadUserNumber(std::string_view text);

// ---- threshold editor ----
// The error lines of the threshold editor (each beginning with "\n"); empty when valid.
std::string ValidateThresholds(ThresholdMode mode, const std::array<double, 6>& values);
// The warning text shown for the lines above.
std::string ThresholdWarningText(const std::string& lines);
inline constexpr const char* kThresholdWarningTitle = "Threshold Values Set Incorrectly";
// What the editor's fields hold: enabled, mode, the six values as typed and the six messages.
struct ThresholdEditorFields {
    bool enabled = false;
    ThresholdMode mode = 0;
    std::array<std::string, 6> values{"0.0", "0.0", "0.0", "0.0", "0.0", "0.0"};
    std::array<std::string, 6> messages;
};
// The fields for an instance (without thresholds: every value "0.0", no messages).
ThresholdEditorFields ThresholdEditorStart(const InstanceThresholds* t);
// OK of the editor: empty and `target` updated (the custom-messages flag set when any message
// is not empty), or the warning text with `target` unchanged. A value that is not a number
// (ReadUserNumber) adds the line "\nInvalid entry: <name> Threshold" and nothing is checked
// further.
std::string ApplyThresholdEditor(const ThresholdEditorFields& f, InstanceThresholds& target);
// "SetThreshold ..." for the instance's thresholds.
std::string SetThresholdText(const std::string& instanceKey, const InstanceThresholds& t);

// ---- chart options sheet ----
struct OptionsSheetFields {
    int chartType = 0;  // "Default", "Bar Chart", "Line Chart", "Sparse Chart"
    int normalize = 0;  // "Default", "Off", "On"
    int scaling = 0;    // "Default" .. "Thresholds Clipped 2x"
    std::string yMax = "0", yMin = "0", stdevClip = "0";
    int targetMode = 0;  // "Off", "Line", "Range"
    std::string targetValue = "0", targetUpper = "0", targetLower = "0";
    std::array<int, 7> lines{};  // by LineIndex: "Default", "Off", "On"
};
// The sheet's fields for a record (nullptr: every drop-down on its first entry, numbers "0").
OptionsSheetFields OptionsSheetFromRecord(const ChartOptions* record);
// Writes the fields back into the record (OK of the sheet) and normalises its line flags.
void ApplyOptionsSheet(const OptionsSheetFields& fields, ChartOptions& record);
// "SET_CHARTING_OPTIONS ..." for the record.
std::string SetChartingOptionsText(const std::string& instanceKey, const ChartOptions& record);

// ---- Y-axis range dialog ----
struct YAxisResult {
    bool accepted = false;
    int invalidField = -1;  // 0 upper, 1 lower: "Invalid entry"
};
YAxisResult ApplyYAxisRange(ChartDisplaySettings& display, const std::string& upper,
                            const std::string& lower);
// "Reset": the automatic bounds of the last paint become the range; the two field texts.
std::pair<std::string, std::string> ResetYAxisRange(ChartDisplaySettings& display);

// ---- large web chart ----
// The path of the big chart page of the instance for the request (before any encoding).
std::string BigChartPage(const std::string& instanceKey, const ChartRequestState& request);
// The sign-in address of the big chart page; `password` is the form the connection thread
// keeps (enciphered), never the clear text.
std::string BigChartAddress(const std::string& server, const std::string& email,
                            const std::string& password, const std::string& instanceKey,
                            const ChartRequestState& request);

// ---- tracking ----
// GetTrackingData's source over XML-RPC: three attempts of "GetOverlays".
std::function<OverlayResult(const std::string&, const std::string&, const std::string&)>
MakeTrackingFetcher(HvWeb::HvServiceEndpoint endpoint);

// A time of the tracking details as "%m/%d/%Y %H:%M:%S": a 12-digit key, 14 digits
// (YYYYMMDDHHMMSS) or a month/day/year text with or without seconds; any other value as it is.
std::string TrackingTimeText(const std::string& value);
// The rows of the details grid of a tracking item: what the overlay tells of the shipment, the
// span ("Start", "End") and the tracking properties, times formatted as above.
std::vector<std::pair<std::string, std::string>> TrackingDetailRows(const TrackingItem& item);

// The window's state and commands around a model.
class ChartWindowLogic {
  public:
    struct ZoomEntry {
        ChartPeriod period = 0;
        std::int32_t dayOffset = 0;
        std::string rangeFrom, rangeTo;
    };

    explicit ChartWindowLogic(ChartModel& model) : model_(model) {}

    // The automatic reload asks every chart; only a visible one showing today up to now reloads.
    bool AutoRefresh(bool visible);
    // Where the date-range dialog starts: the shown range, else the window's own bounds.
    std::pair<std::time_t, std::time_t> DateRangeStart() const;

    // Period buttons "1", "3", "7", "30", "365" (0, 10 .. 40) and "Today".
    void SelectPeriod(ChartPeriod period);
    void Today();
    void Step(int days);  // -10, -1, +1, +10
    void Refresh();
    // The date-range dialog's OK: empty on success (the chart is requested), else the message.
    std::string ApplyDateRange(std::time_t from, std::time_t to);
    // A drag from x1 to x2 over the plot.
    void ZoomIn(int x1, int x2);
    // False when the stack is empty (nothing happens).
    bool ZoomOut();

    // Tracking display: selects an item and shows it; false (logged) for an illegal index.
    bool ShowTracking(int item);
    bool ShowTrackingDetails(int item, std::vector<std::pair<std::string, std::string>>& rows);
    // After a paint with tracking shown the window shows it again.
    bool reShowTracking = false;

    // Geometry of the last paint (GetGraphInfo).
    PlotArea plot;
    bool zoomRectShown = false;
    const std::vector<ZoomEntry>& ZoomStack() const { return zoomStack_; }
    // How many times the chart was requested (what a window would queue).
    int requests = 0;

  private:
    void Request(ChartPeriod period, std::int32_t offset);
    ZoomEntry Current() const;

    ChartModel& model_;
    std::vector<ZoomEntry> zoomStack_;
};

}  // namespace torvin
