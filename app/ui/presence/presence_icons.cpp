/*
 * Draws two person-based icons as vector shapes on a 24-unit grid. Both painters run paintPerson
 * first and then add their own mark, so they start from the pen and brush it leaves behind: the
 * minus bar uses them as they are, while the gear replaces them. The painters capture nothing and
 * get the colour through makeVectorIcon.
 */
#include "ui/presence/presence_icons.h"

#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvane::ui {

namespace {

// Head and shoulders on the left of the 24 grid.
void paintPerson(QPainter &p, const QColor &color)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(9, 8), 4, 4);
    QPainterPath body;
    body.moveTo(1, 20);
    body.cubicTo(1, 15, 5, 13.5, 9, 13.5);
    body.cubicTo(13, 13.5, 17, 15, 17, 20);
    body.closeSubpath();
    p.drawPath(body);
}

} // namespace

QIcon personRemoveIcon(const QColor &color)
{
    return makeVectorIcon(
        [](QPainter &p, const QColor &c) {
            paintPerson(p, c);
            p.drawRoundedRect(QRectF(16, 9, 7, 2.2), 1, 1);
        },
        color);
}

QIcon manageAccountsIcon(const QColor &color)
{
    return makeVectorIcon(
        [](QPainter &p, const QColor &c) {
            paintPerson(p, c);
            QPen pen(c, 1.8);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // The gear stays inside the 24-unit box so a button's label keeps its gap from it.
            const QPointF centre(18, 17.5);
            p.drawEllipse(centre, 2.2, 2.2);
            // Eight teeth, 45 degrees apart, run from radius 2.8 to 3.9; with the square cap's 0.9
            // the rightmost ends at 18 + 3.9 + 0.9 = 22.8.
            for (int i = 0; i < 8; ++i) {
                QLineF spoke = QLineF::fromPolar(3.9, i * 45.0);
                spoke.translate(centre);
                const QLineF inner = QLineF::fromPolar(2.8, i * 45.0).translated(centre);
                p.drawLine(inner.p2(), spoke.p2());
            }
        },
        color);
}

} // namespace tolvane::ui
