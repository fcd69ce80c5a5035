/*
 * Lays out one saved room as a row: emblem, a column of name and origin text that takes the spare
 * width, and an arrow. The constructor builds these fixed parts and hands the action to the base
 * card. setPresenceLine() may later add, swap or remove one extra widget at the bottom of the text
 * column.
 */
#include "ui/room_list_tile.h"

#include "ui/icons.h"
#include "ui/kit/icon_view.h"
#include "ui/room_emblem.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kPadding = 14;
constexpr int kArrowSize = 22;
} // namespace

RoomListTile::RoomListTile(const QString &roomName, const QString &roomId, bool createdByMe,
                           std::function<void()> action, QWidget *parent)
    : TappableCard(parent), m_roomId(roomId)
{
    setObjectName(QStringLiteral("room-tile-") + roomId);
    setCardLook(theme::color(theme::kSurface), theme::color(theme::kOutline), theme::kListTileRadius);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding, kPadding, kPadding + 4, kPadding);
    row->setSpacing(14);
    m_emblem = new RoomEmblem(roomName, roomId, theme::kEmblemListSide, this);
    row->addWidget(m_emblem, 0, Qt::AlignVCenter);

    // Kept as a member because setPresenceLine() appends to it later; addLayout() below gives it
    // to the row.
    m_column = new QVBoxLayout;
    m_column->setSpacing(3);
    m_name = new QLabel(roomName, this);
    m_name->setObjectName(QStringLiteral("room-tile-name"));
    m_name->setWordWrap(true);
    theme::styleLabel(m_name, theme::kCardTitle, theme::kText);
    m_origin = new QLabel(createdByMe ? tr("Created by you") : tr("Joined room"), this);
    m_origin->setObjectName(QStringLiteral("room-tile-origin"));
    theme::styleLabel(m_origin, theme::kSubtitle, theme::kMutedText);
    passClicks(m_name);
    passClicks(m_origin);
    m_column->addWidget(m_name);
    m_column->addWidget(m_origin);
    row->addLayout(m_column, 1);

    auto *arrow = new IconView(makeIcon(Icon::ForwardArrow, theme::color(theme::kMutedText)), kArrowSize,
                               theme::color(theme::kMutedText), this);
    arrow->setObjectName(QStringLiteral("room-tile-arrow"));
    row->addWidget(arrow, 0, Qt::AlignVCenter);

    setAccessibleName(roomName);
    setAccessibleDescription(m_origin->text());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAction(std::move(action));
}

void RoomListTile::setPresenceLine(QWidget *line)
{
    // Without this return, passing the current line again would delete the very widget that is
    // about to be inserted.
    if (m_presence == line)
        return;
    // Destroying a child widget also takes it out of its layout, and deleting null does nothing,
    // so the first call needs no special case.
    delete m_presence;
    m_presence = line;
    if (line) {
        line->setParent(this);
        m_column->addWidget(line);
        // setParent() leaves a reparented widget hidden, so it has to be shown explicitly.
        line->show();
    }
}

QString RoomListTile::originText() const
{
    return m_origin->text();
}

} // namespace tolvane::ui
