/*
 * Parses server replies into a ChartModel and builds the request lines that fetch them.
 * UpdateChart dispatches on a request code to one parser per reply kind: server time, thresholds,
 * history, time zone, the window's and the user's option records, and the secondary series.
 * ParseHistory resets the primary series first, then applies tracking overlays, which may set
 * secondaryId, and only then parses a secondary reply through UpdateChart again. The window's
 * options inherit line flags through a parent pointer to the user record and are normalized again
 * whenever that link changes. Display settings are derived from options, thresholds and
 * preferences only while display.derived is still false. ComputeTimeSpan turns sample keys or the
 * request window into the span the graph draws.
 */
#include "chart/chart_model.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/settings_table.h"
#include "common/crypto.h"
#include "common/trace.h"

namespace torvin {

// Any other period, such as the date range, gives -1; RequestHistory treats that as one day, and
// ComputeTimeSpan skips its start correction for it.
int DaysForPeriod(ChartPeriod period) {
    switch (period) {
        case kPeriodToday:
            return 1;
        case kPeriodThreeDays:
            return 3;
        case kPeriodSevenDays:
            return 7;
        case kPeriodThirtyDays:
            return 30;
        case kPeriodYear:
            return 365;
        default:
            return -1;
    }
}

namespace {

// A decimal floating number at the start of `s` (sign, digits, fraction, exponent); reading
// stops at the first character that cannot belong to it; nothing readable is 0. Values beyond
// single precision are held at its limit so the drawing's float geometry stays finite.
double ReadDouble(std::string_view s) {
    // Only the characters checked here are copied into buf, so strtod never sees trailing text.
    // Example: " -12.5e3x" copies "-12.5e3" and gives -12500.
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::string buf;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) buf += s[i++];
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') buf += s[i++], digits = true;
    if (i < s.size() && s[i] == '.') {
        buf += s[i++];
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') buf += s[i++], digits = true;
    }
    // A sign or a lone '.' without digits gives 0, and so does text that starts with 'e'.
    if (!digits) return 0.0;
    // The exponent is kept only when it has digits ("3e" reads as 3). It is capped at eight
    // characters counting 'e' and sign, so "1e1234567890" becomes "1e1234567", which overflows and
    // is then held at the limit.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exp = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp += s[j++];
        bool expDigits = false;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9' && exp.size() < 8)
            exp += s[j++], expDigits = true;
        if (expDigits) buf += exp;
    }
    double v = std::strtod(buf.c_str(), nullptr);
    // The !(v <= limit) form also sends a non-number to the upper limit; 3.0e38 stays below the
    // float maximum.
    constexpr double kLimit = 3.0e38;
    if (!(v <= kLimit)) v = kLimit;
    if (!(v >= -kLimit)) v = -kLimit;
    return v;
}

std::int32_t ReadInt(std::string_view s) {
    return AtoiSaturating(s);
}

// An empty string passes, so an empty count field in ParseSeries is accepted.
bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The lines of a reply: text up to each "\r\n"; what follows the last one is not a line.
template <typename F>
void ForEachLine(std::string_view reply, F&& f) {
    // Only "\r\n" ends a line. A lone '\n' stays inside the line, and text after the last "\r\n"
    // is never passed to f.
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = reply.find("\r\n", pos);
        if (end == std::string_view::npos) return;
        f(reply.substr(pos, end - pos));
        pos = end + 2;
    }
}

// Each ";;" gets a space between its semicolons, so an empty field between two separators reads as
// " ". Example: "A;;;B" becomes "A; ; ;B". RecordFields with stopAtEmpty therefore stops only at
// an empty last field.
std::string WidenEmptyFields(std::string_view reply) {
    std::string s(reply);
    for (int pass = 0; pass < 2; ++pass) {
        std::string out;
        out.reserve(s.size() + 16);
        for (std::size_t i = 0; i < s.size(); ++i) {
            out += s[i];
            if (s[i] == ';' && i + 1 < s.size() && s[i + 1] == ';') out += ' ';
        }
        s.swap(out);
    }
    return s;
}

// Only trailing CR and LF are removed; spaces and leading characters stay.
std::string Trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// The first line, up to the first '\n', is a status line and is skipped; with no '\n' there are no
// fields. The last field runs to the end of the reply, including any line ending. Example:
// "+OK\nA;;B;" gives "A", " ", "B", "" without stopAtEmpty, and drops the final "" with it.
std::vector<std::string> RecordFields(std::string_view reply, bool stopAtEmpty) {
    std::vector<std::string> fields;
    const std::string s = WidenEmptyFields(reply);
    const std::size_t nl = s.find('\n');
    if (nl == std::string::npos) return fields;
    std::size_t pos = nl + 1;
    for (;;) {
        const std::size_t semi = s.find(';', pos);
        std::string field = s.substr(pos, semi == std::string::npos ? semi : semi - pos);
        if (stopAtEmpty && field.empty()) break;
        fields.push_back(std::move(field));
        if (semi == std::string::npos) break;
        pos = semi + 1;
    }
    return fields;
}

// Double quotes are removed before encoding. Text that is empty after that is sent as the word
// NULL, which MessageText reads back as empty.
std::string WireText(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (c != '"') clean += c;
    if (clean.empty()) return "NULL";
    return Base64Encode(clean);
}

// Seven lines are handled, the target line plus six threshold lines. -1 takes the parent's already
// normalized flag; any other value is on when nonzero. A record with no parent shows only the
// target line for -1 settings, so a parent must be normalized before its children.
void NormalizeLineFlags(ChartOptions& record) {
    for (int i = 0; i < 7; ++i) {
        const std::int32_t setting = record.lineSettings[i];
        if (setting != -1)
            record.lineFlags[i] = setting != 0;
        else if (record.parent)
            record.lineFlags[i] = record.parent->lineFlags[i];
        else
            record.lineFlags[i] = i == kLineTarget;
    }
}

// Scaling 2 uses the record's bounds, and 7 puts the top at twice the upper red. 4 and 6 pad
// around each active red threshold, and any other code leaves d untouched. Example: upper red 10
// gives 11 with scaling 4 (padding at least 1) and 10.5 with 6. Lower red 100 gives a minimum of
// 94.
void DeriveFixedRange(const ChartOptions& o, const InstanceThresholds& t, ChartDisplaySettings& d) {
    const double upperRed = t.values[kUpperRed], lowerRed = t.values[kLowerRed];
    double max = d.yMax, min = d.yMin;
    switch (o.scaling) {
        case 2:
            d.rangeSet = true;
            max = o.yMax;
            min = o.yMin;
            break;
        case 7:
            d.rangeSet = true;
            max = 2 * upperRed;
            min = o.yMin;
            break;
        case 4:
        case 6:
            // With thresholds off, neither bound nor rangeSet changes.
            if (!t.enabled) return;
            if (t.UpperActive()) {
                max = o.scaling == 6 ? upperRed * 1.05
                                     : upperRed + std::max(std::fabs(0.05 * upperRed), 1.0);
                d.rangeSet = true;
            } else {
                max = o.yMax;
            }
            if (t.LowerActive()) {
                min = lowerRed - (0.05 * lowerRed + 1.0);
                d.rangeSet = true;
            } else {
                min = o.yMin;
            }
            break;
        default:
            return;
    }
    d.yMax = static_cast<float>(max);
    d.yMin = static_cast<float>(min);
}

namespace {

// When the key is open but the name is missing, the value just read is written back so the setting
// then exists.
std::uint32_t PreferenceNumber(CRegistryKey& key, const char* name) {
    const std::uint32_t v = SettingNumber(key, name);
    if (key.IsOpen() && !key.Exists(name)) WriteSettingNumber(key, name, v);
    return v;
}

}  // namespace

// The record's chart type wins when nonzero; sparse data then forces 3; otherwise the ChartType
// preference picks 2 when nonzero, else 1. ChartType is read, and so may be written back, even
// when the record overrides it.
void ReadChartPreferences(CRegistryKey& key, ChartType recordType, MetricDataType type,
                          ChartDisplaySettings& d) {
    const std::uint32_t chartType = PreferenceNumber(key, "ChartType");
    if (recordType != 0)
        d.chartType = recordType;
    else if (type == MetricDataType::Sparse || type == MetricDataType::SparseDiscrete)
        d.chartType = 3;
    else
        d.chartType = chartType != 0 ? 2 : 1;
    d.gridLines = PreferenceNumber(key, "GridLines") != 0;
    d.thresholdLines = PreferenceNumber(key, "ThresholdLines") != 0;
    d.thresholdColors = PreferenceNumber(key, "ThresholdColors") != 0;
    d.backgroundColors = PreferenceNumber(key, "BackgroundColors") != 0;
}

// Style 2 repeats the last value with readings for samples without any; the state and count types
// use it.
int PlotStyleFor(MetricDataType type) {
    switch (type) {
        case MetricDataType::State:
        case MetricDataType::Count:
            return 2;
        case MetricDataType::Sparse:
        case MetricDataType::SparseDiscrete:
            return 1;
        default:
            return 0;
    }
}

int LegendStyleFor(MetricDataType type) {
    return type == MetricDataType::State || type == MetricDataType::SparseDiscrete ? 2 : 1;
}

ChartInstance ChartInstanceFrom(const CInstanceNode& node) {
    ChartInstance c;
    c.id = node.id;
    c.instanceId = node.instanceId;
    c.title = node.GetQualifiedName(KindValue(NodeKind::Group));
    c.dataType = node.dataType;
    c.metricLabels = node.metricLabels;
    c.hasTrackingData = node.hasTrackingData;
    return c;
}

// Only a pointer to lt is kept, so the LocalTime must outlive the model and any copy made from it.
ChartModel::ChartModel(ChartInstance inst, const LocalTime& lt)
    : instance(std::move(inst)), lt_(&lt) {
    NormalizeLineFlags(options);
}

// History counts as a success for any sample count of zero or more. Sticky notes and events go to
// optional callbacks, and an unset callback reports failure.
bool ChartModel::UpdateChart(int requestCode, const std::string& reply,
                             const ChartHistoryExtras& extras) {
    const char* name = nullptr;
    bool ok = false;
    switch (requestCode) {
        case PARSE_SERVER_TIME:
            name = "ParseServerTime";
            ok = ParseServerTime(reply);
            break;
        case PARSE_THRESHOLD:
            name = "ParseThreshold";
            ok = ParseThreshold(reply);
            break;
        case PARSE_HISTORY:
            name = "ParseHistory";
            ok = ParseHistory(reply, extras) >= 0;
            break;
        case PARSE_STICKY_NOTES:
            name = "ParseStickyNotes";
            ok = parseStickyNotes && parseStickyNotes(reply);
            break;
        case PARSE_EVENTS:
            name = "ParseEvents";
            ok = parseEvents && parseEvents(reply);
            break;
        case PARSE_TIME_ZONE:
            name = "ParseTimeZone";
            ok = ParseTimeZone(reply);
            break;
        case PARSE_CHART_OPTIONS:
            name = "ParseChartingOptions";
            ok = ParseChartingOptions(reply);
            break;
        case PARSE_USER_CHARTING_OPTIONS:
            name = "ParseChartOptions";
            ok = ParseChartOptions(reply);
            break;
        case PARSE_SECONDARY_HISTORY:
            name = "ParseSecondaryHistory";
            ok = ParseSecondaryHistory(reply) >= 0;
            break;
        default:
            TraceF("ERROR: UpdateChart - unknown request %d", requestCode);
            return false;
    }
    if (ok)
        TraceF("UpdateChart - %s returned successfully", name);
    else
        TraceF("ERROR: UpdateChart - %s  %s", name, reply.c_str());
    return ok;
}

// The last line of at least 12 characters with no blank among its first 12 gives the key. On
// failure the model keeps its previous server time.
bool ChartModel::ParseServerTime(std::string_view reply) {
    std::string key;
    ForEachLine(reply, [&](std::string_view line) {
        const std::size_t blank = line.find(' ');
        if (line.size() >= 12 && (blank == std::string_view::npos || blank >= 12))
            key = std::string(line.substr(0, 12));
    });
    const auto t = IntervalIndexToTime(key, *lt_);
    if (!t) {
        TraceF("ERROR: ParseServerTime - IntervalIndexToTime %s (%s)", key.c_str(),
               std::string(reply).c_str());
        return false;
    }
    serverTimeKey = key;
    serverNow = *t;
    InvalidateDrawCache();
    display.serverTimeText = lt_->Format(*t, "%A, %B %d, %Y %H:%M");
    TraceF("%s", display.serverTimeText.c_str());
    return true;
}

// Each "\r\n" line holding a ';' becomes one sample. A field is read only when a ';' follows it:
// key (exactly 12 digits), value, count. Text after the last ';' is always the state, so
// "key;value" takes its state from the value text and leaves the value unread. A bad key or count
// skips all later lines but keeps samples already added, and the result is -1.
int ChartModel::ParseSeries(std::string_view reply, std::vector<HistorySample>& out,
                            bool countSum) {
    bool failed = false;
    ForEachLine(reply, [&](std::string_view line) {
        if (failed || line.find(';') == std::string_view::npos) return;
        HistorySample s;
        std::size_t pos = 0;
        int index = 0;
        bool haveCount = false;
        for (;;) {
            const std::size_t semi = line.find(';', pos);
            if (semi == std::string_view::npos) break;
            const std::string_view field = line.substr(pos, semi - pos);
            if (index == 0) {
                if (field.size() != 12 || !AllDigits(field)) {
                    failed = true;
                    return;
                }
                s.key = std::string(field);
            } else if (index == 1) {
                s.value = ReadDouble(field);
            } else if (index == 2) {
                if (!AllDigits(field)) {
                    failed = true;
                    return;
                }
                s.count = ReadInt(field);
                haveCount = true;
            }
            ++index;
            pos = semi + 1;
        }
        s.state = ReadInt(line.substr(pos));
        (void)haveCount;
        // Only the primary series adds to the count sum that ParseHistory uses for tag status.
        if (countSum) primaryCountSum += s.count;
        // Both series widen dataMax and dataMin.
        if (s.value > dataMax) dataMax = s.value;
        if (s.value < dataMin) dataMin = s.value;
        out.push_back(std::move(s));
    });
    return failed ? -1 : static_cast<int>(out.size());
}

// The range starts at 0 to 1 and samples only widen it, so values all equal to 5 give min 0 and
// max 5.
int ChartModel::ParseHistoryInternal(std::string_view reply) {
    InvalidateDrawCache();
    dataMax = 1.0;
    dataMin = 0.0;
    primaryCountSum = 0;
    primary.clear();
    return ParseSeries(reply, primary, true);
}

// The bounds are not reset here, so the secondary series widens the primary's range. On success
// the primary's sample count is returned.
int ChartModel::ParseSecondaryHistory(std::string_view reply) {
    InvalidateDrawCache();
    secondary.clear();
    if (ParseSeries(reply, secondary, false) < 0) return -1;
    return static_cast<int>(primary.size());
}

// rfind at position 0 is a prefix test: a title starting with "Tag:" or containing "PO#" anywhere.
bool ChartModel::IsTagChart() const {
    return instance.title.rfind("Tag:", 0) == 0 || instance.title.find("PO#") != std::string::npos;
}

// Tracking must come after the primary parse and before the secondary one: ApplyTrackingData needs
// primary samples and sets secondaryId, which the tag branch checks.
int ChartModel::ParseHistory(std::string_view reply, const ChartHistoryExtras& extras) {
    const int n = ParseHistoryInternal(reply);
    if (n < 0) {
        TraceF("HIST ERROR, ParseHistoryInternal returned %d", n);
        return n;
    }
    ApplyTrackingData(extras.tracking);
    if (IsTagChart() && !secondaryId.empty() && !primary.empty()) {
        if (extras.secondaryReply) UpdateChart(PARSE_SECONDARY_HISTORY, *extras.secondaryReply);
        // With no status from the overlays and every primary count summing to zero, tag status
        // becomes 1.
        if (tagStatus == 0 && primaryCountSum == 0) tagStatus = 1;
    } else if (companion && extras.secondaryReply) {
        UpdateChart(PARSE_SECONDARY_HISTORY, *extras.secondaryReply);
    }
    if (instance.dataType == MetricDataType::Sparse ||
        instance.dataType == MetricDataType::SparseDiscrete)
        showTracking = false;
    // A chart opened from the tracking view shows tracking hidden once, then clears the flag so
    // later history replies keep the user's choice.
    if (openedForTrackingView) {
        trackingShown = false;
        trackingItem = -1;
        openedForTrackingView = false;
        growForTrackingPanel = true;
    }
    // An item selected before stays selected while the new overlays still have it.
    if (trackingItem >= static_cast<int>(trackingItems.size())) {
        trackingItem = -1;
        trackingShown = false;
    }
    loading = false;
    TraceF("HIST %d Samples", n);
    return n;
}

// Items, markers and secondaryId are cleared on every call, even when nothing is applied. With
// several overlays, tagStatus and a non-empty secondaryId come from the last one that sets them.
int ChartModel::ApplyTrackingData(const std::optional<OverlayResult>& fetched) {
    trackingItems.clear();
    trackingMarkers.clear();
    secondaryId.clear();
    if (!instance.hasTrackingData || !fetched || !fetched->ok || primary.empty()) return 0;
    for (const TrackingOverlay& o : fetched->overlays) {
        TrackingItem item = MakeTrackingItem(o);
        tagStatus = item.tagStatus;
        for (const TrackingMarker& m : item.markers) trackingMarkers.emplace_back(m.label, m.time);
        if (!item.instanceId.empty()) secondaryId = item.instanceId;
        trackingItems.push_back(std::move(item));
    }
    return static_cast<int>(trackingItems.size());
}

namespace {

// A custom message as the threshold reply carries it: Base64, "NULL" (or nothing) when empty.
// Text that is not Base64 is kept as it came.
std::string MessageText(std::string_view field) {
    // Trimming drops the CR or LF that the last field of a reply carries.
    const std::string t = Trimmed(field);
    if (t.empty() || t == "NULL") return {};
    if (std::optional<std::string> d = Base64Decode(t)) return *d;
    return t;
}

}  // namespace

// Fields are taken by position after the status line; a field missing from a short reply keeps its
// previous value. Empty fields are not a stop here: widened to " ", they read as 0. Always
// succeeds.
bool ChartModel::ParseThreshold(std::string_view reply) {
    const std::vector<std::string> f = RecordFields(reply, false);
    InstanceThresholds& t = instance.thresholds;
    auto has = [&](std::size_t i) { return i < f.size(); };
    if (has(1)) t.enabled = ReadInt(f[1]) == 1;
    if (has(2)) t.mode = ReadInt(f[2]);
    // Thresholds k 0..2 come from fields 3..5 and k 3..5 from 10..12; each k's message sits four
    // places after its value, at 7..9 and 13..15.
    const std::size_t valueField[6] = {3, 4, 5, 10, 11, 12};
    for (int k = 0; k < 6; ++k)
        if (has(valueField[k])) t.values[k] = ReadDouble(f[valueField[k]]);
    // The drawing does not use the messages; the threshold editor starts from them, so that
    // saving unchanged values keeps them.
    if (has(6)) t.customMessages = ReadInt(f[6]) == 1;
    const std::size_t messageField[6] = {7, 8, 9, 13, 14, 15};
    for (int k = 0; k < 6; ++k)
        if (has(messageField[k])) t.messages[k] = MessageText(f[messageField[k]]);
    if (has(16)) options.targetMode = ReadInt(f[16]);
    if (has(17)) options.targetValue = ReadDouble(f[17]);
    if (has(18)) options.targetUpper = ReadDouble(f[18]);
    if (has(19)) options.targetLower = ReadDouble(f[19]);
    return true;
}

// The time zone is the reply's second line. Its last character, the '\r' of a "\r\n" ending, is
// removed. A reply without '\n' leaves the text unchanged and still succeeds.
bool ChartModel::ParseTimeZone(std::string_view reply) {
    const std::size_t nl = reply.find('\n');
    if (nl == std::string_view::npos) return true;
    const std::size_t end = reply.find('\n', nl + 1);
    std::string_view line =
        reply.substr(nl + 1, end == std::string_view::npos ? std::string_view::npos : end - nl - 1);
    if (!line.empty()) line.remove_suffix(1);
    timeZoneText = std::string(line);
    display.timeZoneText = timeZoneText;
    return true;
}

namespace {

void ReadOptionFields(const std::vector<std::string>& f, ChartOptions& o) {
    auto has = [&](std::size_t i) { return i < f.size(); };
    if (has(0)) o.name = Trimmed(f[0]);
    if (has(1)) o.chartType = ReadInt(f[1]);
    if (has(2)) o.scaling = ReadInt(f[2]);
    if (has(3)) o.yMax = ReadDouble(f[3]);
    if (has(4)) o.yMin = ReadDouble(f[4]);
    if (has(5)) o.stdevClip = ReadDouble(f[5]);
    if (has(6)) o.normalize = ReadInt(f[6]) == 1;
    if (has(7)) o.extra = Trimmed(f[7]);
    // The reply carries the target line first, then red .. red low.
    if (has(8)) o.lineSettings[kLineTarget] = ReadInt(f[8]);
    for (int k = 0; k < 6; ++k)
        if (has(9 + k)) o.lineSettings[k] = ReadInt(f[9 + k]);
}

}  // namespace

// With stopAtEmpty, fields after the first empty one are absent and keep their old values.
bool ChartModel::ParseChartingOptions(std::string_view reply) {
    // A reply starting "+OK 0 Record" leaves the options as they were and marks the instance as
    // having tracking data.
    if (reply.rfind("+OK 0 Record", 0) == 0) {
        instance.hasTrackingData = true;
    } else {
        const std::vector<std::string> f = RecordFields(reply, true);
        ReadOptionFields(f, options);
        if (f.size() > 15) instance.hasTrackingData = ReadInt(f[15]) != 0;
    }
    // The display is derived only once per model, so later option replies change options but not
    // the derived range or preferences.
    if (!display.derived) {
        display.targetMode = options.targetMode;
        display.scaling = options.scaling;
        DeriveFixedRange(options, instance.thresholds, display);
        if (settings != nullptr) {
            ReadChartPreferences(*settings, options.chartType, instance.dataType, display);
        } else {
            // With no settings key, a default-constructed key is read instead.
            CRegistryKey none;
            ReadChartPreferences(none, options.chartType, instance.dataType, display);
        }
        display.derived = true;
    }
    options.parent = userOptions;
    NormalizeLineFlags(options);
    return true;
}

// A new user record replaces the old one rather than updating it. It is normalized without a
// parent, so its -1 settings take the defaults before the window's record inherits from it.
bool ChartModel::ParseChartOptions(std::string_view reply) {
    auto record = std::make_shared<ChartOptions>();
    ReadOptionFields(RecordFields(reply, true), *record);
    NormalizeLineFlags(*record);
    userOptions = record;
    // The window's record inherits from the new user record.
    options.parent = userOptions;
    NormalizeLineFlags(options);
    return true;
}

// Clears both series and sets loading until ParseHistory clears it. Example: a seven-day period
// ends at the midnight dayOffset days from now and starts at Midnight(end, -6); a date range that
// cannot be read sets 0.
void ChartModel::RequestHistory(ChartPeriod period, std::int32_t dayOffset) {
    ChartRequestState& r = instance.request;
    r.period = period;
    r.dayOffset = dayOffset;
    dataMax = dataMin = 0.0;
    primary.clear();
    secondary.clear();
    InvalidateDrawCache();
    if (trackingShown) {
        trackingShown = false;
        Trace("Plot 1");
    }
    if (period == kPeriodDateRange) {
        r.windowStart = ReadDateText(r.rangeFrom, *lt_).value_or(0);
        r.windowEnd = ReadDateText(r.rangeTo, *lt_).value_or(0);
    } else {
        r.windowEnd = lt_->Midnight(lt_->Now(), dayOffset);
        const int days = DaysForPeriod(period);
        r.windowStart = lt_->Midnight(r.windowEnd, -(std::max(days, 1) - 1));
    }
    loading = true;
}

// A date range is sent as HIST_DR2 with Base64 dates, ending at 23:00:00 of the last day; other
// periods send the period code and day offset as numbers.
std::string ChartModel::HistoryRequestText() const {
    const ChartRequestState& r = instance.request;
    char buf[512];
    if (r.period == kPeriodDateRange) {
        const std::string to = r.rangeTo + " 23:00:00";
        TraceF("Calling HIST_DR2 with Start date: %s, End date: %s", r.rangeFrom.c_str(),
               to.c_str());
        return "HIST_DR2 " + instance.id + " " + WireText(r.rangeFrom) + " " + WireText(to) +
               "\r\n";
    }
    std::snprintf(buf, sizeof buf, "hist %s %d %d\r\n", instance.id.c_str(), r.period, r.dayOffset);
    return buf;
}

// A temporary model for the companion instance, given this window's request, reuses
// HistoryRequestText; with no companion the text is empty.
std::string ChartModel::CompanionHistoryRequestText() const {
    if (!companion) return {};
    ChartModel other(*companion, *lt_);
    other.instance.request = instance.request;
    return other.HistoryRequestText();
}

// The same test as ParseHistory's tag branch, so the request matches the branch that will parse
// its reply.
std::string ChartModel::SecondSeriesRequestText() const {
    if (IsTagChart() && !secondaryId.empty() && !primary.empty())
        return SecondaryHistoryRequestText();
    return CompanionHistoryRequestText();
}

// All leading '{' and trailing '}' are removed before one pair is added back, so "{{abc}}" and
// "abc" both send "{abc}". The range runs from the first to the last primary key.
std::string ChartModel::SecondaryHistoryRequestText() const {
    if (secondaryId.empty() || primary.empty()) return {};
    // One form whatever the web side sent: the bare identifier in single braces.
    std::string_view id = secondaryId;
    while (!id.empty() && id.front() == '{') id.remove_prefix(1);
    while (!id.empty() && id.back() == '}') id.remove_suffix(1);
    return "GetSecondaryHistory " + instance.id + " {" + std::string(id) + "} " +
           primary.front().key + " " + primary.back().key + "\r\n";
}

namespace {

// The key is read as year, month, day, hour and minute at fixed positions. A non-digit counts as
// 0, and a key shorter than 12 characters gives time 0.
std::time_t KeyFieldsToTime(const std::string& key, const LocalTime& lt) {
    if (key.size() < 12) return 0;
    auto num = [&](std::size_t pos, std::size_t len) {
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i)
            v = v * 10 + (key[i] >= '0' && key[i] <= '9' ? key[i] - '0' : 0);
        return v;
    };
    return lt.FromFields(num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), 0);
}

// Ceiling division for a positive b: 25/24 gives 2, 24/24 gives 1, and -25/24 gives -1.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

}  // namespace

// Without samples the span is the request window, ending one day after windowEnd; with samples it
// runs from the first sample's time to the last's. Hours are floored before days are rounded up,
// so a 168-hour window gives 7 days.
TimeSpan ChartModel::ComputeTimeSpan() const {
    TimeSpan s;
    const ChartRequestState& r = instance.request;
    if (primary.empty()) {
        s.start = r.windowStart;
        s.end = r.period == kPeriodDateRange ? lt_->AddDays(r.windowEnd, 1)
                                             : lt_->Midnight(r.windowEnd, 1);
    } else {
        s.start = KeyFieldsToTime(primary.front().key, *lt_);
        s.end = KeyFieldsToTime(primary.back().key, *lt_);
    }
    auto days = [&] { return CeilDiv((s.end - s.start) / 3600, 24); };
    s.days = days();
    const MetricDataType t = instance.dataType;
    // For status, event and state data whose day count differs from the period, the end moves one
    // hour past the last sample (for today only 5 minutes). The start becomes n days before that
    // end. Example: three-day data covering 2 days gives 3 days. A year expects 366, so 365 days
    // of data are also corrected.
    if (!primary.empty() &&
        (t == MetricDataType::Status || t == MetricDataType::Event || t == MetricDataType::State)) {
        const int n = DaysForPeriod(r.period);
        const int expected = r.period == kPeriodYear ? 366 : n;
        if (n < 0 || s.days != expected) {
            s.end += 3600;
            if (r.period == kPeriodToday) s.end -= 55 * 60;
            if (n > 0) s.start = lt_->AddDays(s.end, -n);
            s.days = days();
        }
    }
    // Hours round the whole minutes up: 90 minutes gives 2.
    s.hours = CeilDiv((s.end - s.start) / 60, 60);
    return s;
}

}  // namespace torvin
