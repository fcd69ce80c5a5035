/*
 * Paints a rounded card on top of QAbstractButton and runs a stored action from its clicked
 * signal. Mouse, Space and Enter all end in that signal. setAction switches the card between live
 * and inert: the paint, key and mouse press handlers test m_action, and the focus policy and
 * cursor follow it.
 */
#include "ui/kit/tappable_card.h"

#include "ui/theme.h"

#include <QKeyEvent>
#include <QPainter>

namespace tolvane::ui {

TappableCard::TappableCard(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    // Reads m_action at click time, so setAction can swap it without reconnecting.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void TappableCard::setAction(std::function<void()> action)
{
    m_action = std::move(action);
    setFocusPolicy(m_action ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(m_action ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void TappableCard::setCardLook(QColor fill, QColor border, qreal radius)
{
    m_fill = fill;
    m_border = border;
    m_radius = radius;
    update();
}

void TappableCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_fill;
    // Hover is tracked on an inert card too, but it shows only once there is an action.
    if (m_action && isDown())
        fill = fill.lighter(125);
    else if (m_action && m_hovered)
        fill = fill.lighter(112);
    // Half a pixel in, the 1 px border falls on whole pixels and is not cut off at the widget's
    // edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(fill);
    p.setPen(m_border.isValid() ? QPen(m_border, 1) : Qt::NoPen);
    p.drawRoundedRect(box, m_radius, m_radius);
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(theme::color(theme::kAccent), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), m_radius, m_radius);
    }
}

void TappableCard::keyPressEvent(QKeyEvent *event)
{
    if (m_action && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TappableCard::mousePressEvent(QMouseEvent *event)
{
    if (!m_action) {
        // An ignored press goes on to the parent widget, where an accepted one would stop here.
        event->ignore();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void TappableCard::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TappableCard::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TappableCard::passClicks(QWidget *child)
{
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace tolvane::ui
