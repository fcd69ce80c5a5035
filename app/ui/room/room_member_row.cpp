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
    : QWidget(parent)
{
    setObjectName(QStringLiteral("member-") + profile.userId);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    const bool highlighted = state.person && state.person->speaking && !state.person->muted;
    auto *avatar = new ProfileAvatar(profile, kAvatarSide, highlighted);
    // The avatar keeps room for its glow and frame marks; pull the row's text back towards it.
    const int margin = ProfileAvatar::marginFor(kAvatarSide);
    row->addWidget(avatar);
    row->addSpacing(-margin);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(state.isSelf ? profile.name + QStringLiteral(" (you)") : profile.name);
    name->setObjectName(QStringLiteral("member-name"));
    name->setTextFormat(Qt::PlainText);
    theme::styleLabel(name, theme::kBodyStrong, theme::kText);
    auto *status = new QLabel(memberStatusLine(state));
    status->setObjectName(QStringLiteral("member-status"));
    theme::styleLabel(status, theme::kSubtitle, state.person ? theme::kAccent : theme::kMutedText);
    texts->addStretch();
    texts->addWidget(name);
    texts->addWidget(status);
    texts->addStretch();
    row->addLayout(texts, 1);

    if (state.viewerIsOwner && !state.isRoomOwner && removal) {
        if (QWidget *control = removal(roomId, profile.userId, profile.name))
            row->addWidget(control);
    }
    if (state.person && !state.person->isLocal && !state.isSelf && call) {
        auto *volume = new QToolButton;
        volume->setObjectName(QStringLiteral("member-volume"));
        const QString tip = QStringLiteral("Volume for ") + profile.name;
        volume->setToolTip(tip);
        volume->setAccessibleName(tip);
        volume->setIcon(makeRoomIcon(RoomIcon::Volume, theme::color(theme::kText)));
        volume->setIconSize({kVolumeIconSize, kVolumeIconSize});
        volume->setCursor(Qt::PointingHandCursor);
        QPointer<RoomCall> guard(call);
        const domain::VoicePerson person = *state.person;
        connect(volume, &QToolButton::clicked, this, [this, guard, person] {
            if (guard)
                guard->openVolume(this, person);
        });
        row->addWidget(volume);
    }
}

QString RoomMemberRow::nameText() const
{
    return findChild<QLabel *>(QStringLiteral("member-name"))->text();
}

QString RoomMemberRow::statusText() const
{
    return findChild<QLabel *>(QStringLiteral("member-status"))->text();
}

} // namespace tolvane::ui
