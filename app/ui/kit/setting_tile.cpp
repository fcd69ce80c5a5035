/*
 * Lays out one settings row on a tappable card: an icon, then the title over the subtitle, then a
 * chevron if the constructor got an action. The base card does the painting, hover, focus and
 * running of the action, while this code supplies the look, the children and the accessible texts.
 * The chevron is settled at construction, so a later setAction call neither adds nor removes it.
 */
#include "ui/kit/setting_tile.h"

#include "ui/icons.h"
#include "ui/kit/icon_view.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kPaddingH = 16;
constexpr int kPaddingV = 14;
constexpr int kChevronSize = 20;
} // namespace

SettingTile::SettingTile(const QIcon &icon, const QString &title, const QString &subtitle,
                         std::function<void()> action, QWidget *parent)
    : TappableCard(parent)
{
    setObjectName(QStringLiteral("setting-tile"));
    setCardLook(theme::color(theme::kSurface), QColor(), theme::kSettingTileRadius);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kPaddingH, kPaddingV, kPaddingH, kPaddingV);
    row->setSpacing(16);
    auto *leading = new IconView(icon, theme::kIconSize, theme::color(theme::kAccent), this);
    leading->setObjectName(QStringLiteral("setting-tile-icon"));
    row->addWidget(leading, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setWordWrap(true);
    theme::styleLabel(m_title, theme::TextStyle{15, 500}, theme::kText);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setWordWrap(true);
    m_subtitle->setVisible(!subtitle.isEmpty());
    theme::styleLabel(m_subtitle, theme::kSubtitle, theme::kMutedText);
    // The labels lie on top of the card, so they must let the mouse through for a press on the
    // text to reach it.
    passClicks(m_title);
    passClicks(m_subtitle);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    row->addLayout(column, 1);

    if (action) {
        m_chevron = new IconView(makeIcon(Icon::Chevron, theme::color(theme::kMutedText)), kChevronSize,
                                 theme::color(theme::kMutedText), this);
        m_chevron->setObjectName(QStringLiteral("setting-tile-chevron"));
        row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Handed over last because the chevron test above still reads the action, and a moved-from
    // std::function must not be relied on.
    setAction(std::move(action));
}

bool SettingTile::hasChevron() const
{
    return m_chevron != nullptr;
}

void SettingTile::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    // A hidden label takes no room in the column, so with an empty subtitle the title has it to
    // itself.
    m_subtitle->setVisible(!subtitle.isEmpty());
    setAccessibleDescription(subtitle);
}

} // namespace tolvane::ui
