#pragma once

// The one client of the backend's activity endpoints: who is in the voice call of each room on
// screen (presence), the chess game of the call the user is in, friends by username and the
// owner's moderation of a room. Presence and chess are shared state read by several screens
// (getters + `changed`); friends and moderation answers go straight back to the caller.
//
// Operations that screens start and forget (refreshPresence, refreshChess, chessAction) never
// throw: their outcome is in presence, game, chessError and busy. Overlap is refused, not queued;
// every answer that arrives after the account or the call's room changed is dropped.
//
// Threading: UI thread only. Created once by start-up and kept for the process; the account
// service, voice controller, transport and clock must outlive it.

#include "activities/activities_chess_game.h"
#include "core/core_clock.h"
#include "core/core_http.h"
#include "core/core_notifier.h"
#include "core/core_stream.h"
#include "domain/domain_gateways.h"

#include <QHash>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::activities {

inline const QString kSignInToContinue = QStringLiteral("Sign in to continue.");
inline const QString kAccountChanged = QStringLiteral("Your account changed.");
inline const QString kPleaseTryAgain = QStringLiteral("Please try again.");
inline const QString kChessRefreshFailed = QStringLiteral("Could not refresh chess. Check your connection.");
inline const QString kChessActionFailed = QStringLiteral("Could not send that action. Refresh before retrying.");

inline const QString kPresencePath = QStringLiteral("/api/rooms/presence");
inline const QString kChessPath = QStringLiteral("/api/rooms/chess");
inline const QString kFriendsPath = QStringLiteral("/api/friends");
inline const QString kModeratePath = QStringLiteral("/api/rooms/moderate");

inline constexpr std::chrono::milliseconds kActivityTimeout{15'000};
inline constexpr std::chrono::milliseconds kPollInterval{15'000};
inline constexpr std::chrono::milliseconds kCoalesceDelay{150};
inline constexpr int kPresenceSlice = 20;

// The people in one room's call: a list of user ids, or none when the status could not be fetched.
using PresenceEntry = std::optional<QStringList>;

class RoomActivities final : public core::Notifier {
    Q_OBJECT

public:
    // `endpoint`: any URL of the backend (only its scheme, host and port are used).
    RoomActivities(domain::AuthGateway& auth, QUrl endpoint, domain::IdTokenSource idToken,
                   voice::VoiceController& voice, core::HttpTransport& http = core::NetworkHttpTransport::shared(),
                   core::Clock& clock = core::Clock::system(), QObject* parent = nullptr);
    ~RoomActivities() override;

    // Renews a token the backend refused (one renewal and one more attempt per call).
    void setFreshIdTokenSource(domain::FreshIdTokenSource source) { m_freshIdToken = std::move(source); }

    // --- presence
    // One more presence row shows `roomId`; a coalesced refresh follows.
    void watch(const QString& roomId);
    // One row less; at zero the room is no longer asked for (its entry stays).
    void unwatch(const QString& roomId);
    QCoro::Task<> refreshPresence();
    // None: not asked yet. An entry holding none: the last attempt failed.
    [[nodiscard]] const PresenceEntry* presenceFor(const QString& roomId) const;
    // The rooms with a presence entry, in the order they were first stored.
    [[nodiscard]] const QStringList& presenceRooms() const { return m_presenceOrder; }
    // The watched rooms in the order they were first watched.
    [[nodiscard]] const QStringList& watchedRooms() const { return m_watchOrder; }
    [[nodiscard]] int watchCount(const QString& roomId) const { return m_watchers.value(roomId, 0); }
    [[nodiscard]] bool presenceLoading() const { return m_presenceLoading; }

    // --- chess in the current call
    // The voice call is connected and it is the call of `callRoomId`.
    [[nodiscard]] bool inCall() const;
    QCoro::Task<> refreshChess();
    // Sends `action` for the current call's room; `extra` members are added last and win.
    QCoro::Task<> chessAction(QString action, nlohmann::ordered_json extra = nlohmann::ordered_json::object());
    [[nodiscard]] const std::optional<ChessGame>& game() const { return m_game; }
    [[nodiscard]] const std::optional<QString>& chessError() const { return m_chessError; }
    [[nodiscard]] bool chessLoading() const { return m_chessLoading; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const std::optional<QString>& callRoomId() const { return m_callRoomId; }
    [[nodiscard]] const std::optional<QString>& accountId() const { return m_accountId; }

    // --- friends and moderation: the decoded answer, or AppFailure / a transport or format error.
    [[nodiscard]] QCoro::Task<nlohmann::ordered_json> friends(
        QString action, nlohmann::ordered_json extra = nlohmann::ordered_json::object());
    [[nodiscard]] QCoro::Task<nlohmann::ordered_json> moderate(QString roomId, QString action,
                                                               std::optional<QString> userId = std::nullopt);

    // Hidden or suspended pauses polling; active or merely inactive (another window has the focus)
    // brings it back with a refresh.
    // Connected to the application's state changes at construction.
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    [[nodiscard]] bool foreground() const { return m_foreground; }

private:
    [[nodiscard]] QCoro::Task<nlohmann::ordered_json> post(QString path, nlohmann::ordered_json body);
    void schedule();
    void refresh();
    void armPoll();
    void onVoiceChanged();
    void onAccount(const domain::MaybeAccount& account);
    void storePresence(const QString& roomId, PresenceEntry entry);

    domain::AuthGateway& m_auth;
    QUrl m_endpoint;
    domain::IdTokenSource m_idToken;
    domain::FreshIdTokenSource m_freshIdToken;
    voice::VoiceController& m_voice;
    core::HttpTransport& m_http;
    core::Clock& m_clock;

    core::Subscription m_account;
    // A timer handle is replaced from inside its own callback; the fired one is kept until the next.
    std::unique_ptr<core::TimerHandle> m_poll;
    std::unique_ptr<core::TimerHandle> m_pollFired;
    std::unique_ptr<core::TimerHandle> m_debounce;
    std::unique_ptr<core::TimerHandle> m_debounceFired;

    bool m_foreground = true;
    bool m_presenceLoading = false;
    bool m_chessLoading = false;
    bool m_busy = false;
    bool m_wasInCall = false;
    std::optional<QString> m_accountId;
    std::optional<QString> m_callRoomId;
    std::optional<QString> m_chessError;
    quint64 m_generation = 0;
    int m_lastActivityRevision = -1;
    quint64 m_chessRequest = 0;
    QStringList m_watchOrder;
    QHash<QString, int> m_watchers;
    QStringList m_presenceOrder;
    QHash<QString, PresenceEntry> m_presence;
    std::optional<ChessGame> m_game;
};

}  // namespace tolvane::activities
