/*
 * Overlays a spinner row on a push button and switches between that row and the text. The row is
 * not in a layout of the button, so it is centred by hand on each busy change and each resize. The
 * size hints follow the busy state.
 */
#include "ui/signin/signin_busy_button.h"

#include "ui/kit/busy.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tolvane::ui {

namespace {
constexpr int kBusyGap = 8;
constexpr int kBusyPadding = 24;
} // namespace

BusyButton::BusyButton(const QString &text, const QString &busyLabel, QWidget *parent)
    : QPushButton(text, parent), m_busyRow(new QWidget(this)), m_spinner(new Busy(busyLabel, m_busyRow)),
      m_busyLabel(new QLabel(busyLabel, m_busyRow)), m_idleText(text)
{
    m_busyRow->setObjectName(QStringLiteral("busy-row"));
    // Lets clicks on the spinner or its words reach the button underneath.
    m_busyRow->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *row = new QHBoxLayout(m_busyRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kBusyGap);
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addWidget(m_busyLabel, 0, Qt::AlignVCenter);
    m_spinner->setObjectName(QStringLiteral("busy"));
    m_busyLabel->setObjectName(QStringLiteral("busy-label"));
    // The spinner speaks the label; the visible words are not read a second time.
    m_busyLabel->setAccessibleName(QString());
    theme::styleLabel(m_busyLabel, theme::kButton, theme::kMutedText);
    m_busyRow->hide();
    setAccessibleName(text);
}

void BusyButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    // Measured before the text is cleared, because the base size hint depends on the text.
    if (busy)
        m_idleHint = QPushButton::sizeHint();
    m_busy = busy;
    setText(busy ? QString() : m_idleText);
    m_busyRow->adjustSize();
    placeBusyRow();
    m_busyRow->setVisible(busy);
    updateGeometry();
}

void BusyButton::setIdleText(const QString &text)
{
    // While busy the new text is only stored; setBusy(false) later puts it on the button.
    m_idleText = text;
    setAccessibleName(text);
    if (!m_busy)
        setText(text);
    updateGeometry();
}

QSize BusyButton::sizeHint() const
{
    // While busy keep at least the idle size, and room for the spinner and its words.
    if (!m_busy)
        return QPushButton::sizeHint();
    const QSize row = m_busyRow->sizeHint();
    // With an idle hint of 120x40 and a row 180 wide, the width becomes 180 + 2 * 24 = 228 and the
    // height stays 40.
    return m_idleHint.expandedTo(QSize(row.width() + 2 * kBusyPadding, 0));
}

QSize BusyButton::minimumSizeHint() const
{
    return QPushButton::minimumSizeHint().expandedTo(QSize(0, sizeHint().height()));
}

void BusyButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    placeBusyRow();
}

void BusyButton::placeBusyRow()
{
    // Limiting the row to the button's size keeps the offsets from going negative. A 120x20 row in
    // a 200x40 button lands at x 40, y 10.
    const QSize side = m_busyRow->sizeHint().boundedTo(size());
    m_busyRow->setGeometry((width() - side.width()) / 2, (height() - side.height()) / 2, side.width(), side.height());
}

} // namespace tolvane::ui
