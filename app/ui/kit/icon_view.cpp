/*
 * Paints an icon centred in a fixed square and recolours it on each paint, so the setters just
 * store a value and ask for a repaint.
 */
#include "ui/kit/icon_view.h"

#include <QPainter>

namespace tolvane::ui {

IconView::IconView(const QIcon &icon, int size, const QColor &tint, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_tint(tint), m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::setIcon(const QIcon &icon)
{
    m_icon = icon;
    update();
}

void IconView::setTint(const QColor &tint)
{
    m_tint = tint;
    update();
}

void IconView::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    QPixmap pm = m_icon.pixmap(QSize(m_size, m_size), dpr, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    if (pm.isNull())
        return;
    if (m_tint.isValid()) {
        // Recolour whatever the icon drew, keeping its shape (alpha).
        QPainter tintPainter(&pm);
        tintPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // pm.size() counts device pixels but the painter counts logical ones, so at ratio 2 this
        // rectangle is twice as large as needed and gets clipped.
        tintPainter.fillRect(QRect(QPoint(0, 0), pm.size()), m_tint);
    }
    QPainter p(this);
    const QSizeF logical = pm.deviceIndependentSize();
    // The icon may supply less than was asked: 16 wide in a 24 wide view is drawn at x = 4.
    p.drawPixmap(QPointF((width() - logical.width()) / 2.0, (height() - logical.height()) / 2.0), pm);
}

} // namespace tolvane::ui
