// The chart's drawing surface on a QImage through QPainter: the desktop's off-screen chart and
// image export.
#pragma once

#include <QFont>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QPainter>
#include <memory>
#include <vector>

#include "chart/chart_palette.h"
#include "chart/chart_surface.h"

namespace torvin {

class QtChartSurface : public ChartSurface {
  public:
    // Without antialiasing every pixel is a palette colour (GIF export needs that). `scale` is
    // the screen's device pixel ratio: the chart is laid out in `width` x `height` logical
    // pixels and drawn on an image that many times larger, so it stays sharp on a dense screen.
    QtChartSurface(int width, int height, bool antialias = true, bool grey = false,
                   qreal scale = 1.0);
    ~QtChartSurface() override;

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void FillRect(int left, int top, int right, int bottom, int colour) override;
    void Rectangle(int left, int top, int right, int bottom, const Pen& pen, int brush) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y, const Pen& pen) override;
    void Ellipse(int left, int top, int right, int bottom, const Pen& pen, int brush) override;
    void RoundRect(int left, int top, int right, int bottom, int corner, const Pen& pen,
                   int brush) override;
    void TextOut(int x, int y, std::string_view text, TextAlign align, int colour) override;
    TextExtent GetTextExtent(std::string_view text) override;
    void SelectFont(int pixelHeight, bool vertical) override;
    void CopyTo(ChartSurface& target, int x, int y) const override;

    // Ends painting and returns the picture.
    const QImage& Image();
    const ChartPalette& Palette() const { return palette_; }
    // The families tried in order: a narrow sans-serif face Debian ships.
    static QStringList FontFamilies();

  private:
    QColor Colour(int index) const;
    void SetPen(const Pen& pen);
    void SetBrush(int brush);

    int width_;
    int height_;
    qreal scale_;
    QImage image_;
    std::unique_ptr<QPainter> painter_;
    ChartPalette palette_;
    bool antialias_;
    QFont font_;
    bool vertical_ = false;
    int x_ = 0, y_ = 0;
    Pen currentPen_{-1, PenStyle::Solid, 0};
};

}  // namespace torvin
