#pragma once

// An in-memory voice room: several participants in one process share one MemoryRoomServer.
// Every delivery (data packets and room events) waits in the server's queue until the test
// delivers it, so order, delay and loss are in the test's hands:
//   flush()            deliver everything, including what the deliveries cause, in order
//   deliverAt(i)       deliver one pending delivery out of order
//   hold(pred)         keep matching deliveries aside until releaseHeld() (delay, reordering)
//   setDropFilter(p)   lose matching deliveries
// plus faults the call code must survive: abrupt loss of a participant, a rejoin with a new sid,
// a packet from the server, a packet from a stale presence, an unencrypted track, a failing publish.
// With setAutoDeliver(true) the queue is flushed from the event loop instead.

#include "rtc/rtc_room_client.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <deque>
#include <functional>
#include <memory>

namespace tolvane::rtc {

class MemoryRoom;

// One delivery waiting in the server: `event` for the participant `targetIdentity`/`targetSid`.
struct PendingDelivery {
    QString targetIdentity;
    QString targetSid;
    RoomEvent event;

    [[nodiscard]] const DataPacket* packet() const
    {
        const auto* data = std::get_if<event::DataReceived>(&event);
        return data ? &data->packet : nullptr;
    }
};

// A packet as a participant handed it to the room.
struct PublishedPacket {
    QString fromIdentity;
    QString fromSid;
    QString topic;
    QByteArray payload;
    QStringList destinations;
};

class MemoryKeyProvider final : public KeyProvider {
public:
    void setKey(const QString& identity, const QByteArray& key) override { m_keys.insert(identity, key); }
    [[nodiscard]] std::optional<QByteArray> exportKey(const QString& identity) const override
    {
        const auto it = m_keys.constFind(identity);
        return it == m_keys.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
    }

private:
    QHash<QString, QByteArray> m_keys;
};

class MemoryRoomServer final : public QObject {
    Q_OBJECT

public:
    explicit MemoryRoomServer(QObject* parent = nullptr);
    ~MemoryRoomServer() override;

    // A client for `identity`, not yet connected. Each connect gives it a fresh sid, so a new
    // client with an identity already present is a rejoin (the old presence is dropped).
    [[nodiscard]] std::unique_ptr<MemoryRoom> createClient(QString identity, QString name = {});

    // --- delivery control
    [[nodiscard]] int pendingCount() const { return static_cast<int>(m_queue.size()); }
    [[nodiscard]] QList<PendingDelivery> pending() const;
    // Delivers until the queue is empty (deliveries may queue more). Returns how many were delivered.
    int flush(int limit = 1'000'000);
    // Delivers the pending delivery at `index` now; false when there is none.
    bool deliverAt(int index);
    void hold(std::function<bool(const PendingDelivery&)> predicate);
    void releaseHeld();
    [[nodiscard]] int heldCount() const { return static_cast<int>(m_held.size()); }
    void setDropFilter(std::function<bool(const PendingDelivery&)> predicate);
    void setAutoDeliver(bool on);

    // --- faults
    // The participant vanishes without leaving (network loss): the others see it disconnect.
    void dropParticipant(const QString& identity);
    // A data packet from the server itself (no sending participant).
    void sendFromServer(QByteArray payload, QString topic, QStringList destinations = {});
    // Queues `packet` for `targetIdentity` exactly as given (e.g. with a stale sender sid).
    void injectPacket(const QString& targetIdentity, DataPacket packet);
    // The client loses and regains its connection.
    void simulateReconnect(const QString& identity);
    // Tells everyone who is speaking now.
    void announceSpeakers(const QStringList& identities);

    // --- inspection
    [[nodiscard]] const QList<PublishedPacket>& published() const { return m_published; }
    // Data packets delivered to `identity` so far (all its presences).
    [[nodiscard]] QList<DataPacket> deliveredTo(const QString& identity) const { return m_delivered.value(identity); }
    [[nodiscard]] bool isSubscribed(const QString& subscriber, const QString& publisher) const;
    [[nodiscard]] QStringList identities() const;

private:
    friend class MemoryRoom;

    struct Presence {
        QString identity;
        QString sid;
        QString name;
        QList<TrackPublication> tracks;  // as published (subscribed is per viewer)
        QPointer<MemoryRoom> room;
    };

    QString join(MemoryRoom* room);
    void leave(const QString& sid, bool notifyOthers);
    [[nodiscard]] const Presence* presenceBySid(const QString& sid) const;
    [[nodiscard]] const Presence* presenceByIdentity(const QString& identity) const;
    [[nodiscard]] QList<RemoteParticipant> remotesFor(const QString& viewerSid) const;
    QString addTrack(const QString& sid, std::optional<EncryptionType> encryption);
    void setTrackEncryption(const QString& sid, const QString& trackSid, std::optional<EncryptionType> encryption);
    void setTrackMuted(const QString& sid, const QString& trackSid, bool muted);
    void publish(const QString& fromSid, PublishedPacket packet);
    void subscribe(const QString& viewerSid, const QString& identity, const QString& trackSid, bool on);
    void enqueueToOthers(const QString& exceptSid, const RoomEvent& event);
    void enqueue(PendingDelivery delivery);
    void deliver(PendingDelivery delivery);
    void scheduleAutoFlush();

    QList<Presence> m_presences;  // in join order
    QHash<QString, QSet<QString>> m_subscriptions;  // viewer sid -> subscribed track sids
    std::deque<PendingDelivery> m_queue;
    std::deque<PendingDelivery> m_held;
    std::function<bool(const PendingDelivery&)> m_holdPredicate;
    std::function<bool(const PendingDelivery&)> m_dropFilter;
    QList<PublishedPacket> m_published;
    QHash<QString, QList<DataPacket>> m_delivered;
    int m_nextSid = 1;
    int m_nextTrack = 1;
    bool m_autoDeliver = false;
    bool m_flushScheduled = false;
};

class MemoryRoom final : public QObject, public RoomClient {
    Q_OBJECT

public:
    ~MemoryRoom() override;

    QCoro::Task<> connect(QString url, QString token, RoomOptions options) override;
    QCoro::Task<> disconnect() override;
    [[nodiscard]] ConnectionState connectionState() const override { return m_state; }
    [[nodiscard]] std::optional<LocalParticipant> localParticipant() const override;
    [[nodiscard]] QList<RemoteParticipant> remoteParticipants() const override;
    [[nodiscard]] std::optional<RemoteParticipant> remoteParticipant(const QString& identity) const override;
    QCoro::Task<> setLocalName(QString name) override;
    QCoro::Task<> publishData(QByteArray payload, QString topic, QStringList destinationIdentities = {}) override;
    void setSubscribed(const QString& participantIdentity, const QString& trackSid, bool subscribed) override;
    [[nodiscard]] KeyProvider& keyProvider() override { return m_keys; }
    [[nodiscard]] core::Stream<RoomEvent> events() override { return m_events.stream(); }

    // --- test controls
    [[nodiscard]] const QString& identity() const { return m_identity; }
    [[nodiscard]] const QString& sid() const { return m_sid; }
    // Publishes an audio track (none = without published encryption information). Call after connect.
    QString publishAudioTrack(std::optional<EncryptionType> encryption = EncryptionType::Gcm);
    void setTrackEncryption(const QString& trackSid, std::optional<EncryptionType> encryption);
    // Mutes or unmutes one of this client's tracks; the others see it.
    void setTrackMuted(const QString& trackSid, bool muted);
    // Every publishData from now on fails with a transport error (or succeeds again).
    void setPublishFailure(bool fail) { m_publishFails = fail; }
    [[nodiscard]] const RoomOptions& options() const { return m_options; }

private:
    friend class MemoryRoomServer;
    MemoryRoom(MemoryRoomServer* server, QString identity, QString name);
    void receive(const RoomEvent& event);
    void lost();
    void setState(ConnectionState state);

    QPointer<MemoryRoomServer> m_server;
    QString m_identity;
    QString m_name;
    QString m_sid;
    ConnectionState m_state = ConnectionState::Disconnected;
    RoomOptions m_options;
    MemoryKeyProvider m_keys;
    core::Broadcaster<RoomEvent> m_events;
    bool m_publishFails = false;
};

}  // namespace tolvane::rtc
