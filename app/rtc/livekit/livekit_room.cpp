/*
 * Mirrors one LiveKit room in Qt terms: connect() sends the request and copies the answer into
 * participant and publication records, and later room events update those records and come out as
 * signals. The records own the library's handles, so erasing a record drops its handles; callers
 * get plain snapshots or a borrowed track id. A connect must finish before publishing or renaming,
 * while keys may be set earlier and wait in a queue. A server disconnect, a local disconnect() and
 * a library panic all end in endRoom(), which empties the records before it signals.
 */
#include "rtc/livekit/livekit_room.h"

#include "rtc/livekit/livekit_ffi_client.h"

#include <QPointer>

#include <algorithm>

namespace tolvane::rtc::livekit {

namespace {

// Limit for the awaited calls on a joined room: disconnect, data and rename. connect() derives its
// own limit from the caller's options instead.
constexpr std::chrono::milliseconds kCallTimeout{15'000};
// The frame-encryption engine's default salt; every client of a call must use the same one.
constexpr auto kRatchetSalt = "LKFrameEncryptionKey";

// Protobuf strings are UTF-8, which is what fromStdString() decodes.
QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// The reverse of qs(): UTF-8 text for protobuf string fields. Binary keys don't pass through here;
// applyKey() converts them from QByteArray directly.
std::string bytes(const QString& text)
{
    return text.toStdString();
}

// Media frames only. The newer `encryption` option also encrypts data packets with the same
// per-identity keys, and the call's key agreement travels over data packets: nobody could read a
// newcomer's hello before holding the newcomer's key. `e2ee` is the media-only form (marked
// deprecated in the protocol, hence the pragma).
lkproto::E2eeOptions* mediaOnlyEncryption(lkproto::RoomOptions& options)
{
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#endif
    // The mutable accessor creates the sub-message if it is absent, so calling this already marks
    // encryption as present in the request. The options object keeps ownership of the returned
    // pointer.
    return options.mutable_e2ee();
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#elif defined(_MSC_VER)
#pragma warning(pop)
#endif
}

// Gives the enum constant's name, the same form as the CLIENT_INITIATED text that disconnect()
// passes to endRoom(). A value unknown to the generated code gives an empty string.
QString disconnectReason(lkproto::DisconnectReason reason)
{
    return qs(lkproto::DisconnectReason_Name(reason));
}

}  // namespace

// Copies the descriptive fields without taking the publication's handle; callers wrap that
// themselves. The subscribed flag is not filled in here: onRoomEvent() sets it when a track
// arrives or goes.
PublicationInfo publicationInfoFrom(const lkproto::TrackPublicationInfo& info)
{
    PublicationInfo out;
    out.sid = qs(info.sid());
    out.name = qs(info.name());
    // A kind other than audio or video becomes Unknown, so a new library value does not pass for
    // one of the two.
    out.kind = info.kind() == lkproto::KIND_AUDIO   ? MediaKind::Audio
               : info.kind() == lkproto::KIND_VIDEO ? MediaKind::Video
                                                     : MediaKind::Unknown;
    out.encryption = info.encryption_type() == lkproto::GCM      ? FrameEncryption::Gcm
                     : info.encryption_type() == lkproto::CUSTOM ? FrameEncryption::Custom
                                                                 : FrameEncryption::None;
    out.muted = info.muted();
    return out;
}

// The client is held by reference and still used in the destructor, so it must outlive the room.
// Passing this as the connection's context ends the connection with the room, so a later panic
// does not call into a destroyed object.
LiveKitRoom::LiveKitRoom(FfiClient& ffi, QObject* parent) : QObject(parent), m_ffi(ffi)
{
    // After a panic the library is unusable: the room ends with the library's message.
    QObject::connect(&m_ffi, &FfiClient::panicked, this,
                     [this](const QString& message) { endRoom(QStringLiteral("PANIC: ") + message); });
}

LiveKitRoom::~LiveKitRoom()
{
    // Leaving is not awaited: the client finishes it and drops the room handle afterwards.
    m_remotes.clear();
    // Assigning an empty record drops the local publication, track and participant handles, so
    // they go before the room handle is given away.
    m_local = {};
    m_ffi.leaveRoom(std::move(m_room));
}

// The parameters are taken by value because the coroutine's frame must keep them across the
// suspension; options is read again for the timeout.
QCoro::Task<> LiveKitRoom::connect(QString url, QString token, LiveKitRoomOptions options)
{
    if (m_used)
        throw FfiError(QStringLiteral("a room object connects only once"));
    // Set before the first request, so a failed attempt uses the object up as well; a retry needs
    // a new room.
    m_used = true;
    setState(RoomState::Connecting);

    lkproto::FfiRequest request;
    auto* connect = request.mutable_connect();
    connect->set_url(bytes(url));
    connect->set_token(bytes(token));
    auto* room = connect->mutable_options();
    room->set_auto_subscribe(options.autoSubscribe);
    room->set_adaptive_stream(options.adaptiveStream);
    room->set_dynacast(options.dynacast);
    room->set_connect_timeout_ms(static_cast<std::uint64_t>(options.connectTimeout.count()));
    // Without this option the encryption message stays absent from the request altogether.
    if (options.frameEncryption) {
        auto* encryption = mediaOnlyEncryption(*room);
        encryption->set_encryption_type(lkproto::GCM);
        auto* keys = encryption->mutable_key_provider_options();  // no shared key: one per identity
        keys->set_ratchet_window_size(options.ratchetWindowSize);
        keys->set_ratchet_salt(kRatchetSalt);
        keys->set_failure_tolerance(options.failureTolerance);
        keys->set_key_ring_size(options.keyRingSize);
        keys->set_key_derivation_function(lkproto::PBKDF2);
    }

    // The room may be destroyed while the call is pending. The guard is a local in the coroutine
    // frame, so it can still be asked when this is no longer valid.
    QPointer<LiveKitRoom> guard(this);
    lkproto::FfiEvent event;
    try {
        // Waits five seconds longer than the library was told to try, so the library's own timeout
        // error normally arrives first. With a 10 s connect timeout the library gives up at 10 s
        // and this wait at 15 s.
        event = co_await m_ffi.call(std::move(request), this, options.connectTimeout + std::chrono::seconds(5));
    } catch (...) {
        if (guard)
            setState(RoomState::Disconnected);
        // Rethrown whether or not the room still exists; nothing after the guarded setState()
        // touches a member.
        throw;
    }
    const auto& answer = event.connect();
    if (!answer.has_result()) {
        setState(RoomState::Disconnected);
        // The request carried the token, so the library's error text goes through redactSecrets()
        // before it becomes an exception message.
        throw FfiError(answer.has_error() ? redactSecrets(qs(answer.error()))
                                          : QStringLiteral("the room refused the connection"));
    }
    const auto& result = answer.result();
    // From here on setKey() and exportKey() talk to the library instead of the queue, since both
    // test this handle.
    m_room = OwnedHandle(result.room().handle().id());
    m_local.handle = OwnedHandle(result.local_participant().handle().id());
    m_local.info.identity = qs(result.local_participant().info().identity());
    m_local.info.sid = qs(result.local_participant().info().sid());
    m_local.info.name = qs(result.local_participant().info().name());
    for (const auto& entry : result.participants()) {
        addRemote(entry.participant());
        // addRemote() appends at the end, so back() is the participant just added.
        auto& remote = m_remotes.back();
        // Participants and publications already present at the join are recorded without signals.
        // Whoever reacts to the Connected state has to read them from remoteParticipants(). Their
        // track handles stay empty until a subscription event brings one.
        for (const auto& publication : entry.publications())
            remote.publications.push_back({OwnedHandle(publication.handle().id()), {}, publicationInfoFrom(publication.info())});
    }
    // Registered before the ready request below, so that a receiver exists when the held-back
    // events start to arrive.
    m_ffi.setRoomListener(m_room.id(), this, [this](const lkproto::RoomEvent& roomEvent) { onRoomEvent(roomEvent); });

    // Keys first, so that no remote frame meets an empty key ring once events flow.
    const auto keys = std::exchange(m_pendingKeys, {});
    for (const auto& pending : keys)
        applyKey(pending.identity, pending.key, pending.keyIndex);

    // The library holds the room's events back until we are ready for them.
    lkproto::FfiRequest ready;
    ready.mutable_ready_for_room_event()->set_room_handle(m_room.id());
    m_ffi.request(ready);
    setState(RoomState::Connected);
}

// Leaves the room and waits for the library's answer. The local side is ended even if the call
// fails, and the failure is rethrown afterwards.
QCoro::Task<> LiveKitRoom::disconnect()
{
    if (!m_room)
        co_return;
    // Taken off first so that the library's own disconnect event does not reach onRoomEvent()
    // during the wait; the end is then reported once, from here, as CLIENT_INITIATED.
    m_ffi.removeRoomListener(m_room.id());
    lkproto::FfiRequest request;
    request.mutable_disconnect()->set_room_handle(m_room.id());
    request.mutable_disconnect()->set_reason(lkproto::CLIENT_INITIATED);
    QPointer<LiveKitRoom> guard(this);
    std::exception_ptr failure;
    try {
        co_await m_ffi.call(std::move(request), this, kCallTimeout);
    } catch (const FfiCancelled&) {
        throw;  // this object is gone
    } catch (...) {
        // Kept instead of rethrown at once, because the records and the state must still be
        // cleaned up below.
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    m_room.reset();  // closed: the library no longer looks it up
    // If a panic ended the room during the wait, the state is already Disconnected and the handle
    // empty, so this returns without a second signal. Otherwise the state still differs and the
    // normal ending runs.
    endRoom(QStringLiteral("CLIENT_INITIATED"));
    if (failure)
        std::rethrow_exception(failure);
}

// The handle decides whether there is a local participant: empty before the connect has succeeded
// and again after the room has ended.
std::optional<ParticipantInfo> LiveKitRoom::localParticipant() const
{
    if (!m_local.handle)
        return std::nullopt;
    return snapshot(m_local);
}

QList<ParticipantInfo> LiveKitRoom::remoteParticipants() const
{
    QList<ParticipantInfo> out;
    for (const auto& remote : m_remotes)
        out << snapshot(remote);
    return out;
}

std::optional<ParticipantInfo> LiveKitRoom::remoteParticipant(const QString& identity) const
{
    const auto* remote = findRemote(identity);
    return remote ? std::optional(snapshot(*remote)) : std::nullopt;
}

// Sends one packet and completes when the library reports the outcome. The payload is a by-value
// parameter, so its bytes stay in the coroutine frame while the request holds a bare address to
// them.
QCoro::Task<> LiveKitRoom::publishData(QByteArray payload, QString topic, QStringList destinations, bool reliable)
{
    if (!m_local.handle)
        throw FfiError(QStringLiteral("the room is not connected"));
    lkproto::FfiRequest request;
    auto* publish = request.mutable_publish_data();
    publish->set_local_participant_handle(m_local.handle.id());
    // The library copies the bytes during the request.
    publish->set_data_ptr(reinterpret_cast<std::uintptr_t>(payload.constData()));
    publish->set_data_len(static_cast<std::uint64_t>(payload.size()));
    publish->set_reliable(reliable);
    publish->set_topic(bytes(topic));
    for (const auto& destination : destinations)
        publish->add_destination_identities(bytes(destination));
    const auto event = co_await m_ffi.call(std::move(request), this, kCallTimeout);
    // An error field that is present but empty counts as success; the same test is used in
    // setLocalName().
    if (event.publish_data().has_error() && !event.publish_data().error().empty())
        throw FfiError(qs(event.publish_data().error()));
}

QCoro::Task<> LiveKitRoom::setLocalName(QString name)
{
    if (!m_local.handle)
        throw FfiError(QStringLiteral("the room is not connected"));
    lkproto::FfiRequest request;
    request.mutable_set_local_name()->set_local_participant_handle(m_local.handle.id());
    request.mutable_set_local_name()->set_name(bytes(name));
    QPointer<LiveKitRoom> guard(this);
    const auto event = co_await m_ffi.call(std::move(request), this, kCallTimeout);
    if (event.set_local_name().has_error() && !event.set_local_name().error().empty())
        throw FfiError(qs(event.set_local_name().error()));
    // The record changes after the library has accepted the name, so a failed call leaves the old
    // one in place. The guard covers a room destroyed during the wait.
    if (guard)
        m_local.info.name = name;
}

// Asks for a remote track to be received or dropped; local publications are not searched. The
// subscribed flag and the track handle change later, when the matching event arrives in
// onRoomEvent().
void LiveKitRoom::setSubscribed(const QString& identity, const QString& publicationSid, bool subscribed)
{
    auto* remote = findRemote(identity);
    auto* publication = remote ? findPublication(*remote, publicationSid) : nullptr;
    if (!publication)
        throw FfiError(QStringLiteral("no publication %1 of %2").arg(publicationSid, identity));
    lkproto::FfiRequest request;
    request.mutable_set_subscribed()->set_publication_handle(publication->handle.id());
    request.mutable_set_subscribed()->set_subscribe(subscribed);
    m_ffi.request(request);
}

// Stores a participant's frame key at a ring index. Without a room handle the key is queued, and
// connect() applies the queue before it lets events flow.
void LiveKitRoom::setKey(const QString& identity, const QByteArray& key, int keyIndex)
{
    if (!m_room) {
        // The latest key for an identity and index wins. Setting k1 at index 0, k2 at index 0 and
        // k3 at index 1 for one identity leaves k2 and k3 queued.
        m_pendingKeys.erase(std::remove_if(m_pendingKeys.begin(), m_pendingKeys.end(),
                                           [&](const PendingKey& pending) {
                                               return pending.identity == identity && pending.keyIndex == keyIndex;
                                           }),
                            m_pendingKeys.end());
        m_pendingKeys.push_back({identity, key, keyIndex});
        return;
    }
    applyKey(identity, key, keyIndex);
}

// Needs a room handle; setKey() and connect() both make sure of that before calling.
void LiveKitRoom::applyKey(const QString& identity, const QByteArray& key, int keyIndex)
{
    lkproto::FfiRequest request;
    auto* e2ee = request.mutable_e2ee();
    e2ee->set_room_handle(m_room.id());
    auto* set = e2ee->mutable_set_key();
    set->set_participant_identity(bytes(identity));
    // The conversion goes by length, so a key with zero bytes in it arrives whole.
    set->set_key(key.toStdString());
    set->set_key_index(keyIndex);
    m_ffi.request(request);
}

// Reads the key back from wherever setKey() put it: the queue while there is no room handle, the
// library afterwards.
std::optional<QByteArray> LiveKitRoom::exportKey(const QString& identity, int keyIndex) const
{
    if (!m_room) {
        for (const auto& pending : m_pendingKeys)
            if (pending.identity == identity && pending.keyIndex == keyIndex)
                return pending.key;
        return std::nullopt;
    }
    lkproto::FfiRequest request;
    auto* e2ee = request.mutable_e2ee();
    e2ee->set_room_handle(m_room.id());
    e2ee->mutable_get_key()->set_participant_identity(bytes(identity));
    e2ee->mutable_get_key()->set_key_index(keyIndex);
    const auto response = m_ffi.request(request);
    const auto& key = response.e2ee().get_key();
    // A missing key and an empty one both come back as nullopt, so callers need one test.
    if (!key.has_key() || key.key().empty())
        return std::nullopt;
    return QByteArray::fromStdString(key.key());
}

// Lends the id of a subscribed track; the room keeps ownership, so the caller must not drop it.
// Zero means an unknown participant or publication, or one without a track yet. The id stays good
// until the track is unsubscribed or its publication, participant or room goes.
std::uint64_t LiveKitRoom::remoteTrackHandle(const QString& identity, const QString& publicationSid) const
{
    const auto* remote = findRemote(identity);
    if (!remote)
        return 0;
    for (const auto& publication : remote->publications)
        if (publication.info.sid == publicationSid)
            return publication.track.id();
    return 0;
}

// Takes over the publication handle from the message, so the caller must not wrap or release it
// too. The track slot stays empty.
void LiveKitRoom::addLocalPublication(const lkproto::OwnedTrackPublication& publication)
{
    m_local.publications.push_back({OwnedHandle(publication.handle().id()), {}, publicationInfoFrom(publication.info())});
}

// Erasing the record drops its handle. An unknown sid changes nothing, so a repeated removal does
// no harm.
void LiveKitRoom::removeLocalPublication(const QString& sid)
{
    auto& list = m_local.publications;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Publication& p) { return p.info.sid == sid; }),
               list.end());
}

// Applies one library event to the records, then signals it. Handles inside an event belong to the
// receiver: a branch either moves them into a record or gives them to releaseOwnedHandles(), or
// they would leak in the library.
void LiveKitRoom::onRoomEvent(const lkproto::RoomEvent& event)
{
    // Each case emits last: a slot may destroy this room.
    using E = lkproto::RoomEvent;
    switch (event.message_case()) {
    case E::kParticipantConnected: {
        const auto& owned = event.participant_connected().info();
        addRemote(owned);
        emit participantConnected(qs(owned.info().identity()));
        break;
    }
    case E::kParticipantDisconnected: {
        const auto identity = qs(event.participant_disconnected().participant_identity());
        // The size is compared so that the signal goes out only if a record was really removed. By
        // then the participant's track handles are dropped, so slots can no longer look them up.
        const auto before = m_remotes.size();
        m_remotes.erase(std::remove_if(m_remotes.begin(), m_remotes.end(),
                                       [&](const Participant& p) { return p.info.identity == identity; }),
                        m_remotes.end());
        if (m_remotes.size() != before)
            emit participantDisconnected(identity);
        break;
    }
    case E::kTrackPublished: {
        const auto& published = event.track_published();
        auto* remote = findRemote(qs(published.participant_identity()));
        if (!remote) {
            // With no participant record to own it, the publication's handle is dropped here.
            FfiClient::releaseOwnedHandles(published);
            break;
        }
        remote->publications.push_back({OwnedHandle(published.publication().handle().id()), {},
                                        publicationInfoFrom(published.publication().info())});
        emit trackPublished(remote->info.identity, qs(published.publication().info().sid()));
        break;
    }
    case E::kTrackUnpublished: {
        const auto identity = qs(event.track_unpublished().participant_identity());
        const auto sid = qs(event.track_unpublished().publication_sid());
        if (auto* remote = findRemote(identity)) {
            auto& list = remote->publications;
            const auto before = list.size();
            list.erase(std::remove_if(list.begin(), list.end(), [&](const Publication& p) { return p.info.sid == sid; }),
                       list.end());
            if (list.size() != before)
                emit trackUnpublished(identity, sid);
        }
        break;
    }
    case E::kTrackSubscribed: {
        const auto& subscribed = event.track_subscribed();
        const auto identity = qs(subscribed.participant_identity());
        // The track's sid is used to look up the publication it belongs to.
        const auto sid = qs(subscribed.track().info().sid());
        auto* remote = findRemote(identity);
        auto* publication = remote ? findPublication(*remote, sid) : nullptr;
        if (!publication) {
            FfiClient::releaseOwnedHandles(subscribed);
            break;
        }
        // The move assignment drops a handle left from an earlier subscription before it stores
        // the new one.
        publication->track = OwnedHandle(subscribed.track().handle().id());
        publication->info.subscribed = true;
        emit trackSubscribed(identity, sid);
        break;
    }
    case E::kTrackUnsubscribed: {
        const auto identity = qs(event.track_unsubscribed().participant_identity());
        const auto sid = qs(event.track_unsubscribed().track_sid());
        auto* remote = findRemote(identity);
        if (auto* publication = remote ? findPublication(*remote, sid) : nullptr) {
            // The track is gone before the signal, so remoteTrackHandle() already returns 0 in a
            // slot. The publication itself stays and can be subscribed again.
            publication->track.reset();
            publication->info.subscribed = false;
            emit trackUnsubscribed(identity, sid);
        }
        break;
    }
    case E::kTrackMuted:
    case E::kTrackUnmuted: {
        // Both events share this branch; which message is set decides the direction and where the
        // identity and sid are read.
        const bool muted = event.has_track_muted();
        const auto identity = qs(muted ? event.track_muted().participant_identity()
                                       : event.track_unmuted().participant_identity());
        const auto sid = qs(muted ? event.track_muted().track_sid() : event.track_unmuted().track_sid());
        // Searches the local participant too, so muting one's own track is reported the same way
        // as a remote one.
        auto* participant = findParticipant(identity);
        if (auto* publication = participant ? findPublication(*participant, sid) : nullptr) {
            publication->info.muted = muted;
            emit trackMutedChanged(identity, sid, muted);
        }
        break;
    }
    case E::kActiveSpeakersChanged: {
        QStringList speakers;
        for (const auto& identity : event.active_speakers_changed().participant_identities())
            speakers << qs(identity);
        m_activeSpeakers = speakers;
        emit activeSpeakersChanged(speakers);
        break;
    }
    case E::kParticipantNameChanged: {
        const auto identity = qs(event.participant_name_changed().participant_identity());
        if (auto* participant = findParticipant(identity)) {
            participant->info.name = qs(event.participant_name_changed().name());
            emit participantNameChanged(identity, participant->info.name);
        }
        break;
    }
    // Refreshes sid and name without a signal; identities that have no record are skipped.
    case E::kParticipantsUpdated:
        for (const auto& info : event.participants_updated().participants()) {
            if (auto* participant = findParticipant(qs(info.identity()))) {
                participant->info.sid = qs(info.sid());
                participant->info.name = qs(info.name());
            }
        }
        break;
    case E::kDataPacketReceived: {
        const auto& packet = event.data_packet_received();
        if (!packet.has_user()) {
            FfiClient::releaseOwnedHandles(packet);
            break;
        }
        OwnedHandle buffer(packet.user().data().handle().id());  // the bytes live until it is dropped
        const auto& info = packet.user().data().data();
        // This constructor makes a deep copy, which is why the library's buffer can be dropped
        // before the signal. Dropping it first would leave data_ptr pointing at freed bytes.
        const QByteArray payload(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(info.data_ptr())),
                                 static_cast<qsizetype>(info.data_len()));
        buffer.reset();
        emit dataReceived(qs(packet.participant_identity()), payload, qs(packet.user().topic()));
        break;
    }
    case E::kE2EeStateChanged:
        emit encryptionStateChanged(qs(event.e2ee_state_changed().participant_identity()),
                                    static_cast<int>(event.e2ee_state_changed().state()));
        break;
    case E::kConnectionStateChanged: {
        const auto state = event.connection_state_changed().state();
        // Changes the state only; the handles stay until kDisconnected leads to endRoom(). A value
        // other than connected or reconnecting counts as Disconnected.
        setState(state == lkproto::CONN_CONNECTED      ? RoomState::Connected
                 : state == lkproto::CONN_RECONNECTING ? RoomState::Reconnecting
                                                       : RoomState::Disconnected);
        break;
    }
    case E::kReconnecting:
        emit reconnecting();
        break;
    case E::kReconnected:
        emit reconnected();
        break;
    case E::kDisconnected:
        endRoom(disconnectReason(event.disconnected().reason()));
        break;
    case E::kEos:
        // The handle is taken from the event because the room's own may already have been given up
        // by endRoom().
        m_ffi.removeRoomListener(event.room_handle());
        break;
    case E::kLocalTrackUnpublished:
        removeLocalPublication(qs(event.local_track_unpublished().publication_sid()));
        break;
    default:
        // Streams, data tracks and everything this wrapper does not use: nothing of it is kept.
        FfiClient::releaseOwnedHandles(event);
        break;
    }
}

// Takes over the participant's handle and appends a record without publications; connect() relies
// on the new record being last.
void LiveKitRoom::addRemote(const lkproto::OwnedParticipant& participant)
{
    Participant remote;
    remote.handle = OwnedHandle(participant.handle().id());
    remote.info.identity = qs(participant.info().identity());
    remote.info.sid = qs(participant.info().sid());
    remote.info.name = qs(participant.info().name());
    // A rejoin under the same identity replaces the old presence.
    m_remotes.erase(std::remove_if(m_remotes.begin(), m_remotes.end(),
                                   [&](const Participant& p) { return p.info.identity == remote.info.identity; }),
                    m_remotes.end());
    m_remotes.push_back(std::move(remote));
}

// The pointer goes into m_remotes and is good only until that list changes.
LiveKitRoom::Participant* LiveKitRoom::findRemote(const QString& identity)
{
    for (auto& remote : m_remotes)
        if (remote.info.identity == identity)
            return &remote;
    return nullptr;
}

const LiveKitRoom::Participant* LiveKitRoom::findRemote(const QString& identity) const
{
    // The cast is allowed because the other overload modifies nothing, and the result is const
    // again.
    return const_cast<LiveKitRoom*>(this)->findRemote(identity);
}

LiveKitRoom::Participant* LiveKitRoom::findParticipant(const QString& identity)
{
    // The handle is tested first because a cleared local record has an empty identity, which an
    // empty search string would otherwise match.
    if (m_local.handle && m_local.info.identity == identity)
        return &m_local;
    return findRemote(identity);
}

LiveKitRoom::Publication* LiveKitRoom::findPublication(Participant& participant, const QString& sid)
{
    for (auto& publication : participant.publications)
        if (publication.info.sid == sid)
            return &publication;
    return nullptr;
}

// Copies the descriptions without the handles, so a caller can keep the result after the room has
// changed or ended. The publication list is rebuilt from the live records, which are where events
// make their changes.
ParticipantInfo LiveKitRoom::snapshot(const Participant& participant)
{
    ParticipantInfo info = participant.info;
    info.publications.clear();
    for (const auto& publication : participant.publications)
        info.publications << publication.info;
    return info;
}

// Signals real changes only. The member is set before the signal so that slots read the new state,
// and nothing follows the signal because a slot may destroy the room.
void LiveKitRoom::setState(RoomState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

// The single ending for a panic, a server disconnect and a local disconnect(). Handles go first,
// then the state changes, then the reason is signalled, so slots find an already emptied room.
void LiveKitRoom::endRoom(const QString& reason)
{
    // Both conditions are needed. A connection event may have set Disconnected while the handle is
    // still held, and disconnect() drops the handle while the state is still Connected; in both
    // cases the ending must still run.
    if (!m_room && m_state == RoomState::Disconnected)
        return;
    releaseRoom();
    QPointer<LiveKitRoom> guard(this);
    setState(RoomState::Disconnected);
    // A slot of stateChanged may have destroyed the room, so the second signal needs the check.
    if (guard)
        emit disconnected(reason);
}

void LiveKitRoom::releaseRoom()
{
    // Remote and local handles are dropped before the room handle is passed on, the same order as
    // in the destructor.
    m_remotes.clear();
    m_local = {};
    m_activeSpeakers.clear();
    // After a disconnect callback the library no longer looks the room up; when the server ended
    // the room, leaving explicitly is harmless and closes the library's side too.
    m_ffi.leaveRoom(std::move(m_room));
}

}  // namespace tolvane::rtc::livekit
