/*
 * Adapts a LiveKitRoom to the port's room client interface: free functions translate the room's
 * snapshots and enums into the port's types, and the client forwards commands to the room it owns.
 * Nothing is cached here, so a query is answered from the room's own lists at the time of the
 * call. In the other direction, the constructor connects the room's signals to lambdas that
 * publish on one broadcaster. Participant and track events carry identities and sids, not
 * snapshots, so a subscriber that needs details asks through the query methods.
 */
#include "rtc/livekit/livekit_room_client.h"


namespace tolvane::rtc::livekit {

// Anything but Video becomes Audio, Unknown included. toTracks drops Unknown publications before
// calling this; a direct caller has to do that check itself. The publication's name is not copied.
TrackPublication toTrackPublication(const PublicationInfo& info)
{
    TrackPublication out;
    out.sid = info.sid;
    out.kind = info.kind == MediaKind::Video ? TrackKind::Video : TrackKind::Audio;
    // The library always reports the publisher's announced encryption; "none" is an announcement
    // of plain media, not missing information.
    out.encryption = info.encryption == FrameEncryption::Gcm      ? EncryptionType::Gcm
                     : info.encryption == FrameEncryption::Custom ? EncryptionType::Custom
                                                                  : EncryptionType::None;
    out.subscribed = info.subscribed;
    out.muted = info.muted;
    return out;
}

namespace {

// Keeps the input order. Audio, Unknown, Video yields two tracks, audio then video; without the
// filter the middle one would be reported as audio.
QList<TrackPublication> toTracks(const QList<PublicationInfo>& publications)
{
    QList<TrackPublication> tracks;
    for (const auto& publication : publications)
        if (publication.kind != MediaKind::Unknown)
            tracks << toTrackPublication(publication);
    return tracks;
}

}  // namespace

// Fields are matched by position, and the first three are all QStrings on the source side, so
// their order must follow the declaration of RemoteParticipant.
RemoteParticipant toRemoteParticipant(const ParticipantInfo& info)
{
    return RemoteParticipant{info.identity, info.sid, info.name, toTracks(info.publications)};
}

ConnectionState toConnectionState(RoomState state)
{
    switch (state) {
    case RoomState::Connecting:
        return ConnectionState::Connecting;
    case RoomState::Connected:
        return ConnectionState::Connected;
    case RoomState::Reconnecting:
        return ConnectionState::Reconnecting;
    // Shares the return after the switch. As there is no default label, a compiler that checks
    // enum switches can point out a newly added RoomState here.
    case RoomState::Disconnected:
        break;
    }
    return ConnectionState::Disconnected;
}

// Reads index 0, the same index setKey writes, so a key set through this adapter is looked up
// where it was put. An empty result can mean that the room returned no key or that it threw
// FfiError; the caller cannot tell which. Other exceptions pass through.
std::optional<QByteArray> LiveKitRoomClient::Keys::exportKey(const QString& identity) const
{
    try {
        return m_room.exportKey(identity, 0);
    } catch (const FfiError&) {
        return std::nullopt;  // the library is unusable: no key can be vouched for
    }
}

// m_keys binds to *m_room, so m_room must stay declared before m_keys in the class: members are
// initialised in declaration order. The room gets no QObject parent, as the unique_ptr owns it.
LiveKitRoomClient::LiveKitRoomClient(FfiClient& ffi, QObject* parent)
    : QObject(parent), m_room(std::make_unique<LiveKitRoom>(ffi)), m_keys(*m_room)
{
    wireSignals();
}

LiveKitRoomClient::~LiveKitRoomClient()
{
    // Cut every connection from the room to this object first, so that a signal raised while the
    // room is torn down cannot publish from a client that is being destroyed.
    QObject::disconnect(m_room.get(), nullptr, this, nullptr);
    // From here m_keys refers to a destroyed room and must not be used.
    m_room.reset();  // leaves the call
}

// Must run once per room: a second call would publish each event twice. Passing `this` as the
// context object is what lets the destructor drop all the lambdas by receiver. Signals not
// connected here, such as participantNameChanged, encryptionStateChanged and disconnected with its
// reason, stay on the room and do not reach the stream.
void LiveKitRoomClient::wireSignals()
{
    // Direct connections: the room emits on the UI thread, one event at a time, and each event
    // reaches the stream before the room handles the next one.
    auto* room = m_room.get();
    QObject::connect(room, &LiveKitRoom::stateChanged, this,
                     [this](RoomState state) { m_events.publish(event::ConnectionStateChanged{toConnectionState(state)}); });
    QObject::connect(room, &LiveKitRoom::participantConnected, this,
                     [this](const QString& identity) { m_events.publish(event::ParticipantConnected{identity}); });
    QObject::connect(room, &LiveKitRoom::participantDisconnected, this,
                     [this](const QString& identity) { m_events.publish(event::ParticipantDisconnected{identity}); });
    QObject::connect(room, &LiveKitRoom::trackPublished, this, [this](const QString& identity, const QString& sid) {
        m_events.publish(event::TrackPublished{identity, sid});
    });
    QObject::connect(room, &LiveKitRoom::trackUnpublished, this, [this](const QString& identity, const QString& sid) {
        m_events.publish(event::TrackUnpublished{identity, sid});
    });
    QObject::connect(room, &LiveKitRoom::trackSubscribed, this, [this](const QString& identity, const QString& sid) {
        m_events.publish(event::TrackSubscribed{identity, sid});
    });
    QObject::connect(room, &LiveKitRoom::trackUnsubscribed, this, [this](const QString& identity, const QString& sid) {
        m_events.publish(event::TrackUnsubscribed{identity, sid});
    });
    QObject::connect(room, &LiveKitRoom::trackMutedChanged, this,
                     [this](const QString& identity, const QString& sid, bool muted) {
                         m_events.publish(event::TrackMuted{identity, sid, muted});
                     });
    QObject::connect(room, &LiveKitRoom::activeSpeakersChanged, this,
                     [this](const QStringList& identities) { m_events.publish(event::ActiveSpeakersChanged{identities}); });
    QObject::connect(room, &LiveKitRoom::dataReceived, this,
                     [this](const QString& sender, const QByteArray& payload, const QString& topic) {
                         m_events.publish(event::DataReceived{DataPacket{senderOf(sender), payload, topic}});
                     });
    QObject::connect(room, &LiveKitRoom::reconnected, this, [this] { m_events.publish(event::Reconnected{}); });
}

// For example, an empty identity gives nullopt, a listed "alice" gives her identity and sid, and
// an unlisted "alice" gives her identity with an empty sid. An empty sid therefore does not mean
// the server.
std::optional<DataSender> LiveKitRoomClient::senderOf(const QString& identity) const
{
    if (identity.isEmpty())
        return std::nullopt;  // the server
    // A sender no longer (or not yet) listed keeps an empty sid, which matches no presence.
    const auto remote = m_room->remoteParticipant(identity);
    return DataSender{identity, remote ? remote->sid : QString()};
}

// The strings are taken by value so that they live in the coroutine frame and the caller's copies
// need not outlast the wait. connectTimeout is not part of the mapping and keeps its default of 20
// seconds. Failures of the room's connect surface at the caller's co_await.
QCoro::Task<> LiveKitRoomClient::connect(QString url, QString token, RoomOptions options)
{
    LiveKitRoomOptions roomOptions;
    roomOptions.autoSubscribe = options.autoSubscribe;
    roomOptions.adaptiveStream = options.adaptiveStream;
    roomOptions.dynacast = options.dynacast;
    roomOptions.frameEncryption = options.frameEncryption;
    roomOptions.ratchetWindowSize = options.keyProvider.ratchetWindowSize;
    roomOptions.failureTolerance = options.keyProvider.failureTolerance;
    roomOptions.keyRingSize = options.keyProvider.keyRingSize;
    co_await m_room->connect(std::move(url), std::move(token), roomOptions);
}

// Unlike the destructor, this waits for the room, and the signals stay connected, so state changes
// caused by leaving still become events.
QCoro::Task<> LiveKitRoomClient::disconnect()
{
    co_await m_room->disconnect();
}

ConnectionState LiveKitRoomClient::connectionState() const
{
    return toConnectionState(m_room->state());
}

std::optional<LocalParticipant> LiveKitRoomClient::localParticipant() const
{
    const auto local = m_room->localParticipant();
    if (!local)
        return std::nullopt;
    return LocalParticipant{local->identity, local->sid, local->name, toTracks(local->publications)};
}

QList<RemoteParticipant> LiveKitRoomClient::remoteParticipants() const
{
    QList<RemoteParticipant> out;
    for (const auto& remote : m_room->remoteParticipants())
        out << toRemoteParticipant(remote);
    return out;
}

std::optional<RemoteParticipant> LiveKitRoomClient::remoteParticipant(const QString& identity) const
{
    const auto remote = m_room->remoteParticipant(identity);
    // The explicit std::optional gives the conditional a type that nullopt converts to; a bare
    // RemoteParticipant and nullopt have no common type.
    return remote ? std::optional(toRemoteParticipant(*remote)) : std::nullopt;
}

QCoro::Task<> LiveKitRoomClient::setLocalName(QString name)
{
    co_await m_room->setLocalName(std::move(name));
}

QCoro::Task<> LiveKitRoomClient::publishData(QByteArray payload, QString topic, QStringList destinationIdentities)
{
    // The final argument requests reliable delivery for every packet; the port offers no choice.
    // An empty destination list addresses everyone.
    co_await m_room->publishData(std::move(payload), std::move(topic), std::move(destinationIdentities), true);
}

// Not a coroutine: the FfiError for an unknown publication is thrown straight from this call, not
// at a later co_await.
void LiveKitRoomClient::setSubscribed(const QString& participantIdentity, const QString& trackSid, bool subscribed)
{
    m_room->setSubscribed(participantIdentity, trackSid, subscribed);
}

std::unique_ptr<rtc::RoomClient> makeLiveKitRoomClient(const FfiClientOptions& options)
{
    // The room keeps a reference to this FfiClient, so the instance has to outlive the returned
    // client.
    return std::make_unique<LiveKitRoomClient>(FfiClient::instance(options));
}

}  // namespace tolvane::rtc::livekit
