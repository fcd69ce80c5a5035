#include "ui/signin/signin_icons.h"

#include "ui/theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

namespace tolvane::ui {

namespace {

constexpr qreal kGrid = 24.0;
constexpr qreal kStroke = 2.0;

QPainterPath eye()
{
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

class SignInIconEngine final : public QIconEngine {
public:
    SignInIconEngine(SignInIcon icon, QColor color, QColor disabled)
        : m_icon(icon), m_color(color), m_disabled(disabled.isValid() ? disabled : theme::color(theme::kMutedText))
    {
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const qreal side = qMin(rect.width(), rect.height());
        if (side <= 0)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.center().x() + 0.5 - side / 2, rect.center().y() + 0.5 - side / 2);
        painter->scale(side / kGrid, side / kGrid);
        draw(*painter, m_icon, mode == QIcon::Disabled ? m_disabled : m_color);
        painter->restore();
    }
    // The base class leaves the pixmap uninitialised before painting; start from transparent.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine *clone() const override { return new SignInIconEngine(m_icon, m_color, m_disabled); }
    QString key() const override { return QStringLiteral("tolvane-signin-vector"); }

private:
    SignInIcon m_icon;
    QColor m_color;
    QColor m_disabled;
};

} // namespace

QIcon makeSignInIcon(SignInIcon icon, const QColor &color, const QColor &disabledColor)
{
    return QIcon(new SignInIconEngine(icon, color, disabledColor));
}

} // namespace tolvane::ui
