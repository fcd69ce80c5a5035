/*
 * Paints a rounded square with a room's monogram in the centre, tinted from a single colour.
 * setRoom() derives the initials from the name and the colour from the id, stores both and
 * schedules a repaint. paintEvent() only reads them, along with the side length set at
 * construction.
 */
#include "ui/room_emblem.h"

#include "ui/kit/accessibility_hidden.h"
#include "ui/room_style.h"
#include "ui/theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QtMath>

namespace tolvane::ui {

namespace {
constexpr qreal kFillStartOpacity = 0.22;
constexpr qreal kFillEndOpacity = 0.07;
constexpr qreal kBorderOpacity = 0.25;
constexpr int kMonogramWeight = 800;
} // namespace

RoomEmblem::RoomEmblem(const QString &roomName, const QString &roomId, qreal side, QWidget *parent)
    : QWidget(parent), m_side(side)
{
    setObjectName(QStringLiteral("room-emblem"));
    hideFromAccessibility(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    setRoom(roomName, roomId);
}

void RoomEmblem::setRoom(const QString &roomName, const QString &roomId)
{
    // The name feeds only the text and the id only the colour, so renaming a room keeps its
    // colour.
    m_initials = roomInitials(roomName);
    m_color = roomColor(roomId);
    update();
}

QFont RoomEmblem::monogramFont() const
{
    return theme::fixedFont(m_side * theme::kEmblemTextFactor, kMonogramWeight);
}

QSize RoomEmblem::sizeHint() const
{
    // Rounds up so that a fractional side is not cut off: 40.5 gives a 41 by 41 widget.
    const int s = qCeil(m_side);
    return {s, s};
}

void RoomEmblem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Half-pixel inset keeps the 1 px border crisp.
    const QRectF box(0.5, 0.5, m_side - 1, m_side - 1);
    const qreal radius = theme::kEmblemRadiusFactor * m_side;
    // The gradient runs corner to corner in one hue, fading from 22% to 7% opacity, so the
    // background shows through.
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    QColor start = m_color, end = m_color;
    start.setAlphaF(float(kFillStartOpacity));
    end.setAlphaF(float(kFillEndOpacity));
    fill.setColorAt(0, start);
    fill.setColorAt(1, end);
    QColor border = m_color;
    border.setAlphaF(float(kBorderOpacity));
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);

    p.setFont(monogramFont());
    p.setPen(m_color);
    p.drawText(QRectF(0, 0, m_side, m_side), Qt::AlignCenter | Qt::TextSingleLine, m_initials);
}

} // namespace tolvane::ui
