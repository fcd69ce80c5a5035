#pragma once

// The three service interfaces the screens and the call services are written against.

#include "core/core_stream.h"
#include "domain/domain_records.h"

#include <qcoro/qcorotask.h>

#include <QList>

#include <chrono>
#include <functional>
#include <optional>

namespace tolvane::domain {

using MaybeAccount = std::optional<Account>;

// A currently valid ID token for bearer headers (the account service's `idToken`). Fails with the
// renewal's sentences; an empty string means nobody is signed in.
using IdTokenSource = std::function<QCoro::Task<QString>()>;
// An ID token other than `refused` (the one a service just rejected; empty for none) that stays
// valid for at least `margin` by the local estimate; renews when the cached one does not qualify.
using FreshIdTokenSource = std::function<QCoro::Task<QString>(QString refused, std::chrono::seconds margin)>;

class AuthGateway {
public:
    virtual ~AuthGateway() = default;

    [[nodiscard]] virtual MaybeAccount currentAccount() const = 0;
    // One event per sign-in, refresh and sign-out; no replay, so read currentAccount() first.
    [[nodiscard]] virtual core::Stream<MaybeAccount> watchAccount() = 0;

    virtual QCoro::Task<> registerWithEmail(QString displayName, QString email, QString password) = 0;
    virtual QCoro::Task<> signInWithEmail(QString email, QString password) = 0;
    virtual QCoro::Task<> signInWithGoogle() = 0;
    // Abandons a running browser sign-in: it stops waiting and signs nobody in.
    virtual void cancelGoogleSignIn() {}
    virtual QCoro::Task<> sendPasswordReset(QString email) = 0;
    virtual QCoro::Task<> sendEmailVerification() = 0;
    virtual QCoro::Task<> refreshAccount() = 0;
    virtual QCoro::Task<> updateDisplayName(QString name) = 0;
    virtual QCoro::Task<> signOut() = 0;
};

class RoomsGateway {
public:
    virtual ~RoomsGateway() = default;

    // Newest joinedAt first.
    [[nodiscard]] virtual core::Stream<QList<SavedRoom>> watchRooms(QString userId) = 0;
    virtual QCoro::Task<SavedRoom> createRoom(QString name) = 0;
    virtual QCoro::Task<SavedRoom> joinRoom(QString inviteCode) = 0;
    virtual QCoro::Task<> leaveRoom(SavedRoom room) = 0;
    virtual QCoro::Task<> deleteRoom(SavedRoom room) = 0;
    [[nodiscard]] virtual core::Stream<QList<RoomMember>> watchMembers(QString roomId) = 0;
};

class ProfilesGateway {
public:
    virtual ~ProfilesGateway() = default;

    virtual QCoro::Task<> ensureProfile(Account account) = 0;
    [[nodiscard]] virtual core::Stream<std::optional<UserProfile>> watchProfile(QString userId) = 0;
    virtual QCoro::Task<> saveProfile(QString frame, QString name, std::optional<QByteArray> photo) = 0;
};

}  // namespace tolvane::domain
