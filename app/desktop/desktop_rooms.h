#pragma once

// The rooms repository: the document schema of rooms, invites and memberships on the document
// store client. Creates rooms with fresh ids and invite codes, joins by code, leaves, deletes
// through the backend, and keeps three live views: the user's saved rooms, a room's members and
// whether the user may still be in a room.
//
// UI thread only. Every operation takes the verified user first and checks after each wait that
// the same user is still signed in; work that outlives its user fails instead of writing for
// someone else.

#include "core/core_http.h"
#include "core/core_stream.h"
#include "domain/domain_gateways.h"
#include "domain/domain_records.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <span>

namespace tolvane::desktop {

class DesktopFirestore;
struct DesktopDocument;

inline const QString kRoomIdAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
inline constexpr int kRoomIdLength = 20;

inline const QString kInviteNotFound = QStringLiteral("That invite was not found.");
inline const QString kRoomUnavailable = QStringLiteral("This saved room is no longer available.");
inline const QString kOwnersMustDelete = QStringLiteral("Owners must use Delete room.");
inline const QString kOnlyOwnerDeletes = QStringLiteral("Only the owner can delete this room.");
inline const QString kDeletedRoomName = QStringLiteral("Deleted room");

// Fills `out` with bytes from a cryptographically secure generator; throws when it cannot.
using SecureRandom = std::function<void(std::span<unsigned char> out)>;

// OpenSSL's RAND_bytes.
[[nodiscard]] SecureRandom systemSecureRandom();

// `length` characters of `alphabet` (at most 256 characters), each an independent, uniformly
// chosen index: random bytes at or above the largest multiple of the alphabet's size are
// rejected and drawn again, so no character is favoured.
[[nodiscard]] QString randomFromAlphabet(const SecureRandom& random, const QString& alphabet, int length);

class DesktopRooms final : public QObject, public domain::RoomsGateway {
    Q_OBJECT

public:
    // `deletionEndpoint` is the backend's "/api/rooms/delete"; `idToken` the account service's
    // token source for its bearer header; `http` carries the deletion calls. Every reference must
    // outlive this object.
    DesktopRooms(DesktopFirestore& store, domain::IdTokenSource idToken, QUrl deletionEndpoint,
                 core::HttpTransport& http, SecureRandom random = systemSecureRandom(), QObject* parent = nullptr);
    ~DesktopRooms() override;

    // Renews a token the deletion call was refused (one renewal and one more send per attempt).
    void setFreshIdTokenSource(domain::FreshIdTokenSource source) { m_freshIdToken = std::move(source); }

    // Fails at once (as the stream's first event) unless `userId` is the verified user.
    [[nodiscard]] core::Stream<QList<domain::SavedRoom>> watchRooms(QString userId) override;
    QCoro::Task<domain::SavedRoom> createRoom(QString name) override;
    QCoro::Task<domain::SavedRoom> joinRoom(QString inviteCode) override;
    QCoro::Task<> leaveRoom(domain::SavedRoom room) override;
    QCoro::Task<> deleteRoom(domain::SavedRoom room) override;
    // In the order the members were first seen.
    [[nodiscard]] core::Stream<QList<domain::RoomMember>> watchMembers(QString roomId) override;

    // True while the room exists without a deletion mark and the account is one of its members;
    // false as soon as either stops (or either watch fails). Nothing until both are known.
    [[nodiscard]] core::Stream<bool> watchAccess(domain::SavedRoom room, domain::Account account);

    // A room document as the user's SavedRoom, with the join time of the user's own index entry.
    [[nodiscard]] static domain::SavedRoom decodeRoom(const DesktopDocument& room, const QDateTime& joinedAt);

private:
    QCoro::Task<domain::SavedRoom> loadRoom(QString roomId, QString uid);
    // Throws unless the object is alive and `uid` is still the verified user.
    // Static: the repository may be gone when a request it awaited ends.
    static void stillCurrent(const QPointer<DesktopRooms>& guard, const QString& uid);

    DesktopFirestore& m_store;
    domain::IdTokenSource m_idToken;
    domain::FreshIdTokenSource m_freshIdToken;
    QUrl m_deletionEndpoint;
    core::HttpTransport& m_http;
    SecureRandom m_random;
};

}  // namespace tolvane::desktop
