#pragma once

// One row of the members panel for a resolved profile: avatar 46 (highlighted while the person
// speaks with the microphone on), the name with " (you)" for the signed-in user, the status line,
// and for remote people in the call a volume button. Call changes update the row in place, so the
// controls in it (an open removal question, a removal under way) outlive them.

#include "domain/domain_records.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace tolvane::ui {

class ProfileAvatar;
class RoomCall;

// Builds the owner's member-removal control for (room id, user id, name); null leaves it out.
using RemovalControlFactory = std::function<QWidget *(const QString &roomId, const QString &userId, const QString &name)>;

struct MemberRowState {
    bool isRoomOwner = false;      // this member owns the room
    bool isSelf = false;           // this member is the signed-in user
    bool viewerIsOwner = false;    // the signed-in user owns the room
    bool inThisCall = false;       // the signed-in user is connected to this room's call
    std::optional<domain::VoicePerson> person;  // the member's participant in that call
};

// "Owner" (for the owner) and "In voice" / "Not in this call" / "Has access", joined by " · ".
[[nodiscard]] QString memberStatusLine(const MemberRowState &state);

class RoomMemberRow : public QWidget {
    Q_OBJECT
public:
    RoomMemberRow(const domain::UserProfile &profile, const QString &roomId, const MemberRowState &state,
                  RoomCall *call, const RemovalControlFactory &removal, QWidget *parent = nullptr);

    // Follows the call: highlight, status line and the volume button.
    void setState(const MemberRowState &state);
    [[nodiscard]] RoomCall *call() const;

    [[nodiscard]] QString nameText() const;
    [[nodiscard]] QString statusText() const;

private:
    ProfileAvatar *m_avatar;
    QLabel *m_status;
    QToolButton *m_volume = nullptr;
    QPointer<RoomCall> m_call;
    std::optional<domain::VoicePerson> m_person;
};

} // namespace tolvane::ui
