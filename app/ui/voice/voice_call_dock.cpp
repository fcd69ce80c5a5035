/*
 * Frames call content as a centred bar with a divider painted along its top edge.
 */
#include "ui/voice/voice_call_dock.h"

#include "ui/theme.h"

#include <QHBoxLayout>
#include <QPainter>

namespace tolvane::ui {

namespace {
constexpr int kHorizontalMargin = 16;
constexpr int kVerticalMargin = 12;
} // namespace

CallDock::CallDock(QWidget *content, QWidget *parent) : QWidget(parent), m_content(content)
{
    setObjectName(QStringLiteral("call-dock"));
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(kHorizontalMargin, kVerticalMargin, kHorizontalMargin, kVerticalMargin);
    content->setMaximumWidth(theme::kPageMaxWidth);
    // The content takes the width up to its maximum; the two stretches share the rest, centring it.
    m_layout->addStretch(1);
    // At a width of 1000 the margins leave 968; the content stops at 520 and each stretch gets
    // 224. In a narrow dock the 1000 to 1 ratio leaves the stretches next to nothing.
    m_layout->addWidget(content, 1000);
    m_layout->addStretch(1);
}

void CallDock::setBottomInset(int pixels)
{
    // Starts from the base margin each time, so repeated calls replace the inset instead of adding
    // up. Negative values count as 0.
    m_layout->setContentsMargins(kHorizontalMargin, kVerticalMargin, kHorizontalMargin, kVerticalMargin + qMax(0, pixels));
}

void CallDock::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), theme::color(theme::kBackground));
    p.fillRect(QRect(0, 0, width(), 1), theme::color(theme::kOutline));
}

} // namespace tolvane::ui
