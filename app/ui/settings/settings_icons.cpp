/*
 * Draws the settings icons as stroked shapes, with one function per icon. makeSettingsIcon() hands
 * makeVectorIcon() a callback that runs draw(), which sets a round-ended pen and an empty brush
 * before choosing the shape. The shape functions rely on that setup and do not choose a colour
 * themselves.
 */
#include "ui/settings/settings_icons.h"

#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace tolvane::ui {

namespace {

constexpr qreal kStroke = 2.0;

void tune(QPainter &p)
{
    // Three sliders with their knobs at different heights.
    for (const auto &[x, knob] : {std::pair{6.0, 15.0}, {12.0, 8.0}, {18.0, 13.0}}) {
        // The track stops at the knob's edge so that it does not show through the unfilled circle:
        // a knob at 15 leaves lines from 4 to 12.8 and from 17.2 to 20.
        p.drawLine(QPointF(x, 4), QPointF(x, knob - 2.2));
        p.drawLine(QPointF(x, knob + 2.2), QPointF(x, 20));
        p.drawEllipse(QPointF(x, knob), 2.2, 2.2);
    }
}

void shield(QPainter &p)
{
    QPainterPath path;
    path.moveTo(12, 3);
    path.lineTo(19, 6);
    path.lineTo(19, 11);
    // The two curves mirror each other about x = 12 and meet at the bottom point, so a change to
    // one side needs the same change on the other.
    path.cubicTo(19, 15.5, 16, 19, 12, 21);
    path.cubicTo(8, 19, 5, 15.5, 5, 11);
    path.lineTo(5, 6);
    path.closeSubpath();
    p.drawPath(path);
    p.drawPolyline(QPolygonF{{9, 12}, {11.2, 14.2}, {15.2, 10}});
}

// QPainter arcs count in sixteenths of a degree, counter-clockwise from three o'clock. The large
// arc starts at 100 degrees and spans 290, leaving a gap at the upper right from 30 to 100
// degrees.
void lockReset(QPainter &p)
{
    // A padlock inside a circular arrow.
    p.drawArc(QRectF(3, 3, 18, 18), 100 * 16, 290 * 16);
    p.drawPolyline(QPolygonF{{6.2, 2.8}, {9.6, 3.6}, {8.8, 7}});
    p.drawRoundedRect(QRectF(8.5, 11, 7, 5.5), 1, 1);
    // The upper half of an ellipse centred at y = 10.8 forms the shackle, its ends just meeting
    // the body's top edge at 11.
    p.drawArc(QRectF(9.8, 7.8, 4.4, 6), 0, 180 * 16);
}

void bookmark(QPainter &p)
{
    QPainterPath path;
    path.moveTo(7, 3.5);
    path.lineTo(17, 3.5);
    path.lineTo(17, 20.5);
    path.lineTo(12, 16.5);
    path.lineTo(7, 20.5);
    path.closeSubpath();
    p.drawPath(path);
}

void info(QPainter &p)
{
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    // Filling starts after the ring is drawn; set earlier, the brush would turn the whole ring
    // into a disc. The pen adds 1 around the dot's radius of 0.6.
    p.setBrush(p.pen().color());
    p.drawEllipse(QPointF(12, 7.8), 0.6, 0.6);
}

void document(QPainter &p)
{
    QPainterPath page;
    page.moveTo(14, 3);
    page.lineTo(6.5, 3);
    page.lineTo(6.5, 21);
    page.lineTo(17.5, 21);
    page.lineTo(17.5, 6.5);
    // Closing the path draws the slanted edge of the cut corner, and the polyline below adds the
    // fold.
    page.closeSubpath();
    p.drawPath(page);
    p.drawPolyline(QPolygonF{{14, 3}, {14, 6.5}, {17.5, 6.5}});
    p.drawLine(QPointF(9.5, 11), QPointF(14.5, 11));
    p.drawLine(QPointF(9.5, 14.5), QPointF(14.5, 14.5));
    p.drawLine(QPointF(9.5, 18), QPointF(12.5, 18));
}

void edit(QPainter &p)
{
    QPainterPath pencil;
    pencil.moveTo(4, 20);
    pencil.lineTo(5, 15.5);
    pencil.lineTo(15.5, 5);
    pencil.lineTo(19, 8.5);
    pencil.lineTo(8.5, 19);
    pencil.closeSubpath();
    p.drawPath(pencil);
    // Both ends lie on the pencil's long edges, parallel to its blunt end, so moving the outline
    // means moving this line too.
    p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
}

void signOut(QPainter &p)
{
    p.drawPolyline(QPolygonF{{10, 4}, {5, 4}, {5, 20}, {10, 20}});
    p.drawLine(QPointF(9.5, 12), QPointF(20, 12));
    p.drawPolyline(QPolygonF{{16, 8}, {20, 12}, {16, 16}});
}

void verified(QPainter &p)
{
    // A rosette with a check mark.
    QPainterPath rosette;
    constexpr int kPoints = 8;
    // Steps of 22.5 degrees alternate between radius 9 and 7.2, giving eight points. The loop
    // includes i = 16, which returns to the starting point and closes the outline.
    for (int i = 0; i <= kPoints * 2; ++i) {
        const qreal angle = M_PI * i / kPoints;
        const qreal radius = (i % 2 == 0) ? 9.0 : 7.2;
        const QPointF point(12 + radius * qCos(angle), 12 + radius * qSin(angle));
        if (i == 0)
            rosette.moveTo(point);
        else
            rosette.lineTo(point);
    }
    p.drawPath(rosette);
    p.drawPolyline(QPolygonF{{8.6, 12.2}, {11, 14.6}, {15.6, 9.8}});
}

void draw(QPainter &p, SettingsIcon icon, const QColor &color)
{
    p.setPen(QPen(color, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case SettingsIcon::Tune:
        return tune(p);
    case SettingsIcon::Permissions:
        return shield(p);
    case SettingsIcon::LockReset:
        return lockReset(p);
    case SettingsIcon::Bookmark:
        return bookmark(p);
    case SettingsIcon::Info:
        return info(p);
    case SettingsIcon::Document:
        return document(p);
    case SettingsIcon::Edit:
        return edit(p);
    case SettingsIcon::SignOut:
        return signOut(p);
    case SettingsIcon::Verified:
        return verified(p);
    }
}

} // namespace

QIcon makeSettingsIcon(SettingsIcon icon, const QColor &color)
{
    // The icon kind is captured by value, so the callback does not depend on this call's arguments
    // still existing when it draws.
    return makeVectorIcon([icon](QPainter &painter, const QColor &c) { draw(painter, icon, c); }, color);
}

} // namespace tolvane::ui
