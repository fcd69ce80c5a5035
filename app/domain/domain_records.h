#pragma once

// The records that cross between services and screens. Plain immutable values.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tolvane::domain {

// The signed-in user.
struct Account {
    QString uid;           // the identity service's user id
    QString email;         // empty when the service returned none
    QString displayName;   // empty when the service returned none
    bool emailVerified = false;
};

// A room in the user's list.
struct SavedRoom {
    QString roomId;        // 20 characters of A-Z, a-z, 0-9
    QString name;          // "Deleted room" when the room document has no name
    QString ownerId;
    QString inviteCode;    // empty when the room document has none
    QDateTime joinedAt;
    bool deleted = false;  // the room carries a deletion mark
};

struct RoomMember {
    QString userId;
    QDateTime joinedAt;
};

inline const QString kFrameNone = QStringLiteral("none");

struct UserProfile {
    QString userId;
    QString name;
    QString frame = kFrameNone;     // "none", "orbit", "aurora", "ember" or "crown"
    std::optional<QByteArray> photo;  // prepared picture, at most 65,536 bytes
};

// One participant shown in a call.
struct VoicePerson {
    QString identity;  // the user id
    QString name;      // "Room member" when the room gave no name
    bool muted = false;
    bool speaking = false;
    bool isLocal = false;
};

}  // namespace tolvane::domain
