/*
 * Draws the room page's icons as stroked outlines with QPainter. makeRoomIcon wraps draw in a
 * callback for makeVectorIcon, which supplies the painter and the colour, so one set of
 * coordinates serves the normal and disabled looks.
 */
#include "ui/room/room_icons.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvane::ui {

namespace {

constexpr qreal kStroke = 2.0;

// A circle for the head and one open curve for the shoulders. For head (9.5, 8.5), radius 3.5,
// width 12 and bottom 20, the shoulders run from x 3.5 to 15.5 with control points at y 14.2. The
// curve only reaches three quarters of the way to them, so its peak is at y 15.65, clear of the
// head, which ends at 12.
QPainterPath person(QPointF head, qreal headRadius, qreal shoulderWidth, qreal bottom)
{
    QPainterPath p;
    p.addEllipse(head, headRadius, headRadius);
    const qreal top = head.y() + headRadius + 2.2;
    p.moveTo(head.x() - shoulderWidth / 2, bottom);
    p.cubicTo(head.x() - shoulderWidth / 2, top, head.x() + shoulderWidth / 2, top, head.x() + shoulderWidth / 2, bottom);
    return p;
}

void draw(QPainter &p, RoomIcon icon, const QColor &color)
{
    // The width is in painter units, so strokes grow with the painter's scale along with the
    // shapes.
    p.setPen(QPen(color, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case RoomIcon::Back:
        p.drawLine(QPointF(20, 12), QPointF(4.5, 12));
        p.drawPolyline(QPolygonF{{11, 5.5}, {4.5, 12}, {11, 18.5}});
        return;
    case RoomIcon::PersonAdd:
        p.drawPath(person(QPointF(9.5, 8.5), 3.5, 12, 20));
        p.drawLine(QPointF(19, 7), QPointF(19, 13));
        p.drawLine(QPointF(16, 10), QPointF(22, 10));
        return;
    case RoomIcon::Copy:
        p.drawRoundedRect(QRectF(8.5, 8.5, 11.5, 12.5), 2, 2);
        // The sheet behind is left open where the front one covers it, as there is no fill to hide
        // crossing lines.
        p.drawPolyline(QPolygonF{{5, 16}, {4, 16}, {4, 4}, {15, 4}, {15, 5}});
        return;
    case RoomIcon::Check:
        p.drawPolyline(QPolygonF{{4.5, 12.5}, {9.5, 17.5}, {19.5, 6.5}});
        return;
    case RoomIcon::Delete:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawPolyline(QPolygonF{{9, 6.5}, {9, 3.5}, {15, 3.5}, {15, 6.5}});
        p.drawPolyline(QPolygonF{{6, 6.5}, {7, 20.5}, {17, 20.5}, {18, 6.5}});
        p.drawLine(QPointF(10.2, 10.5), QPointF(10.2, 16.5));
        p.drawLine(QPointF(13.8, 10.5), QPointF(13.8, 16.5));
        return;
    case RoomIcon::People:
        p.drawPath(person(QPointF(9, 8.2), 3.2, 11.5, 19.5));
        p.drawPath(person(QPointF(17, 9.2), 2.5, 7.5, 17.5).translated(0.8, 0));
        return;
    case RoomIcon::Volume: {
        QPainterPath speaker;
        speaker.moveTo(4, 9.5);
        speaker.lineTo(7.5, 9.5);
        speaker.lineTo(12, 5.5);
        speaker.lineTo(12, 18.5);
        speaker.lineTo(7.5, 14.5);
        speaker.lineTo(4, 14.5);
        speaker.closeSubpath();
        p.drawPath(speaker);
        // QPainter counts arcs in sixteenths of a degree from three o'clock, so this spans -60 to
        // +60 degrees and opens to the right. Both arcs are centred on y 12, like the speaker.
        p.drawArc(QRectF(11, 8.5, 5, 7), -60 * 16, 120 * 16);
        p.drawArc(QRectF(11, 5, 9, 14), -60 * 16, 120 * 16);
        return;
    }
    }
}

} // namespace

QIcon makeRoomIcon(RoomIcon icon, const QColor &color, const QColor &disabledColor)
{
    // The icon is captured by value because drawing can happen after this function has returned.
    return makeVectorIcon([icon](QPainter &p, const QColor &c) { draw(p, icon, c); }, color, disabledColor);
}

} // namespace tolvane::ui
