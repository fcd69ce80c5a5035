/*
 * Paints the sign-in glyphs as stroked outlines in 24-unit coordinates. makeSignInIcon() captures
 * nothing but the enum value and hands makeVectorIcon() a callback; the colour arrives as an
 * argument at each painting, so one routine serves every tint. draw() sets its own pen and brush
 * first and so does not depend on the painter's earlier state.
 */
#include "ui/signin/signin_icons.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvane::ui {

namespace {

// In grid units, half on each side of a path: the circle of radius 9.5 around 12 reaches 21.5, and
// 22.5 with its stroke.
constexpr qreal kStroke = 2.0;

QPainterPath eye()
{
    // A quadratic curve passes halfway to its control point, so the upper lid peaks at y = 6.75,
    // not 1.5.
    QPainterPath p;
    p.moveTo(2.5, 12);
    p.quadTo(12, 1.5, 21.5, 12);
    p.quadTo(12, 22.5, 2.5, 12);
    p.closeSubpath();
    p.addEllipse(QPointF(12, 12), 3.2, 3.2);
    return p;
}

void draw(QPainter &p, SignInIcon icon, const QColor &color)
{
    const QPen pen(color, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case SignInIcon::Account: {
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawEllipse(QPointF(12, 9.6), 3.3, 3.3);
        QPainterPath shoulders;
        shoulders.moveTo(6.2, 18.6);
        shoulders.cubicTo(7.6, 15.6, 9.6, 14.6, 12, 14.6);
        shoulders.cubicTo(14.4, 14.6, 16.4, 15.6, 17.8, 18.6);
        p.drawPath(shoulders);
        return;
    }
    case SignInIcon::UnreadMail: {
        QPainterPath envelope;
        // The outline stops at x = 14.5 and y = 12.5 to leave the top right corner open for the
        // dot.
        envelope.moveTo(14.5, 5.5);
        envelope.lineTo(4.5, 5.5);
        envelope.quadTo(2.5, 5.5, 2.5, 7.5);
        envelope.lineTo(2.5, 17.5);
        envelope.quadTo(2.5, 19.5, 4.5, 19.5);
        envelope.lineTo(19.5, 19.5);
        envelope.quadTo(21.5, 19.5, 21.5, 17.5);
        envelope.lineTo(21.5, 12.5);
        envelope.moveTo(3.2, 7.2);
        envelope.lineTo(12, 13.2);
        envelope.lineTo(15.6, 10.8);
        p.drawPath(envelope);
        // Without the pen the dot keeps its radius of 3; a stroke would widen it to 4.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(19.2, 6.2), 3.0, 3.0);
        return;
    }
    case SignInIcon::Visible:
        p.drawPath(eye());
        return;
    case SignInIcon::Hidden:
        p.drawPath(eye());
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
        return;
    }
}

} // namespace

QIcon makeSignInIcon(SignInIcon icon, const QColor &color, const QColor &disabledColor)
{
    return makeVectorIcon([icon](QPainter &p, const QColor &c) { draw(p, icon, c); }, color, disabledColor);
}

} // namespace tolvane::ui
