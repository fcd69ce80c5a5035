#pragma once

// Sends soundboard clips into the call and puts incoming ones back together. A clip is sealed
// with a key derived from the sender's media key (SoundCipher), cut into 8,000-byte chunks sent
// 25 ms apart on the sound topic, reassembled per sender (SoundAssembly), opened with the media
// key this side holds for the sender, checked, and handed to `onClip`.
//
// Threading: UI thread only. Every bound on the receiving side (8 transfers, 45 chunks, 350,549
// bytes, 12,000-byte messages, 15-second expiry, 256 remembered transfers) holds memory down
// whatever peers send; every incoming failure is silent.

#include "core/core_clock.h"
#include "rtc/rtc_room_client.h"
#include "domain/domain_sound_clip.h"
#include "voice/voice_sound_assembly.h"
#include "voice/voice_encrypted_call.h"

#include <QHash>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace tolvane::voice {

inline const QString kSoundTopic = QStringLiteral("tolvane.sound.v1");

class SoundWire final : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxMessageBytes = 12'000;
    static constexpr int kMaxTransfers = 8;
    static constexpr int kMaxCompleted = 256;
    static constexpr core::Millis kChunkGap{25};
    static constexpr int kSendSpacingSeconds = 8;
    static constexpr int kDeliveryGapSeconds = 2;

    SoundWire(rtc::RoomClient& room, const EncryptedCall& call, rtc::KeyProvider& keys,
              std::function<void(domain::SoundClip)> onClip, core::Clock& clock = core::Clock::system(),
              QObject* parent = nullptr);

    // Completes when the last chunk has been handed to the room. Fails with core::Error
    // "Sound is not ready", "Wait a moment between sounds", "Call ended", or the failure of
    // sealing or publishing.
    QCoro::Task<> send(domain::SoundClip clip);
    // One data message of the sound topic; returns at once.
    void receive(const rtc::DataPacket& packet);
    void dispose();

    [[nodiscard]] bool isSending() const { return m_sending; }
    [[nodiscard]] int transfersInProgress() const { return static_cast<int>(m_assemblies.size()); }

private:
    void receiveChunk(const rtc::DataSender& sender, QByteArrayView payload);
    void decode(const rtc::DataSender& sender, const QString& transferId, QByteArray sealed);
    void rememberCompleted(const QString& key);
    [[nodiscard]] qint64 wholeSecondsSince(core::Millis then) const;

    rtc::RoomClient& m_room;
    const EncryptedCall& m_call;
    rtc::KeyProvider& m_keys;
    std::function<void(domain::SoundClip)> m_onClip;
    core::Clock& m_clock;

    std::map<QString, SoundAssembly> m_assemblies;  // sender sid -> transfer in progress
    QHash<QString, core::Millis> m_lastStart;       // sender sid -> start of its last transfer
    std::deque<QString> m_completedOrder;           // "sid:id", oldest first
    QSet<QString> m_completed;
    bool m_disposed = false;
    bool m_sending = false;
    std::optional<core::Millis> m_lastSent;
    std::optional<core::Millis> m_lastDelivered;
};

}  // namespace tolvane::voice
