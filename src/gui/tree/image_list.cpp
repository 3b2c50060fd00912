/*
 * Draws every tree node icon from vector shapes at any size. Describe decodes an icon index into a
 * node kind, a variant and severities; Paint then fills the kind's silhouette with a level or
 * state colour, adds the kind's mark, and lays a strike bar or an event badge on top. CImageList
 * holds one QIcon per index, each backed by a NodeIconEngine that repaints through Paint at the
 * requested size and device pixel ratio, choosing the rim from the palette at paint time, so icons
 * stay sharp on high-density screens and follow a dark or light base.
 */
#include "gui/tree/image_list.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <algorithm>
#include <cmath>

#include "tree/monitor_node.h"
#include "tree/tree_display.h"

namespace torvin {

namespace {

enum class Variant { Severity, State, OutOfService, Event, Keyword };

struct IconLook {
    NodeKind kind = NodeKind::Group;
    Variant variant = Variant::Severity;
    int severity = 0;       // Severity, Keyword; the band's level for Event
    int eventSeverity = 0;  // Event: 1..4
    bool stateOne = false;  // Event: severity 0 with state 1
};

// Indices from kKeywordDeviceIcons up are keyword devices, drawn as a truck, whose level is the
// distance from that base. Otherwise the block is found by stepping down from the last of the four
// while its base lies above the index; inside it, offsets 0..11 are levels, 12 is the state image,
// offsets from 13 up to the block's event index are out of service, and the rest are events.
IconLook Describe(int index) {
    IconLook look;
    if (index >= kKeywordDeviceIcons) {
        look.kind = NodeKind::Device;
        look.variant = Variant::Keyword;
        look.severity = index - kKeywordDeviceIcons;
        return look;
    }
    const IconBlock blocks[] = {kGroupIcons, kDeviceIcons, kObjectIcons, kInstanceIcons};
    const NodeKind kinds[] = {NodeKind::Group, NodeKind::Device, NodeKind::Object,
                              NodeKind::Instance};
    int k = 3;
    while (k > 0 && index < blocks[k].base) --k;
    look.kind = kinds[k];
    const int offset = index - blocks[k].base;
    if (offset < 12) {
        look.severity = offset;
    } else if (offset == 12) {
        look.variant = Variant::State;
    } else if (index < blocks[k].event) {
        look.variant = Variant::OutOfService;
    } else {
        // Events come in groups of four, one per event severity; e.g. e = 9 gives event severity 2
        // in group 2, drawn on level 5, the middle of 4-6. Groups 0 and 4 draw on level 0, group 4
        // in the state colour.
        const int e = index - blocks[k].event;
        look.variant = Variant::Event;
        look.eventSeverity = e % 4 + 1;
        const int group = e / 4;  // 0: severity 0, 1..3: bands, 4: severity 0 with state 1
        look.stateOne = group == 4;
        look.severity = group >= 1 && group <= 3 ? group * 3 - 1 : 0;
    }
    return look;
}

// Fill colours: neutral blue-grey for "no level", three shades per band, charcoal for
// unavailable, light grey for the placeholders' top value.
QColor SeverityColor(int severity) {
    static const QColor colors[] = {
        QColor(0x6f, 0x8f, 0xaf),                                                      // 0
        QColor(0x5c, 0xc8, 0x6e), QColor(0x34, 0xb0, 0x50), QColor(0x1e, 0x8e, 0x3e),  // 1-3
        QColor(0xff, 0xd5, 0x4a), QColor(0xf5, 0xb8, 0x00), QColor(0xe0, 0x96, 0x00),  // 4-6
        QColor(0xff, 0x6b, 0x5e), QColor(0xe8, 0x3b, 0x30), QColor(0xc0, 0x1f, 0x1a),  // 7-9
        QColor(0x3a, 0x3d, 0x42),                                                      // 10
        QColor(0xc4, 0xc9, 0xce),                                                      // 11
    };
    // Out-of-range levels fall back to the level-0 colour instead of reading past the table.
    if (severity < 0 || severity > 11) return colors[0];
    return colors[severity];
}

// Event severities 1..3 each get their own colour; 4 and any other value share the default.
QColor EventColor(int eventSeverity) {
    switch (eventSeverity) {
        case 1:
            return QColor(0x1e, 0x8e, 0x3e);
        case 2:
            return QColor(0xf2, 0xb1, 0x00);
        case 3:
            return QColor(0xd9, 0x30, 0x25);
        default:
            return QColor(0x20, 0x21, 0x24);
    }
}

// The silhouette of a kind inside a 16 x 16 design grid.
QPainterPath KindPath(NodeKind kind, bool truck) {
    // The truck's body, cab and wheels overlap, so simplified() merges them into one outline that
    // fills and strokes without seams inside.
    QPainterPath p;
    if (truck) {
        p.addRoundedRect(QRectF(0.8, 3.5, 9.2, 7.5), 1.2, 1.2);
        QPainterPath cab;
        cab.moveTo(10.6, 5.5);
        cab.lineTo(13.2, 5.5);
        cab.lineTo(15.2, 8.2);
        cab.lineTo(15.2, 11.0);
        cab.lineTo(10.6, 11.0);
        cab.closeSubpath();
        p.addPath(cab);
        p.addEllipse(QPointF(4.0, 12.3), 1.9, 1.9);
        p.addEllipse(QPointF(12.3, 12.3), 1.9, 1.9);
        return p.simplified();
    }
    switch (kind) {
        case NodeKind::Group: {  // a folder
            p.moveTo(1.0, 3.0);
            p.lineTo(6.0, 3.0);
            p.lineTo(7.6, 4.8);
            p.lineTo(15.0, 4.8);
            p.lineTo(15.0, 13.6);
            p.lineTo(1.0, 13.6);
            p.closeSubpath();
            break;
        }
        case NodeKind::Device:  // a controller box
            p.addRoundedRect(QRectF(1.5, 1.5, 13.0, 13.0), 2.6, 2.6);
            break;
        case NodeKind::Object: {  // a hexagon
            const double cx = 8.0, cy = 8.0, r = 7.0;
            for (int i = 0; i < 6; ++i) {
                // Corners at 30, 90, ... 330 degrees put a vertex straight above and below the
                // centre, giving a hexagon with a point at top and bottom, radius 7 in the 16-unit
                // grid.
                const double a = (60.0 * i + 30.0) * 3.14159265358979 / 180.0;
                const QPointF pt(cx + r * std::cos(a), cy + r * std::sin(a));
                i == 0 ? p.moveTo(pt) : p.lineTo(pt);
            }
            p.closeSubpath();
            break;
        }
        default:  // an instance: a round reading
            p.addEllipse(QPointF(8.0, 8.0), 6.3, 6.3);
            break;
    }
    return p;
}

// The white mark inside a kind's silhouette that says what it is at a glance.
void PaintKindMark(QPainter& p, NodeKind kind, bool truck, const QColor& fill) {
    // The mark turns dark on fills lighter than 170 so it still shows against them.
    const QColor mark =
        fill.lightness() > 170 ? QColor(0x2a, 0x2a, 0x2a, 200) : QColor(255, 255, 255, 230);
    QPen pen(mark, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Trucks and groups carry no mark; the pen is set first either way.
    if (truck) return;
    switch (kind) {
        case NodeKind::Device:
            p.drawRoundedRect(QRectF(4.2, 4.2, 7.6, 4.2), 0.8, 0.8);
            p.drawPoint(QPointF(5.0, 11.5));
            p.drawPoint(QPointF(8.0, 11.5));
            p.drawPoint(QPointF(11.0, 11.5));
            break;
        case NodeKind::Object:
            p.drawEllipse(QPointF(8.0, 8.0), 2.3, 2.3);
            break;
        case NodeKind::Instance:
            p.drawLine(QPointF(8.0, 8.0), QPointF(10.8, 5.2));
            p.setBrush(mark);
            p.drawEllipse(QPointF(8.0, 8.0), 1.2, 1.2);
            break;
        default:
            break;
    }
}

// A round badge in the lower right of the grid, rimmed in white so it stands off the silhouette
// beneath.
void PaintBadge(QPainter& p, const QColor& color) {
    p.setPen(QPen(Qt::white, 1.1));
    p.setBrush(color);
    p.drawEllipse(QPointF(12.3, 12.3), 3.4, 3.4);
}

class NodeIconEngine : public QIconEngine {
  public:
    explicit NodeIconEngine(int index) : index_(index) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // Drawn at the painter device's own ratio so the pixmap uses full device resolution; the
        // size is the shorter side of rect, so a non-square rect gets a square icon at its
        // top-left.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = CImageList::Paint(index_, std::min(rect.width(), rect.height()), dpr,
                                       CImageList::OnDarkBackground());
        // Disabled icons are greyscaled after painting, and the ratio is set again on the rebuilt
        // pixmap so it keeps its logical size.
        if (mode == QIcon::Disabled) {
            QImage img = pm.toImage().convertToFormat(QImage::Format_Grayscale8);
            pm = QPixmap::fromImage(img);
            pm.setDevicePixelRatio(dpr);
        }
        painter->drawPixmap(rect.topLeft(), pm);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // Paints afresh for each requested size and scale; mode and state play no part here.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
        QPixmap pm = CImageList::Paint(index_, std::min(size.width(), size.height()), scale,
                                       CImageList::OnDarkBackground());
        return pm;
    }
    QIconEngine* clone() const override { return new NodeIconEngine(index_); }
    QString key() const override { return QStringLiteral("torvin-node"); }

  private:
    int index_;
};

}  // namespace

// One icon per index 0..kCount-1, each with its own engine; the vector is filled only here, so
// references handed out by Icon stay valid for the list's life.
CImageList::CImageList() {
    icons_.reserve(kCount);
    for (int i = 0; i < kCount; ++i) icons_.emplace_back(new NodeIconEngine(i));
}

const QIcon& CImageList::Icon(int index) const {
    // An out-of-range index gives icon 0 rather than failing.
    if (index < 0 || index >= kCount) return icons_[0];
    return icons_[static_cast<std::size_t>(index)];
}

bool CImageList::OnDarkBackground() {
    // Read from the active palette's base colour on every call, so a palette switch shows in the
    // next paint.
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Base).lightness() < 128;
}

QPixmap CImageList::Paint(int index, int size, qreal dpr, bool onDark) {
    // Bad input is clamped rather than refused: index 0 for an unknown index, 16 for a size below
    // 1.
    if (index < 0 || index >= kCount) index = 0;
    if (size < 1) size = 16;
    const IconLook look = Describe(index);
    // The pixmap holds size * dpr device pixels, rounded up, while the painter scales the 16-unit
    // grid to size logical pixels; e.g. size 16 at dpr 1.5 gives a 24-pixel pixmap and a scale of
    // 1.
    const int px = static_cast<int>(std::ceil(size * dpr));
    QPixmap pm(px, px);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);

    // Only keyword devices are drawn as a truck; the other variants use their kind's silhouette.
    const bool truck = look.variant == Variant::Keyword;
    QColor fill;
    switch (look.variant) {
        case Variant::State:  // the program's teal
            fill = QColor(0x1a, 0xa3, 0x9a);
            break;
        case Variant::OutOfService:
            fill = QColor(0x9a, 0xa0, 0xa6);
            break;
        default:  // an event on a node in state 1 keeps the state's colour under its badge
            fill = look.stateOne ? QColor(0x1a, 0xa3, 0x9a) : SeverityColor(look.severity);
            break;
    }
    const QPainterPath shape = KindPath(look.kind, truck);
    // On a dark background a dark rim would hide the edge (and unavailable, drawn near black,
    // would vanish): the rim is light there.
    const QColor rim = onDark ? QColor(0xc4, 0xc9, 0xce) : fill.darker(150);
    p.setPen(QPen(rim, 0.9));
    p.setBrush(fill);
    p.drawPath(shape);
    PaintKindMark(p, look.kind, truck, fill);

    // The overlay comes last so it lies over both the fill and the mark.
    switch (look.variant) {
        case Variant::OutOfService: {  // a bar across: switched off
            p.setPen(QPen(QColor(0xd9, 0x30, 0x25), 1.8, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(2.5, 13.5), QPointF(13.5, 2.5));
            break;
        }
        case Variant::Event:
            PaintBadge(p, EventColor(look.eventSeverity));
            break;
        default:  // the colour alone tells the level
            break;
    }
    return pm;
}

}  // namespace torvin
