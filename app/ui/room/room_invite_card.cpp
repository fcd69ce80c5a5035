/*
 * Assembles a tappable card from an icon well, a text column and a chevron. The whole card is the
 * control: it carries the accessible name, description and action, while the parts inside are
 * decoration or plain text that pass their clicks on. The text column takes the spare width, which
 * keeps the chevron at the far edge.
 */
#include "ui/room/room_invite_card.h"

#include "ui/icons.h"
#include "ui/kit/accessibility_hidden.h"
#include "ui/kit/icon_view.h"
#include "ui/room/room_icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kPaddingH = 16;
constexpr int kPaddingV = 14;
constexpr int kWellSide = 44;
constexpr qreal kWellRadius = 14;
constexpr int kChevronSize = 20;

// A rounded square tinted with the accent, holding the accent icon.
class IconWell : public QWidget {
public:
    explicit IconWell(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(kWellSide, kWellSide);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new IconView(makeRoomIcon(RoomIcon::PersonAdd, theme::color(theme::kAccent)),
                                       theme::kIconSize, theme::color(theme::kAccent), this),
                          0, Qt::AlignCenter);
    }

protected:
    // Child widgets paint after their parent, so the icon lands on top of this square. The fill is
    // mostly transparent and lets the card's surface show through.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::withOpacity(theme::kAccent, 0.14));
        p.drawRoundedRect(QRectF(rect()), kWellRadius, kWellRadius);
    }
};
} // namespace

RoomInviteCard::RoomInviteCard(const QString &title, const QString &line, std::function<void()> action,
                               QWidget *parent)
    : TappableCard(parent)
{
    // The card speaks for its contents: the title is its name and the line its description, so a
    // screen reader can announce both for one control.
    setAccessibleName(title);
    setAccessibleDescription(line);
    setCardLook(theme::color(theme::kSurface), theme::color(theme::kOutline), theme::kActionCardRadius);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kPaddingH, kPaddingV, kPaddingH, kPaddingV);
    row->setSpacing(14);
    auto *well = new IconWell(this);
    well->setObjectName(QStringLiteral("invite-card-well"));
    // The icon adds nothing to the card's name, so assistive technology skips it.
    hideFromAccessibility(well);
    passClicks(well);
    row->addWidget(well, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *titleLabel = new QLabel(title, this);
    // Wrapping lets a long title or line grow the card downwards instead of forcing it wider.
    titleLabel->setWordWrap(true);
    theme::styleLabel(titleLabel, theme::kCardTitle, theme::kText);
    auto *lineLabel = new QLabel(line, this);
    lineLabel->setWordWrap(true);
    theme::styleLabel(lineLabel, theme::kSubtitle, theme::kMutedText);
    for (QLabel *label : {titleLabel, lineLabel}) {
        passClicks(label);
        column->addWidget(label);
    }
    // Stretch 1 against 0 for the well and the chevron: they keep their own widths and the text
    // gets the rest.
    row->addLayout(column, 1);

    auto *chevron = new IconView(makeIcon(Icon::Chevron, theme::color(theme::kMutedText)), kChevronSize,
                                 theme::color(theme::kMutedText), this);
    chevron->setObjectName(QStringLiteral("invite-card-chevron"));
    hideFromAccessibility(chevron);
    passClicks(chevron);
    row->addWidget(chevron, 0, Qt::AlignVCenter);

    // Fills the width offered by the parent layout, while the height follows the text.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAction(std::move(action));
}

} // namespace tolvane::ui
