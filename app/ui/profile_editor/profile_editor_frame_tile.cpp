/*
 * Builds a fixed-width card from an avatar and a label that previews one frame. The frame id given
 * at construction overrides the frame of whatever profile is set later, so a set of tiles can all
 * be handed the same profile. Being chosen is shown by the checked state and the card's colours,
 * which setChosen changes together.
 */
#include "ui/profile_editor/profile_editor_frame_tile.h"

#include "ui/profile/profile_avatar.h"
#include "ui/theme.h"

#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

constexpr qreal kTileAvatarSide = 48;
constexpr qreal kTileRadius = 18;
constexpr qreal kChosenFillOpacity = 0.09;
constexpr int kTilePadding = 10;
// Wide enough for the longest label; tiles keep this width and wrap onto a new row instead of
// shrinking.
constexpr int kTileWidth = 88;

} // namespace

FrameTile::FrameTile(const QString &frameId, const QString &label, QWidget *parent)
    : TappableCard(parent), m_frameId(frameId)
{
    setObjectName(QStringLiteral("frame-") + frameId);
    setAccessibleName(label + QStringLiteral(" frame"));
    setCheckable(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kTilePadding, kTilePadding, kTilePadding, kTilePadding);
    column->setSpacing(6);
    // Stands in until setProfile supplies the edited profile; only the frame is filled in.
    domain::UserProfile blank;
    blank.frame = frameId;
    m_avatar = new ProfileAvatar(blank, kTileAvatarSide, false, this);
    column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    m_label = new QLabel(label, this);
    m_label->setAlignment(Qt::AlignHCenter);
    theme::styleLabel(m_label, theme::kSubtitle, theme::kText);
    column->addWidget(m_label, 0, Qt::AlignHCenter);
    passClicks(m_avatar);
    passClicks(m_label);
    // Gives the new tile its unchosen colours; without this call no card look would be set here.
    setChosen(false);
}

QSize FrameTile::sizeHint() const
{
    // The width ignores the label and avatar, so tiles line up in equal columns; only the height
    // follows the content.
    return {kTileWidth, layout()->sizeHint().height()};
}

void FrameTile::setProfile(domain::UserProfile profile)
{
    // The profile is taken by value, so this replaces the frame in the tile's copy and leaves the
    // caller's alone.
    profile.frame = m_frameId;
    m_avatar->setProfile(profile);
}

void FrameTile::setChosen(bool chosen)
{
    setChecked(chosen);
    if (chosen)
        setCardLook(theme::withOpacity(theme::kAccent, kChosenFillOpacity), theme::color(theme::kAccent), kTileRadius);
    else
        setCardLook(theme::color(theme::kRaised), theme::color(theme::kOutline), kTileRadius);
}

} // namespace tolvane::ui
