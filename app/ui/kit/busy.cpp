/*
 * Paints a turning arc from a phase that a looping animation moves from 0 to 1. The animation runs
 * only between the show and hide events, and the label is announced on each show or when it
 * changes while visible.
 */
#include "ui/kit/busy.h"

#include "ui/kit/announce.h"
#include "ui/theme.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QtMath>

namespace tolvane::ui {

namespace {
constexpr qreal kStroke = 2.5;
constexpr int kTurnMs = 1400;
} // namespace

Busy::Busy(const QString &label, QWidget *parent) : QWidget(parent), m_color(theme::color(theme::kAccent))
{
    setObjectName(QStringLiteral("busy"));
    setFixedSize(theme::kBusySide, theme::kBusySide);
    setAccessibleName(label);
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(1.0);
    m_spin->setDuration(kTurnMs);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_phase = v.toReal();
        update();
    });
}

void Busy::setLabel(const QString &label)
{
    if (label == accessibleName())
        return;
    setAccessibleName(label);
    // A hidden spinner only stores the label; showEvent announces it later.
    if (isVisible())
        announce(this, label);
}

void Busy::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QSize Busy::sizeHint() const
{
    return {theme::kBusySide, theme::kBusySide};
}

void Busy::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the ring, so the inset keeps its outer half inside the widget.
    const QRectF ring = QRectF(rect()).adjusted(kStroke, kStroke, -kStroke, -kStroke);
    // The arc grows and shrinks while it turns, like an indeterminate progress ring.
    const qreal sweep = 40 + 220 * (0.5 - 0.5 * qCos(2 * M_PI * m_phase));
    const qreal start = 90 - 360 * m_phase * 1.5;
    p.setPen(QPen(m_color, kStroke, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts in sixteenths of a degree, and a negative sweep runs clockwise. The sweep is
    // 40 degrees at phase 0 and 260 at phase 0.5.
    p.drawArc(ring, int(start * 16), int(-sweep * 16));
}

void Busy::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (theme::animationsEnabled())
        m_spin->start();
    else
        m_phase = 0.35; // a representative still frame
    announce(this, accessibleName());
}

void Busy::hideEvent(QHideEvent *event)
{
    m_spin->stop();
    QWidget::hideEvent(event);
}

} // namespace tolvane::ui
