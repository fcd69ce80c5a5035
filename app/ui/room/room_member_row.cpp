/*
 * Shows one room member as an avatar, a name, a status line and optional controls. The constructor
 * decides once which controls exist, and setState then refreshes what changes during a call: the
 * highlight, the status and whether the volume button shows. The current voice person is kept in
 * m_person so that a later click acts on the latest state.
 */
#include "ui/room/room_member_row.h"

#include "ui/profile/profile_avatar.h"
#include "ui/room/room_call.h"
#include "ui/room/room_icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr qreal kAvatarSide = 46;
constexpr int kVolumeIconSize = 20;
} // namespace

// Ownership comes first, then exactly one voice part. An owner in voice gives "Owner · In voice";
// another member without a voice person gives "Not in this call" when inThisCall is set, else "Has
// access". A voice person wins over inThisCall.
QString memberStatusLine(const MemberRowState &state)
{
    QStringList parts;
    if (state.isRoomOwner)
        parts << QStringLiteral("Owner");
    if (state.person)
        parts << QStringLiteral("In voice");
    else if (state.inThisCall)
        parts << QStringLiteral("Not in this call");
    else
        parts << QStringLiteral("Has access");
    return parts.join(QStringLiteral(" · "));
}

RoomMemberRow::RoomMemberRow(const domain::UserProfile &profile, const QString &roomId, const MemberRowState &state,
                             RoomCall *call, const RemovalControlFactory &removal, QWidget *parent)
    : QWidget(parent), m_call(call)
{
    setObjectName(QStringLiteral("member-") + profile.userId);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    m_avatar = new ProfileAvatar(profile, kAvatarSide);
    // The avatar keeps room for its glow and frame marks; pull the row's text back towards it.
    const int margin = ProfileAvatar::marginFor(kAvatarSide);
    row->addWidget(m_avatar);
    row->addSpacing(-margin);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(state.isSelf ? profile.name + QStringLiteral(" (you)") : profile.name);
    name->setObjectName(QStringLiteral("member-name"));
    name->setTextFormat(Qt::PlainText);
    theme::styleLabel(name, theme::kBodyStrong, theme::kText);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("member-status"));
    // Equal stretches above and below keep the two labels centred against the avatar.
    texts->addStretch();
    texts->addWidget(name);
    texts->addWidget(m_status);
    texts->addStretch();
    row->addLayout(texts, 1);

    // Only the owner sees removal controls, and never on the owner's own row. The factory may be
    // empty or return null, and the row then simply has no control.
    if (state.viewerIsOwner && !state.isRoomOwner && removal) {
        if (QWidget *control = removal(roomId, profile.userId, profile.name))
            row->addWidget(control);
    }
    // Decided only here: a row built without a call, or for the viewer, has no volume button, and
    // a later setState does not add one.
    if (!state.isSelf && call) {
        m_volume = new QToolButton;
        m_volume->setObjectName(QStringLiteral("member-volume"));
        const QString tip = QStringLiteral("Volume for ") + profile.name;
        m_volume->setToolTip(tip);
        m_volume->setAccessibleName(tip);
        m_volume->setIcon(makeRoomIcon(RoomIcon::Volume, theme::color(theme::kText)));
        m_volume->setIconSize({kVolumeIconSize, kVolumeIconSize});
        m_volume->setCursor(Qt::PointingHandCursor);
        connect(m_volume, &QToolButton::clicked, this, [this] {
            // Checked again on click, since the call or the person may have gone since the row was
            // built.
            if (m_call && m_person)
                m_call->openVolume(this, *m_person);
        });
        row->addWidget(m_volume);
    }
    // Must come last: it uses the avatar, status label and volume button. The button also needs
    // its parent by now, because showing a parentless widget would open it as a window.
    setState(state);
}

void RoomMemberRow::setState(const MemberRowState &state)
{
    m_person = state.person;
    // A muted person is not highlighted even while reported as speaking.
    m_avatar->setHighlighted(state.person && state.person->speaking && !state.person->muted);
    m_status->setText(memberStatusLine(state));
    theme::styleLabel(m_status, theme::kSubtitle, state.person ? theme::kAccent : theme::kMutedText);
    if (m_volume)
        m_volume->setVisible(state.person && !state.person->isLocal && !state.isSelf && m_call);
}

RoomCall *RoomMemberRow::call() const
{
    return m_call;
}

QString RoomMemberRow::nameText() const
{
    // Found by the object name set in the constructor, so the two must change together. For the
    // viewer's own row the text includes " (you)".
    return findChild<QLabel *>(QStringLiteral("member-name"))->text();
}

QString RoomMemberRow::statusText() const
{
    return findChild<QLabel *>(QStringLiteral("member-status"))->text();
}

} // namespace tolvane::ui
