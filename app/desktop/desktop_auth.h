#pragma once

// The account service: e-mail/password and browser sign-in against the identity service's REST
// API, ID tokens renewed with the long-lived refresh token (one shared renewal at a time), the
// refresh token kept in the secure credential store across restarts, and the current Account
// published on a synchronous broadcast stream.
//
// Lives on the UI thread. Every result that arrives after the session changed (sign-out or another
// sign-in, tracked by a generation counter) is dropped.

#include "core/core_clock.h"
#include "core/core_http.h"
#include "core/core_stream.h"
#include "domain/domain_gateways.h"
#include "platform/platform_link_opener.h"
#include "platform/platform_secure_store.h"
#include "settings.h"

#include <QDateTime>
#include <QObject>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tolvane::desktop {

inline const QString kRefreshTokenKey = QStringLiteral("tolvane.firebase.refresh.v1");
inline constexpr std::chrono::milliseconds kIdentityTimeout{20'000};
// Lifetime given to an ID token from a sign-in, whatever the response says.
inline constexpr std::chrono::seconds kAcceptedTokenLifetime{2'700};
inline constexpr int kMaxSessionTokenChars = 8'192;

class DesktopAuth final : public QObject, public domain::AuthGateway {
    Q_OBJECT

public:
    // Uses settings.identityUrl, tokenUrl, apiKey, and backendUrl / inviteSiteUrl for the browser
    // sign-in. Every reference must outlive this object.
    DesktopAuth(Settings settings, core::HttpTransport& http, core::Clock& clock, platform::SecureStore& store,
                platform::LinkOpener& opener, QObject* parent = nullptr);
    ~DesktopAuth() override;

    [[nodiscard]] domain::MaybeAccount currentAccount() const override { return m_account; }
    [[nodiscard]] core::Stream<domain::MaybeAccount> watchAccount() override { return m_accounts.stream(); }

    QCoro::Task<> registerWithEmail(QString displayName, QString email, QString password) override;
    QCoro::Task<> signInWithEmail(QString email, QString password) override;
    QCoro::Task<> signInWithGoogle() override;
    void cancelGoogleSignIn() override;
    QCoro::Task<> sendPasswordReset(QString email) override;
    QCoro::Task<> sendEmailVerification() override;
    QCoro::Task<> refreshAccount() override;
    QCoro::Task<> updateDisplayName(QString name) override;
    QCoro::Task<> signOut() override;

    // A currently valid ID token; renews it (once for all concurrent callers) when expired.
    [[nodiscard]] QCoro::Task<QString> idToken();
    // `idToken` as a source for other services' bearer headers.
    [[nodiscard]] domain::IdTokenSource idTokenSource();
    // A valid ID token that is not `refused` and, by the local estimate, stays valid for `margin`;
    // otherwise renews (sharing a renewal in flight) and returns the renewed token.
    [[nodiscard]] QCoro::Task<QString> freshIdToken(QString refused, std::chrono::seconds margin);
    // `freshIdToken` as a source; an empty token when nobody is signed in.
    [[nodiscard]] domain::FreshIdTokenSource freshIdTokenSource();
    // Start-up: signs the stored session back in. Never fails; a session that cannot be renewed
    // leaves the user signed out.
    QCoro::Task<> restore();
    // Makes a session object with string members "idToken" and "refreshToken" current.
    QCoro::Task<> acceptSession(nlohmann::ordered_json session);

    [[nodiscard]] bool isRenewing() const { return m_renewal != nullptr; }

private:
    struct Renewal;

    [[nodiscard]] QCoro::Task<nlohmann::ordered_json> identityCall(QString operation, nlohmann::ordered_json body);
    [[nodiscard]] QCoro::Task<nlohmann::ordered_json> lookupUser(QString idToken);
    QCoro::Task<> runRenewal(std::shared_ptr<Renewal> renewal);
    QCoro::Task<QString> renew();
    // Fails the waiters of a renewal of an ended session at once (its answer is dropped anyway).
    static void abandon(const std::shared_ptr<Renewal>& renewal);
    // Signed out: the session forgotten, the account published as none, the store brought in line.
    // `abandonRenewal` also fails the waiters of a renewal in flight (not when that renewal ends it).
    QCoro::Task<> endSession(bool abandonRenewal);
    // Brings the stored refresh token in line with the one in memory (written, or deleted when
    // there is none), again if the session changed while the store was busy.
    QCoro::Task<> syncStoredToken();
    void setUser(const nlohmann::ordered_json& user);
    void clearSession();

    Settings m_settings;
    core::HttpTransport& m_http;
    core::Clock& m_clock;
    platform::SecureStore& m_store;
    platform::LinkOpener& m_opener;

    core::Broadcaster<domain::MaybeAccount> m_accounts;
    domain::MaybeAccount m_account;
    std::optional<QString> m_refreshToken;
    std::optional<QString> m_idToken;
    QDateTime m_idTokenExpiry;
    std::shared_ptr<Renewal> m_renewal;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_googleCancelled;  // of the browser sign-in under way
};

}  // namespace tolvane::desktop
