// The window's overlays over a drawn graph: events with their durations, sticky notes, and the
// tracking spans with their "Load", "Depart" and "Return" marks.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <utility>

#include "chart/chart_graph.h"
#include "chart/chart_palette.h"

namespace torvin {

namespace {

// A time of the tracking layer ("%m/%d/%Y %H:%M:%S", or a key) as a 12-digit key; empty when
// it does not read.
std::string MarkerKey(const std::string& text) {
    if (text.size() >= 12 &&
        std::all_of(text.begin(), text.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }))
        return text.substr(0, 12);
    int mo = 0, d = 0, y = 0, h = 0, mi = 0;
    if (std::sscanf(text.c_str(), "%d/%d/%d %d:%d", &mo, &d, &y, &h, &mi) != 5) return {};
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || y < 1 || y > 4000 || h < 0 || h > 23 || mi < 0 ||
        mi > 59)
        return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d", y, mo, d, h, mi);
    return buf;
}

// The x of the first sample at or after `key`; -1 outside the series.
int KeyToX(const ChartModel& m, const GraphInfo& g, const std::string& key) {
    const auto& s = m.primary;
    if (s.empty() || key.size() < 12) return -1;
    const std::string k = key.substr(0, 12);
    if (k < s.front().key || k > s.back().key) return -1;
    const auto it =
        std::lower_bound(s.begin(), s.end(), k,
                         [](const HistorySample& a, const std::string& b) { return a.key < b; });
    const auto i = static_cast<std::size_t>(it - s.begin());
    const int pw = g.plotRight - g.plotLeft;
    return static_cast<int>(static_cast<float>(pw) * static_cast<float>(i) /
                                static_cast<float>(s.size()) +
                            static_cast<float>(g.plotLeft));
}

int SeverityColour(std::int32_t priority) {
    switch (priority) {
        case 1:
            return kPalGreen;
        case 2:
            return kPalYellow;
        case 3:
            return kPalRed;
        case 4:
            return kPalBlack;
        default:
            return kPalTarget;
    }
}

// Events whose start lies in the series, each with its x, end x and marker row; the number of
// rows used comes back in `rows`.
struct Placed {
    int x, endX, row;
    const ChartEvent* e;
    std::size_t index;
};

std::vector<Placed> PlaceEvents(const ChartModel& m, const GraphInfo& g, std::size_t& rows) {
    std::vector<Placed> placed;
    rows = 0;
    if (m.primary.empty()) return placed;
    const std::string& firstKey = m.primary.front().key;
    const std::string& lastKey = m.primary.back().key;
    for (std::size_t k = 0; k < m.events.size(); ++k) {
        const ChartEvent& e = m.events[k];
        const std::string start = e.startKey.substr(0, 12);
        if (start < firstKey || start > lastKey) continue;
        const int x = KeyToX(m, g, start);
        if (x < 0) continue;
        int endX = -1;
        if (!e.endKey.empty()) {
            endX = e.endKey.substr(0, 12) > lastKey ? g.plotRight : KeyToX(m, g, e.endKey);
        }
        placed.push_back({x, endX, 0, &e, k});
    }
    // Markers in rows so that neighbours do not cover each other.
    std::vector<int> rowEnd;
    std::vector<std::size_t> order(placed.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return placed[a].x < placed[b].x; });
    for (std::size_t oi : order) {
        Placed& p = placed[oi];
        std::size_t row = 0;
        while (row < rowEnd.size() && rowEnd[row] > p.x - 11) ++row;
        if (row == rowEnd.size()) rowEnd.push_back(0);
        rowEnd[row] = p.x;
        p.row = static_cast<int>(row % 4);
    }
    rows = rowEnd.size();
    return placed;
}

// The x range a tracking item covers on the plot; nullopt when it lies outside the series.
std::optional<std::pair<int, int>> TrackingSpan(const ChartModel& m, const GraphInfo& g,
                                                const TrackingItem& t) {
    if (m.primary.empty() || t.start.empty()) return std::nullopt;
    const std::string& firstKey = m.primary.front().key;
    const std::string& lastKey = m.primary.back().key;
    if (t.start.substr(0, 12) > lastKey) return std::nullopt;
    if (!t.end.empty() && t.end.substr(0, 12) < firstKey) return std::nullopt;
    const int x0 =
        t.start.substr(0, 12) < firstKey ? g.plotLeft : std::max(KeyToX(m, g, t.start), g.plotLeft);
    int x1 = t.end.empty() || t.end.substr(0, 12) > lastKey ? g.plotRight : KeyToX(m, g, t.end);
    if (x1 < 0) x1 = g.plotRight;
    if (x1 < x0) return std::nullopt;
    return std::pair{x0, x1};
}

}  // namespace

int TrackingItemAt(const ChartModel& m, const GraphInfo& g, int x) {
    for (int i = static_cast<int>(m.trackingItems.size()) - 1; i >= 0; --i) {
        const auto span = TrackingSpan(m, g, m.trackingItems[static_cast<std::size_t>(i)]);
        if (span && x >= span->first && x <= span->second) return i;
    }
    return -1;
}

std::vector<OverlayHit> ChartOverlayHits(const ChartModel& m, const GraphInfo& g) {
    std::vector<OverlayHit> hits;
    std::size_t rows = 0;
    for (const Placed& p : PlaceEvents(m, g, rows)) {
        const int y = g.plotTop + 3 + 11 * p.row;
        hits.push_back({OverlayHit::Kind::Event, p.index, p.x - 4, y, p.x + 5, y + 9});
    }
    for (std::size_t i = 0; i < m.notes.size(); ++i) {
        const int x = KeyToX(m, g, m.notes[i].key);
        if (x < 0) continue;
        const int y = g.plotBottom - 13;
        hits.push_back({OverlayHit::Kind::Note, i, x - 5, y, x + 6, y + 11});
    }
    return hits;
}

void DrawChartOverlays(ChartSurface& s, const ChartModel& m, const GraphInfo& g) {
    const Pen black{kPalBlack, PenStyle::Solid, 1};
    const std::size_t n = m.primary.size();
    if (n == 0) return;
    std::size_t rows = 0;
    const std::vector<Placed> placed = PlaceEvents(m, g, rows);
    const int rowsBottom = g.plotTop + 3 + 11 * static_cast<int>(std::min<std::size_t>(rows, 4));
    for (const Placed& p : placed) {
        const int y = g.plotTop + 3 + 11 * p.row;
        const int colour = SeverityColour(p.e->priority);
        s.RoundRect(p.x - 4, y, p.x + 5, y + 9, 3, black, colour);
        if (p.e->hasNotes) s.Ellipse(p.x - 1, y + 3, p.x + 2, y + 6, {kPalWhite}, kPalWhite);
        // Duration: a grey line to the end, an arrow head when ended, a bar while open.
        const int ly = rowsBottom + 2 * static_cast<int>(p.index % 5) + 2;
        const int endX = p.endX >= 0 ? p.endX : (p.e->endKey.empty() ? g.plotRight : -1);
        if (endX <= p.x) continue;
        const Pen grey{kPalTarget, PenStyle::Solid, 1};
        s.MoveTo(p.x, ly);
        s.LineTo(endX, ly, grey);
        if (!p.e->endKey.empty()) {
            s.MoveTo(endX - 3, ly - 3);
            s.LineTo(endX, ly, grey);
            s.LineTo(endX - 3, ly + 3, grey);
        } else {
            s.MoveTo(endX, ly - 3);
            s.LineTo(endX, ly + 4, {kPalBlack, PenStyle::Solid, 2});
        }
    }

    // Sticky notes: a small note at their time, above the time axis.
    for (const ChartNote& note : m.notes) {
        const int x = KeyToX(m, g, note.key);
        if (x < 0) continue;
        const int y = g.plotBottom - 13;
        s.Rectangle(x - 5, y, x + 6, y + 11, {16}, 11);
        s.MoveTo(x + 2, y);
        s.LineTo(x + 5, y + 3, {16});
    }

    // Tracking spans, lightly hatched so the data stay visible, and their marks; the selected
    // item framed and named.
    if (!m.trackingShown) return;
    for (std::size_t i = 0; i < m.trackingItems.size(); ++i) {
        const TrackingItem& t = m.trackingItems[i];
        const auto span = TrackingSpan(m, g, t);
        if (!span) continue;
        const auto [x0, x1] = *span;
        for (int x = x0; x < x1; x += 4) {
            s.MoveTo(x, g.plotTop);
            s.LineTo(x, g.plotBottom, {32, PenStyle::Dot, 1});
        }
        s.SelectFont(10, true);
        // A mark's label runs up from the foot of the plot, the letters' tops at its line. Marks
        // closer than a label is thick (a load and a departure minutes apart on a week's chart)
        // would print their labels over each other: such a label goes up above the one it
        // would cross, or stays at the foot where the plot has no room above.
        struct LabelBox {
            int left, right, top, bottom;
        };
        std::array<LabelBox, 8> placed{};
        std::size_t placedCount = 0;
        for (const TrackingMarker& mk : t.markers) {
            const int x = KeyToX(m, g, MarkerKey(mk.time));
            if (x < 0) continue;
            s.MoveTo(x, g.plotTop);
            s.LineTo(x, g.plotBottom, {29, PenStyle::Dash, 1});
            const TextExtent e = s.GetTextExtent(mk.label);
            const int left = x + 1, right = x + 1 + e.cy;
            int bottom = g.plotBottom - 4;
            for (bool moved = true; moved;) {
                moved = false;
                for (std::size_t b = 0; b < placedCount; ++b) {
                    const LabelBox& p = placed[b];
                    if (left < p.right && p.left < right && bottom - e.cx < p.bottom &&
                        p.top < bottom) {
                        bottom = p.top - 4;
                        moved = true;
                    }
                }
            }
            if (bottom - e.cx < g.plotTop) bottom = g.plotBottom - 4;
            if (placedCount < placed.size())
                placed[placedCount++] = {left, right, bottom - e.cx, bottom};
            s.TextOut(left, bottom, mk.label, TextAlign::Left, 29);
        }
        s.SelectFont(12, false);
        if (static_cast<int>(i) == m.trackingItem) {
            const Pen frame{29, PenStyle::Solid, 2};
            s.MoveTo(x0, g.plotTop + 1);
            s.LineTo(x1, g.plotTop + 1, frame);
            s.LineTo(x1, g.plotBottom - 1, frame);
            s.LineTo(x0, g.plotBottom - 1, frame);
            s.LineTo(x0, g.plotTop + 1, frame);
            s.TextOut(x0 + 4, g.plotTop + 4, t.Title(), TextAlign::Left, 29);
        }
    }
}

}  // namespace torvin
