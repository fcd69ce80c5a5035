#pragma once

// One LiveKit room through the FFI: connect with end-to-end frame encryption, the participant
// and publication lists, reliable data on topics, manual subscription, per-identity frame keys.
// A thin wrapper: state is what the library reported; events are Qt signals.
//
// Threading: UI thread only; signals are emitted there, in the order the room reported events.
// Destroying the room leaves the call (not awaited) and releases every handle; no signal is
// emitted after destruction, and async calls still running end with FfiCancelled.

#include "rtc/livekit/livekit_owned_handle.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace livekit::proto {
class RoomEvent;
class OwnedParticipant;
class OwnedTrackPublication;
class TrackPublicationInfo;
}  // namespace livekit::proto

namespace tolvane::rtc::livekit {

class FfiClient;

enum class RoomState { Disconnected, Connecting, Connected, Reconnecting };
enum class MediaKind { Unknown, Audio, Video };
enum class FrameEncryption { None, Gcm, Custom };

struct PublicationInfo {
    QString sid;
    QString name;
    MediaKind kind = MediaKind::Unknown;
    FrameEncryption encryption = FrameEncryption::None;  // as its publisher announced it
    bool muted = false;
    bool subscribed = false;  // remote: this side receives the media
};

struct ParticipantInfo {
    QString identity;
    QString sid;
    QString name;
    QList<PublicationInfo> publications;
};

struct LiveKitRoomOptions {
    bool autoSubscribe = false;
    bool adaptiveStream = false;
    bool dynacast = false;
    bool frameEncryption = true;  // AES-GCM, one key per participant identity (no shared key)
    int ratchetWindowSize = 0;  // see rtc::KeyProviderOptions
    int failureTolerance = -1;  // no limit on decryption failures
    int keyRingSize = 16;
    std::chrono::milliseconds connectTimeout{20'000};
};

class LiveKitRoom final : public QObject {
    Q_OBJECT

public:
    explicit LiveKitRoom(FfiClient& ffi, QObject* parent = nullptr);
    ~LiveKitRoom() override;

    // Joins the room; fails with FfiError (the library's message), core::TimeoutError or
    // FfiCancelled. Only once per object.
    QCoro::Task<> connect(QString url, QString token, LiveKitRoomOptions options = {});
    // Leaves the room and waits for the library to confirm. Does nothing when not connected.
    QCoro::Task<> disconnect();

    [[nodiscard]] RoomState state() const { return m_state; }
    [[nodiscard]] std::optional<ParticipantInfo> localParticipant() const;
    // Remote participants in the order they joined.
    [[nodiscard]] QList<ParticipantInfo> remoteParticipants() const;
    [[nodiscard]] std::optional<ParticipantInfo> remoteParticipant(const QString& identity) const;
    [[nodiscard]] QStringList activeSpeakers() const { return m_activeSpeakers; }

    // Sends `payload` on `topic` to `destinations` (everyone when empty). Completes when the
    // library handed it to the room; fails with its error.
    QCoro::Task<> publishData(QByteArray payload, QString topic, QStringList destinations = {}, bool reliable = true);
    QCoro::Task<> setLocalName(QString name);

    // Starts or stops receiving one remote publication. Throws FfiError for an unknown one.
    void setSubscribed(const QString& identity, const QString& publicationSid, bool subscribed);

    // The frame key of `identity` at `keyIndex` in the room's key provider. Keys set before the
    // room is connected are kept and installed as soon as it is.
    void setKey(const QString& identity, const QByteArray& key, int keyIndex = 0);
    [[nodiscard]] std::optional<QByteArray> exportKey(const QString& identity, int keyIndex = 0) const;

    // Handles for media code (audio sources and streams) in this folder; 0 when absent.
    [[nodiscard]] std::uint64_t localParticipantHandle() const { return m_local.handle.id(); }
    [[nodiscard]] std::uint64_t remoteTrackHandle(const QString& identity, const QString& publicationSid) const;
    // Records a publication made through the local participant (see LiveKitAudioSource).
    void addLocalPublication(const ::livekit::proto::OwnedTrackPublication& publication);
    void removeLocalPublication(const QString& sid);
    [[nodiscard]] FfiClient& ffi() const { return m_ffi; }

signals:
    void stateChanged(tolvane::rtc::livekit::RoomState state);
    void participantConnected(const QString& identity);
    void participantDisconnected(const QString& identity);
    void trackPublished(const QString& identity, const QString& publicationSid);
    void trackUnpublished(const QString& identity, const QString& publicationSid);
    void trackSubscribed(const QString& identity, const QString& publicationSid);
    void trackUnsubscribed(const QString& identity, const QString& publicationSid);
    void trackMutedChanged(const QString& identity, const QString& publicationSid, bool muted);
    // `senderIdentity` is empty for packets from the server.
    void dataReceived(const QString& senderIdentity, const QByteArray& payload, const QString& topic);
    void activeSpeakersChanged(const QStringList& identities);
    void participantNameChanged(const QString& identity, const QString& name);
    // The frame-encryption state of `identity`'s media (the library's EncryptionState value).
    void encryptionStateChanged(const QString& identity, int state);
    void reconnecting();
    void reconnected();
    // The room ended: left, removed by the server, or the library failed (`reason` says why).
    void disconnected(const QString& reason);

private:
    struct Publication {
        OwnedHandle handle;
        OwnedHandle track;  // while subscribed (remote) or published (local)
        PublicationInfo info;
    };
    struct Participant {
        OwnedHandle handle;
        ParticipantInfo info;  // publications are kept in `publications`
        std::vector<Publication> publications;
    };

    void onRoomEvent(const ::livekit::proto::RoomEvent& event);
    void applyKey(const QString& identity, const QByteArray& key, int keyIndex);
    void addRemote(const ::livekit::proto::OwnedParticipant& participant);
    Participant* findRemote(const QString& identity);
    const Participant* findRemote(const QString& identity) const;
    Participant* findParticipant(const QString& identity);
    static Publication* findPublication(Participant& participant, const QString& sid);
    static ParticipantInfo snapshot(const Participant& participant);
    void setState(RoomState state);
    void endRoom(const QString& reason);
    void releaseRoom();

    FfiClient& m_ffi;
    RoomState m_state = RoomState::Disconnected;
    bool m_used = false;
    OwnedHandle m_room;
    Participant m_local;
    std::vector<Participant> m_remotes;
    QStringList m_activeSpeakers;
    struct PendingKey {
        QString identity;
        QByteArray key;
        int keyIndex = 0;
    };
    QList<PendingKey> m_pendingKeys;
};

[[nodiscard]] PublicationInfo publicationInfoFrom(const ::livekit::proto::TrackPublicationInfo& info);

}  // namespace tolvane::rtc::livekit
