#pragma once

// The application's only client of the document database: single reads and atomic batches over
// REST, live documents and collections over the gRPC Listen stream. Every call is made as the
// signed-in, verified user and is bound to that user: results that arrive after the account
// changed are refused. UI thread only (gRPC work is marshalled back to it).

#include "core/core_clock.h"
#include "core/core_http.h"
#include "core/core_stream.h"
#include "desktop/desktop_firestore_values.h"
#include "domain/domain_gateways.h"
#include "settings.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane::desktop {

class ListenChannel;
class WatchSession;

inline const QString kFirestoreNeedsVerifiedUser =
    QStringLiteral("Sign in with a verified account to access your rooms.");
inline const QString kFirestoreAccessDenied =
    QStringLiteral("This account cannot access that room or profile. Check your sign-in and retry.");
inline const QString kFirestoreUnreachable = QStringLiteral("Could not connect to your rooms. Check your connection and retry.");
inline const QString kFirestoreAccountChanged = QStringLiteral("Your account changed.");

inline constexpr std::chrono::seconds kFirestoreRestTimeout{20};
// A live watch reconnects this often so that a fresh ID token is in use before the old expires.
inline constexpr std::chrono::seconds kFirestoreWatchRefresh{2400};
inline constexpr int kFirestoreMaxRetrySeconds = 30;
// A watch never opens its call with a token that (by the local estimate) expires sooner than this.
inline constexpr std::chrono::seconds kFirestoreListenTokenMargin{300};

class DesktopFirestore final : public QObject {
    Q_OBJECT

public:
    DesktopFirestore(domain::AuthGateway& auth, domain::IdTokenSource idToken, Settings settings,
                     core::HttpTransport& http, core::Clock& clock, QObject* parent = nullptr);
    // Stops every open watch silently and ends their Listen calls.
    ~DesktopFirestore() override;

    // Where watches get tokens from: one that is not the token the service just refused and that
    // has enough life left. Without it they use `idToken`, and a refused token ends the watch
    // unless `idToken` has meanwhile moved on to another. REST calls answered 401 renew through
    // it once and are sent once more; without it the 401 stands.
    void setFreshIdTokenSource(domain::FreshIdTokenSource source) { m_freshIdToken = std::move(source); }

    // The current verified user's id; fails with kFirestoreNeedsVerifiedUser otherwise.
    [[nodiscard]] QString user() const;
    // As user(), and also fails when the current user is not `expected`.
    [[nodiscard]] QString user(const QString& expected) const;

    // The document at `path`, or none when it does not exist.
    [[nodiscard]] QCoro::Task<std::optional<DesktopDocument>> get(QString path);
    // A whole-document write with the server's time in `timestampField`; `create` adds the
    // "must not exist yet" precondition. No network.
    [[nodiscard]] DocumentWrite write(const QString& path, const DocumentFields& fields,
                                      const QString& timestampField, bool create = false) const;
    // A delete of `path`. No network.
    [[nodiscard]] DocumentWrite remove(const QString& path) const;
    // Applies the writes atomically, in order.
    [[nodiscard]] QCoro::Task<> commit(QList<DocumentWrite> writes);

    // The whole current set of documents (the one document, or the collection's documents in the
    // order first seen) on every change once the server has caught up. Fails at once when no
    // verified user is signed in. Single subscription.
    [[nodiscard]] core::Stream<QList<DesktopDocument>> watch(const QString& path, bool collection = false);
    // watch(path) as the document or none.
    [[nodiscard]] core::Stream<std::optional<DesktopDocument>> watchDocument(const QString& path);

    [[nodiscard]] const DocumentNames& names() const { return m_names; }
    // "projects/{project}/databases/(default)"
    [[nodiscard]] const QString& database() const { return m_database; }

private:
    friend class WatchSession;

    [[nodiscard]] ListenChannel& listenChannel();
    [[nodiscard]] QUrl restUrl(const QString& path) const;
    [[nodiscard]] QCoro::Task<core::HttpResponse> send(QString uid, core::HttpRequest request);

    domain::AuthGateway& m_auth;
    domain::IdTokenSource m_idToken;
    domain::FreshIdTokenSource m_freshIdToken;
    Settings m_settings;
    core::HttpTransport& m_http;
    core::Clock& m_clock;
    DocumentNames m_names;
    QString m_database;
    std::unique_ptr<ListenChannel> m_channel;
    std::vector<std::weak_ptr<WatchSession>> m_sessions;
};

}  // namespace tolvane::desktop
