#pragma once

// The one object every screen asks about the voice call: the call state machine (at most one
// call), the connection of the current call, the user's listening levels and the audio
// preferences in force, and one sentence per screen for what went wrong. Operations never throw
// (except sendSound/notifyActivity): they end in callMessage, audioMessage or volumeMessage and
// notify. Overlapping work is refused by busy flags, never queued; every result that arrives
// after the call, the connection or the account changed is dropped.
//
// Threading: UI thread only. Lives for the whole process.

#include "core/core_notifier.h"
#include "core/core_stream.h"
#include "domain/domain_gateways.h"
#include "domain/domain_records.h"
#include "domain/domain_sound_clip.h"
#include "voice/voice_audio_settings.h"
#include "voice/voice_connection.h"
#include "voice/voice_participant_volume.h"

#include <QMap>
#include <QMetaObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tolvane::voice {

inline const QString kVoiceDisabled = QStringLiteral("Voice is still being connected for this build.");
inline const QString kNeedVerifiedAccount = QStringLiteral("Sign in with a verified account to join voice.");
inline const QString kJoinFailed = QStringLiteral("Could not join voice. Check your connection and try again.");
inline const QString kCallEnded = QStringLiteral("The call ended. Your room is still saved.");
inline const QString kUncleanClose =
    QStringLiteral("The call could not close cleanly. Close and reopen the app before calling again.");
inline const QString kMicrophoneChangeFailed = QStringLiteral("Could not change your microphone. Try again.");
inline const QString kLevelsNotLoaded = QStringLiteral("Could not load saved listening levels. Using 100% for now.");
inline const QString kVolumeNotApplied = QStringLiteral("Could not change their volume. Please try again.");
inline const QString kVolumeNotSaved = QStringLiteral("Applied for now, but could not save this listening level.");
inline const QString kAudioChangeFailed = QStringLiteral("Could not change audio settings. Please try again.");
inline const QString kAudioNotSaved = QStringLiteral("Applied for now, but could not save your preferences. Try again.");
inline const QString kJoinVoiceFirst = QStringLiteral("Join voice first.");

using ConnectionFactory = std::function<std::unique_ptr<VoiceConnection>()>;

// Construction inputs, given once by start-up.
struct VoiceControllerSetup {
    domain::AuthGateway* auth = nullptr;
    bool voiceEnabled = true;
    ConnectionFactory connectionFactory;
    AudioSettings audioSettings;
    std::function<QCoro::Task<ListeningLevels>(QString userId)> loadListeningLevels;
    bool microphoneVolumeEnabled = false;
    std::function<QCoro::Task<>(AudioSettings)> saveAudioSettings;
    std::function<QCoro::Task<>(QString userId, ListeningLevels)> saveListeningLevels;
};

class VoiceShortcuts;

class VoiceController final : public core::Notifier {
    Q_OBJECT

public:
    explicit VoiceController(VoiceControllerSetup setup, QObject* parent = nullptr);
    ~VoiceController() override;

    // Starts a call in `room`; ignored while another call exists or audio preferences are saving.
    QCoro::Task<> join(domain::SavedRoom room);
    // Ends the current call (also cancels a join). Every caller during one leave waits for the
    // same outcome; with no call it completes at once without notifying.
    QCoro::Task<> leave();
    QCoro::Task<> toggleMicrophone();
    QCoro::Task<> updateAudio(AudioSettings settings);
    QCoro::Task<> setParticipantVolume(QString identity, double level);
    // Throws AppFailure "Join voice first." outside a connected call; else the connection's failure.
    QCoro::Task<> sendSound(domain::SoundClip clip);
    // Tells everyone in the call that the room activity changed; nothing without a call.
    QCoro::Task<> notifyActivity();

    [[nodiscard]] CallPhase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<domain::SavedRoom>& room() const { return m_room; }
    [[nodiscard]] const std::optional<QString>& callMessage() const { return m_callMessage; }
    [[nodiscard]] const std::optional<QString>& audioMessage() const { return m_audioMessage; }
    [[nodiscard]] const std::optional<QString>& volumeMessage() const { return m_volumeMessage; }
    [[nodiscard]] const AudioSettings& audioSettings() const { return m_audioSettings; }
    [[nodiscard]] bool savingAudio() const { return m_savingAudio; }
    [[nodiscard]] bool changingMicrophone() const { return m_changingMicrophone; }
    [[nodiscard]] const std::optional<QString>& volumeChangeFor() const { return m_volumeChangeFor; }
    [[nodiscard]] bool voiceEnabled() const { return m_setup.voiceEnabled; }
    [[nodiscard]] bool microphoneVolumeEnabled() const { return m_setup.microphoneVolumeEnabled; }

    // The local person first, then everyone else; empty without a call.
    [[nodiscard]] QList<domain::VoicePerson> people() const;
    [[nodiscard]] bool muted() const;
    [[nodiscard]] bool encrypted() const;
    [[nodiscard]] QMap<QString, QString> safetyCodes() const;
    // People whose device offered a second key during the call: their code could not be confirmed.
    [[nodiscard]] QSet<QString> unconfirmedPeers() const;
    [[nodiscard]] int activityRevision() const;
    // The stored listening level of `identity`; 1.0 when none is stored.
    [[nodiscard]] double participantVolume(const QString& identity) const;
    // Clips that arrived from others during a connected call. Any number of listeners, no replay.
    [[nodiscard]] core::Stream<domain::SoundClip> soundEvents() { return m_soundEvents.stream(); }

    // The keyboard shortcuts of calls, registered by themselves (none when not built).
    void setShortcuts(VoiceShortcuts* shortcuts) { m_shortcuts = shortcuts; }
    [[nodiscard]] VoiceShortcuts* shortcuts() const { return m_shortcuts; }

    // The connection of the current call (tests and diagnostics).
    [[nodiscard]] VoiceConnection* connection() const { return m_connection.get(); }

private:
    [[nodiscard]] bool isCurrent(const VoiceConnection* connection) const { return m_connection.get() == connection; }
    [[nodiscard]] bool accountIs(const QString& userId, bool mustBeVerified) const;
    void attach(VoiceConnection* connection);
    void onConnection();
    void onAccount(const domain::MaybeAccount& account);
    QCoro::Task<> finishLeaving(VoiceConnection* connection, std::shared_ptr<SharedCompletion> leaving);
    QCoro::Task<> runJoin(domain::SavedRoom room, domain::Account account, VoiceConnection* connection);
    void adoptLevels(const QString& userId, const ListeningLevels& loaded);

    VoiceControllerSetup m_setup;
    CallPhase m_phase = CallPhase::idle;
    std::optional<domain::SavedRoom> m_room;
    std::optional<QString> m_callMessage;
    std::optional<QString> m_audioMessage;
    std::optional<QString> m_volumeMessage;
    AudioSettings m_audioSettings;
    bool m_savingAudio = false;
    bool m_changingMicrophone = false;
    std::optional<QString> m_volumeChangeFor;
    bool m_needsRestart = false;
    std::unique_ptr<VoiceConnection> m_connection;
    QMetaObject::Connection m_connectionLink;
    std::optional<QString> m_callAccountId;
    ListeningLevels m_listeningLevels;
    std::optional<QString> m_listeningLevelsOwner;
    std::shared_ptr<SharedCompletion> m_leaving;
    core::Broadcaster<domain::SoundClip> m_soundEvents;
    core::Subscription m_accountSubscription;
    VoiceShortcuts* m_shortcuts = nullptr;
};

}  // namespace tolvane::voice
