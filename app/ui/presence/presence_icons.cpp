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
            const QPointF centre(19, 17);
            p.drawEllipse(centre, 2.4, 2.4);
            for (int i = 0; i < 8; ++i) {
                QLineF spoke = QLineF::fromPolar(4.2, i * 45.0);
                spoke.translate(centre);
                const QLineF inner = QLineF::fromPolar(3.0, i * 45.0).translated(centre);
                p.drawLine(inner.p2(), spoke.p2());
            }
        },
        color);
}

} // namespace tolvane::ui
