/*
 * Simulates a voice room inside one process. Joining, publishing a track, subscribing and muting
 * change the server's own lists at once, while the events they cause for participants pass through
 * enqueue(), which drops them, sets them aside or queues them until deliver() hands them to the
 * target's MemoryRoom. A client's own connection state changes skip that queue. A sid names one
 * connection and an identity names whoever holds it now, so a delivery queued for an earlier sid
 * does not reach the client that rejoined.
 */
#include "rtc/rtc_memory_room.h"

#include "core/core_errors.h"

#include <QTimer>

namespace tolvane::rtc {

MemoryRoomServer::MemoryRoomServer(QObject* parent) : QObject(parent) {}

MemoryRoomServer::~MemoryRoomServer() = default;

std::unique_ptr<MemoryRoom> MemoryRoomServer::createClient(QString identity, QString name)
{
    // The constructor is private and open to this class as a friend, which std::make_unique could
    // not use.
    return std::unique_ptr<MemoryRoom>(new MemoryRoom(this, std::move(identity), std::move(name)));
}

QList<PendingDelivery> MemoryRoomServer::pending() const
{
    return {m_queue.begin(), m_queue.end()};
}

int MemoryRoomServer::flush(int limit)
{
    int delivered = 0;
    // The limit also ends a flush whose deliveries keep causing new ones. Each entry leaves the
    // queue before it is delivered, because its listeners may add to the queue.
    while (!m_queue.empty() && delivered < limit) {
        auto next = std::move(m_queue.front());
        m_queue.pop_front();
        deliver(std::move(next));
        ++delivered;
    }
    return delivered;
}

bool MemoryRoomServer::deliverAt(int index)
{
    // The index counts from the front of the queue, as in pending(), and shifts down for later
    // entries after each delivery.
    if (index < 0 || index >= pendingCount())
        return false;
    auto next = std::move(m_queue[index]);
    m_queue.erase(m_queue.begin() + index);
    deliver(std::move(next));
    return true;
}

void MemoryRoomServer::hold(std::function<bool(const PendingDelivery&)> predicate)
{
    // Judges only deliveries enqueued from now on; what is already queued stays there, and what is
    // already held waits for releaseHeld().
    m_holdPredicate = std::move(predicate);
}

void MemoryRoomServer::releaseHeld()
{
    // Held deliveries join the back of the queue, behind whatever was queued meanwhile: with A
    // held and B queued, the order becomes B, A. They bypass enqueue(), so the drop filter does
    // not see them a second time.
    m_holdPredicate = nullptr;
    while (!m_held.empty()) {
        m_queue.push_back(std::move(m_held.front()));
        m_held.pop_front();
    }
    scheduleAutoFlush();
}

void MemoryRoomServer::setDropFilter(std::function<bool(const PendingDelivery&)> predicate)
{
    m_dropFilter = std::move(predicate);
}

void MemoryRoomServer::setAutoDeliver(bool on)
{
    m_autoDeliver = on;
    scheduleAutoFlush();
}

// The client takes no part in this: the server removes its presence first and then tells it
// through lost(). An unknown identity is ignored.
void MemoryRoomServer::dropParticipant(const QString& identity)
{
    const auto* presence = presenceByIdentity(identity);
    if (!presence)
        return;
    QPointer<MemoryRoom> room = presence->room;
    leave(presence->sid, true);
    if (room)
        room->lost();
}

void MemoryRoomServer::sendFromServer(QByteArray payload, QString topic, QStringList destinations)
{
    for (const auto& presence : m_presences) {
        if (!destinations.isEmpty() && !destinations.contains(presence.identity))
            continue;
        // Without a sender, deliver() has no sid to fill in, and the receiver can tell the packet
        // from a participant's.
        enqueue({presence.identity, presence.sid, event::DataReceived{DataPacket{std::nullopt, payload, topic}}});
    }
}

void MemoryRoomServer::injectPacket(const QString& targetIdentity, DataPacket packet)
{
    if (const auto* target = presenceByIdentity(targetIdentity))
        enqueue({target->identity, target->sid, event::DataReceived{std::move(packet)}});
}

void MemoryRoomServer::simulateReconnect(const QString& identity)
{
    const auto* presence = presenceByIdentity(identity);
    if (!presence || !presence->room)
        return;
    // Both state changes are published directly, but Reconnected waits in the queue like other
    // room events. The presence, its sid, tracks and subscriptions stay as they were.
    presence->room->setState(ConnectionState::Reconnecting);
    presence->room->setState(ConnectionState::Connected);
    enqueue({presence->identity, presence->sid, event::Reconnected{}});
}

// One subscribed audio track of the publisher is enough. Subscriptions belong to the viewer's sid,
// so a rejoined viewer starts with none.
bool MemoryRoomServer::isSubscribed(const QString& subscriber, const QString& publisher) const
{
    const auto* viewer = presenceByIdentity(subscriber);
    const auto* source = presenceByIdentity(publisher);
    if (!viewer || !source)
        return false;
    const auto subscribed = m_subscriptions.value(viewer->sid);
    for (const auto& track : source->tracks)
        if (track.kind == TrackKind::Audio && subscribed.contains(track.sid))
            return true;
    return false;
}

QStringList MemoryRoomServer::identities() const
{
    QStringList result;
    for (const auto& presence : m_presences)
        result << presence.identity;
    return result;
}

QString MemoryRoomServer::join(MemoryRoom* room)
{
    // A second presence of the same identity replaces the first, as the room service does.
    if (const auto* old = presenceByIdentity(room->identity())) {
        QPointer<MemoryRoom> oldRoom = old->room;
        leave(old->sid, true);
        if (oldRoom)
            oldRoom->lost();
    }
    const QString sid = QStringLiteral("PA_%1").arg(m_nextSid++);
    m_presences.append(Presence{room->identity(), sid, room->m_name, {}, room});
    // The newcomer gets no event for those already present; it finds them through
    // remoteParticipants().
    enqueueToOthers(sid, event::ParticipantConnected{room->identity()});
    return sid;
}

void MemoryRoomServer::leave(const QString& sid, bool notifyOthers)
{
    const auto it = std::find_if(m_presences.begin(), m_presences.end(), [&](const Presence& p) { return p.sid == sid; });
    // A sid that is no longer present makes this a no-op.
    if (it == m_presences.end())
        return;
    const QString identity = it->identity;
    QSet<QString> trackSids;
    for (const auto& track : it->tracks)
        trackSids.insert(track.sid);
    m_presences.erase(it);
    m_subscriptions.remove(sid);
    // Other viewers lose their subscriptions to the departed tracks without a TrackUnsubscribed
    // event.
    for (auto& subscribed : m_subscriptions)
        subscribed.subtract(trackSids);
    // Deliveries still waiting for the departed presence are lost with it.
    std::erase_if(m_queue, [&](const PendingDelivery& d) { return d.targetSid == sid; });
    std::erase_if(m_held, [&](const PendingDelivery& d) { return d.targetSid == sid; });
    if (notifyOthers)
        enqueueToOthers(sid, event::ParticipantDisconnected{identity});
}

const MemoryRoomServer::Presence* MemoryRoomServer::presenceBySid(const QString& sid) const
{
    for (const auto& presence : m_presences)
        if (presence.sid == sid)
            return &presence;
    return nullptr;
}

const MemoryRoomServer::Presence* MemoryRoomServer::presenceByIdentity(const QString& identity) const
{
    for (const auto& presence : m_presences)
        if (presence.identity == identity)
            return &presence;
    return nullptr;
}

// Builds a snapshot from copies, so the subscribed flag set here is this viewer's own and the
// stored tracks stay untouched.
QList<RemoteParticipant> MemoryRoomServer::remotesFor(const QString& viewerSid) const
{
    QList<RemoteParticipant> result;
    const auto subscribed = m_subscriptions.value(viewerSid);
    for (const auto& presence : m_presences) {
        if (presence.sid == viewerSid)
            continue;
        RemoteParticipant remote{presence.identity, presence.sid, presence.name, presence.tracks};
        for (auto& track : remote.tracks)
            track.subscribed = subscribed.contains(track.sid);
        result << remote;
    }
    return result;
}

QString MemoryRoomServer::addTrack(const QString& sid, std::optional<EncryptionType> encryption)
{
    for (auto& presence : m_presences) {
        if (presence.sid != sid)
            continue;
        // Track numbers run across the whole room, so a track sid is not reused by another
        // participant. Nobody is subscribed to the new track until they call setSubscribed().
        const QString trackSid = QStringLiteral("TR_%1").arg(m_nextTrack++);
        presence.tracks.append(TrackPublication{trackSid, TrackKind::Audio, encryption, false, false});
        enqueueToOthers(sid, event::TrackPublished{presence.identity, trackSid});
        return trackSid;
    }
    throw core::Error(QStringLiteral("Not connected"));
}

// Queues no event: the others find the new value the next time they read their participant list.
// An unknown sid or track changes nothing.
void MemoryRoomServer::setTrackEncryption(const QString& sid, const QString& trackSid,
                                          std::optional<EncryptionType> encryption)
{
    for (auto& presence : m_presences)
        if (presence.sid == sid)
            for (auto& track : presence.tracks)
                if (track.sid == trackSid)
                    track.encryption = encryption;
}

void MemoryRoomServer::setTrackMuted(const QString& sid, const QString& trackSid, bool muted)
{
    for (auto& presence : m_presences) {
        if (presence.sid != sid)
            continue;
        for (auto& track : presence.tracks) {
            // Setting the value a track already has is not announced.
            if (track.sid == trackSid && track.muted != muted) {
                track.muted = muted;
                enqueueToOthers(sid, event::TrackMuted{presence.identity, trackSid, muted});
            }
        }
    }
}

void MemoryRoomServer::announceSpeakers(const QStringList& identities)
{
    // No presence has an empty sid, so nobody is left out, not even the speakers themselves.
    enqueueToOthers({}, event::ActiveSpeakersChanged{identities});
}

void MemoryRoomServer::publish(const QString& fromSid, PublishedPacket packet)
{
    // Recorded before recipients are chosen, so published() also lists packets that reach nobody
    // or are dropped later.
    m_published.append(packet);
    for (const auto& presence : m_presences) {
        // The sender gets no copy, even when it names itself among the destinations.
        if (presence.sid == fromSid)
            continue;
        if (!packet.destinations.isEmpty() && !packet.destinations.contains(presence.identity))
            continue;
        // The sender's sid is filled in on delivery from the receiver's participant list.
        enqueue({presence.identity, presence.sid,
                 event::DataReceived{DataPacket{DataSender{packet.fromIdentity, {}}, packet.payload, packet.topic}}});
    }
}

void MemoryRoomServer::subscribe(const QString& viewerSid, const QString& identity, const QString& trackSid, bool on)
{
    const auto* viewer = presenceBySid(viewerSid);
    const auto* source = presenceByIdentity(identity);
    // Subscribing to one's own presence is refused like an unknown participant.
    if (!viewer || !source || source->sid == viewerSid)
        throw core::Error(QStringLiteral("Unknown participant"));
    const bool known = std::any_of(source->tracks.begin(), source->tracks.end(),
                                   [&](const TrackPublication& t) { return t.sid == trackSid; });
    if (!known)
        throw core::Error(QStringLiteral("Unknown track"));
    auto& subscribed = m_subscriptions[viewerSid];
    // A repeated request queues no event: subscribing twice to one track gives a single
    // TrackSubscribed.
    if (subscribed.contains(trackSid) == on)
        return;
    if (on) {
        subscribed.insert(trackSid);
        enqueue({viewer->identity, viewerSid, event::TrackSubscribed{identity, trackSid}});
    } else {
        subscribed.remove(trackSid);
        enqueue({viewer->identity, viewerSid, event::TrackUnsubscribed{identity, trackSid}});
    }
}

void MemoryRoomServer::enqueueToOthers(const QString& exceptSid, const RoomEvent& event)
{
    for (const auto& presence : m_presences)
        if (presence.sid != exceptSid)
            enqueue({presence.identity, presence.sid, event});
}

void MemoryRoomServer::enqueue(PendingDelivery delivery)
{
    // The drop filter comes first, so a delivery matching both predicates is lost, not held. Both
    // see a published packet before its sender sid is filled in.
    if (m_dropFilter && m_dropFilter(delivery))
        return;
    if (m_holdPredicate && m_holdPredicate(delivery)) {
        m_held.push_back(std::move(delivery));
        return;
    }
    m_queue.push_back(std::move(delivery));
    scheduleAutoFlush();
}

void MemoryRoomServer::deliver(PendingDelivery delivery)
{
    // Looked up only now, because the target may have left or rejoined since the delivery was
    // queued.
    const auto* target = presenceBySid(delivery.targetSid);
    if (!target || !target->room)
        return;  // that presence has gone
    QPointer<MemoryRoom> room = target->room;
    if (auto* data = std::get_if<event::DataReceived>(&delivery.event)) {
        auto& sender = data->packet.sender;
        // Only an empty sid is filled in, so an injected stale one survives. The lookup uses the
        // current presence: a packet sent as PA_1 whose sender has since rejoined as PA_3 arrives
        // with PA_3, and with an empty sid if the sender has left.
        if (sender && sender->sid.isEmpty()) {
            const auto* from = presenceByIdentity(sender->identity);
            sender->sid = from ? from->sid : QString();
        }
        // Recorded under the identity, so the list carries on across rejoins.
        m_delivered[delivery.targetIdentity].append(data->packet);
    }
    room->receive(delivery.event);
}

void MemoryRoomServer::scheduleAutoFlush()
{
    // At most one timer is pending at a time. An empty queue needs none, since the next enqueue()
    // comes back here.
    if (!m_autoDeliver || m_flushScheduled || m_queue.empty())
        return;
    m_flushScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the flush, so deliveries queued during it can schedule the next round.
        m_flushScheduled = false;
        // One round at a time, so that work queued by the deliveries interleaves with timers.
        const int due = pendingCount();
        // With 3 deliveries waiting, the first of which queues 2 more, this round delivers 3 and
        // leaves 2 for the next timer.
        flush(due);
        scheduleAutoFlush();
    });
}

MemoryRoom::MemoryRoom(MemoryRoomServer* server, QString identity, QString name)
    : m_server(server), m_identity(std::move(identity)), m_name(std::move(name))
{
}

MemoryRoom::~MemoryRoom()
{
    // Without this the others would still see the participant. The server pointer is a QPointer,
    // so a room may outlive its server.
    if (m_server && !m_sid.isEmpty())
        m_server->leave(m_sid, true);
}

QCoro::Task<> MemoryRoom::connect(QString url, QString token, RoomOptions options)
{
    // As this is a coroutine, the exception is kept in the returned task and reaches the caller
    // when it awaits it.
    if (!m_server)
        throw core::TransportError(QStringLiteral("The room server is gone"));
    if (m_state != ConnectionState::Disconnected)
        throw core::Error(QStringLiteral("Already connected"));
    m_options = options;
    setState(ConnectionState::Connecting);
    // The sid is set before Connected is published, so a listener reacting to that state can
    // already read localParticipant().
    m_sid = m_server->join(this);
    setState(ConnectionState::Connected);
    co_return;
}

QCoro::Task<> MemoryRoom::disconnect()
{
    if (m_server && !m_sid.isEmpty())
        m_server->leave(m_sid, true);
    // Cleared before the state event, so listeners find no local participant any more. A second
    // disconnect finds no sid, leaves nothing and publishes nothing.
    m_sid.clear();
    if (m_state != ConnectionState::Disconnected) {
        m_state = ConnectionState::Disconnected;
        m_events.publish(event::ConnectionStateChanged{m_state});
    }
    co_return;
}

std::optional<LocalParticipant> MemoryRoom::localParticipant() const
{
    if (!m_server || m_sid.isEmpty())
        return std::nullopt;
    const auto* presence = m_server->presenceBySid(m_sid);
    if (!presence)
        return std::nullopt;
    return LocalParticipant{presence->identity, presence->sid, presence->name, presence->tracks};
}

QList<RemoteParticipant> MemoryRoom::remoteParticipants() const
{
    if (!m_server || m_sid.isEmpty())
        return {};
    return m_server->remotesFor(m_sid);
}

std::optional<RemoteParticipant> MemoryRoom::remoteParticipant(const QString& identity) const
{
    for (auto& remote : remoteParticipants())
        if (remote.identity == identity)
            return remote;
    return std::nullopt;
}

QCoro::Task<> MemoryRoom::setLocalName(QString name)
{
    // Kept for the next join as well. The current presence is renamed without an event, so the
    // others see the name when they next read their participant list.
    m_name = name;
    if (m_server)
        for (auto& presence : m_server->m_presences)
            if (presence.sid == m_sid)
                presence.name = name;
    co_return;
}

QCoro::Task<> MemoryRoom::publishData(QByteArray payload, QString topic, QStringList destinationIdentities)
{
    // Checked before the packet reaches the server, so a failed publish does not appear in
    // published().
    if (m_publishFails)
        throw core::TransportError(QStringLiteral("Publishing failed"));
    if (!m_server || m_sid.isEmpty())
        throw core::TransportError(QStringLiteral("Not connected"));
    m_server->publish(m_sid, PublishedPacket{m_identity, m_sid, std::move(topic), std::move(payload),
                                             std::move(destinationIdentities)});
    co_return;
}

void MemoryRoom::setSubscribed(const QString& participantIdentity, const QString& trackSid, bool subscribed)
{
    // Not a coroutine, so this and the server's errors are thrown straight at the caller.
    if (!m_server || m_sid.isEmpty())
        throw core::Error(QStringLiteral("Not connected"));
    m_server->subscribe(m_sid, participantIdentity, trackSid, subscribed);
}

QString MemoryRoom::publishAudioTrack(std::optional<EncryptionType> encryption)
{
    if (!m_server || m_sid.isEmpty())
        throw core::Error(QStringLiteral("Not connected"));
    return m_server->addTrack(m_sid, encryption);
}

void MemoryRoom::setTrackEncryption(const QString& trackSid, std::optional<EncryptionType> encryption)
{
    if (m_server)
        m_server->setTrackEncryption(m_sid, trackSid, encryption);
}

void MemoryRoom::setTrackMuted(const QString& trackSid, bool muted)
{
    if (m_server)
        m_server->setTrackMuted(m_sid, trackSid, muted);
}

void MemoryRoom::receive(const RoomEvent& event)
{
    m_events.publish(event);
}

void MemoryRoom::lost()
{
    // The server has already removed the presence; with the sid gone, a later disconnect or
    // destruction does not leave again.
    m_sid.clear();
    setState(ConnectionState::Disconnected);
}

void MemoryRoom::setState(ConnectionState state)
{
    if (m_state == state)
        return;
    m_state = state;
    // The client's own state changes reach its listeners directly, like the library's callbacks.
    m_events.publish(event::ConnectionStateChanged{state});
}

}  // namespace tolvane::rtc
