/*
 * Draws chart shapes and text into an off-screen QImage through one QPainter that lives from
 * construction until Image() ends painting. Callers work in logical pixels, while the image is
 * `scale` times larger and its device pixel ratio maps between the two. Colours are palette
 * indices, which Colour turns into QColor values. SetPen remembers the last pen so a run of
 * strokes with the same pen builds only one QPen, and TextOut resets that memory because it sets a
 * pen of its own. After Image() has released the painter, the drawing calls return without
 * drawing.
 */
#include "platform/qt/qt_chart_surface.h"

#include <QFontMetrics>
#include <QPen>
#include <QtMath>

namespace torvin {

QStringList QtChartSurface::FontFamilies() {
    return {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans Condensed")};
}

// Width and height are raised to at least 1 and a scale of zero or less becomes 1.0, so the image
// is never empty; for example, 300 x 200 at scale 1.5 gives a 450 x 300 image.
QtChartSurface::QtChartSurface(int width, int height, bool antialias, bool grey, qreal scale)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      scale_(scale > 0 ? scale : 1.0),
      image_(qCeil(width_ * scale_), qCeil(height_ * scale_), QImage::Format_RGB32),
      palette_(grey),
      antialias_(antialias) {
    // With the device pixel ratio set, the painter and the font metrics keep working in logical
    // pixels while they fill the larger image.
    image_.setDevicePixelRatio(scale_);
    // The chart starts on a white background; the RGB32 format holds no transparency.
    image_.fill(Qt::white);
    // 96 dots per inch, so point sizes and pixels agree on every machine.
    image_.setDotsPerMeterX(3780);
    image_.setDotsPerMeterY(3780);
    // The painter is opened only after the image has been sized and filled, and it stays on the
    // image until Image() resets it.
    painter_ = std::make_unique<QPainter>(&image_);
    painter_->setRenderHint(QPainter::Antialiasing, antialias);
    painter_->setRenderHint(QPainter::TextAntialiasing, antialias);
    font_.setFamilies(FontFamilies());
    font_.setStyleStrategy(antialias ? QFont::PreferAntialias : QFont::NoAntialias);
    // The font is 12 pixels high until SelectFont changes it.
    font_.setPixelSize(12);
    painter_->setFont(font_);
}

QtChartSurface::~QtChartSurface() = default;

QColor QtChartSurface::Colour(int index) const {
    const PaletteColour c = palette_[index];
    return QColor(c.r, c.g, c.b);
}

// When colour, style and width all match the last pen, the call returns at once; the remembered
// pen starts at colour -1, so the first real pen is always applied.
void QtChartSurface::SetPen(const Pen& pen) {
    if (pen.colour == currentPen_.colour && pen.style == currentPen_.style &&
        pen.width == currentPen_.width)
        return;
    currentPen_ = pen;
    QPen p(Colour(pen.colour));
    // Cosmetic widths are device pixels: a line keeps its look on a dense screen.
    p.setWidth(qRound(std::max(pen.width, 1) * scale_));
    p.setCosmetic(true);
    p.setCapStyle(Qt::FlatCap);
    switch (pen.style) {
        case PenStyle::Dash:
            // Qt measures dash patterns in pen widths: a dash of 6 widths followed by a gap of 3.
            p.setDashPattern({6, 3});
            break;
        case PenStyle::Dot:
            p.setDashPattern({1, 2});
            break;
        case PenStyle::Solid:
            break;
    }
    painter_->setPen(p);
}

// kNoBrush leaves shapes unfilled; any other value is a palette index.
void QtChartSurface::SetBrush(int brush) {
    if (brush == kNoBrush)
        painter_->setBrush(Qt::NoBrush);
    else
        painter_->setBrush(Colour(brush));
}

void QtChartSurface::FillRect(int l, int t, int r, int b, int colour) {
    // Right and bottom are exclusive, so (0, 0, 10, 5) fills 10 x 5 pixels, and an empty or
    // inverted rectangle draws nothing.
    if (!painter_ || r <= l || b <= t) return;
    painter_->fillRect(QRect(l, t, r - l, b - t), Colour(colour));
}

void QtChartSurface::Rectangle(int l, int t, int r, int b, const Pen& pen, int brush) {
    if (!painter_ || r <= l || b <= t) return;
    // The inside is filled with fillRect and the outline is then drawn with no brush, so the fill
    // has no antialiased edge.
    if (brush != kNoBrush) painter_->fillRect(QRect(l, t, r - l, b - t), Colour(brush));
    SetPen(pen);
    painter_->setBrush(Qt::NoBrush);
    const qreal o = antialias_ ? 0.5 : 0.0;
    // The outline stays inside the right and bottom edges: for (0, 0, 10, 5) it covers x 0..9 and
    // y 0..4. With antialiasing it moves half a pixel onto pixel centres.
    if (antialias_)
        painter_->drawRect(QRectF(l + o, t + o, r - l - 1, b - t - 1));
    else
        painter_->drawRect(QRect(l, t, r - l - 1, b - t - 1));
}

void QtChartSurface::MoveTo(int x, int y) {
    x_ = x;
    y_ = y;
}

void QtChartSurface::LineTo(int x, int y, const Pen& pen) {
    if (!painter_) return;
    // A line leaves out its last pixel, so a line to the current position draws nothing and
    // lines joined end to end cover each pixel once. Antialiased strokes sit on pixel centres
    // so a 1-pixel line stays 1 pixel wide.
    if (x != x_ || y != y_) {
        SetPen(pen);
        const qreal o = antialias_ ? 0.5 : 0.0;
        painter_->drawLine(QPointF(x_ + o, y_ + o), QPointF(x + o, y + o));
    }
    x_ = x;
    y_ = y;
}

void QtChartSurface::Ellipse(int l, int t, int r, int b, const Pen& pen, int brush) {
    if (!painter_) return;
    SetPen(pen);
    SetBrush(brush);
    const qreal o = antialias_ ? 0.5 : 0.0;
    // The bounding box is shrunk by one pixel on the right and bottom, as with Rectangle's
    // outline, and the brush fills the ellipse's own shape.
    painter_->drawEllipse(QRectF(l + o, t + o, r - l - 1, b - t - 1));
}

void QtChartSurface::RoundRect(int l, int t, int r, int b, int corner, const Pen& pen, int brush) {
    if (!painter_) return;
    SetPen(pen);
    SetBrush(brush);
    const qreal o = antialias_ ? 0.5 : 0.0;
    // Qt takes radii, which are half the corner size: a corner of 8 gives a radius of 4 in both x
    // and y.
    painter_->drawRoundedRect(QRectF(l + o, t + o, r - l - 1, b - t - 1), corner / 2.0,
                              corner / 2.0);
}

void QtChartSurface::TextOut(int x, int y, std::string_view text, TextAlign align, int colour) {
    if (!painter_) return;
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QFontMetrics fm(font_, &image_);
    // Text is drawn with a plain pen in its colour, so the remembered pen no longer matches the
    // painter; setting colour -1 makes the next SetPen rebuild it.
    painter_->setPen(Colour(colour));
    currentPen_ = {-1, PenStyle::Solid, 0};
    if (vertical_) {
        // Runs upwards from (x, y), the tops of the letters to the left.
        painter_->save();
        painter_->translate(x, y);
        painter_->rotate(-90);
        // After the turn, drawing at the local point (0, ascent) puts the tops of the letters on
        // column x and the text to its right; alignment is not applied to vertical text.
        painter_->drawText(0, fm.ascent(), s);
        painter_->restore();
        return;
    }
    // drawText takes the baseline, so adding the ascent makes y the top of the text. Right
    // alignment ends the text at x: 40 pixels of text at x = 100 start at 60.
    const int w = fm.horizontalAdvance(s);
    painter_->drawText(align == TextAlign::Right ? x - w : x, y + fm.ascent(), s);
}

// Uses the current font measured on the image, so the width and line height are in the same
// logical pixels that TextOut uses.
TextExtent QtChartSurface::GetTextExtent(std::string_view text) {
    const QFontMetrics fm(font_, &image_);
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return {fm.horizontalAdvance(s), fm.height()};
}

// Heights below 1 count as 1, and the vertical flag applies to the TextOut calls that follow.
void QtChartSurface::SelectFont(int pixelHeight, bool vertical) {
    font_.setPixelSize(std::max(pixelHeight, 1));
    vertical_ = vertical;
    if (painter_) painter_->setFont(font_);
}

// The image is drawn only onto another QtChartSurface that still has its painter; any other target
// is left as it was.
void QtChartSurface::CopyTo(ChartSurface& target, int x, int y) const {
    auto* t = dynamic_cast<QtChartSurface*>(&target);
    if (t == nullptr || !t->painter_) return;
    t->painter_->drawImage(x, y, image_);
}

// Releasing the painter finishes the image, and from then on the drawing calls do nothing, so call
// this last.
const QImage& QtChartSurface::Image() {
    painter_.reset();
    return image_;
}

}  // namespace torvin
