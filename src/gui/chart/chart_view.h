// The chart's drawing area: the graph drawn off-screen at the screen's pixel density and copied
// in one piece, a zoom layer over it (the selection while dragging, drawn without drawing the
// graph again), tooltips of the sample under the pointer, and the plot's context menu.
#pragma once

#include <QImage>
#include <QWidget>
#include <optional>

#include "chart/chart_graph.h"
#include "chart/chart_window_logic.h"

namespace torvin {

class CChartView : public QWidget {
    Q_OBJECT
  public:
    CChartView(ChartModel& model, ChartWindowLogic& logic, QWidget* parent = nullptr);

    // The model changed: the graph is drawn again at the next paint.
    void Invalidate();
    // The chart as the screen shows it, without the zoom layer, at `scale` (copy, save, print).
    QImage ChartImage(qreal scale = 1.0);
    // How often the graph itself was drawn (the zoom layer must not draw it).
    int GraphPaints() const { return graphPaints_; }
    // The selection being dragged, in widget pixels (x from, x to); none while not dragging.
    std::optional<std::pair<int, int>> Selection() const;
    // The tooltip for the widget position x (empty outside the plot or without data).
    QString TooltipAt(int x) const;
    // The event or sticky-note marker at a widget position, if any.
    std::optional<OverlayHit> MarkerAt(const QPoint& pos) const;
    // The tooltip of a marker: the event's type, priority and times, or the note's text.
    QString MarkerTooltip(const OverlayHit& hit) const;
    // The tracking item whose span covers the widget's x in the last drawing; -1 for none.
    int TrackingItemAt(int x) const;

  Q_SIGNALS:
    // A drag over the plot ended: zoom into x1..x2.
    void zoomRequested(int x1, int x2);
    // The plot's context menu at `globalPos`, for the widget position `pos`.
    void contextMenuAt(const QPoint& pos, const QPoint& globalPos);
    // A click (no drag) on the plot at the widget's x.
    void clickedAt(int x);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void Render();
    bool InPlot(int x, int y) const;

    ChartModel& model_;
    ChartWindowLogic& logic_;
    QImage graph_;
    GraphInfo info_;
    std::vector<OverlayHit> hits_;  // the markers of the last drawing
    bool dirty_ = true;
    int graphPaints_ = 0;
    bool dragging_ = false;
    int dragFrom_ = 0;
    int dragTo_ = 0;
    int tipIndex_ = -1;
    int tipMarker_ = -1;
};

}  // namespace torvin
