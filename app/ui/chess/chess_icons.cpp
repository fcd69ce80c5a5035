#include "ui/chess/chess_icons.h"

#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvane::ui {

namespace {

constexpr qreal kStroke = 2.0;

void drawRefresh(QPainter &painter, const QColor &color)
{
    painter.setPen(QPen(color, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Three quarters of a circle, open at the top right, with the arrow head at its end.
    painter.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 290 * 16);
    painter.drawPolyline(QPolygonF{QPointF(15.5, 4), QPointF(16.5, 7.2), QPointF(13.2, 8.2)});
}

} // namespace

QIcon makeChessIcon(ChessIcon icon, const QColor &color, const QColor &disabledColor)
{
    switch (icon) {
    case ChessIcon::Refresh:
        return makeVectorIcon(drawRefresh, color, disabledColor);
    }
    return {};
}

} // namespace tolvane::ui
