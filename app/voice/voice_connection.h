#pragma once

// One voice call. VoiceConnection is what the controller owns and listens to (a change notifier
// with one sound callback); LiveKitVoiceConnection is the real call: it fetches a participant
// token from the backend, joins the room with frame encryption, wires the key agreement and the
// sound transfer to the room, routes data by topic, applies audio preferences and listening
// levels, watches whether the user may still be in the room, and closes everything at the end.
// A connection serves exactly one call.
//
// Threading: UI thread only. Every step re-checks after each wait that the connection is open and
// the same verified account is signed in; closing makes every running step fail at its next check.

#include "core/core_clock.h"
#include "core/core_http.h"
#include "core/core_notifier.h"
#include "core/core_stream.h"
#include "domain/domain_gateways.h"
#include "domain/domain_records.h"
#include "rtc/rtc_room_client.h"
#include "domain/domain_sound_clip.h"
#include "voice/voice_audio_settings.h"
#include "voice/voice_media.h"
#include "voice/voice_participant_volume.h"

#include <QMap>
#include <QSet>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane::voice {

class EncryptedCall;
class PeerCrypto;
class SoundWire;

enum class CallPhase { idle, connecting, connected, reconnecting, leaving };

inline const QString kActivityTopic = QStringLiteral("tolvane.activity.v1");
inline const QString kRoomMemberName = QStringLiteral("Room member");

// The outcome of one operation that several callers may wait for. Waiters resume in order when it
// finishes; waiting after it finished completes at once.
class SharedCompletion {
public:
    void finish(std::exception_ptr error = nullptr);
    [[nodiscard]] bool isDone() const { return m_done; }

    // Completes when finished; rethrows the operation's failure.
    [[nodiscard]] static QCoro::Task<> wait(std::shared_ptr<SharedCompletion> completion);
    // Like `wait`, never throws.
    [[nodiscard]] static QCoro::Task<> settle(std::shared_ptr<SharedCompletion> completion);

private:
    struct Awaiter;
    bool m_done = false;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

class VoiceConnection : public core::Notifier {
    Q_OBJECT

public:
    using core::Notifier::Notifier;

    // Receives every sound clip the sound transfer decodes.
    std::function<void(domain::SoundClip)> onSound;

    virtual QCoro::Task<> connect(domain::SavedRoom room, domain::Account account, AudioSettings settings,
                                  ListeningLevels levels) = 0;
    // The first call starts closing; later calls wait for the same outcome.
    virtual QCoro::Task<> close() = 0;

    [[nodiscard]] virtual QList<domain::VoicePerson> people() const = 0;
    [[nodiscard]] virtual bool muted() const = 0;
    [[nodiscard]] virtual bool encrypted() const = 0;
    [[nodiscard]] virtual QMap<QString, QString> safetyCodes() const = 0;
    [[nodiscard]] virtual QSet<QString> unconfirmedPeers() const { return {}; }
    [[nodiscard]] virtual int activityRevision() const = 0;
    [[nodiscard]] virtual CallPhase phase() const = 0;
    [[nodiscard]] virtual std::optional<QString> failureMessage() const = 0;
    [[nodiscard]] virtual std::optional<QString> audioWarning() const = 0;

    virtual QCoro::Task<> setMuted(bool muted) = 0;
    virtual QCoro::Task<> setParticipantVolume(QString identity, double level) = 0;
    virtual QCoro::Task<> updateAudio(AudioSettings settings) = 0;
    virtual void updateName(QString name) = 0;
    virtual QCoro::Task<> notifyActivity() = 0;
    virtual QCoro::Task<> sendSound(domain::SoundClip clip) = 0;
};

using RoomClientFactory = std::function<std::unique_ptr<rtc::RoomClient>()>;
using AccessWatcher = std::function<core::Stream<bool>(domain::SavedRoom, domain::Account)>;
using MemberWatcher = std::function<core::Stream<QList<domain::RoomMember>>(QString roomId)>;

// What one connection is built from (start-up fills it once; the factory copies it per call).
struct VoiceConnectionSetup {
    domain::AuthGateway* auth = nullptr;
    QUrl tokenEndpoint;
    domain::IdTokenSource idToken;
    // Renews a token the token endpoint refused (once per join); without it a 401 is final.
    domain::FreshIdTokenSource freshIdToken;
    AccessWatcher watchAccess;
    // The room's members: keys are sealed only to them. Without it, to everyone in the call.
    MemberWatcher watchMembers;
    RoomClientFactory roomFactory;
    VoiceMediaFactory mediaFactory;
    core::HttpTransport* http = nullptr;
    core::Clock* clock = nullptr;
};

class LiveKitVoiceConnection final : public VoiceConnection {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTokenTimeout{15'000};
    static constexpr int kProtocol = 2;

    explicit LiveKitVoiceConnection(VoiceConnectionSetup setup, QObject* parent = nullptr);
    ~LiveKitVoiceConnection() override;

    QCoro::Task<> connect(domain::SavedRoom room, domain::Account account, AudioSettings settings,
                          ListeningLevels levels) override;
    QCoro::Task<> close() override;

    [[nodiscard]] QList<domain::VoicePerson> people() const override;
    [[nodiscard]] bool muted() const override;
    [[nodiscard]] bool encrypted() const override;
    [[nodiscard]] QMap<QString, QString> safetyCodes() const override;
    [[nodiscard]] QSet<QString> unconfirmedPeers() const override;
    [[nodiscard]] int activityRevision() const override { return m_activityRevision; }
    [[nodiscard]] CallPhase phase() const override { return m_phase; }
    [[nodiscard]] std::optional<QString> failureMessage() const override { return m_failureMessage; }
    [[nodiscard]] std::optional<QString> audioWarning() const override { return m_audioWarning; }

    QCoro::Task<> setMuted(bool muted) override;
    QCoro::Task<> setParticipantVolume(QString identity, double level) override;
    QCoro::Task<> updateAudio(AudioSettings settings) override;
    void updateName(QString name) override;
    QCoro::Task<> notifyActivity() override;
    QCoro::Task<> sendSound(domain::SoundClip clip) override;

    [[nodiscard]] bool isClosed() const { return m_closed; }
    // The room client of this call (none before `connect` created it, or after closing).
    [[nodiscard]] rtc::RoomClient* room() const { return m_room.get(); }
    [[nodiscard]] VoiceMedia* media() const { return m_media.get(); }
    [[nodiscard]] const ListeningLevels& listeningLevels() const { return m_levels; }

private:
    // Runs `work` as a pending operation, so that closing can wait for it.
    QCoro::Task<> tracked(QCoro::Task<> work);
    void checkActive() const;
    QCoro::Task<> open(domain::SavedRoom room, domain::Account account);
    void buildCall(std::unique_ptr<PeerCrypto> crypto);
    void listenToRoom();
    void startAccessWatch(const domain::SavedRoom& room, const domain::Account& account);
    void startMemberWatch(const QString& roomId);
    QCoro::Task<std::pair<QString, QString>> requestToken(QString roomId, QString idToken);
    QCoro::Task<> doSetMuted(bool muted);
    QCoro::Task<> doSetParticipantVolume(QString identity, double level);
    QCoro::Task<> doUpdateAudio(AudioSettings settings);
    QCoro::Task<> applySettings(AudioSettings next, AudioSettings previous);
    QCoro::Task<> applyGain(QString identity);
    QCoro::Task<> newcomerGain(QString identity, QString trackSid);
    QCoro::Task<> runClose();
    void onRoomEvent(const rtc::RoomEvent& event);
    void endForLostAccess();
    [[nodiscard]] double gainFor(const QString& identity) const;

    VoiceConnectionSetup m_setup;
    std::unique_ptr<rtc::RoomClient> m_room;
    std::unique_ptr<VoiceMedia> m_media;
    std::unique_ptr<EncryptedCall> m_call;
    std::unique_ptr<SoundWire> m_wire;
    core::Subscription m_events;
    core::Subscription m_access;
    core::Subscription m_members;
    std::vector<std::shared_ptr<SharedCompletion>> m_pending;  // unfinished operations
    std::shared_ptr<SharedCompletion> m_closing;
    // Closing aborts a token request still out, so a cancelled join ends at once.
    std::shared_ptr<core::HttpAbort> m_abort = std::make_shared<core::HttpAbort>();
    QString m_accountId;
    AudioSettings m_settings;
    ListeningLevels m_levels;
    std::optional<QString> m_failureMessage;
    std::optional<QString> m_audioWarning;
    CallPhase m_phase = CallPhase::connecting;
    int m_activityRevision = 0;
    bool m_closed = false;
    bool m_opened = false;
};

}  // namespace tolvane::voice
