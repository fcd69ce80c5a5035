/*
 * Draws the lock and the hourglass as stroked outlines and hands the drawing routine to
 * makeVectorIcon, which turns it into a QIcon.
 */
#include "ui/encryption_info/encryption_info_icons.h"

#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvane::ui {

namespace {

void draw(QPainter &p, EncryptionIcon icon, const QColor &color)
{
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case EncryptionIcon::Lock: {
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        QPainterPath shackle;
        shackle.moveTo(8, 10.5);
        shackle.lineTo(8, 7.5);
        // Both control points lie at y 2.2, but the curve peaks at 0.25 * 7.5 + 0.75 * 2.2, about
        // 3.5; its ends meet the straight legs at x 8 and 16.
        shackle.cubicTo(8, 2.2, 16, 2.2, 16, 7.5);
        shackle.lineTo(16, 10.5);
        p.drawPath(shackle);
        p.drawLine(QPointF(12, 14.5), QPointF(12, 16.5));
        return;
    }
    case EncryptionIcon::Hourglass:
        p.drawLine(QPointF(6, 3.5), QPointF(18, 3.5));
        p.drawLine(QPointF(6, 20.5), QPointF(18, 20.5));
        // The two sides mirror each other about x = 12 (7.5 + 16.5 = 24) and touch at the waist,
        // (12, 12).
        p.drawPolyline(QPolygonF{{7.5, 3.5}, {7.5, 6.5}, {12, 12}, {7.5, 17.5}, {7.5, 20.5}});
        p.drawPolyline(QPolygonF{{16.5, 3.5}, {16.5, 6.5}, {12, 12}, {16.5, 17.5}, {16.5, 20.5}});
        return;
    }
}

} // namespace

QIcon makeEncryptionIcon(EncryptionIcon icon, const QColor &color, const QColor &disabledColor)
{
    // `icon` is captured by value, so the callback does not depend on this call's arguments
    // staying alive.
    return makeVectorIcon([icon](QPainter &p, const QColor &c) { draw(p, icon, c); }, color, disabledColor);
}

} // namespace tolvane::ui
