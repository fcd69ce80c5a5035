#pragma once

// The voice room port (rtc::RoomClient) over a LiveKitRoom: participants and publications are
// mapped one to one, the room's signals become RoomEvents on one stream in the order the room
// emitted them, and data packets get their sender's sid from the participant list at delivery.
//
// Threading: UI thread only, like the room it wraps.

#include "rtc/livekit/livekit_ffi_client.h"
#include "rtc/livekit/livekit_room.h"
#include "rtc/rtc_room_client.h"

#include <QObject>

#include <memory>

namespace tolvane::rtc::livekit {

class LiveKitRoomClient final : public QObject, public rtc::RoomClient {
    Q_OBJECT

public:
    explicit LiveKitRoomClient(FfiClient& ffi, QObject* parent = nullptr);
    // Leaves the call if still in it (not awaited); no event is published afterwards.
    ~LiveKitRoomClient() override;

    QCoro::Task<> connect(QString url, QString token, RoomOptions options) override;
    QCoro::Task<> disconnect() override;
    [[nodiscard]] ConnectionState connectionState() const override;
    [[nodiscard]] std::optional<LocalParticipant> localParticipant() const override;
    [[nodiscard]] QList<RemoteParticipant> remoteParticipants() const override;
    [[nodiscard]] std::optional<RemoteParticipant> remoteParticipant(const QString& identity) const override;
    QCoro::Task<> setLocalName(QString name) override;
    QCoro::Task<> publishData(QByteArray payload, QString topic, QStringList destinationIdentities = {}) override;
    void setSubscribed(const QString& participantIdentity, const QString& trackSid, bool subscribed) override;
    [[nodiscard]] KeyProvider& keyProvider() override { return m_keys; }
    [[nodiscard]] core::Stream<RoomEvent> events() override { return m_events.stream(); }

    // The wrapped room, for the media glue (publishing, remote audio streams, active speakers).
    [[nodiscard]] LiveKitRoom& room() { return *m_room; }

private:
    class Keys final : public KeyProvider {
    public:
        explicit Keys(LiveKitRoom& room) : m_room(room) {}
        void setKey(const QString& identity, const QByteArray& key) override { m_room.setKey(identity, key, 0); }
        [[nodiscard]] std::optional<QByteArray> exportKey(const QString& identity) const override;

    private:
        LiveKitRoom& m_room;
    };

    void wireSignals();
    [[nodiscard]] std::optional<DataSender> senderOf(const QString& identity) const;

    std::unique_ptr<LiveKitRoom> m_room;
    Keys m_keys;
    core::Broadcaster<RoomEvent> m_events;
};

// Room snapshots in the port's terms. A publication of unknown media kind is left out.
[[nodiscard]] TrackPublication toTrackPublication(const PublicationInfo& info);
[[nodiscard]] RemoteParticipant toRemoteParticipant(const ParticipantInfo& info);
[[nodiscard]] ConnectionState toConnectionState(RoomState state);

// A room client for one call over the process' LiveKit library (loaded with `options` on first
// use). Throws FfiError when the library cannot be loaded.
[[nodiscard]] std::unique_ptr<rtc::RoomClient> makeLiveKitRoomClient(const FfiClientOptions& options = {});

}  // namespace tolvane::rtc::livekit
