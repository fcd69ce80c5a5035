#pragma once

// The port through which the call code sees a voice room. One instance per call; the real
// implementation wraps the room service's client library, the in-memory one (rtc_memory_room.h)
// runs several participants inside one process for tests.
//
// Threading: every member is called on the UI thread, and events are delivered there, in order.
// Events use one stream so that one handler sees them in the order the room reported them.

#include "core/core_stream.h"
#include "rtc/rtc_key_provider.h"
#include "rtc/rtc_room_types.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tolvane::rtc {

struct RoomOptions {
    bool autoSubscribe = false;  // remote tracks are subscribed one by one (setSubscribed)
    bool adaptiveStream = false;
    bool dynacast = false;
    bool frameEncryption = true;  // AES-GCM frame encryption driven by keyProvider()
    KeyProviderOptions keyProvider;
};

class RoomClient {
public:
    virtual ~RoomClient() = default;

    // Joins the room at `url` with the participant `token`. Fails with the client library's error.
    virtual QCoro::Task<> connect(QString url, QString token, RoomOptions options) = 0;
    // Leaves the room. Events stop; the participant lists become empty.
    virtual QCoro::Task<> disconnect() = 0;
    [[nodiscard]] virtual ConnectionState connectionState() const = 0;

    // None until connected.
    [[nodiscard]] virtual std::optional<LocalParticipant> localParticipant() const = 0;
    // Current remote participants, in the room's order.
    [[nodiscard]] virtual QList<RemoteParticipant> remoteParticipants() const = 0;
    [[nodiscard]] virtual std::optional<RemoteParticipant> remoteParticipant(const QString& identity) const = 0;
    virtual QCoro::Task<> setLocalName(QString name) = 0;

    // Publishes `payload` reliably on `topic`: to every participant when `destinationIdentities`
    // is empty, otherwise to those identities only. Completes when the room has taken the packet.
    virtual QCoro::Task<> publishData(QByteArray payload, QString topic, QStringList destinationIdentities = {}) = 0;

    // Starts or stops receiving one remote track (automatic subscription is off). Throws when the
    // participant or the track is unknown.
    virtual void setSubscribed(const QString& participantIdentity, const QString& trackSid, bool subscribed) = 0;

    // The frame-encryption key provider of this room (valid for the room's whole life).
    [[nodiscard]] virtual KeyProvider& keyProvider() = 0;

    // Every room event from now on. Data packets carry the sender's sid as the participant list
    // showed it when the packet was delivered.
    [[nodiscard]] virtual core::Stream<RoomEvent> events() = 0;
};

}  // namespace tolvane::rtc
