/*
 * Shows a message in a rounded box and announces it when it appears or changes in view.
 * m_announced holds the text last announced, shared by setMessage() and showEvent(), so hiding the
 * box and showing it again with the same text stays silent.
 */
#include "ui/kit/notice.h"

#include "ui/kit/announce.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kPaddingH = 16;
constexpr int kPaddingV = 14;
} // namespace

Notice::Notice(const QString &message, bool isError, QWidget *parent) : QWidget(parent), m_error(isError)
{
    setObjectName(isError ? QStringLiteral("error-notice") : QStringLiteral("notice"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPaddingH, kPaddingV, kPaddingH, kPaddingV);
    m_label = new QLabel(message, this);
    m_label->setObjectName(QStringLiteral("notice-text"));
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(message);
    applyColors();
}

void Notice::setMessage(const QString &message)
{
    if (message == m_label->text())
        return;
    m_label->setText(message);
    setAccessibleName(message);
    // A hidden notice keeps quiet and leaves m_announced alone. If "A" was announced and "B" is
    // set while hidden, showEvent() finds the difference and announces "B".
    if (isVisible()) {
        m_announced = message;
        announce(this, message);
    }
}

void Notice::setError(bool isError)
{
    m_error = isError;
    applyColors();
}

QString Notice::message() const
{
    return m_label->text();
}

QColor Notice::fillColor() const
{
    return theme::color(m_error ? theme::kErrorContainer : theme::kSurface);
}

QColor Notice::textColor() const
{
    return theme::color(m_error ? theme::kOnErrorContainer : theme::kMutedText);
}

// The label must be given its colour, while the box reads m_error at the next paint, so a changed
// flag needs both steps.
void Notice::applyColors()
{
    theme::styleLabel(m_label, theme::kBody, textColor().rgba());
    update();
}

void Notice::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(QRectF(rect()), theme::kNoticeRadius, theme::kNoticeRadius);
}

void Notice::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A notice that appears is news too, not only a changed one.
    if (m_announced != message()) {
        m_announced = message();
        announce(this, m_announced);
    }
}

} // namespace tolvane::ui
