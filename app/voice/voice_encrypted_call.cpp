/*
 * Exchanges hello and key messages over the room's data channel and turns on a peer's audio once
 * that peer's media key is installed. receive filters packets and queues handle; enqueue starts
 * drain, which awaits one task at a time, so queued tasks never interleave at their co_await
 * points. A hello is answered through sendKey, while an opened key goes to the key provider and
 * then to subscribe. A repeating timer queues tick, which repeats whatever got no answer.
 * Coroutines that use members after a co_await first check a QPointer and m_disposed, because the
 * object can be destroyed or disposed while they are suspended.
 */
#include "voice/voice_encrypted_call.h"

#include "core/core_task.h"

#include <QLoggingCategory>
#include <QPointer>

namespace tolvane::voice {

namespace {

Q_LOGGING_CATEGORY(lcKeys, "tolvane.voice.keys", QtInfoMsg)

const std::string kHello = "hello";
// receive and handle compare the type with the literals "hello" and "key", so a changed constant
// here needs the same change there.
const std::string kKey = "key";

}  // namespace

// The first media key is drawn here as generation 0 but reaches the key provider only in start.
// The key provider, room and clock are held by reference and must outlive this object.
EncryptedCall::EncryptedCall(std::unique_ptr<PeerCrypto> crypto, rtc::KeyProvider& keys,
                             std::function<void()> onChange, std::function<void(QString)> onFailure,
                             rtc::RoomClient& room, core::Clock& clock, QObject* parent)
    : QObject(parent),
      m_crypto(std::move(crypto)),
      m_keys(keys),
      m_onChange(std::move(onChange)),
      m_onFailure(std::move(onFailure)),
      m_room(room),
      m_clock(clock),
      m_localKey(PeerCrypto::randomKey())
{
}

EncryptedCall::~EncryptedCall()
{
    dispose();
}

QCoro::Task<> EncryptedCall::start()
{
    const auto local = m_room.localParticipant();
    if (m_disposed || !local)
        throw core::Error(QStringLiteral("The call is not connected"));
    m_localIdentity = local->identity;
    m_keys.setKey(m_localIdentity, m_localKey.toByteArray());
    // Set before the hello goes out: receive ignores packets while this is false, and answers can
    // arrive before the hello has finished sending.
    m_ready = true;
    QPointer<EncryptedCall> self(this);
    co_await hello();
    if (!self || m_disposed)
        co_return;
    scheduleTick();
    m_onChange();
}

QCoro::Task<> EncryptedCall::hello(std::optional<QString> to)
{
    const QString sid = ownSid();
    // An empty sid means there is no local participant, so the hello is skipped without an error.
    if (m_disposed || sid.isEmpty())
        co_return;
    crypto::Json members = crypto::Json::object();
    members["type"] = kHello;
    members["sid"] = crypto::jsonText(sid);
    members["public"] = crypto::jsonText(m_crypto->publicText());
    co_await send(std::move(members), std::move(to));
}

QCoro::Task<> EncryptedCall::send(crypto::Json members, std::optional<QString> to)
{
    if (m_disposed || !m_room.localParticipant())
        co_return;
    crypto::Json message = crypto::Json::object();
    // Receivers running this code discard a message unless v is 1 and room matches their own room
    // id.
    message["v"] = 1;
    message["room"] = crypto::jsonText(m_crypto->roomId());
    for (auto& [key, value] : members.items())
        message[key] = value;
    QStringList destinations;
    if (to)
        destinations << *to;
    co_await m_room.publishData(crypto::dumpJson(message), kKeysTopic, destinations);
}

// Seals the current local key and generation to one known peer, naming both sids, and sends it to
// that identity alone. An unknown peer is skipped silently. The iterator into m_peers is read only
// before the co_await, since the map may change during the suspension.
QCoro::Task<> EncryptedCall::sendKey(QString identity)
{
    const auto peer = m_peers.constFind(identity);
    const QString sid = ownSid();
    if (m_disposed || peer == m_peers.constEnd() || sid.isEmpty())
        co_return;
    QString box;
    try {
        box = m_crypto->seal(m_generation, m_localKey.view(), peer->sid, peer->publicKey, sid);
    } catch (const core::FormatError&) {
        // The peer's public key gives no usable shared secret: nothing can be sealed to it.
        dropped(rtc::DataSender{identity, peer->sid}, "public key unusable for key agreement");
        co_return;
    }
    crypto::Json members = crypto::Json::object();
    members["type"] = kKey;
    members["sid"] = crypto::jsonText(sid);
    members["to"] = crypto::jsonText(peer->sid);
    members["public"] = crypto::jsonText(m_crypto->publicText());
    members["box"] = crypto::jsonText(box);
    co_await send(std::move(members), identity);
}

void EncryptedCall::receive(const rtc::DataPacket& packet)
{
    if (m_disposed || !m_ready || !m_room.localParticipant())
        return;
    // The size limit comes before parsing, so an oversized packet costs no JSON work.
    if (!packet.sender || packet.payload.size() > kMaxPacketBytes)
        return;
    const rtc::DataSender sender = *packet.sender;
    if (!isCurrent(sender))
        return;
    auto message = crypto::parseJsonObject(packet.payload);
    if (!message)
        return;
    const auto version = crypto::integerMember(*message, "v");
    const auto room = crypto::textMember(*message, "room");
    const auto sid = crypto::textMember(*message, "sid");
    const auto type = crypto::textMember(*message, "type");
    // A missing or mistyped member comes back as an empty optional, which differs from each
    // expected value and so fails here too. The sid in the text must also equal the one the room
    // reports for the sender.
    if (version != 1 || room != m_crypto->roomId() || sid != sender.sid
        || (type != QLatin1String("hello") && type != QLatin1String("key")))
        return;
    enqueue([this, sender, message = std::move(*message)]() { return handle(sender, message); });
}

// The running task still counts in m_pending, so with one running at most 63 more fit. If nothing
// is draining, drain starts inside this call and the task may run up to its first suspension
// before enqueue returns; a task enqueued from within another is only appended.
void EncryptedCall::enqueue(Task task)
{
    if (m_disposed || m_pending >= kMaxPending)
        return;
    ++m_pending;
    m_queue.push_back(std::move(task));
    if (!m_draining)
        core::detach(drain());
}

QCoro::Task<> EncryptedCall::drain()
{
    QPointer<EncryptedCall> self(this);
    m_draining = true;
    while (!m_queue.empty()) {
        // Moved out of the queue first, so the closure outlives its own co_await even if dispose
        // clears the queue meanwhile.
        Task task = std::move(m_queue.front());
        m_queue.pop_front();
        if (!m_disposed) {
            bool failed = false;
            try {
                co_await task();
            } catch (...) {
                failed = true;
            }
            if (!self)
                co_return;
            // One failed task is reported and the loop goes on to the next. The failure callback
            // may delete this object, hence the second check of self.
            if (failed && !m_disposed) {
                m_onFailure(kKeyAgreementFailed);
                if (!self)
                    co_return;
            }
        }
        --m_pending;
    }
    m_draining = false;
}

QCoro::Task<> EncryptedCall::handle(rtc::DataSender sender, crypto::Json message)
{
    QPointer<EncryptedCall> self(this);
    // Checked again because the sender may have left, rejoined under another sid or lost
    // membership while the message waited in the queue.
    if (!isCurrent(sender) || !isMember(sender.identity))
        co_return;
    // Everything below comes from the peer: a fault of its message drops the message, never the call.
    const auto publicText = crypto::textMember(message, "public");
    const auto publicKey = publicText ? crypto::decodeBase64(publicText->toLatin1()) : std::nullopt;
    if (!publicKey) {
        dropped(sender, "public key that is not base64 text");
        co_return;
    }
    if (publicKey->size() != 32)
        co_return;
    const auto known = m_peers.constFind(sender.identity);
    if (known != m_peers.constEnd() && known->sid == sender.sid && known->publicKey != *publicKey) {
        // The first key stays; the person is shown as unconfirmed.
        dropped(sender, "second public key for the same session");
        m_unconfirmed.insert(sender.sid);
        m_onChange();
        co_return;
    }
    m_peers.insert(sender.identity, Peer{*publicKey, sender.sid});

    // Greeting each sid back only once stops two peers from answering hellos with hellos for ever.
    // If A greets B, B returns a hello and its key; A returns one hello and its key; B has already
    // greeted A and sends just its key again.
    if (!m_greeted.contains(sender.sid)) {
        m_greeted.insert(sender.sid);
        co_await hello(sender.identity);
        if (!self || m_disposed)
            co_return;
    }
    const auto type = crypto::textMember(message, "type");
    if (type == QLatin1String("hello")) {
        co_await sendKey(sender.identity);
        if (!self || m_disposed)
            co_return;
    } else if (type == QLatin1String("key")) {
        const QString own = ownSid();
        // A key message addressed to another session, such as our own sid before a reconnect, is
        // ignored without a log entry.
        if (!own.isEmpty() && crypto::textMember(message, "to") == own) {
            const auto box = crypto::textMember(message, "box");
            std::optional<OpenedKey> opened;
            try {
                if (box)
                    opened.emplace(m_crypto->open(*box, own, *publicKey, sender.sid));
            } catch (const std::exception&) {
            }
            if (!opened) {
                // Only a higher generation replaces the held key, so a repeated or late message
                // cannot bring back an old one. The default of -1 lets generation 0 in; after
                // generation 2, both 1 and 2 are ignored.
                dropped(sender, "key message that does not open");
            } else if (opened->generation > m_receivedGenerations.value(sender.sid, -1)) {
                m_keys.setKey(sender.identity, opened->key.toByteArray());
                // Must precede subscribe, which does nothing for a sid without a recorded
                // generation.
                m_receivedGenerations.insert(sender.sid, opened->generation);
                m_waitingSince.remove(sender.sid);
                subscribe(sender.identity);
            }
        }
    }
    m_onChange();
}

void EncryptedCall::dropped(const rtc::DataSender& sender, const char* fault)
{
    const QString key = sender.sid + QLatin1Char('/') + QLatin1String(fault);
    if (m_logged.contains(key))
        return;
    m_logged.insert(key);
    qCWarning(lcKeys).noquote() << "dropped a" << fault << "from" << sender.identity << sender.sid;
}

void EncryptedCall::subscribe(const QString& identity)
{
    const auto remote = m_room.remoteParticipant(identity);
    if (!remote || !m_receivedGenerations.contains(remote->sid))
        return;
    // A track that reports no encryption type counts as unencrypted. When this runs in a queued
    // task, drain catches the exception and reports it through m_onFailure.
    for (const auto& track : remote->audioTracks()) {
        if (!track.encryption || *track.encryption != rtc::EncryptionType::Gcm)
            throw core::Error(QStringLiteral("Unencrypted audio is not allowed."));
        if (!track.subscribed)
            m_room.setSubscribed(identity, track.sid, true);
    }
}

QCoro::Task<> EncryptedCall::syncParticipants()
{
    if (m_disposed || !m_ready)
        co_return;
    QPointer<EncryptedCall> self(this);
    bool someoneLeft = false;
    // keys() returns a copy, so entries can be removed from m_peers inside the loop. A peer that
    // reconnected under a new sid counts as gone here.
    for (const QString& identity : m_peers.keys()) {
        const QString sid = m_peers.value(identity).sid;
        const auto remote = m_room.remoteParticipant(identity);
        const bool present = remote && remote->sid == sid;
        if (present && isMember(identity))
            continue;
        if (present) {
            // Removed from the room but still connected: no more of its audio either.
            for (const auto& track : remote->audioTracks())
                if (track.subscribed)
                    m_room.setSubscribed(identity, track.sid, false);
        }
        m_peers.remove(identity);
        m_receivedGenerations.remove(sid);
        m_waitingSince.remove(sid);
        m_greeted.remove(sid);
        m_unconfirmed.remove(sid);
        someoneLeft = true;
    }
    // One rotation covers everyone who left in this pass. The generation rises before the key is
    // sealed, because receivers ignore a generation they already hold: after 0, the remaining
    // peers accept 1.
    if (someoneLeft) {
        m_localKey = PeerCrypto::randomKey();
        ++m_generation;
        m_keys.setKey(m_localIdentity, m_localKey.toByteArray());
        for (const QString& identity : m_peers.keys()) {
            co_await sendKey(identity);
            if (!self || m_disposed)
                co_return;
        }
    }
    for (const auto& remote : m_room.remoteParticipants()) {
        if (!isMember(remote.identity))
            continue;
        // Repeated for known peers too, to pick up tracks published after their key arrived.
        subscribe(remote.identity);
        if (!m_peers.contains(remote.identity)) {
            co_await hello(remote.identity);
            if (!self || m_disposed)
                co_return;
        }
    }
    m_onChange();
}

void EncryptedCall::scheduleTick()
{
    // The handle whose callback is running now is kept until the next tick, not destroyed inside it.
    m_retiredTick = std::move(m_tick);
    m_tick = m_clock.schedule(kTick, [this] {
        if (m_disposed)
            return;
        // Re-armed before the work is queued, so a tick that fails, or is refused by a full queue,
        // does not end the series.
        scheduleTick();
        enqueue([this] { return tick(); });
    });
}

QCoro::Task<> EncryptedCall::tick()
{
    if (m_disposed)
        co_return;
    QPointer<EncryptedCall> self(this);
    co_await syncParticipants();
    if (!self || m_disposed)
        co_return;
    for (const auto& remote : m_room.remoteParticipants()) {
        // Someone who is not a member gets no key and is not waited for.
        if (m_receivedGenerations.contains(remote.sid) || !isMember(remote.identity))
            continue;
        const core::Millis now = m_clock.elapsed();
        if (!m_waitingSince.contains(remote.sid))
            m_waitingSince.insert(remote.sid, now);
        const core::Millis since = m_waitingSince.value(remote.sid);
        // The limit is strict: with ticks exactly 3000 ms apart, a key first missed at 0 is still
        // asked for at 24000 and reported at 27000. Each hello before that prompts the peer to
        // send its key again.
        if (now - since > kKeyDeadline) {
            m_onFailure(kNoKeyFromParticipant);
            co_return;
        }
        co_await hello(remote.identity);
        if (!self || m_disposed)
            co_return;
    }
}

QMap<QString, QString> EncryptedCall::safetyCodes() const
{
    QMap<QString, QString> codes;
    const QString own = ownSid();
    if (own.isEmpty())
        return codes;
    for (auto it = m_peers.constBegin(); it != m_peers.constEnd(); ++it)
        codes.insert(it.key(), m_crypto->safetyCode(own, it->sid, it->publicKey));
    return codes;
}

// Marks are stored by sid and translated to identities here, so someone who rejoins under a new
// sid starts unmarked.
QSet<QString> EncryptedCall::unconfirmedPeers() const
{
    QSet<QString> identities;
    for (auto it = m_peers.constBegin(); it != m_peers.constEnd(); ++it)
        if (m_unconfirmed.contains(it->sid))
            identities.insert(it.key());
    return identities;
}

void EncryptedCall::awaitMembers()
{
    // An empty set admits nobody, whereas no set admits everyone. A list that already arrived is
    // kept.
    if (!m_members)
        m_members.emplace();
}

void EncryptedCall::setMembers(QSet<QString> identities)
{
    if (m_members == identities)
        return;
    m_members = std::move(identities);
    // Before start has installed the key there is nothing to synchronise; the list is simply
    // stored and isMember reads it later.
    if (m_ready)
        enqueue([this] { return syncParticipants(); });
}

void EncryptedCall::dispose()
{
    m_disposed = true;
    m_ready = false;
    m_tick.reset();
    m_localKey.wipe();
    // Only tasks still waiting are subtracted; drain takes off the running one itself when it
    // finishes. A second dispose finds an empty queue and subtracts nothing.
    m_pending -= static_cast<int>(m_queue.size());
    m_queue.clear();
    m_peers.clear();
    m_receivedGenerations.clear();
    m_waitingSince.clear();
    m_greeted.clear();
    m_unconfirmed.clear();
}

bool EncryptedCall::isCurrent(const rtc::DataSender& sender) const
{
    if (sender.sid.isEmpty())
        return false;
    // Comparing the sid as well as the identity rejects packets from an earlier session of someone
    // who has since rejoined.
    const auto remote = m_room.remoteParticipant(sender.identity);
    return remote && remote->sid == sender.sid;
}

bool EncryptedCall::isMember(const QString& identity) const
{
    return !m_members || m_members->contains(identity);
}

QString EncryptedCall::ownSid() const
{
    const auto local = m_room.localParticipant();
    return local ? local->sid : QString();
}

}  // namespace tolvane::voice
