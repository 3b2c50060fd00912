/*
 * Paints a history chart onto a ChartSurface and reports where its plot and axis ended up.
 * ChartGraph runs the whole pass in Draw: the layout and font come from the size, the value range
 * from the samples, then the rounded axis steps, the time mapping and the labels, and finally the
 * background, grid, thresholds, target, title, series, axes and legend. BarGraph and LineGraph
 * replace the steps that place and stroke a sample, and draw many samples through a
 * per-pixel-column reduction. Series digests live in the model's drawCache, so repaints of the
 * same data skip rescanning it. MakeGraph chooses the class, and RenderChart draws the chart and
 * copies the axis range back into the model.
 */
#include "chart/chart_graph.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "chart/chart_palette.h"
#include "common/calendar_fields.h"
#include "tree/value_format.h"

namespace torvin {

namespace {

// These limits stand for axis ends that no sample has reached yet: ComputeDataRange turns an end
// still at one of them into a real value.
constexpr float kFloatLowest = -3.402823e38f;
constexpr float kFloatHighest = 3.402823e38f;

// An axis end rounded past the largest float (readings near it) stays at the largest float, so
// the labels and positions derived from it remain numbers.
float Finite(float v) {
    // NaN becomes 0, so a failed computation still leaves a usable axis end.
    return std::isnan(v) ? 0.0f : std::clamp(v, kFloatLowest, kFloatHighest);
}

int FontHeightFor(int u) {
    // u x 8 tenths of a point at 96 dots per inch.
    return (u * 8 * 96 + 360) / 720;
}

std::tm LocalFields(const ChartModel& m, std::time_t t) {
    return m.Clock().ToFields(t);
}

}  // namespace

// A series reduced to pixel columns, and its automatic range, for repaints of the same data.
struct DigestPoint {
    // The sample's index in its series and the value it is drawn at.
    std::size_t i;
    double v;
};
struct DigestItem {
    // Gap stands for one or more undrawn samples, Alone for the first drawn sample after a gap,
    // and Run for the first, lowest, highest and last samples that fall in one pixel column.
    enum Kind { Gap, Alone, Run } kind;
    DigestPoint first, lo, hi, last;
};
struct SeriesDigest {
    // What the digest was made from.
    const HistorySample* data = nullptr;
    std::size_t n = 0;
    // The range fields hold the minimum and maximum over samples with readings; any is false when
    // there are none.
    bool rangeValid = false;
    float maxV = 0, minV = 0;
    bool any = false;
    // The items are valid only for the plot width, left edge, plot style and server time key
    // recorded beside them.
    bool columnsValid = false;
    int plotWidth = 0, left = 0, plotStyle = 0;
    std::string serverKey;
    std::vector<DigestItem> items;
    // The first and last drawn sample indices. They are replayed into NotePresent when cached
    // items are reused.
    std::size_t firstPresent = 0, lastPresent = 0;
    bool anyPresent = false;
};
struct ChartDrawCache {
    // Index 0 is the primary series and 1 the secondary.
    SeriesDigest series[2];
};

namespace {

SeriesDigest& DigestFor(ChartModel& m, int series) {
    // The cache is created on first use. Only the buffer address and the length identify the data,
    // so a series refilled in place with the same size keeps its digest, while any other change
    // resets the whole digest.
    if (!m.drawCache.cache) m.drawCache.cache = std::make_shared<ChartDrawCache>();
    const std::vector<HistorySample>& s = series == 1 ? m.secondary : m.primary;
    SeriesDigest& d = m.drawCache.cache->series[series];
    if (d.data != s.data() || d.n != s.size()) {
        d = SeriesDigest();
        d.data = s.data();
        d.n = s.size();
    }
    return d;
}

}  // namespace

ChartLayout ComputeLayout(int W, int H) {
    ChartLayout l;
    // Example: 640 by 480 gives u 12, left 65, top 86, bottom margin 75 and right 60, so the plot
    // is 515 wide and 319 high and ends at row 405.
    l.u = H < 200 ? 8 : H < 300 ? 10 : H < 500 ? 12 : 14;
    l.left = W < 300 ? 45 : W < 400 ? 50 : W < 500 ? 60 : W < 600 ? 70 : 65;
    // Heights of 80 or less leave no room for the title rows, and Draw also skips the title there.
    l.top = H >= 81 ? 3 * l.u + 50 : 10;
    l.bottomMargin = H < 150   ? 55
                     : H < 200 ? 60
                     : H < 300 ? 65
                     : H < 400 ? 70
                     : H < 500 ? 75
                     : H < 600 ? 80
                               : 95;
    l.right = l.u == 8 ? 15 : 5 * l.u;
    l.plotHeight = H - l.top - l.bottomMargin;
    l.plotWidth = W - l.right - l.left;
    l.plotBottom = l.top + l.plotHeight;
    return l;
}

bool IsSummaryInstance(std::int32_t id) {
    // MakeGraph draws instances with ids in these two ranges with SummaryGraph, unless the chart
    // type asks for bars.
    return (id >= 201051 && id <= 201059) || (id >= 202051 && id <= 202059);
}

ChartGraph::ChartGraph(ChartSurface& surface, ChartModel& model, int width, int height)
    : s_(surface), m_(model), d_(model.display), W_(width), H_(height) {
    plotStyle = PlotStyleFor(m_.instance.dataType);
    legendStyle = LegendStyleFor(m_.instance.dataType);
    tagStatus = m_.tagStatus;
    const MetricDataType t = m_.instance.dataType;
    // Discrete data types with labels fix the axis to the first and the last label value, and turn
    // off both automatic ends so the data cannot widen it.
    if ((t == MetricDataType::Status || t == MetricDataType::Event || t == MetricDataType::State ||
         t == MetricDataType::SparseDiscrete) &&
        !m_.instance.metricLabels.empty()) {
        axisMin = static_cast<float>(m_.instance.metricLabels.front().first);
        axisMax = static_cast<float>(m_.instance.metricLabels.back().first);
        maxAuto = minAuto = false;
    }
}

float ChartGraph::ValueToY(double v) const {
    // In doubles, so an axis as wide as the floats go still gives a number; far off the plot a
    // position is still one an int holds (the surface clips the line).
    const double ph = layout_.plotHeight;
    // Example: a plot 319 high at top 86, with an axis of 0 to 100 and the value 50, gives 319 −
    // 159.5 + 86 = 245.5. On an axis of zero width, a value equal to its ends gives NaN and is
    // drawn at the bottom.
    const double y =
        ph - (v - axisMin) * ph / (static_cast<double>(axisMax) - axisMin) + layout_.top;
    if (std::isnan(y)) return static_cast<float>(ph + layout_.top);
    return static_cast<float>(std::clamp(y, -1e6, 1e6));
}

float ChartGraph::IndexToX(std::size_t i, std::size_t n) const {
    // A sample sits at the left edge of its slot, so the last one lands one slot short of the
    // right edge. Example: 4 samples over 400 pixels from x 65 put index 3 at 365.
    return static_cast<float>(layout_.plotWidth) * static_cast<float>(i) / static_cast<float>(n) +
           static_cast<float>(layout_.left);
}

bool ChartGraph::Present(const HistorySample& s) const {
    if (s.count > 0) return true;
    // For step plots (style 2), an empty sample whose key comes before the server's current time
    // key still counts as present, and the last value with readings is then held for it. Keys
    // compare as strings.
    return plotStyle == 2 && !m_.serverTimeKey.empty() && s.key < m_.serverTimeKey;
}

void ChartGraph::ComputeDataRange() {
    for (int k = 0; k < 2; ++k) {
        SeriesDigest& d = DigestFor(m_, k);
        // Each series is scanned once per digest. The axis then widens only at the ends still in
        // automatic mode.
        if (!d.rangeValid) {
            d.any = false;
            for (const HistorySample& s : k == 1 ? m_.secondary : m_.primary) {
                if (s.count <= 0) continue;
                const auto v = static_cast<float>(s.value);
                if (!d.any || v > d.maxV) d.maxV = v;
                if (!d.any || v < d.minV) d.minV = v;
                d.any = true;
            }
            d.rangeValid = true;
        }
        if (!d.any) continue;
        if (maxAuto && d.maxV > axisMax) axisMax = d.maxV;
        if (minAuto && d.minV < axisMin) axisMin = d.minV;
    }
    // If no sample raised the top, the axis collapses to 0. If the top was set but nothing lowered
    // the bottom, the bottom equals the top.
    if (axisMax == kFloatLowest) axisMax = axisMin = 0;
    if (axisMin == kFloatHighest) axisMin = axisMax;
}

void ChartGraph::ComputeYRange() {
    const MetricDataType t = m_.instance.dataType;
    // Discrete types get one step per label, starting from 0. Example: three labels give an axis
    // of 0 to 3 in three steps; with no labels, the axis is 0 to 1.
    if (t == MetricDataType::State || t == MetricDataType::SparseDiscrete) {
        axisMin = 0;
        axisMax = static_cast<float>(m_.instance.metricLabels.size());
        if (axisMax <= 0) axisMax = 1;
        step = 1;
        stepsAbove = static_cast<int>(axisMax);
        stepsBelow = 0;
        return;
    }
    double mx = axisMax, mn = axisMin;
    if (d_.rangeSet) {
        bool minFromSetting = false;
        // Scaling 4 only widens the data range to take in the setting; any other scaling replaces
        // the range with it. A negative minimum taken from the setting is raised by 1.
        if (d_.scaling == 4) {
            mx = std::max<double>(mx, d_.yMax);
            if (d_.yMin < mn) mn = d_.yMin, minFromSetting = true;
        } else {
            mx = d_.yMax;
            mn = d_.yMin;
            minFromSetting = true;
        }
        if (minFromSetting && mn < 0) mn += 1.0;
    }
    const double range = mx - mn;
    double pad = 0.05 * range;
    // A flat range pads by 5% of its value, or by 0.05 at zero. A set range whose maximum is not
    // the -1 marker gets no padding.
    if (range == 0)
        pad = mx != 0 ? std::fabs(0.05 * mx) : 0.05;
    else if (d_.rangeSet && d_.yMax != -1.0f)
        pad = 0;
    double newMax = mx + pad, newMin = mn - pad;
    // Padding never pushes non-negative data below zero: the part it would cut below zero is added
    // on top instead.
    if (mn >= 0 && newMin < 0) {
        newMax += -newMin;
        newMin = 0;
    }
    // Subtracting a millionth keeps an exact power of ten one decade down, so a width of 100 gives
    // step 10, not 100. Example: data from 20 to 80 pads to 17 and 83, which gives step 10.
    step = std::pow(10.0, std::floor(std::log10(newMax - newMin - 0.000001)));
    // A width of zero or less makes the logarithm NaN or infinite, and the step then falls back to
    // 1.
    if (!(step > 0) || !std::isfinite(step)) step = 1;
    if (newMax > 0) {
        // Continuing the example: ceil(8.3) = 9 steps gives a top of 90, and floor(1.7) = 1 step
        // below gives a bottom of 10.
        stepsAbove = static_cast<int>(std::ceil(newMax / step));
        axisMax = static_cast<float>(stepsAbove * step);
    } else {
        // A top at or below zero rounds toward zero: −15 with step 10 gives −10, and stepsAbove
        // becomes −1.
        stepsAbove = static_cast<int>(std::floor(-newMax / step));
        axisMax = static_cast<float>(-stepsAbove * step);
        stepsAbove = -stepsAbove;
    }
    if (newMin > 0) {
        stepsBelow = static_cast<int>(std::floor(newMin / step));
        axisMin = static_cast<float>(stepsBelow * step);
    } else if (newMin < 0) {
        // A negative bottom rounds away from zero: −15 gives ceil(1.5) = 2 steps, so the bottom is
        // −20 and stepsBelow is −2.
        stepsBelow = static_cast<int>(std::ceil(-newMin / step));
        axisMin = static_cast<float>(-stepsBelow * step);
        stepsBelow = -stepsBelow;
    } else {
        stepsBelow = 0;
        axisMin = 0;
    }
    if (axisMax <= axisMin) axisMax = axisMin + static_cast<float>(step);
    axisMax = Finite(axisMax), axisMin = Finite(axisMin);
    // -1 marks a value not yet set, so the first range computed becomes both the automatic range
    // and the shown setting.
    if (d_.autoMax == -1.0f) d_.autoMax = axisMax, d_.autoMin = axisMin;
    if (d_.yMax == -1.0f) d_.yMax = axisMax, d_.yMin = axisMin;
}

void BarGraph::ComputeYRange() {
    // Step plots take the general range. All other bars grow from zero, so their axis always
    // includes zero.
    if (plotStyle == 2) return ChartGraph::ComputeYRange();
    if (axisMax <= 0) axisMax = 0.1f;
    if (axisMin > 0) axisMin = 0;
    // The step is the power of ten at or below the top. Example: a top of 340 gives step 100 and
    // ceil(3.4) = 4 steps, so 400; the 1e-9 keeps an exact 300 at 3 steps instead of 4.
    step = std::pow(10.0, std::floor(std::log10(static_cast<double>(axisMax))));
    if (axisMin < 0) {
        const double below = std::pow(10.0, std::floor(std::log10(-static_cast<double>(axisMin))));
        // A bottom of larger magnitude than the top sets the step instead.
        if (below > step) step = below;
    }
    stepsAbove = static_cast<int>(std::ceil(axisMax / step - 1e-9));
    axisMax = static_cast<float>(stepsAbove * step);
    stepsBelow = 0;
    if (axisMin < 0) {
        int below = static_cast<int>(std::ceil(-axisMin / step - 1e-9));
        // More than five steps below zero jumps to ten. Example: a top of 50 and a bottom of −70
        // give step 10 and 7 steps, so the bottom becomes −100.
        if (below > 5) below = 10;
        axisMin = static_cast<float>(-below * step);
        stepsBelow = -below;
    }
    axisMax = Finite(axisMax), axisMin = Finite(axisMin);
    if (d_.autoMax == -1.0f) d_.autoMax = axisMax, d_.autoMin = axisMin;
    if (d_.yMax == -1.0f) d_.yMax = axisMax, d_.yMin = axisMin;
}

void ChartGraph::ComputeYLabels() {
    const MetricDataType t = m_.instance.dataType;
    if (t == MetricDataType::State || t == MetricDataType::SparseDiscrete) {
        prefix.clear();
        // Discrete labels are the metric label texts themselves, so no unit, interval or decimals
        // apply.
        labelUnit = 1;
        labelInterval = 1;
        return;
    }
    double top = 0;
    if (axisMax > 0) top = axisMax;
    if (axisMin < 0) top = std::max<double>(top, -axisMin);
    // The unit follows the larger end's magnitude. Example: 2,500,000 has exponent 6, so labels
    // are divided by a million and end in M.
    exponent = top > 0 ? static_cast<int>(std::floor(std::log10(top))) : 0;
    static const struct {
        int e;
        const char* p;
    } kUnits[] = {{15, "P"}, {12, "T"}, {9, "G"}, {6, "M"}, {3, "K"}};
    labelUnit = 1;
    prefix.clear();
    for (const auto& u : kUnits)
        if (exponent >= u.e) {
            labelUnit = std::pow(10.0, u.e);
            prefix = u.p;
            break;
        }
    const int h = layout_.plotHeight;
    // k counts the steps on the axis, and the interval in steps is looked up by plot height.
    // Example: a plot 319 high with 8 steps keeps one label per step.
    const int k = stepsAbove - stepsBelow;
    double iv = 1;
    if (h < 80) {
        iv = k > 10 ? 10 : k > 5 ? 5 : k > 3 ? 2 : 1;
    } else if (h < 200) {
        iv = k > 15 ? 4 : k > 10 ? 3 : k > 5 ? 2 : 1;
    } else if (h < 400) {
        iv = k > 50 ? 5 : k > 10 ? 2 : (k > 1 && k < 6) ? 0.5 : 1;
    } else if (h < 600) {
        iv = k >= 51 ? 2 : k >= 11 ? 1 : k > 5 ? 0.5 : k > 1 ? 0.25 : 1;
    } else {
        iv = k >= 51 ? 1 : k > 10 ? 0.5 : k > 5 ? 0.25 : k > 1 ? 0.1 : 1;
    }
    // Labels closer than a line of text would overlap: widen the interval until they fit.
    static const double kLadder[] = {0.1, 0.25, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
    const double perStep = static_cast<double>(h) / std::max(stepsAbove - stepsBelow, 1);
    for (double next : kLadder)
        if (iv * perStep < fontHeight_ + 2 && next > iv) iv = next;
    labelInterval = iv;
    // The decimals every label needs (0 to 3).
    labelDecimals = 0;
    // ValueLabels formats with the old decimal count here; only the values are used. Each label
    // needs the fewest decimals, up to 3, that make its scaled value whole, and the largest need
    // wins. Example: 0, 0.25 and 0.5 need two.
    for (const auto& [v, text] : ValueLabels()) {
        (void)text;
        const double x = v / labelUnit;
        for (int dec = labelDecimals; dec <= 3; ++dec) {
            const double scaled = x * std::pow(10.0, dec);
            if (std::fabs(scaled - std::round(scaled)) < 1e-4 * std::max(1.0, std::fabs(scaled))) {
                labelDecimals = std::max(labelDecimals, dec);
                break;
            }
            if (dec == 3) labelDecimals = 3;
        }
    }
}

std::string ChartGraph::FormatLabel(double v) const {
    // This uses the unit, prefix and decimals set by ComputeYLabels, so it needs that call first.
    return FormatFixed(v / labelUnit, labelDecimals) + prefix;
}

std::vector<std::pair<double, std::string>> ChartGraph::ValueLabels() {
    std::vector<std::pair<double, std::string>> out;
    const MetricDataType t = m_.instance.dataType;
    if (t == MetricDataType::State || t == MetricDataType::SparseDiscrete) {
        // Discrete labels are the metric labels whose value lies on the axis.
        for (const auto& [v, label] : m_.instance.metricLabels)
            if (v >= axisMin && v <= axisMax) out.emplace_back(v, label);
        return out;
    }
    const double inc = labelInterval * step;
    if (!(inc > 0)) return out;
    const double lo = axisMin, hi = axisMax;
    // Labels fall on multiples of the interval times the step, from the first at or above the
    // bottom. The small offsets keep a multiple that float error puts a hair outside the axis.
    // Example: an axis of 10 to 90 with step 10 and interval 1 gives 10, 20 and so on up to 90.
    const double first = std::ceil(lo / inc - 1e-7) * inc;
    // At most 200 labels are made.
    for (int j = 0; j < 200; ++j) {
        const double v = first + j * inc + 0.0000001 * step;
        if (v > hi + 1e-6 * std::fabs(inc)) break;
        // Each value is rounded back to a whole multiple, so error summed over the loop never
        // reaches the label text.
        const double clean = std::round((first + j * inc) / inc) * inc;
        out.emplace_back(clean, std::string());
    }
    for (auto& [v, text] : out) text = FormatLabel(v);
    return out;
}

float ChartGraph::TimeToX(std::time_t t) const {
    const auto left = static_cast<float>(layout_.left);
    const auto pw = static_cast<float>(layout_.plotWidth);
    const std::size_t n = m_.primary.size();
    // Without key mapping, a time is placed linearly across the span.
    if (!byKey_) {
        const double whole = static_cast<double>(span.end - span.start);
        if (whole <= 0) return left;
        return left + pw * static_cast<float>(static_cast<double>(t - span.start) / whole);
    }
    // Draw sets byKey_ only with two or more samples and a last time after the first, so this
    // divisor is positive. Outside the samples, a time is extrapolated by the average sample
    // spacing.
    const double step = static_cast<double>(lastTime_ - firstTime_) / static_cast<double>(n - 1);
    const float perSample = pw / static_cast<float>(n);
    if (t > lastTime_)
        return IndexToX(n - 1, n) +
               static_cast<float>(static_cast<double>(t - lastTime_) / step) * perSample;
    if (t < firstTime_)
        return IndexToX(0, n) -
               static_cast<float>(static_cast<double>(firstTime_ - t) / step) * perSample;
    const std::string key = TimeToIntervalIndex(t, m_.Clock());
    // Inside the samples, a time goes to the slot of the first sample whose key is not below that
    // time's key. This needs primary sorted by key.
    const auto it =
        std::lower_bound(m_.primary.begin(), m_.primary.end(), key,
                         [](const HistorySample& s, const std::string& k) { return s.key < k; });
    return IndexToX(static_cast<std::size_t>(it - m_.primary.begin()), n);
}

std::vector<ChartGraph::TimeTick> ChartGraph::TimeTicks() {
    std::vector<TimeTick> ticks;
    const int left = layout_.left, pw = layout_.plotWidth;
    auto place = [&](std::time_t t, std::string text, bool major, float extra = 0) {
        const float x = TimeToX(t) + extra;
        // Ticks more than a pixel outside the plot are dropped.
        if (x < static_cast<float>(left) - 1 || x > static_cast<float>(left + pw) + 1) return;
        ticks.push_back({static_cast<int>(x), std::move(text), major});
    };
    if (span.days < 2) {
        const std::int64_t hours = std::max<std::int64_t>(span.hours, 1);
        // Under two days there is one tick per hour. Every third hour is labelled and major for
        // spans up to 12 hours, every sixth beyond that. Example: a 24-hour span labels 0:00,
        // 6:00, 12:00 and 18:00.
        const int every = hours < 13 ? 3 : 6;
        for (std::int64_t i = 0; i <= hours; ++i) {
            const std::time_t t = span.start + static_cast<std::time_t>(i) * 3600;
            const int hour = LocalFields(m_, t).tm_hour;
            if (hour % every == 0)
                place(t, std::to_string(hour) + ":00", true);
            else
                place(t, {}, false);
        }
        return ticks;
    }
    const std::int64_t days = span.days;
    const float w = static_cast<float>(GetBarWidth());
    // Dates by calendar arithmetic; the platform converts only the days that get a tick.
    const std::tm first = LocalFields(m_, span.start);
    const std::int64_t firstDay =
        DaysFromCivil(first.tm_year + 1900, first.tm_mon + 1, first.tm_mday);
    for (std::int64_t i = 0; i <= days; ++i) {
        int y, mo, d;
        CivilFromDays(firstDay + i, y, mo, d);
        // Over 30 days, only the 1st and the 15th get ticks, with the month name on the 1st. Up to
        // 7 days, every day is labelled; in between, the days divisible by 5 are.
        const bool monthly = days > 30;
        if (monthly && d != 1 && d != 15) continue;
        const bool labelled = days <= 7 || (!monthly && d % 5 == 0) || (monthly && d == 1);
        std::string text;
        if (labelled) {
            const std::tm tm = CalendarFields(y, mo, d, 0, 0, 0);
            char buf[32];
            // CalendarFields only feeds the label text; the tick's position comes from the clock's
            // local midnight of that date.
            text = std::string(buf, std::strftime(buf, sizeof buf, monthly ? "%b" : "%m/%d", &tm));
        }
        // Ticks drift right by up to half of GetBarWidth(), reached at the last day.
        const float extra = w / 2 * static_cast<float>(i) / static_cast<float>(days);
        place(m_.Clock().FromFields(y, mo, d, 0, 0, 0), std::move(text), labelled, extra);
    }
    return ticks;
}

void ChartGraph::SetThresholdPositions(int mode, float upperRed, float upperGreen,
                                       float upperYellow, float lowerRed, float lowerGreen,
                                       float lowerYellow) {
    // Mode 0 uses the upper thresholds, 1 the lower and 2 both. Index order is upper green, yellow
    // and red, then lower green, yellow and red.
    const bool upper = mode == 0 || mode == 2, lower = mode == 1 || mode == 2;
    float v[6] = {upperGreen, upperYellow, upperRed, lowerGreen, lowerYellow, lowerRed};
    for (int k = 0; k < 6; ++k) {
        const bool active = k < 3 ? upper : lower;
        thresholdActive[k] = active;
        if (!active) continue;
        // A threshold outside the plot is kept one row above it (or at its bottom): the rows
        // a far one would name do not fit an int, and the lines and zones only ask whether a
        // point lies above or below it.
        const double above = static_cast<double>(layout_.plotHeight) + 1;
        // The height is in pixels above the plot bottom. Example: an axis of 0 to 100 on a plot
        // 300 high puts an upper red of 80 at height 240, and a value above the axis gets
        // plotHeight + 1.
        double h = (static_cast<double>(v[k]) - axisMin) * layout_.plotHeight /
                   (static_cast<double>(axisMax) - axisMin);
        // No number at all stays out of the plot: above it for an upper threshold, at its
        // bottom (as one below the axis) for a lower one.
        if (std::isnan(h)) h = k < 3 ? above : 0;
        if (h < 0) h = 0;
        thresholdHeight[k] = static_cast<int>(std::lround(std::min(h, above)));
    }
}

void LineGraph::SetThresholdPositions(int mode, float upperRed, float upperGreen, float upperYellow,
                                      float lowerRed, float lowerGreen, float lowerYellow) {
    ChartGraph::SetThresholdPositions(mode, upperRed, upperGreen, upperYellow, lowerRed, lowerGreen,
                                      lowerYellow);
    const auto& f = m_.options.lineFlags;
    // The flags are cleared first, so the thresholds of an inactive side stay hidden. An upper
    // green or yellow line shows only below the next stronger threshold, a lower one only above
    // it, and green also needs threshold lines turned on.
    thresholdVisible = {};
    if (thresholdActive[kUpperGreen])
        thresholdVisible[kUpperGreen] =
            f[kLineGreen] && d_.thresholdLines && upperGreen < upperYellow;
    if (thresholdActive[kUpperYellow])
        thresholdVisible[kUpperYellow] = f[kLineYellow] && upperYellow < upperRed;
    if (thresholdActive[kUpperRed]) thresholdVisible[kUpperRed] = f[kLineRed];
    if (thresholdActive[kLowerGreen])
        thresholdVisible[kLowerGreen] =
            f[kLineGreenLow] && d_.thresholdLines && lowerGreen > lowerYellow;
    if (thresholdActive[kLowerYellow])
        thresholdVisible[kLowerYellow] = f[kLineYellowLow] && lowerYellow > lowerRed;
    if (thresholdActive[kLowerRed]) thresholdVisible[kLowerRed] = f[kLineRedLow];
}

void LineGraph::DrawThresholdLines() {
    if (!m_.instance.thresholds.enabled || !d_.thresholdLines) return;
    const std::size_t n = m_.primary.size();
    if (n == 0) return;
    static const int kColour[6] = {kPalGreen, kPalYellow, kPalRed, kPalGreen, kPalYellow, kPalRed};
    // Lines run from the first sample's x to the last one's.
    const int x0 = static_cast<int>(IndexToX(0, n)), x1 = static_cast<int>(IndexToX(n - 1, n));
    for (int k = 0; k < 6; ++k) {
        // A height of plotHeight + 1 marks a threshold above the plot, so its line is skipped.
        if (!thresholdVisible[k] || thresholdHeight[k] > layout_.plotHeight) continue;
        const int y = layout_.plotBottom - thresholdHeight[k];
        s_.MoveTo(x0, y);
        s_.LineTo(x1, y, {kColour[k], PenStyle::Dash, 1});
    }
}

void LineGraph::DrawTarget() {
    if (!m_.options.lineFlags[kLineTarget]) return;
    const std::size_t n = m_.primary.size();
    const int x0 = n ? static_cast<int>(IndexToX(0, n)) : layout_.left;
    const int x1 = n ? static_cast<int>(IndexToX(n - 1, n)) : layout_.left + layout_.plotWidth;
    auto line = [&](double v) {
        // A target below the axis is drawn along its bottom; one above the axis is not drawn.
        if (v < axisMin) v = axisMin;
        if (v > axisMax) return;
        const int y = static_cast<int>(ValueToY(v));
        s_.MoveTo(x0, y);
        s_.LineTo(x1, y, {kPalTarget, PenStyle::Dot, 1});
    };
    // Target mode 1 draws one line, and mode 2 draws an upper and a lower one.
    if (d_.targetMode == 1) line(m_.options.targetValue);
    if (d_.targetMode == 2) {
        line(m_.options.targetUpper);
        line(m_.options.targetLower);
    }
}

void ChartGraph::DrawBackground() {
    const ChartLayout& l = layout_;
    s_.FillRect(l.left, l.top, l.left + l.plotWidth, l.plotBottom, kPalPlot);
    const ChartRequestState& r = m_.instance.request;
    int days = DaysForPeriod(r.period);
    std::time_t start = r.windowStart;
    if (r.period == kPeriodDateRange) {
        // A date range counts whole days, rounding half a day up, plus one; a range over 30 days
        // gets no shading. Example: ends six days and one hour apart give 6 + 1 = 7 days.
        days = static_cast<int>((r.windowEnd - r.windowStart + 43200) / 86400) + 1;
        if (days > 30) return;
    }
    // A year period, a count of zero days or a window start of 0 gets no shading.
    if (r.period == kPeriodYear || days <= 0 || start == 0) return;
    const int right = l.left + l.plotWidth;
    for (int i = 0; i < days; ++i) {
        const std::time_t day = m_.Clock().AddDays(start, i);
        const std::tm tm = LocalFields(m_, day);
        // Only Saturdays and Sundays are shaded.
        if (tm.tm_wday != 0 && tm.tm_wday != 6) continue;
        int x0, x1;
        if (byKey_) {
            x0 = static_cast<int>(TimeToX(day));
            x1 = static_cast<int>(TimeToX(m_.Clock().AddDays(day, 1)));
        } else {
            x0 = l.left + l.plotWidth * i / days;
            // The extra pixel closes the gap that integer division leaves between adjacent days.
            x1 = x0 + l.plotWidth / days + 1;
        }
        x0 = std::max(x0, l.left);
        x1 = std::min(x1, right);
        if (x1 > x0) s_.FillRect(x0, l.top, x1, l.plotBottom, kPalWeekend);
    }
}

void ChartGraph::DrawGrid() {
    const ChartLayout& l = layout_;
    const Pen pen{kPalGrid, PenStyle::Solid, 1};
    // Vertical lines are drawn only at major ticks, and a horizontal line at each value label.
    for (const TimeTick& t : TimeTicks()) {
        if (!t.major) continue;
        s_.MoveTo(t.x, l.top);
        s_.LineTo(t.x, l.plotBottom, pen);
    }
    for (const auto& [v, text] : ValueLabels()) {
        (void)text;
        const int y = static_cast<int>(ValueToY(v));
        s_.MoveTo(l.left, y);
        s_.LineTo(l.left + l.plotWidth, y, pen);
    }
}

void ChartGraph::DrawTitle() {
    std::string text;
    if (span.days > 1)
        text = std::to_string(span.days) +
               " days: " + m_.Clock().Format(span.start, "%A, %B %d, %Y") + " to " +
               m_.Clock().Format(span.end, "%A, %B %d, %Y");
    else
        text = std::to_string(span.hours) +
               " hrs from : " + m_.Clock().Format(span.start, "%A, %B %d, %Y %I:%M %p");
    s_.TextOut(W_ / 3, 5, text, TextAlign::Left, kPalBlack);
    // DrawLegend uses this right end to keep the thresholds off the title. With a height of 80 or
    // less the title is not drawn, and this value is not updated.
    titleRight_ = W_ / 3 + s_.GetTextExtent(text).cx;
    s_.TextOut(W_ / 3, 5 + fontHeight_, "Time zone: " + m_.timeZoneText, TextAlign::Left,
               kPalBlack);
}

void ChartGraph::DrawTagStatus() {
    const bool hasSecondary = !m_.secondary.empty();
    // tagStatus 0 draws both series. Any other value leaves the primary series out and puts the
    // reason in the plot.
    if (tagStatus == 0) {
        DrawSeries();
        return;
    }
    if (hasSecondary) DrawOneSeries(m_.secondary, 1);
    const char* text = nullptr;
    int dx = 40;
    switch (tagStatus) {
        case 1:
            text = hasSecondary ? "Product tag was never started" : "Tag was never started";
            dx = 20;
            break;
        case 2:
            text = hasSecondary ? "Shipment registered, BUT no product tag found"
                                : "Shipment registered, BUT no tag found";
            break;
        default:
            text = hasSecondary ? "Shipment never registered AND no product tag found."
                                : "Shipment never registered AND no tag found.";
            break;
    }
    const ChartLayout& l = layout_;
    int x = l.left + l.plotWidth / 2 - dx;
    const int y = l.top + l.plotHeight / 2;
    // A text wider than the plot wraps at its last blank that fits.
    std::string t = text;
    const int room = l.left + l.plotWidth - x;
    if (s_.GetTextExtent(t).cx > room) {
        // The cut is the last blank at or before half the length plus 8. Example: Tag was never
        // started (21 characters) is cut at 13, which gives Tag was never over started. Without a
        // blank, the text stays on one line.
        const std::size_t cut = t.rfind(' ', t.size() / 2 + 8);
        if (cut != std::string::npos) {
            s_.TextOut(x, y, t.substr(0, cut), TextAlign::Left, kPalBlack);
            s_.TextOut(x, y + fontHeight_, t.substr(cut + 1), TextAlign::Left, kPalBlack);
            return;
        }
    }
    s_.TextOut(x, y, t, TextAlign::Left, kPalBlack);
}

bool ChartGraph::HasThresholdColours(int series) const {
    // Zone colours apply only to the primary series, and only when both the display setting and
    // the instance's thresholds are on.
    return series == 0 && d_.thresholdColors && m_.instance.thresholds.enabled;
}

void ChartGraph::PrepareSeries(int series) {
    series_ = series;
    // The secondary series is black. Resetting the previous-point, gap and held state keeps one
    // series' strokes from joining the next.
    pen_ = {series == 1 ? kPalBlack : kPalBlue_, PenStyle::Solid, 1};
    brush_ = series == 1 ? kPalBlack : kPalBlue_;
    havePrev_ = false;
    afterGap_ = false;
    haveHeld_ = false;
}

void ChartGraph::ComputeSamplePosition(double value, std::size_t i, std::size_t n) {
    value_ = value;
    x_ = IndexToX(i, n);
    // slotX_ is the previous slot's x, where a stroke after a gap starts. For the first sample it
    // equals x_, so that stub has no length.
    slotX_ = i > 0 ? IndexToX(i - 1, n) : x_;
    float y = ValueToY(value);
    const auto top = static_cast<float>(layout_.top);
    const auto bottom = static_cast<float>(layout_.plotBottom);
    // Values off the axis are drawn on its edge.
    if (y < top) y = top;
    if (y > bottom) y = bottom;
    y_ = y;
}

void ChartGraph::EndGap() {
    // After a gap, the next sample draws a flat stub from its previous slot, not a line from the
    // last point.
    havePrev_ = false;
    afterGap_ = true;
}

void ChartGraph::AfterSample() {
    prevX_ = x_;
    prevY_ = y_;
    havePrev_ = true;
    afterGap_ = false;
}

void ChartGraph::DrawSeries() {
    // The secondary series is drawn first, so the primary lies on top.
    if (!m_.secondary.empty()) DrawOneSeries(m_.secondary, 1);
    DrawOneSeries(m_.primary, 0);
}

void ChartGraph::DrawOneSeries(const std::vector<HistorySample>& samples, int series) {
    PrepareSeries(series);
    const std::size_t n = samples.size();
    if (n == 0) return;
    // When the reduced path draws the series, it notes the present samples itself.
    if (DrawReduced(samples, series)) return;
    const int mode = m_.instance.thresholds.mode;
    for (std::size_t i = 0; i < n; ++i) {
        const HistorySample& smp = samples[i];
        if (!Present(smp)) {
            EndGap();
            continue;
        }
        double v;
        if (!ValueToDraw(smp, v)) {
            EndGap();
            continue;
        }
        BeginSample();
        ComputeSamplePosition(v, i, n);
        if (IsDrawable()) DrawStroke(HasThresholdColours(series), mode);
        AfterSample();
        // Only primary samples are noted, so GetGraphInfo reports the primary series' first and
        // last drawn indices.
        if (series == 0) NotePresent(i, i);
    }
}

bool ChartGraph::ValueToDraw(const HistorySample& smp, double& v) {
    v = smp.value;
    // Only step plots hold values: an empty but present sample repeats the last value with
    // readings, and before any such value it counts as a gap.
    if (plotStyle != 2) return true;
    if (smp.count > 0) {
        held_ = v;
        haveHeld_ = true;
    } else if (haveHeld_) {
        v = held_;
    } else {
        return false;
    }
    return true;
}

void ChartGraph::DrawStroke(bool zones, int mode) {
    // Without zones the plain segment is drawn; otherwise mode 0 uses the upper zones, 1 the
    // lower, and any other mode both.
    if (!zones)
        DrawSegment();
    else if (mode == 0)
        DrawUpperColors();
    else if (mode == 1)
        DrawLowerColors();
    else
        DrawBothColors();
}

void ChartGraph::NotePresent(std::size_t first, std::size_t last) {
    // The first call fixes the first index, and later calls only move the last, so callers go in
    // rising index order.
    if (!anyPresent_) firstPresent_ = first;
    lastPresent_ = last;
    anyPresent_ = true;
}

void ChartGraph::DrawTimeAxis() {
    const ChartLayout& l = layout_;
    const Pen black{kPalBlack, PenStyle::Solid, 1};
    s_.MoveTo(l.left, l.top - 5);
    s_.LineTo(l.left, l.plotBottom + 5, black);
    for (const TimeTick& t : TimeTicks()) {
        if (!t.text.empty()) {
            s_.TextOut(t.x - 10, l.plotBottom + 12, t.text, TextAlign::Left, kPalBlack);
            s_.MoveTo(t.x, l.plotBottom);
            s_.LineTo(t.x, l.plotBottom + 5, black);
        } else if (!d_.gridLines || (span.days > 30 && t.major)) {
            s_.MoveTo(t.x, l.plotBottom);
            s_.LineTo(t.x, l.plotBottom + (span.days > 30 ? 5 : 2), black);
        }
    }
}

void ChartGraph::DrawValueAxis() {
    const ChartLayout& l = layout_;
    const Pen black{kPalBlack, PenStyle::Solid, 1};
    s_.MoveTo(l.left - 5, l.plotBottom);
    s_.LineTo(l.left + l.plotWidth + 5, l.plotBottom, black);
    for (const auto& [v, text] : ValueLabels()) {
        const int y = static_cast<int>(ValueToY(v));
        // Labels are right-aligned 5 pixels left of the plot.
        s_.TextOut(l.left - 5, y - 8, text, TextAlign::Right, kPalBlack);
        s_.MoveTo(l.left - 3, y);
        s_.LineTo(l.left, y, black);
    }
}

void ChartGraph::DrawLegend() {
    if (legendStyle == 0) return;
    constexpr int kTitleGap = 8;  // the least room between the title and the thresholds
    // The legend keeps to the right part of the title area whatever the width.
    const bool series = !m_.secondary.empty();
    const int h = fontHeight_;
    const InstanceThresholds& t = m_.instance.thresholds;
    // columns counts the threshold columns, upper and lower, that will be drawn.
    const int columns = t.enabled ? (t.UpperActive() ? 1 : 0) + (t.LowerActive() ? 1 : 0) : 0;
    // Where the thresholds block ends when it stands at its own place (no shift): 55 pixels a
    // column, as the columns are laid out (measuring each text would cost every paint dearly).
    const int blockRight = t.enabled          ? 480 + 55 * columns
                           : legendStyle == 1 ? 480 + s_.GetTextExtent("Thresholds disabled").cx
                                              : 405;

    // A summary's second series is its companion: both go by their own names.
    auto last = [](const std::string& title) {
        const std::size_t bar = title.rfind(" | ");
        return bar == std::string::npos ? title : title.substr(bar + 3);
    };
    const bool companion = m_.companion.has_value();
    const std::string first = companion ? last(m_.instance.title) : "Product";
    const std::string second = companion ? last(m_.companion->title) : "Trailer Air";
    const int widest =
        series ? std::max(s_.GetTextExtent(first).cx, s_.GetTextExtent(second).cx) : 0;

    // The shift that keeps the thresholds clear of the title, as far as the width allows.
    const int blockLeft = t.enabled ? 405 : 480;
    // clearTitle is how far the thresholds must move right to begin kTitleGap past the title's
    // end.
    const int clearTitle = titleRight_ + kTitleGap - blockLeft;
    auto shift = [&](bool seriesAtRight) {
        // The shift starts from the width beyond 640 (100 less when the names stand at the right),
        // moves further to clear the title, and is capped by the room left at the right edge.
        // Example: width 640, one upper column and a title ending at 500 give clearTitle 103 and
        // room 100, so dx is 100.
        int dx = std::max(0, W_ - 640 - (seriesAtRight ? 100 : 0));
        const int room = W_ - 5 - blockRight - (seriesAtRight ? 35 + widest : 0);
        if (clearTitle > dx) dx = std::min(clearTitle, std::max(dx, room));
        // Never past the right edge.
        return std::max(0, std::min(dx, room));
    };
    int dx = shift(series);
    int seriesX = 0;
    if (series) {
        // Names stand at least 130 pixels past the first threshold column, or 100 pixels from the
        // right edge.
        seriesX = std::max(480 + dx + 130, W_ - 100);
        if (seriesX + widest + 5 > W_) {
            // Long names move left, up to the thresholds' last column.
            seriesX = std::max(blockRight + dx + 35, W_ - 5 - widest);
        }
    }
    // Too narrow for title, thresholds and names side by side: the names go under the title.
    const bool namesUnderTitle =
        series && (seriesX + widest + 5 > W_ || blockLeft + dx < titleRight_ + kTitleGap);
    if (namesUnderTitle) {
        // Under the title, the right side no longer reserves room for names, so the shift is
        // worked out again.
        dx = shift(false);
        seriesX = W_ / 3 + 25;
    }

    if (!t.enabled) {
        if (legendStyle == 1)
            s_.TextOut(480 + dx, 5, "Thresholds disabled", TextAlign::Left, kPalBlack);
    } else {
        // The row labels stand left of the columns, each row one font height below the last.
        s_.TextOut(405 + dx, 5, "Thresholds:", TextAlign::Left, kPalBlack);
        s_.TextOut(445 + dx, 5 + h, "Red:", TextAlign::Left, kPalBlack);
        s_.TextOut(432 + dx, 5 + 2 * h, "Yellow:", TextAlign::Left, kPalBlack);
        s_.TextOut(433 + dx, 5 + 3 * h, "Green:", TextAlign::Left, kPalBlack);
        int x = 480 + dx;
        // A column: its title over its red, yellow and green values.
        auto column = [&](const char* title, double red, double yellow, double green) {
            s_.TextOut(x, 5, title, TextAlign::Left, kPalBlack);
            s_.TextOut(x, 5 + h, FormatLabel(red), TextAlign::Left, kPalBlack);
            s_.TextOut(x, 5 + 2 * h, FormatLabel(yellow), TextAlign::Left, kPalBlack);
            s_.TextOut(x, 5 + 3 * h, FormatLabel(green), TextAlign::Left, kPalBlack);
        };
        if (t.UpperActive()) {
            column("Upper", t.values[kUpperRed], t.values[kUpperYellow], t.values[kUpperGreen]);
            // The lower column moves 55 pixels right when an upper column is drawn.
            x += 55;
        }
        if (t.LowerActive())
            column("Lower", t.values[kLowerRed], t.values[kLowerYellow], t.values[kLowerGreen]);
    }
    if (series) {
        // At the right the names take the thresholds' second and third rows; under the title,
        // its third and fourth.
        const int row = namesUnderTitle ? 2 : 1;
        const int y1 = 5 + row * h, y2 = 5 + (row + 1) * h;
        const Pen black{kPalBlack, PenStyle::Solid, 1};
        // A swatch stands left of each name: blue for the first series and black for the second.
        s_.Rectangle(seriesX - 25, y1 + 3, seriesX - 10, y2 - 3, black, kPalBlue);
        s_.TextOut(seriesX, y1, first, TextAlign::Left, kPalBlack);
        s_.Rectangle(seriesX - 25, y2 + 3, seriesX - 10, y2 + h - 3, black, kPalBlack);
        s_.TextOut(seriesX, y2, second, TextAlign::Left, kPalBlack);
    }
}

void ChartGraph::DrawStatistics() {
    // Internal installs see the sample statistics of the primary series in the plot corner.
    std::size_t n = 0;
    double sum = 0, mn = 0, mx = 0;
    for (const HistorySample& s : m_.primary) {
        // Only samples with readings count. With none, min, max and average all show 0.
        if (s.count <= 0) continue;
        if (n == 0) mn = mx = s.value;
        mn = std::min(mn, s.value);
        mx = std::max(mx, s.value);
        sum += s.value;
        ++n;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "n=%zu/%zu min=%s max=%s avg=%s", n, m_.primary.size(),
                  FormatCompact(mn).c_str(), FormatCompact(mx).c_str(),
                  FormatCompact(n ? sum / static_cast<double>(n) : 0).c_str());
    s_.TextOut(layout_.left + 4, layout_.top + 2, buf, TextAlign::Left, kPalTarget);
}

void ChartGraph::Draw() {
    s_.FillRect(0, 0, W_, H_, kPalWhite);
    s_.Rectangle(0, 0, W_, H_, {kPalBlack, PenStyle::Solid, 1}, kNoBrush);
    // The layout and the font come first, because the label spacing and the legend depend on the
    // font height.
    layout_ = ComputeLayout(W_, H_);
    fontHeight_ = FontHeightFor(layout_.u);
    s_.SelectFont(fontHeight_);
    if (m_.loading) {
        // While loading, only the frame and this text are drawn, and RenderChart then leaves the
        // model's range alone.
        s_.TextOut(W_ / 2 - 40, H_ / 2, "Chart Loading...", TextAlign::Left, kPalBlack);
        return;
    }
    // A window too small for a plot gets only its frame.
    if (layout_.plotHeight <= 0 || layout_.plotWidth <= 0) return;
    ComputeDataRange();
    ComputeYRange();
    span = m_.ComputeTimeSpan();
    byKey_ = false;
    // Key mapping needs two decodable keys in rising order, with the first at the span's start;
    // otherwise times map linearly across the span.
    if (m_.primary.size() >= 2) {
        const auto first = IntervalIndexToTime(m_.primary.front().key, m_.Clock());
        const auto last = IntervalIndexToTime(m_.primary.back().key, m_.Clock());
        if (first && last && *last > *first && *first == span.start) {
            firstTime_ = *first;
            lastTime_ = *last;
            byKey_ = true;
        }
    }
    // Labels need the rounded axis from ComputeYRange and the layout.
    ComputeYLabels();
    PrepareSeries(0);
    if (d_.backgroundColors) DrawBackground();
    if (d_.gridLines) DrawGrid();
    const InstanceThresholds& t = m_.instance.thresholds;
    if (t.enabled) {
        auto f = [&](int k) { return static_cast<float>(t.values[k]); };
        // Threshold positions follow the axis range, so they are set after ComputeYRange and
        // before the lines and zone colours use them.
        SetThresholdPositions(t.mode, f(kUpperRed), f(kUpperGreen), f(kUpperYellow), f(kLowerRed),
                              f(kLowerGreen), f(kLowerYellow));
        DrawThresholdLines();
    }
    DrawTarget();
    if (H_ > 80) DrawTitle();
    DrawTagStatus();
    DrawTimeAxis();
    DrawValueAxis();
    if (internalInstall) DrawStatistics();
    // The legend comes last, since it reads the title's right end from DrawTitle.
    DrawLegend();
}

GraphInfo ChartGraph::GetGraphInfo() const {
    // Meaningful only after Draw, since it reads the layout, axis and present range that Draw
    // left.
    GraphInfo g;
    g.plotLeft = layout_.left;
    g.plotTop = layout_.top;
    g.plotRight = layout_.left + layout_.plotWidth;
    g.plotBottom = layout_.plotBottom;
    g.width = W_;
    g.height = H_;
    g.axisMin = axisMin;
    g.axisMax = axisMax;
    g.span = span;
    g.firstPresent = firstPresent_;
    g.lastPresent = lastPresent_;
    return g;
}

// ---- BarGraph ----

int BarGraph::GetBarWidth() {
    const std::size_t n = m_.primary.size();
    // The slot width, truncated; 0 when there are no samples.
    return n ? static_cast<int>(static_cast<float>(layout_.plotWidth) / static_cast<float>(n)) : 0;
}

void BarGraph::PrepareSeries(int series) {
    ChartGraph::PrepareSeries(series);
    const std::size_t n = series == 1 ? m_.secondary.size() : m_.primary.size();
    // Kept as a float so the bars spread evenly over the plot; 1 for an empty series.
    barWidth_ = n ? static_cast<float>(layout_.plotWidth) / static_cast<float>(n) : 1;
}

void BarGraph::ComputeSamplePosition(double value, std::size_t i, std::size_t n) {
    ChartGraph::ComputeSamplePosition(value, i, n);
    barLeft_ = static_cast<int>(x_);
    // Example: width 5.15 at x 80.45 gives a bar over columns 80 to 85. A bar is always at least
    // one pixel wide.
    barRight_ = static_cast<int>(std::ceil(x_ + barWidth_));
    if (barRight_ <= barLeft_) barRight_ = barLeft_ + 1;
}

void BarGraph::DrawBar(int left, int right, float v, bool zones) {
    const ChartLayout& l = layout_;
    // Values are clamped to the axis, and a bar rises from the axis bottom, not from zero.
    v = std::clamp(v, axisMin, axisMax);
    const float ph = static_cast<float>(l.plotHeight);
    // In doubles: the span of an axis as wide as the floats go is no float.
    double share = (static_cast<double>(v) - axisMin) / (static_cast<double>(axisMax) - axisMin);
    // A NaN share gives a bar of no height, which is skipped below.
    if (!(share >= 0)) share = 0;
    const float height = ph * static_cast<float>(std::min(share, 1.0));
    const float top = ph - height + static_cast<float>(l.top);
    const int topRow = static_cast<int>(top);
    const int barH = l.plotBottom - topRow;
    if (barH <= 0) return;
    if (!zones) {
        s_.FillRect(left, topRow, right, l.plotBottom, brush_);
        return;
    }
    // Bands by height above the plot bottom.
    struct Band {
        int from, to, colour;
    };
    const auto& h = thresholdHeight;
    std::vector<Band> bands;
    const int mode = m_.instance.thresholds.mode;
    const int inf = INT_MAX / 2;
    // Bands are height ranges above the plot bottom, each cut to the bar's height. Example: mode 0
    // with green at 100, yellow at 150, red at 200 and a bar 170 high gives blue from 0 to 100,
    // green to 150 and yellow to 170.
    if (mode == 0) {
        bands = {{0, h[kUpperGreen], kPalBlue},
                 {h[kUpperGreen], h[kUpperYellow], kPalGreen},
                 {h[kUpperYellow], h[kUpperRed], kPalYellow},
                 {h[kUpperRed], inf, kPalRed}};
    } else if (mode == 1) {
        bands = {{0, h[kLowerRed], kPalRed},
                 {h[kLowerRed], h[kLowerYellow], kPalYellow},
                 {h[kLowerYellow], h[kLowerGreen], kPalGreen},
                 {h[kLowerGreen], inf, kPalBlue}};
    } else {
        bands = {{0, h[kLowerRed], kPalRed},
                 {h[kLowerRed], h[kLowerYellow], kPalYellow},
                 {h[kLowerYellow], h[kLowerGreen], kPalGreen},
                 {h[kLowerGreen], h[kUpperGreen], kPalBlue},
                 {h[kUpperGreen], h[kUpperYellow], kPalGreen},
                 {h[kUpperYellow], h[kUpperRed], kPalYellow},
                 {h[kUpperRed], inf, kPalRed}};
    }
    for (const Band& b : bands) {
        const int from = std::max(b.from, 0), to = std::min(b.to, barH);
        // A band that is empty, because its thresholds are out of order or it starts above the
        // bar, is skipped.
        if (from >= to) continue;
        s_.FillRect(left, l.plotBottom - to, right, l.plotBottom - from, b.colour);
    }
}

void BarGraph::DrawSegment() {
    DrawBar(barLeft_, barRight_, static_cast<float>(value_), false);
}
// All three zone modes share one drawing, because DrawBar reads the mode itself.
void BarGraph::DrawUpperColors() {
    DrawBar(barLeft_, barRight_, static_cast<float>(value_), true);
}
void BarGraph::DrawLowerColors() {
    DrawBar(barLeft_, barRight_, static_cast<float>(value_), true);
}
void BarGraph::DrawBothColors() {
    DrawBar(barLeft_, barRight_, static_cast<float>(value_), true);
}

bool BarGraph::DrawReduced(const std::vector<HistorySample>& samples, int series) {
    const std::size_t n = samples.size();
    // Bars are reduced whenever there are more samples than pixel columns. Two extra columns take
    // bars that reach past the right edge.
    if (n <= static_cast<std::size_t>(layout_.plotWidth)) return false;
    // Bars grow from the plot bottom, so in each pixel column the tallest bar covers the rest.
    const int left = layout_.left;
    const int cols = layout_.plotWidth + 2;
    // The lowest float marks a column with no bar.
    std::vector<float> top(static_cast<std::size_t>(cols), kFloatLowest);
    for (std::size_t i = 0; i < n; ++i) {
        const HistorySample& smp = samples[i];
        if (!Present(smp)) continue;
        double v;
        if (!ValueToDraw(smp, v)) continue;
        ComputeSamplePosition(v, i, n);
        for (int c = barLeft_; c < barRight_; ++c) {
            const int k = c - left;
            if (k < 0 || k >= cols) continue;
            top[static_cast<std::size_t>(k)] =
                std::max(top[static_cast<std::size_t>(k)], static_cast<float>(v));
        }
        if (series == 0) NotePresent(i, i);
    }
    const bool zones = HasThresholdColours(series);
    for (int k = 0; k < cols; ++k)
        if (top[static_cast<std::size_t>(k)] != kFloatLowest)
            DrawBar(left + k, left + k + 1, top[static_cast<std::size_t>(k)], zones);
    return true;
}

// ---- LineGraph ----

void LineGraph::Segment(float x0, float y0, float x1, float y1, int colour) {
    s_.MoveTo(static_cast<int>(x0), static_cast<int>(y0));
    s_.LineTo(static_cast<int>(x1), static_cast<int>(y1), {colour, PenStyle::Solid, 1});
}

void LineGraph::DrawSegment() {
    const int x = static_cast<int>(x_), y = static_cast<int>(y_);
    // Chart type 3 draws a marker at each sample and no connecting line.
    if (d_.chartType == 3) {
        const Pen pen{pen_.colour, PenStyle::Solid, 1};
        s_.RoundRect(x - 6, y - 5, x + 5, y + 6, 4, pen, kNoBrush);
        s_.MoveTo(x - 3, y);
        s_.LineTo(x + 2, y, pen);
        s_.MoveTo(x - 1, y - 2);
        s_.LineTo(x - 1, y + 3, pen);
        return;
    }
    if (havePrev_) {
        // Step plots go across at the old height, then up or down to the new one.
        if (plotStyle == 2) {
            Segment(prevX_, prevY_, x_, prevY_, pen_.colour);
            Segment(x_, prevY_, x_, y_, pen_.colour);
        } else {
            Segment(prevX_, prevY_, x_, y_, pen_.colour);
        }
    } else if (afterGap_) {
        Segment(slotX_, y_, x_, y_, pen_.colour);
    } else {
        // The first sample only moves the pen.
        s_.MoveTo(x, y);
    }
    // Style 1 adds a dot at each sample.
    if (plotStyle == 1) s_.Ellipse(x - 2, y - 2, x + 3, y + 3, pen_, pen_.colour);
}

int LineGraph::ZoneColourAt(float y, bool upper, bool lower) const {
    const auto& h = thresholdHeight;
    // Upper thresholds are checked from red down, so the strongest zone wins; a point outside
    // every zone is blue. Example: green at 100, yellow at 150 and red at 200 make a point 170
    // above the bottom yellow.
    const float hy = static_cast<float>(layout_.plotBottom) - y;  // height above the bottom
    if (upper) {
        if (hy > h[kUpperRed]) return kPalRed;
        if (hy > h[kUpperYellow]) return kPalYellow;
        if (hy > h[kUpperGreen]) return kPalGreen;
    }
    if (lower) {
        if (hy < h[kLowerRed]) return kPalRed;
        if (hy < h[kLowerYellow]) return kPalYellow;
        if (hy < h[kLowerGreen]) return kPalGreen;
    }
    return kPalBlue;
}

void LineGraph::ZonedSegment(float x0, float y0, float x1, float y1, bool upper, bool lower) {
    // Split where the segment crosses a threshold row; each part in its zone's colour.
    float ts[8] = {0.0f, 1.0f};
    int count = 2;
    // A flat segment never crosses a threshold row, so it keeps one colour.
    if (y0 != y1) {
        auto cut = [&](int k) {
            const float c = static_cast<float>(layout_.plotBottom - thresholdHeight[k]);
            const float t = (c - y0) / (y1 - y0);
            if (t > 0 && t < 1) ts[count++] = t;
        };
        if (upper)
            for (int k : {kUpperGreen, kUpperYellow, kUpperRed}) cut(k);
        if (lower)
            for (int k : {kLowerGreen, kLowerYellow, kLowerRed}) cut(k);
    }
    for (int a = 1; a < count; ++a)  // at most eight values
        for (int b = a; b > 0 && ts[b - 1] > ts[b]; --b) std::swap(ts[b - 1], ts[b]);
    for (int k = 0; k + 1 < count; ++k) {
        const float ta = ts[k], tb = ts[k + 1];
        const float ax = x0 + (x1 - x0) * ta, ay = y0 + (y1 - y0) * ta;
        const float bx = x0 + (x1 - x0) * tb, by = y0 + (y1 - y0) * tb;
        // Each piece takes the colour of its midpoint. Example: a single crossing at t 0.5 splits
        // the segment into two halves, coloured for each side of the row.
        Segment(ax, ay, bx, by, ZoneColourAt((ay + by) / 2, upper, lower));
    }
}

void LineGraph::DrawZoned(bool upper, bool lower) {
    // Marker charts ignore zones.
    if (d_.chartType == 3) return DrawSegment();
    const int x = static_cast<int>(x_), y = static_cast<int>(y_);
    if (havePrev_) {
        if (plotStyle == 2) {
            ZonedSegment(prevX_, prevY_, x_, prevY_, upper, lower);
            ZonedSegment(x_, prevY_, x_, y_, upper, lower);
        } else {
            ZonedSegment(prevX_, prevY_, x_, y_, upper, lower);
        }
    } else if (afterGap_) {
        ZonedSegment(slotX_, y_, x_, y_, upper, lower);
    } else {
        s_.MoveTo(x, y);
    }
    if (plotStyle == 1) {
        // The dot takes the colour of the zone it lies in.
        const int c = ZoneColourAt(y_, upper, lower);
        s_.Ellipse(x - 2, y - 2, x + 3, y + 3, {c, PenStyle::Solid, 1}, c);
    }
}

void LineGraph::DrawUpperColors() {
    DrawZoned(true, false);
}
void LineGraph::DrawLowerColors() {
    DrawZoned(false, true);
}
void LineGraph::DrawBothColors() {
    DrawZoned(true, true);
}

bool LineGraph::DrawReduced(const std::vector<HistorySample>& samples, int series) {
    const std::size_t n = samples.size();
    // Lines are reduced only when reduce is set, never for marker charts or style 1 dots, and only
    // with more samples than pixel columns.
    if (!reduce || d_.chartType == 3 || plotStyle == 1 ||
        n <= static_cast<std::size_t>(layout_.plotWidth))
        return false;
    // Each pixel column keeps its first, lowest, highest and last sample of a run without gaps
    // (the first sample after a gap stands alone: it starts from the previous slot). The digest
    // is kept for repaints of the same series.
    SeriesDigest& dg = DigestFor(m_, series);
    if (!dg.columnsValid || dg.plotWidth != layout_.plotWidth || dg.left != layout_.left ||
        dg.plotStyle != plotStyle || dg.serverKey != m_.serverTimeKey) {
        dg.items.clear();
        dg.anyPresent = false;
        bool gap = false, open = false, haveHeld = false;
        double held = 0;
        int column = INT_MIN;
        DigestItem run{DigestItem::Run, {}, {}, {}, {}};
        auto close = [&] {
            if (open) dg.items.push_back(run);
            open = false;
        };
        for (std::size_t i = 0; i < n; ++i) {
            const HistorySample& smp = samples[i];
            double v = smp.value;
            bool present = Present(smp);
            // The same held-value rule as ValueToDraw, applied while building the digest.
            if (present && plotStyle == 2) {
                if (smp.count > 0) {
                    held = v;
                    haveHeld = true;
                } else if (haveHeld) {
                    v = held;
                } else {
                    present = false;
                }
            }
            if (!present) {
                close();
                // Consecutive undrawn samples collapse into one Gap item.
                if (dg.items.empty() || dg.items.back().kind != DigestItem::Gap)
                    dg.items.push_back({DigestItem::Gap, {}, {}, {}, {}});
                gap = true;
                column = INT_MIN;
                continue;
            }
            if (!dg.anyPresent) dg.firstPresent = i;
            dg.lastPresent = i;
            dg.anyPresent = true;
            const int x = static_cast<int>(IndexToX(i, n));
            if (gap) {
                close();
                // The first sample after a gap stands alone, and the run that follows starts
                // afresh even within the same column.
                dg.items.push_back({DigestItem::Alone, {i, v}, {}, {}, {}});
                gap = false;
                column = x;
                continue;
            }
            // A new pixel column closes the run and starts another from this sample.
            if (x != column || !open) {
                close();
                column = x;
                run.first = run.lo = run.hi = run.last = {i, v};
                open = true;
                continue;
            }
            if (v < run.lo.v) run.lo = {i, v};
            if (v > run.hi.v) run.hi = {i, v};
            run.last = {i, v};
        }
        close();
        dg.plotWidth = layout_.plotWidth;
        dg.left = layout_.left;
        dg.plotStyle = plotStyle;
        dg.serverKey = m_.serverTimeKey;
        dg.columnsValid = true;
    }
    // The digest's present range is replayed even when the items come from the cache.
    if (series == 0 && dg.anyPresent) NotePresent(dg.firstPresent, dg.lastPresent);

    const int mode = m_.instance.thresholds.mode;
    const bool zones = HasThresholdColours(series);
    auto emit = [&](const DigestPoint& p) {
        // Each drawn point goes through the same steps as a sample in DrawOneSeries.
        BeginSample();
        ComputeSamplePosition(p.v, p.i, n);
        DrawStroke(zones, mode);
        AfterSample();
    };
    for (const DigestItem& item : dg.items) {
        if (item.kind == DigestItem::Gap) {
            EndGap();
            continue;
        }
        emit(item.first);
        if (item.kind == DigestItem::Alone) continue;
        // A column's strokes are vertical, and a stroke leaves out its lower end, so together
        // they cover the rows from the highest point down to, but not including, the lowest:
        // one stroke over that extent draws the same pixels.
        float top = static_cast<float>(static_cast<int>(y_)), bottom = top;
        // The column's extent is found from the rows of the lowest, highest and last points
        // together with the first.
        for (const DigestPoint* p : {&item.lo, &item.hi, &item.last}) {
            ComputeSamplePosition(p->v, p->i, n);
            top = std::min(top, static_cast<float>(static_cast<int>(y_)));
            bottom = std::max(bottom, static_cast<float>(static_cast<int>(y_)));
        }
        if (top != bottom) {
            if (zones)
                ZonedSegment(x_, top, x_, bottom, mode != 1, mode != 0);
            else
                Segment(x_, top, x_, bottom, pen_.colour);
        }
        // The next column continues from the last sample.
        ComputeSamplePosition(item.last.v, item.last.i, n);
        AfterSample();
    }
    return true;
}

std::unique_ptr<ChartGraph> MakeGraph(ChartSurface& surface, ChartModel& model, int width,
                                      int height) {
    std::unique_ptr<ChartGraph> g;
    // Chart type 1 is always drawn as bars. Any other type is a summary graph for the summary ids
    // and a line graph otherwise.
    if (model.display.chartType == 1)
        g = std::make_unique<BarGraph>(surface, model, width, height);
    else if (IsSummaryInstance(model.instance.instanceId))
        g = std::make_unique<SummaryGraph>(surface, model, width, height);
    else
        g = std::make_unique<LineGraph>(surface, model, width, height);
    // Marker charts always draw their series, whatever the tag status.
    if (model.display.chartType == 3) g->tagStatus = 0;
    return g;
}

GraphInfo RenderChart(ChartSurface& surface, ChartModel& model, bool internalInstall) {
    // The graph takes the whole surface and is built afresh on every render.
    auto graph = MakeGraph(surface, model, surface.Width(), surface.Height());
    graph->internalInstall = internalInstall;
    graph->Draw();
    GraphInfo info = graph->GetGraphInfo();
    if (!model.loading) {
        // The shown axis range goes back into the model, and overlays are drawn over the finished
        // chart, only once data has loaded.
        model.dataMax = info.axisMax;
        model.dataMin = info.axisMin;
        DrawChartOverlays(surface, model, info);
    }
    return info;
}

}  // namespace torvin
