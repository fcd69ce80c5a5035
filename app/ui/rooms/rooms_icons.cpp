/*
 * Draws the library's own line icons from vector paths in 24 x 24 coordinates. makeRoomsIcon()
 * wraps draw() in a callback for makeVectorIcon(), and draw() sets the pen and clears the brush
 * before it strokes the chosen shape.
 */
#include "ui/rooms/rooms_icons.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace tolvane::ui {

namespace {

constexpr qreal kStroke = 2.0;
constexpr int kGearTeeth = 8;

QPainterPath gear()
{
    // An outline that alternates between the tooth tips and the valleys, around an open hub.
    QPainterPath p;
    const QPointF centre(12, 12);
    constexpr qreal outer = 9.6;
    constexpr qreal inner = 7.2;
    constexpr qreal step = 2 * M_PI / kGearTeeth;
    auto at = [&](qreal angle, qreal radius) { return centre + QPointF(qCos(angle), qSin(angle)) * radius; };
    for (int i = 0; i < kGearTeeth; ++i) {
        const qreal a = step * i;
        // With 8 teeth a step is 45 degrees, so the first tooth runs from -16.2 to 16.2 degrees
        // with its tip between -9 and 9. The next starts at 28.8, and the line joining them forms
        // the valley.
        const QPointF points[] = {at(a - step * 0.36, inner), at(a - step * 0.2, outer), at(a + step * 0.2, outer),
                                  at(a + step * 0.36, inner)};
        if (i == 0)
            p.moveTo(points[0]);
        else
            p.lineTo(points[0]);
        for (int k = 1; k < 4; ++k)
            p.lineTo(points[k]);
    }
    p.closeSubpath();
    p.addEllipse(centre, 3.0, 3.0);
    return p;
}

QPainterPath person(QPointF head, qreal headRadius, qreal shoulderWidth, qreal bottom)
{
    QPainterPath p;
    p.addEllipse(head, headRadius, headRadius);
    // This is the height of the curve's control points, not of the shoulders. For the larger
    // friend it is 13.6, and the curve from 19.5 peaks at about 15.1, clear of the head's lower
    // edge at 11.4.
    const qreal top = head.y() + headRadius + 2.2;
    p.moveTo(head.x() - shoulderWidth / 2, bottom);
    p.cubicTo(head.x() - shoulderWidth / 2, top, head.x() + shoulderWidth / 2, top, head.x() + shoulderWidth / 2,
              bottom);
    return p;
}

void draw(QPainter &p, RoomsIcon icon, const QColor &color)
{
    p.setPen(QPen(color, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case RoomsIcon::Friends:
        p.drawPath(person(QPointF(9, 8.2), 3.2, 11.5, 19.5));
        p.drawPath(person(QPointF(17, 9.2), 2.5, 7.5, 17.5).translated(0.8, 0));
        return;
    case RoomsIcon::Settings:
        p.drawPath(gear());
        return;
    case RoomsIcon::SearchOff: {
        QPainterPath glass;
        glass.addEllipse(QPointF(10.5, 10.5), 6, 6);
        // The handle starts about 6.4 from the lens centre, just outside its radius of 6, and the
        // stroke width closes the gap.
        glass.moveTo(15, 15);
        glass.lineTo(20, 20);
        p.drawPath(glass);
        p.drawLine(QPointF(3, 3), QPointF(21, 21));
        return;
    }
    }
}

} // namespace

QIcon makeRoomsIcon(RoomsIcon icon, const QColor &color, const QColor &disabledColor)
{
    return makeVectorIcon([icon](QPainter &p, const QColor &c) { draw(p, icon, c); }, color, disabledColor);
}

} // namespace tolvane::ui
