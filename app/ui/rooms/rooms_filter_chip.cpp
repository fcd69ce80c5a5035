/*
 * Draws a checkable pill whose colours depend on its checked and focus state. The constructor
 * fixes the font and size policy, sizeHint() measures the label in that font, and paintEvent()
 * reads the checked state afresh on each paint, so no colour is stored.
 */
#include "ui/rooms/rooms_filter_chip.h"

#include "ui/theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace tolvane::ui {

namespace {
constexpr int kHorizontalPadding = 16;
constexpr int kVerticalPadding = 8;
} // namespace

FilterChip::FilterChip(const QString &label, QWidget *parent) : QAbstractButton(parent)
{
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(theme::font(theme::kBodyStrong));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The padding is added on both sides: a label 60 wide in a font 20 high gives 92 by 36.
QSize FilterChip::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * kHorizontalPadding, metrics.height() + 2 * kVerticalPadding};
}

QColor FilterChip::fillColor() const
{
    return theme::color(isChecked() ? theme::kAccent : theme::kSurface);
}

QColor FilterChip::textColor() const
{
    return theme::color(isChecked() ? theme::kBackground : theme::kMutedText);
}

void FilterChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height makes the ends full semicircles: a 36-pixel chip has a 35-pixel box and a
    // radius of 17.5.
    const qreal radius = box.height() / 2;
    QPen border = isChecked() ? QPen(Qt::NoPen) : QPen(theme::color(theme::kOutline), 1);
    if (hasFocus())
        border = QPen(theme::color(isChecked() ? theme::kText : theme::kAccent), 2);
    p.setPen(border);
    p.setBrush(fillColor());
    p.drawRoundedRect(box, radius, radius);
    p.setPen(textColor());
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// setFont() sends a nested FontChange before it returns; the comparison with the wanted font ends
// that recursion.
void FilterChip::changeEvent(QEvent *event)
{
    // The application style sheet resets fonts of polished widgets; keep the chip's own.
    if (event->type() == QEvent::FontChange && font() != theme::font(theme::kBodyStrong))
        setFont(theme::font(theme::kBodyStrong));
    QAbstractButton::changeEvent(event);
}

} // namespace tolvane::ui
