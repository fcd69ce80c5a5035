/*
 * Carries sound clips across a call in both directions. Outgoing, a clip is sealed whole under a
 * fresh transfer id and published chunk by chunk from a coroutine that may outlive the object.
 * Incoming, chunks from a current participant collect in one assembly per sender session; the
 * finished transfer is recorded, opened, checked and handed to the callback. Both sides build the
 * same associated text, so a clip opens only for its own room, session and transfer. `dispose` is
 * final: it stops both directions.
 */
#include "voice/voice_sound_wire.h"

#include "core/core_errors.h"
#include "voice/voice_sound_cipher.h"

#include <QPointer>
#include <QScopeGuard>

namespace tolvane::voice {

namespace {

QString newTransferId()
{
    // 32 random bytes are hashed and the first 32 of the 64 hex digits kept, so an id carries 128
    // bits.
    QByteArray seed(32, Qt::Uninitialized);
    if (!crypto::randomBytes(reinterpret_cast<unsigned char*>(seed.data()), 32))
        throw core::Error(QStringLiteral("The random source failed"));
    return QString::fromLatin1(crypto::sha256(seed).toHex().left(32));
}

QString associatedText(const QString& roomId, const QString& sid, const QString& transferId)
{
    return roomId + QLatin1Char('/') + sid + QLatin1Char('/') + transferId;
}

}  // namespace

SoundWire::SoundWire(rtc::RoomClient& room, const EncryptedCall& call, rtc::KeyProvider& keys,
                     std::function<void(domain::SoundClip)> onClip, core::Clock& clock, QObject* parent)
    : QObject(parent), m_room(room), m_call(call), m_keys(keys), m_onClip(std::move(onClip)), m_clock(clock)
{
}

qint64 SoundWire::wholeSecondsSince(core::Millis then) const
{
    // Division drops the fraction: 7,999 ms counts as 7 seconds and is still inside an 8-second
    // spacing, 8,000 ms is not.
    return (m_clock.elapsed() - then).count() / 1000;
}

QCoro::Task<> SoundWire::send(domain::SoundClip clip)
{
    if (m_disposed || m_sending || !m_call.ready() || !clip.valid())
        throw core::Error(QStringLiteral("Sound is not ready"));
    if (m_lastSent && wholeSecondsSince(*m_lastSent) < kSendSpacingSeconds)
        throw core::Error(QStringLiteral("Wait a moment between sounds"));
    const auto local = m_room.localParticipant();
    if (!local)
        throw core::Error(QStringLiteral("Sound is not ready"));
    const QString transferId = newTransferId();
    m_sending = true;
    // Stamped before sealing and publishing, so an attempt that fails there also starts the wait;
    // the refusals above leave the stamp alone.
    m_lastSent = m_clock.elapsed();

    // The object may be destroyed while the coroutine is suspended, so `self` is checked after a
    // `co_await` before any member is touched.
    QPointer<SoundWire> self(this);
    try {
        QByteArray sealed;
        {
            auto key = m_keys.exportKey(local->identity);
            if (!key)
                throw core::Error(QStringLiteral("Sound is not ready"));
            // The key is wiped at the end of this block, before the first suspension, and so never
            // stays in memory while chunks are paced out.
            const auto wipeKey = qScopeGuard([&key] { crypto::wipe(*key); });
            sealed = SoundCipher::sealClip(clip, *key,
                                           associatedText(m_call.crypto().roomId(), local->sid, transferId));
        }
        const QByteArray id = transferId.toLatin1();
        const qsizetype count = chunkCount(sealed.size());
        for (qsizetype i = 0; i < count; ++i) {
            if (!self || m_disposed)
                throw core::Error(QStringLiteral("Call ended"));
            QByteArray message = chunkMessage(id, sealed, i);
            co_await m_room.publishData(std::move(message), kSoundTopic);
            // Pauses fall only between chunks: three chunks take two pauses, 50 ms in all.
            if (i + 1 < count) {
                if (!self)
                    throw core::Error(QStringLiteral("Call ended"));
                co_await m_clock.sleep(kChunkGap);
            }
        }
    } catch (...) {
        if (self)
            m_sending = false;
        throw;
    }
    if (self)
        m_sending = false;
}

void SoundWire::receive(const rtc::DataPacket& packet)
{
    if (m_disposed || !packet.sender || packet.payload.size() > kMaxMessageBytes)
        return;
    const rtc::DataSender sender = *packet.sender;
    // The session id must match too, so a packet from an identity's earlier session is dropped
    // after it rejoins.
    const auto current = m_room.remoteParticipant(sender.identity);
    if (sender.sid.isEmpty() || !current || current->sid != sender.sid)
        return;
    try {
        receiveChunk(sender, packet.payload);
    } catch (...) {
        // The sender's unfinished transfer is abandoned; nothing is shown.
        m_assemblies.erase(sender.sid);
    }
}

void SoundWire::receiveChunk(const rtc::DataSender& sender, QByteArrayView payload)
{
    const auto chunk = crypto::parseJsonObject(payload);
    if (!chunk)
        throw core::FormatError(QStringLiteral("Invalid sound packet"));
    const QString transferId = crypto::textMember(*chunk, "id").value_or(QString());
    const QString completedKey = sender.sid + QLatin1Char(':') + transferId;
    // A late duplicate chunk of a finished transfer would otherwise open a new assembly.
    if (m_completed.contains(completedKey))
        return;

    const core::Millis now = m_clock.elapsed();
    // Runs before the lookup: expired transfers free their slots, and no iterator is held yet that
    // the erasure could invalidate.
    std::erase_if(m_assemblies, [&](const auto& entry) { return entry.second.expiredAt(now); });

    auto assembly = m_assemblies.find(sender.sid);
    if (assembly == m_assemblies.end()) {
        if (static_cast<int>(m_assemblies.size()) >= kMaxTransfers)
            return;
        // Starts old enough to allow the next are forgotten, so sessions that come and go
        // leave nothing behind.
        m_lastStart.removeIf([&](QHash<QString, core::Millis>::iterator start) {
            return wholeSecondsSince(start.value()) >= kSendSpacingSeconds;
        });
        if (const auto last = m_lastStart.constFind(sender.sid);
            last != m_lastStart.constEnd() && wholeSecondsSince(*last) < kSendSpacingSeconds)
            return;
        assembly = m_assemblies.emplace(sender.sid, SoundAssembly(now)).first;
        // Kept even when the transfer later fails, so a bad first chunk also costs the sender the
        // full spacing.
        m_lastStart.insert(sender.sid, now);
    }
    auto sealed = assembly->second.add(*chunk, now);
    if (!sealed)
        return;
    // The transfer is closed and remembered before decoding, so a clip that fails to open is not
    // assembled again.
    m_assemblies.erase(assembly);
    rememberCompleted(completedKey);
    decode(sender, transferId, std::move(*sealed));
}

void SoundWire::rememberCompleted(const QString& key)
{
    // Makes room first, so at most 256 keys are held. The caller has checked that `key` is new;
    // queue and set stay in step.
    if (static_cast<int>(m_completedOrder.size()) >= kMaxCompleted) {
        m_completed.remove(m_completedOrder.front());
        m_completedOrder.pop_front();
    }
    m_completedOrder.push_back(key);
    m_completed.insert(key);
}

void SoundWire::decode(const rtc::DataSender& sender, const QString& transferId, QByteArray sealed)
{
    // Any failure here loses the clip silently: no key yet, a wrong key, tampering, a bad clip.
    try {
        auto key = m_keys.exportKey(sender.identity);
        if (!key)
            return;
        // Wiped however the opening ends: a forged clip fails it.
        const auto wipeKey = qScopeGuard([&key] { crypto::wipe(*key); });
        // `plaintext` points into `sealed`, which must stay alive and unchanged until the clip is
        // parsed.
        const QByteArrayView plaintext =
            SoundCipher::openInPlace(sealed, *key, associatedText(m_call.crypto().roomId(), sender.sid, transferId));
        const auto current = m_room.remoteParticipant(sender.identity);
        if (m_disposed || !current || current->sid != sender.sid)
            return;
        // One gap for all senders together; a clip arriving inside it is dropped, not queued.
        if (m_lastDelivered && wholeSecondsSince(*m_lastDelivered) < kDeliveryGapSeconds)
            return;
        domain::SoundClip clip = domain::SoundClip::fromJson(plaintext);
        // Set only after opening and parsing succeed, so a forged or malformed clip cannot hold
        // back a good one.
        m_lastDelivered = m_clock.elapsed();
        m_onClip(std::move(clip));
    } catch (...) {
    }
}

void SoundWire::dispose()
{
    // A running `send` sees this before its next chunk and fails with "Call ended".
    m_disposed = true;
    m_assemblies.clear();
    m_lastStart.clear();
    m_completed.clear();
    m_completedOrder.clear();
}

}  // namespace tolvane::voice
