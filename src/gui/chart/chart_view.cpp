/*
 * Implements the chart's drawing widget. Render draws the whole chart with RenderChart onto a
 * QtChartSurface sized to the widget at its pixel ratio. It keeps the image, the layout (info_)
 * and the marker hit boxes, and copies the plot rectangle into the window logic. paintEvent copies
 * that image and then draws only the drag selection and the focus frame on top, so drags and focus
 * changes never render the graph again. A left press inside the plot starts a drag, which ends as
 * zoomRequested or clickedAt. Moves without a drag show marker or sample tooltips. Invalidate and
 * resizeEvent set dirty_ so that the next paint renders again.
 */
#include "gui/chart/chart_view.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "platform/qt/qt_chart_surface.h"

namespace torvin {

namespace {
// A drag shorter than this is a click.
constexpr int kMinDrag = 4;
}  // namespace

CChartView::CChartView(ChartModel& model, ChartWindowLogic& logic, QWidget* parent)
    : QWidget(parent), model_(model), logic_(logic) {
    // Mouse tracking makes mouseMoveEvent arrive with no button held, which the hover tooltips
    // need.
    setMouseTracking(true);
    // The cached image is the widget's size and is drawn at 0,0, so it covers every pixel and Qt
    // need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 200);
    // Strong focus lets the widget take keyboard focus, which the focus frame in paintEvent and
    // the keyboard context menu depend on.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Chart"));
}

void CChartView::Invalidate() {
    dirty_ = true;
    // Forgetting the shown sample makes the next move show its tooltip again, even over the same
    // sample, because its text may have changed with the model.
    tipIndex_ = -1;
    update();
}

void CChartView::Render() {
    const qreal dpr = devicePixelRatioF();
    // The surface has the widget's logical size at the pixel ratio: a 900x600 widget at ratio 2.0
    // gives an 1800x1200 image, which is what paintEvent compares with size() *
    // devicePixelRatioF().
    QtChartSurface surface(width(), height(), true, false, dpr);
    info_ = RenderChart(surface, model_);
    // While loading, the hit list is empty, so MarkerAt finds nothing and no marker tooltips or
    // marker menu items appear.
    hits_ = model_.loading ? std::vector<OverlayHit>{} : ChartOverlayHits(model_, info_);
    graph_ = surface.Image();
    ++graphPaints_;
    dirty_ = false;
    // SampleIndexAt and the window's plot menu read logic_.plot, so it must describe the drawing
    // now on screen.
    logic_.plot = {info_.plotLeft, info_.plotRight, info_.plotTop, info_.plotBottom};
}

// Renders onto its own surface and leaves graph_, info_, hits_, dirty_ and graphPaints_ as they
// are. The selection is never part of the result, because only paintEvent draws it.
QImage CChartView::ChartImage(qreal scale) {
    QtChartSurface surface(width(), height(), true, false, scale);
    RenderChart(surface, model_);
    return surface.Image();
}

void CChartView::paintEvent(QPaintEvent*) {
    // Renders again when marked dirty, when nothing was drawn yet, or when the cached image no
    // longer fits the widget's size or pixel ratio, for example after moving to a screen with
    // another scale.
    if (dirty_ || graph_.isNull() || graph_.devicePixelRatio() != devicePixelRatioF() ||
        graph_.size() != (size() * devicePixelRatioF()))
        Render();
    QPainter p(this);
    p.drawImage(0, 0, graph_);
    // The zoom layer: only the selection is drawn over the copy of the graph.
    if (const auto sel = Selection()) {
        // The selection band covers the plot's full height between the two dragged x positions.
        const QRect r(QPoint(sel->first, info_.plotTop), QPoint(sel->second, info_.plotBottom));
        p.fillRect(r, QColor(0, 0, 255, 40));
        p.setPen(QPen(QColor(0, 0, 160), 1, Qt::DashLine));
        // Shrinking by one pixel keeps the one-pixel outline inside r, since QPainter::drawRect
        // draws one pixel past the right and bottom edges.
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    if (hasFocus()) {
        p.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
        p.drawRect(rect().adjusted(1, 1, -2, -2));
    }
}

void CChartView::resizeEvent(QResizeEvent*) {
    // Only marks the graph stale; the rendering happens in the paint that follows the resize.
    dirty_ = true;
}

bool CChartView::InPlot(int x, int y) const {
    // The bounds are inclusive. Nothing counts as inside the plot while loading, so neither drags
    // nor sample tooltips can start then.
    return !model_.loading && x >= info_.plotLeft && x <= info_.plotRight && y >= info_.plotTop &&
           y <= info_.plotBottom;
}

std::optional<std::pair<int, int>> CChartView::Selection() const {
    // Moves shorter than kMinDrag pixels give no selection: from 100 to 103 gives none, while from
    // 100 to 96 gives (96, 100).
    if (!dragging_ || std::abs(dragTo_ - dragFrom_) < kMinDrag) return std::nullopt;
    return std::pair{std::min(dragFrom_, dragTo_), std::max(dragFrom_, dragTo_)};
}

void CChartView::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (event->button() != Qt::LeftButton || !InPlot(pos.x(), pos.y()))
        return QWidget::mousePressEvent(event);
    dragging_ = true;
    // Both ends start at the press; only dragTo_ follows the pointer.
    dragFrom_ = dragTo_ = pos.x();
}

void CChartView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (dragging_) {
        // Clamped so that the selection never leaves the plot, even when the pointer does.
        dragTo_ = std::clamp(pos.x(), info_.plotLeft, info_.plotRight);
        QToolTip::hideText();
        update();  // the copy of the graph and the selection; the graph is not drawn again
        return;
    }
    // A marker's tooltip first, else the sample's under the pointer.
    if (const auto hit = MarkerAt(pos)) {
        // Combines index and kind so that an event and a note with the same index differ: event 3
        // gives 6 and note 3 gives 7. The tip is shown again only when this id changes.
        const int id = static_cast<int>(hit->index) * 2 + (hit->kind == OverlayHit::Kind::Note);
        if (id != tipMarker_)
            QToolTip::showText(event->globalPosition().toPoint(), MarkerTooltip(*hit), this);
        tipMarker_ = id;
        // Clearing the sample index makes the sample tooltip appear again once the pointer leaves
        // the marker.
        tipIndex_ = -1;
        return;
    }
    tipMarker_ = -1;
    const int n = static_cast<int>(model_.primary.size());
    if (!InPlot(pos.x(), pos.y()) || n == 0) {
        tipIndex_ = -1;
        QToolTip::hideText();
        return;
    }
    const int index = SampleIndexAt(pos.x(), logic_.plot, model_.primary.size());
    // The pointer is still over the same sample, so the tooltip already shown stays as it is.
    if (index == tipIndex_) return;
    tipIndex_ = index;
    const QString tip = TooltipAt(pos.x());
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), tip, this);
}

void CChartView::mouseReleaseEvent(QMouseEvent* event) {
    // A release with no drag under way, after a press outside the plot or with another button,
    // goes to the default handling.
    if (event->button() != Qt::LeftButton || !dragging_) return QWidget::mouseReleaseEvent(event);
    // Read before dragging_ is cleared, because Selection returns nothing once dragging_ is false.
    const auto sel = Selection();
    dragging_ = false;
    // Repaints so that the selection band disappears.
    update();
    // A drag shorter than kMinDrag is a click, reported at the press position rather than the
    // release.
    if (sel)
        Q_EMIT zoomRequested(sel->first, sel->second);
    else
        Q_EMIT clickedAt(dragFrom_);
}

void CChartView::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard the menu opens at the middle of the plot.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QPoint mid((info_.plotLeft + info_.plotRight) / 2,
                         (info_.plotTop + info_.plotBottom) / 2);
        // The middle of the plot is in widget coordinates; mapToGlobal turns it into the screen
        // position where the menu opens.
        Q_EMIT contextMenuAt(mid, mapToGlobal(mid));
        return;
    }
    Q_EMIT contextMenuAt(event->pos(), event->globalPos());
}

bool CChartView::event(QEvent* event) {
    // Tooltips are shown by the pointer's moves, sample by sample.
    if (event->type() == QEvent::ToolTip) return true;
    return QWidget::event(event);
}

QString CChartView::TooltipAt(int x) const {
    if (model_.loading || model_.primary.empty() || x < info_.plotLeft || x > info_.plotRight)
        return {};
    // Uses the same index calculation as mouseMoveEvent, so the text always belongs to the sample
    // held in tipIndex_.
    const int index = SampleIndexAt(x, logic_.plot, model_.primary.size());
    const std::optional<std::string> text = TooltipText(model_, index);
    if (!text) return {};
    QString t = QString::fromStdString(*text);
    // Turns Windows line breaks into plain newlines for the tooltip.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return t;
}

int CChartView::TrackingItemAt(int x) const {
    if (model_.loading) return -1;
    // The qualified name calls the free function of the same name, not this member.
    return ::torvin::TrackingItemAt(model_, info_, x);
}

std::optional<OverlayHit> CChartView::MarkerAt(const QPoint& pos) const {
    // Notes are drawn over events: they are found first.
    for (auto it = hits_.rbegin(); it != hits_.rend(); ++it)
        if (it->Contains(pos.x(), pos.y())) return *it;
    return std::nullopt;
}

QString CChartView::MarkerTooltip(const OverlayHit& hit) const {
    const LocalTime& lt = model_.Clock();
    auto when = [&](const std::string& key) {
        // Only the first 12 characters of the key are read as an interval index. A key that gives
        // no time leaves an empty string in the tooltip.
        const auto t = IntervalIndexToTime(key.substr(0, 12), lt);
        return t ? QString::fromStdString(lt.Format(*t, "%a %d-%b-%Y %I:%M%p")) : QString();
    };
    if (hit.kind == OverlayHit::Kind::Note) {
        // An index that no longer fits the current lists, because the model changed after the
        // drawing, gives no tooltip.
        if (hit.index >= model_.notes.size()) return {};
        const ChartNote& n = model_.notes[hit.index];
        return QStringLiteral("Sticky note, %1\n%2")
            .arg(when(n.key), QString::fromStdString(n.text));
    }
    if (hit.index >= model_.events.size()) return {};
    const ChartEvent& e = model_.events[hit.index];
    QString t = QStringLiteral("Event type %1, priority %2\nFrom %3")
                    .arg(e.eventType)
                    .arg(QString::fromStdString(PriorityName(e.priority)), when(e.startKey));
    // An empty end key means that the event has not ended yet.
    t += e.endKey.empty() ? QStringLiteral("\nStill open")
                          : QStringLiteral("\nTo %1").arg(when(e.endKey));
    if (e.hasNotes) t += QStringLiteral("\nWith corrective actions");
    return t;
}

}  // namespace torvin
