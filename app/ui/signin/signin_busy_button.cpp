#include "ui/signin/signin_busy_button.h"

#include "ui/kit/busy.h"

namespace tolvane::ui {

BusyButton::BusyButton(const QString &text, const QString &busyLabel, QWidget *parent)
    : QPushButton(text, parent), m_spinner(new Busy(busyLabel, this)), m_idleText(text)
{
    m_spinner->setObjectName(QStringLiteral("busy"));
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
    setAccessibleName(text);
}

void BusyButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    if (busy)
        m_idleHint = QPushButton::sizeHint();
    m_busy = busy;
    setText(busy ? QString() : m_idleText);
    placeSpinner();
    m_spinner->setVisible(busy);
    updateGeometry();
}

void BusyButton::setIdleText(const QString &text)
{
    m_idleText = text;
    setAccessibleName(text);
    if (!m_busy)
        setText(text);
    updateGeometry();
}

QSize BusyButton::sizeHint() const
{
    // While busy keep the size the idle text needed, so the spinner does not shrink the button.
    return m_busy ? m_idleHint : QPushButton::sizeHint();
}

QSize BusyButton::minimumSizeHint() const
{
    return QPushButton::minimumSizeHint().expandedTo(QSize(0, sizeHint().height()));
}

void BusyButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    placeSpinner();
}

void BusyButton::placeSpinner()
{
    const QSize side = m_spinner->size();
    m_spinner->move((width() - side.width()) / 2, (height() - side.height()) / 2);
}

} // namespace tolvane::ui
