/*
 * Builds a tappable card as one vertical column: icon, title, subtitle, then a stretch. The
 * highlighted flag is fixed at construction and picks the card's fill and border and, through
 * iconColor(), the tint handed to the icon. The constructor does all the wiring once and passes
 * the callback to the base card last.
 */
#include "ui/room_action.h"

#include "ui/kit/icon_view.h"
#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kPadding = 18;
constexpr int kIconSize = 28;
} // namespace

RoomAction::RoomAction(const QString &title, const QString &subtitle, const QIcon &icon, bool highlighted,
                       std::function<void()> action, QWidget *parent)
    : TappableCard(parent), m_highlighted(highlighted)
{
    setObjectName(QStringLiteral("room-action"));
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    if (highlighted)
        setCardLook(theme::color(theme::kHighlightFill), theme::color(theme::kHighlightBorder), theme::kActionCardRadius);
    else
        setCardLook(theme::color(theme::kSurface), theme::color(theme::kOutline), theme::kActionCardRadius);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(4);
    // iconColor() reads m_highlighted, so this call relies on the initializer list having set the
    // flag before the body runs.
    m_icon = new IconView(icon, kIconSize, iconColor(), this);
    column->addWidget(m_icon);
    column->addSpacing(10);
    m_title = new QLabel(title, this);
    m_title->setWordWrap(true);
    theme::styleLabel(m_title, theme::kCardTitle, theme::kText);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setWordWrap(true);
    theme::styleLabel(m_subtitle, theme::kSubtitle, theme::kMutedText);
    for (QWidget *w : {static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_subtitle)}) {
        passClicks(w);
        column->addWidget(w);
    }
    // Takes up spare height, so the contents stay at the top when a layout makes the card taller
    // than they need.
    column->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAction(std::move(action));
}

QColor RoomAction::iconColor() const
{
    return theme::color(m_highlighted ? theme::kMint : theme::kLavender);
}

} // namespace tolvane::ui
