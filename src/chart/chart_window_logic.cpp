/*
 * Holds the chart window's behaviour as plain functions and one class over a ChartModel. The free
 * functions compute request states, date-range checks, tooltips, threshold and options-sheet
 * conversions, wire lines and the big-chart address, and none of them keeps state.
 * ChartWindowLogic keeps the zoom stack, the plot geometry and flags, and a count of requests.
 * Each of its commands first updates model_.instance.request and its zoom state, then calls
 * Request. Request asks the model for history and counts the call. Times go through the model's
 * Clock(), so the zone and "now" follow that LocalTime.
 */
#include "chart/chart_window_logic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/trace.h"
#include "hvlib/web/hv_http_wire.h"
#include "tree/value_format.h"

namespace torvin {

std::int32_t OffsetForNewPeriod(const ChartRequestState& current, ChartPeriod newPeriod,
                                std::time_t now, const LocalTime& lt) {
    const int n = DaysForPeriod(newPeriod);
    if (current.period == kPeriodDateRange) {
        const auto from = ReadDateText(current.rangeFrom, lt);
        // An unreadable From or a From in the future keeps the new period at today (offset 0).
        if (!from || *from > now) return 0;
        const std::time_t elapsed = now - *from;
        std::int64_t d = elapsed / 86400;
        // The leftover is rounded up to a whole day once it reaches an hour. For example, 10 days
        // and 2 hours gives d = 11. With n = 7 this returns 7 - 11 = -4.
        if ((elapsed % 86400) / 3600 > 0) ++d;
        if (d <= n) return 0;
        return static_cast<std::int32_t>(n - d);
    }
    const std::int32_t o = current.dayOffset;
    const int days = DaysForPeriod(current.period);
    // The window is shifted so that it ends where the old one ended, and only when the old offset
    // reaches back at least n days. For example, if the current period spans 1 day at offset -10
    // and the new one spans 7, the result is -10 - 1 + 7 = -4.
    if (-static_cast<std::int64_t>(o) >= n) return o - days + n;
    return 0;
}

ChartRequestState StepRequest(const ChartRequestState& current, int days, const LocalTime& lt) {
    ChartRequestState r = current;
    if (r.period == kPeriodDateRange) {
        // Calendar days, so a step across a daylight-saving change lands on the next date.
        auto move = [&](std::string& text) {
            if (auto t = ReadDateText(text, lt)) text = DateText(lt.AddDays(*t, days), lt);
        };
        move(r.rangeFrom);
        move(r.rangeTo);
        return r;
    }
    if (days == 1) {
        // Stepping forward stops at 0, the newest position.
        if (r.dayOffset < 0) ++r.dayOffset;
    } else if (days == -1) {
        --r.dayOffset;
    } else {
        // Widened to 64 bits before clamping to INT32_MIN..0. For example, -3 + 10 = 7 gives 0.
        const std::int64_t o = static_cast<std::int64_t>(r.dayOffset) + days;
        r.dayOffset = static_cast<std::int32_t>(
            std::max<std::int64_t>(std::min<std::int64_t>(o, 0), INT32_MIN));
    }
    return r;
}

std::string CheckDateRange(std::time_t from, std::time_t to) {
    if (from > to) return "Sorry, date [From] cannot be set earlier than date [To]";
    // Whole days, so a range across a daylight-saving change counts as the calendar says.
    if ((to - from + 3600) / 86400 >= 366)
        return "Sorry, the date range selected must be less than a year";
    return {};
}

std::time_t DateRangePreset(std::time_t from, int button, const LocalTime& lt) {
    static const int kDays[] = {0, 6, 29};
    // Any other button index returns From unchanged.
    if (button < 0 || button > 2) return from;
    return lt.AddDays(from, kDays[button]);
}

int SampleIndexAt(int x, const PlotArea& plot, std::size_t n) {
    if (n == 0) return -1;
    const int w = plot.Width();
    // The product is formed in 64 bits. For example, w = 400, n = 96 and x - firstX = 200 give
    // index 48. A plot of zero or negative width maps every x to index 0.
    std::int64_t i =
        w > 0 ? static_cast<std::int64_t>(x - plot.firstX) * static_cast<std::int64_t>(n) / w : 0;
    if (i < 0) i = 0;
    if (i >= static_cast<std::int64_t>(n)) i = static_cast<std::int64_t>(n) - 1;
    return static_cast<int>(i);
}

std::string PriorityName(std::int32_t priority) {
    switch (priority) {
        case 1:
            return "Green";
        case 2:
            return "Yellow";
        case 3:
            return "Red";
        default:
            return "Unknown";
    }
}

namespace {

bool Labelled(MetricDataType t) {
    return t == MetricDataType::State || t == MetricDataType::Status ||
           t == MetricDataType::Event || t == MetricDataType::SparseDiscrete;
}

std::string LabelFor(const ChartInstance& in, double value) {
    // Rounded to the nearest integer, so 2.6 looks up label 3. The first label with that key wins.
    const auto v = static_cast<std::int32_t>(std::lround(value));
    for (const auto& [k, label] : in.metricLabels)
        if (k == v) return label;
    return FormatFixed(value, 2);
}

std::string ValueText(const ChartInstance& in, double value) {
    return Labelled(in.dataType) ? LabelFor(in, value) : FormatFixed(value, 2);
}

const ChartEvent* EventAt(const ChartModel& m, const std::string& key) {
    for (const ChartEvent& e : m.events)
        if (e.startKey <= key && (e.endKey.empty() || key <= e.endKey)) return &e;
    return nullptr;
}

}  // namespace

std::optional<std::string> TooltipText(const ChartModel& m, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m.primary.size()) return std::nullopt;
    const HistorySample& s = m.primary[static_cast<std::size_t>(index)];
    const auto t = IntervalIndexToTime(s.key, m.Clock());
    if (!t) {
        TraceF("ERROR: OnMouseMove - IntervalIndexToTime call 1 at %d, %s", index, s.key.c_str());
        return std::nullopt;
    }
    const std::string when = m.Clock().Format(*t, "%a %d-%b-%Y %I:%M%p");
    const MetricDataType type = m.instance.dataType;
    if (s.state == 0) {
        // A missing sample after the server's current time has not happened yet, unless serverNow
        // is 0.
        if (m.serverNow != 0 && *t > m.serverNow) return when + "\r\nNo data";
        if (type == MetricDataType::Count || type == MetricDataType::State ||
            type == MetricDataType::Sparse || type == MetricDataType::SparseDiscrete) {
            // For these types, a missing sample shows the last earlier sample that has state > 0.
            for (int i = index - 1; i >= 0; --i) {
                const HistorySample& p = m.primary[static_cast<std::size_t>(i)];
                if (p.state > 0) return when + "\r\nVal = " + ValueText(m.instance, p.value);
            }
            return when + "\r\nNo Data";
        }
        return when + "\r\nDown";
    }
    if (s.state < 0)
        return when + "\r\nVal = " + FormatFixed(s.value, 2) + " (" + FormatWithPrefix(s.value, 2) +
               ")";
    const std::string value = ValueText(m.instance, s.value);
    const std::string unit = FormatWithPrefix(s.value, 2);
    // The prefixed form is added only when it differs from the value text.
    std::string text = when + "\r\nVal = " + value + " " + (unit != value ? "( " + unit + ")" : "");
    if (const ChartEvent* e = EventAt(m, s.key)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "\r\nEvent type %d, priority ", e->eventType);
        text += buf + PriorityName(e->priority);
    }
    return text;
}

std::string ValidateThresholds(ThresholdMode mode, const std::array<double, 6>& v) {
    std::string lines;
    // Mode 0 checks the upper chain, mode 1 the lower chain, and mode 2 both, plus the upper
    // against the lower green.
    if (mode == 0 || mode == 2) {
        if (v[kUpperRed] < v[kUpperYellow])
            lines += "\nUpper Yellow Threshold is greater than Upper Red Threshold";
        if (v[kUpperYellow] < v[kUpperGreen])
            lines += "\nUpper Green Threshold is greater than Upper Yellow Threshold";
        if (mode == 2 && v[kUpperGreen] < v[kLowerGreen])
            lines += "\nLower Green Threshild is greater than Upper Yellow Threshold";
    }
    if (mode == 1 || mode == 2) {
        if (v[kLowerGreen] < v[kLowerYellow])
            lines += "\nLower Yellow Threshold is greater than Lower Green Threshold";
        if (v[kLowerYellow] < v[kLowerRed])
            lines += "\nLower Red Threshold is greater than Lower Yellow Threshold";
    }
    return lines;
}

std::string ThresholdWarningText(const std::string& lines) {
    return "The following errors occurred and must be corrected to continue: \n" + lines;
}

ThresholdEditorFields ThresholdEditorStart(const InstanceThresholds* t) {
    ThresholdEditorFields f;
    if (t == nullptr) return f;
    f.enabled = t->enabled;
    f.mode = t->mode;
    for (std::size_t i = 0; i < 6; ++i) {
        f.values[i] = FormatFixed(t->values[i], 2);
        f.messages[i] = t->messages[i];
    }
    return f;
}

std::optional<double> ReadUserNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // std::from_chars does not accept a leading '+', so it is removed here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // from_chars would also take "nan", "inf" and hexadecimal forms.
    if (text.empty() || text.find_first_not_of("0123456789.eE-+") != std::string_view::npos)
        return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // A value out of double range such as 1e999 sets ec, so it is refused with the malformed
    // forms.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string ApplyThresholdEditor(const ThresholdEditorFields& f, InstanceThresholds& target) {
    static const char* const kNames[6] = {"Upper Green", "Upper Yellow", "Upper Red",
                                          "Lower Green", "Lower Yellow", "Lower Red"};
    std::array<double, 6> v{};
    std::string unreadable;
    // All six values are read before anything else, so the warning lists every unreadable field at
    // once.
    for (std::size_t i = 0; i < 6; ++i) {
        const std::optional<double> n = ReadUserNumber(f.values[i]);
        if (!n) unreadable += std::string("\nInvalid entry: ") + kNames[i] + " Threshold";
        v[i] = n.value_or(0.0);
    }
    if (!unreadable.empty()) return ThresholdWarningText(unreadable);
    const std::string lines = ValidateThresholds(f.mode, v);
    if (!lines.empty()) return ThresholdWarningText(lines);
    // target is written only after both checks pass.
    target.enabled = f.enabled;
    target.mode = f.mode;
    target.values = v;
    target.messages = f.messages;
    target.customMessages = false;
    for (const std::string& m : f.messages)
        if (!m.empty()) target.customMessages = true;
    return {};
}

std::string SetThresholdText(const std::string& key, const InstanceThresholds& t) {
    char buf[1024];
    auto n = [&](int i) { return t.values[static_cast<std::size_t>(i)]; };
    auto m = [&](int i) { return WireText(t.messages[static_cast<std::size_t>(i)]); };
    std::snprintf(buf, sizeof buf, "SetThreshold %s %s %d %0.2f %0.2f %0.2f %s %s %s %s ",
                  key.c_str(), t.enabled ? "true" : "false", t.mode, n(kUpperGreen),
                  n(kUpperYellow), n(kUpperRed), t.customMessages ? "true" : "false",
                  m(kUpperGreen).c_str(), m(kUpperYellow).c_str(), m(kUpperRed).c_str());
    // The first line is copied out before buf is reused for the lower thresholds.
    std::string s = buf;
    std::snprintf(buf, sizeof buf, "%0.2f %0.2f %0.2f %s %s %s\r\n", n(kLowerGreen),
                  n(kLowerYellow), n(kLowerRed), m(kLowerGreen).c_str(), m(kLowerYellow).c_str(),
                  m(kLowerRed).c_str());
    return s + buf;
}

namespace {

double ReadNumberText(const std::string& text) {
    const char* b = text.c_str();
    char* e = nullptr;
    const double v = std::strtod(b, &e);
    // More lenient than ReadUserNumber: trailing text is ignored ("4O" gives 4), and no number or
    // a non-finite one gives 0.
    return e == b || !std::isfinite(v) ? 0.0 : v;
}

}  // namespace

OptionsSheetFields OptionsSheetFromRecord(const ChartOptions* r) {
    OptionsSheetFields f;
    if (r == nullptr) return f;
    // Out-of-range drop-down values fall back to the first entry.
    f.chartType = r->chartType >= 0 && r->chartType <= 3 ? r->chartType : 0;
    // A record never maps to "Default" (0). true gives "On" (2) and false gives "Off" (1).
    f.normalize = r->normalize ? 2 : 1;
    f.scaling = r->scaling >= 0 && r->scaling <= 7 ? r->scaling : 0;
    f.yMax = FormatFixed(r->yMax, 2);
    f.yMin = FormatFixed(r->yMin, 2);
    f.stdevClip = FormatFixed(r->stdevClip, 2);
    f.targetMode = r->targetMode >= 0 && r->targetMode <= 2 ? r->targetMode : 0;
    f.targetValue = FormatFixed(r->targetValue, 2);
    f.targetUpper = FormatFixed(r->targetUpper, 2);
    f.targetLower = FormatFixed(r->targetLower, 2);
    for (int i = 0; i < 7; ++i) {
        const std::int32_t s = r->lineSettings[static_cast<std::size_t>(i)];
        // The record values -1 and 0 map to entries 0 and 1, and any other value maps to 2.
        // ApplyOptionsSheet writes entry - 1 back, so a stored 5 returns as 1.
        f.lines[static_cast<std::size_t>(i)] = s == -1 ? 0 : s == 0 ? 1 : 2;
    }
    return f;
}

void ApplyOptionsSheet(const OptionsSheetFields& f, ChartOptions& r) {
    r.chartType = f.chartType;
    r.normalize = f.normalize == 2;
    r.scaling = f.scaling;
    r.yMax = ReadNumberText(f.yMax);
    r.yMin = ReadNumberText(f.yMin);
    r.stdevClip = ReadNumberText(f.stdevClip);
    r.targetMode = f.targetMode;
    r.targetValue = ReadNumberText(f.targetValue);
    r.targetUpper = ReadNumberText(f.targetUpper);
    r.targetLower = ReadNumberText(f.targetLower);
    for (std::size_t i = 0; i < 7; ++i) r.lineSettings[i] = f.lines[i] - 1;
    NormalizeLineFlags(r);
}

std::string SetChartingOptionsText(const std::string& key, const ChartOptions& r) {
    auto text = [](const std::string& s) {
        // An empty or single-blank text is sent as NULL, so the space-separated line keeps its
        // field count.
        return s == " " || s.empty() ? std::string("NULL") : s;
    };
    char buf[1024];
    const auto& l = r.lineSettings;
    std::snprintf(buf, sizeof buf,
                  "SET_CHARTING_OPTIONS %s %s %d %d %0.2f %0.2f %0.2f %d %s %d %d %d %d %d %d "
                  "%d\r\n",
                  key.c_str(), text(r.name).c_str(), r.chartType, r.scaling, r.yMax, r.yMin,
                  r.stdevClip, r.normalize ? 1 : 0, text(r.extra).c_str(), l[kLineTarget],
                  l[kLineRed], l[kLineYellow], l[kLineGreen], l[kLineGreenLow], l[kLineYellowLow],
                  l[kLineRedLow]);
    return buf;
}

YAxisResult ApplyYAxisRange(ChartDisplaySettings& d, const std::string& upper,
                            const std::string& lower) {
    YAxisResult r;
    // When yMax is exactly -1 nothing is read or changed and the result stays not accepted.
    if (d.yMax == -1.0f) return r;
    const std::string* texts[2] = {&upper, &lower};
    float values[2];
    for (int i = 0; i < 2; ++i) {
        // Strictly: "4O" must not become 4, and text is no range at all.
        const std::optional<double> v = ReadUserNumber(*texts[i]);
        // Converting to float can overflow a finite double such as 1e39 to infinity, which is
        // refused below.
        const float f = v ? static_cast<float>(*v) : 0.0f;
        if (!v || std::isinf(f) || std::isnan(f)) {
            r.invalidField = i;
            return r;
        }
        values[i] = f;
    }
    // Both fields are read before either bound is written, so a refusal leaves the display
    // unchanged.
    d.yMax = values[0];
    d.yMin = values[1];
    d.rangeSet = true;
    r.accepted = true;
    return r;
}

std::pair<std::string, std::string> ResetYAxisRange(ChartDisplaySettings& d) {
    d.yMax = d.autoMax;
    d.yMin = d.autoMin;
    // rangeSet is left as it was.
    return {FormatFixed(d.yMax, 2), FormatFixed(d.yMin, 2)};
}

std::string BigChartPage(const std::string& instanceKey, const ChartRequestState& r) {
    char page[512];
    if (r.period == kPeriodDateRange)
        std::snprintf(page, sizeof page,
                      "/DesktopModules/BigChart.aspx?instanceid=%s&interval=daterange:%s:%s",
                      instanceKey.c_str(), r.rangeFrom.c_str(), r.rangeTo.c_str());
    else
        std::snprintf(page, sizeof page,
                      "/DesktopModules/BigChart.aspx?instanceid=%s&interval=interval:%d:%d",
                      instanceKey.c_str(), r.period, r.dayOffset);
    return page;
}

std::string BigChartAddress(const std::string& server, const std::string& email,
                            const std::string& password, const std::string& instanceKey,
                            const ChartRequestState& r) {
    const std::string page = BigChartPage(instanceKey, r);
    using HvWeb::HvUrlEncoder;
    // The whole page path is encoded, so its own '?' and '&' stay inside the page parameter.
    return "https://" + server + "/login.aspx?email=" + HvUrlEncoder::Encode(email) +
           "&pass=" + HvUrlEncoder::Encode(password) +
           "&secure=true&page=" + HvUrlEncoder::Encode(page);
}

std::function<OverlayResult(const std::string&, const std::string&, const std::string&)>
MakeTrackingFetcher(HvWeb::HvServiceEndpoint endpoint) {
    // The endpoint is captured by value, so the returned function can outlive the argument.
    return [endpoint](const std::string& id, const std::string& first, const std::string& last) {
        return FetchTrackingData(endpoint, id, first, last, 3);
    };
}

// ---- ChartWindowLogic ----

ChartWindowLogic::ZoomEntry ChartWindowLogic::Current() const {
    const ChartRequestState& r = model_.instance.request;
    // A snapshot of the current request that can be pushed onto the zoom stack.
    return {r.period, r.dayOffset, r.rangeFrom, r.rangeTo};
}

void ChartWindowLogic::Request(ChartPeriod period, std::int32_t offset) {
    model_.RequestHistory(period, offset);
    // Every command that requests history goes through here, so requests counts them all.
    ++requests;
}

bool ChartWindowLogic::AutoRefresh(bool visible) {
    const ChartRequestState& r = model_.instance.request;
    if (!visible || r.period != kPeriodToday || r.dayOffset != 0) return false;
    Refresh();
    return true;
}

std::pair<std::time_t, std::time_t> ChartWindowLogic::DateRangeStart() const {
    const ChartRequestState& r = model_.instance.request;
    if (r.period == kPeriodDateRange) {
        const auto from = ReadDateText(r.rangeFrom, model_.Clock());
        const auto to = ReadDateText(r.rangeTo, model_.Clock());
        if (from && to) return {*from, *to};
    }
    // Used when the period is not a date range or when either bound text cannot be read.
    return {r.windowStart, r.windowEnd};
}

void ChartWindowLogic::SelectPeriod(ChartPeriod period) {
    // A period change discards the zoom history.
    zoomStack_.clear();
    zoomRectShown = false;
    const std::int32_t offset =
        OffsetForNewPeriod(model_.instance.request, period, model_.Clock().Now(), model_.Clock());
    Request(period, offset);
}

void ChartWindowLogic::Today() {
    zoomStack_.clear();
    zoomRectShown = false;
    Request(kPeriodToday, 0);
}

void ChartWindowLogic::Step(int days) {
    zoomRectShown = false;
    // The stepped state, with any moved range texts, is stored before the request. The zoom stack
    // is kept.
    model_.instance.request = StepRequest(model_.instance.request, days, model_.Clock());
    Request(model_.instance.request.period, model_.instance.request.dayOffset);
}

void ChartWindowLogic::Refresh() {
    Request(model_.instance.request.period, model_.instance.request.dayOffset);
}

std::string ChartWindowLogic::ApplyDateRange(std::time_t from, std::time_t to) {
    std::string message = CheckDateRange(from, to);
    if (!message.empty()) return message;
    // Only a range applied while a drag outline is shown is pushed, so ZoomOut can return to the
    // view before it.
    if (zoomRectShown) {
        zoomStack_.push_back(Current());
        zoomRectShown = false;
    }
    ChartRequestState& r = model_.instance.request;
    r.rangeFrom = DateText(from, model_.Clock());
    r.rangeTo = DateText(to, model_.Clock());
    // The current dayOffset is passed along unchanged with the date-range period.
    Request(kPeriodDateRange, r.dayOffset);
    return {};
}

void ChartWindowLogic::ZoomIn(int x1, int x2) {
    const std::size_t n = model_.primary.size();
    if (n == 0) return;
    // min and max let a drag in either direction select the same span.
    int a = SampleIndexAt(std::min(x1, x2), plot, n);
    int b = SampleIndexAt(std::max(x1, x2), plot, n);
    const LocalTime& lt = model_.Clock();
    const auto t1 = IntervalIndexToTime(model_.primary[static_cast<std::size_t>(a)].key, lt);
    const auto t2 = IntervalIndexToTime(model_.primary[static_cast<std::size_t>(b)].key, lt);
    // If either key is unreadable nothing changes, and nothing is pushed.
    if (!t1 || !t2) return;
    zoomStack_.push_back(Current());
    zoomRectShown = false;
    const std::tm d1 = lt.ToFields(*t1), d2 = lt.ToFields(*t2);
    // Whole hours of at most 24 and the same day of month select a single day, shown as a day
    // period. Anything else becomes a date range.
    if ((*t2 - *t1) / 3600 <= 24 && d1.tm_mday == d2.tm_mday) {
        // Calendar days between the selected day and today, so a selection late in a day maps
        // to that day whatever the time of day now.
        const std::time_t today = lt.Midnight(lt.Now());
        const std::time_t day = lt.Midnight(*t1);
        // Adding half a day rounds to whole days, so a 23-hour or 25-hour daylight-saving day
        // counts as one. For example, 82800 + 43200 = 126000, and 126000 / 86400 = 1.
        const auto offset = static_cast<std::int32_t>(-((today - day + 43200) / 86400));
        Request(kPeriodToday, offset);
        return;
    }
    ChartRequestState& r = model_.instance.request;
    r.rangeFrom = DateText(*t1, lt);
    r.rangeTo = DateText(*t2, lt);
    Request(kPeriodDateRange, r.dayOffset);
}

bool ChartWindowLogic::ZoomOut() {
    if (zoomStack_.empty()) return false;
    const ZoomEntry e = zoomStack_.back();
    zoomStack_.pop_back();
    ChartRequestState& r = model_.instance.request;
    // The range texts are restored as well, since a date-range entry needs them for its request.
    r.rangeFrom = e.rangeFrom;
    r.rangeTo = e.rangeTo;
    zoomRectShown = false;
    Request(e.period, e.dayOffset);
    return true;
}

bool ChartWindowLogic::ShowTracking(int item) {
    if (item == -1) {
        // -1 is reported apart from other out-of-range indices.
        Trace("WARNING: illegal state, m_iTrackingItem == -1");
        return false;
    }
    const int count = static_cast<int>(model_.trackingItems.size());
    if (item < 0 || item >= count) {
        TraceF("WARNING: OnShowTrackingDetails - numTrackingInfoRecords(%d) <= iTrackingIndex(%d)",
               count, item);
        return false;
    }
    // The model's selection is updated only after the index is checked.
    model_.trackingItem = item;
    model_.trackingShown = true;
    reShowTracking = true;
    return true;
}

bool ChartWindowLogic::ShowTrackingDetails(int item,
                                           std::vector<std::pair<std::string, std::string>>& rows) {
    // Cleared first, so a refused item leaves no rows.
    rows.clear();
    if (!ShowTracking(item)) return false;
    rows = TrackingDetailRows(model_.trackingItems[static_cast<std::size_t>(item)]);
    return true;
}

std::string TrackingTimeText(const std::string& value) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    const bool digits = !value.empty() && std::all_of(value.begin(), value.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
    if (digits && (value.size() == 12 || value.size() == 14)) {
        auto num = [&](std::size_t pos) {
            // Reads 4 characters at position 0 and 2 characters elsewhere. For example,
            // "202103051430" becomes 03/05/2021 14:30:00.
            return std::atoi(value.substr(pos, pos ? 2 : 4).c_str());
        };
        y = num(0), mo = num(4), d = num(6), h = num(8), mi = num(10);
        sec = value.size() == 14 ? num(12) : 0;
    } else {
        // month/day/year hour:minute[:second], and nothing after it.
        int used = 0;
        if (std::sscanf(value.c_str(), "%2d/%2d/%4d %2d:%2d%n", &mo, &d, &y, &h, &mi, &used) != 5)
            return value;
        // Reading the character at used is valid at the end as well, because std::string keeps a
        // terminating '\0'.
        if (value[static_cast<std::size_t>(used)] == ':') {
            int more = 0;
            if (std::sscanf(value.c_str() + used, ":%2d%n", &sec, &more) != 1) return value;
            used += more;
        }
        // Text after the time leaves the value as it came.
        if (static_cast<std::size_t>(used) != value.size()) return value;
    }
    // The day is checked only against 31. A value that fails any field check is returned
    // unchanged.
    if (y < 1 || y > 4000 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || sec < 0 || sec > 59)
        return value;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", mo, d, y, h, mi, sec);
    return buf;
}

std::vector<std::pair<std::string, std::string>> TrackingDetailRows(const TrackingItem& t) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const OverlayProperty& p : t.details) rows.emplace_back(p.name, TrackingTimeText(p.value));
    if (!t.start.empty()) rows.emplace_back("Start", TrackingTimeText(t.start));
    if (!t.end.empty()) rows.emplace_back("End", TrackingTimeText(t.end));
    // Property values are shown as they are, without time formatting.
    for (const auto& [name, value] : t.properties) rows.emplace_back(name, value);
    return rows;
}

}  // namespace torvin
