#pragma once

// The key agreement inside one call. Every participant encrypts its audio with its own random
// media key and hands that key to each peer sealed for that peer alone (PeerCrypto). Peers are
// found through hello messages on the keys topic; a peer's audio is subscribed only once its key
// is held, and never when the track is not frame-encrypted with AES-GCM. When someone leaves,
// the local media key is replaced and sent again to the peers who remain.
//
// Peers are hostile: a key message that is malformed or cannot be opened is dropped (and logged
// once per participant session and fault), a second public key for the same session is refused and
// the person marked unconfirmed, and only current members of the room (when the list is given)
// are sealed to. The call fails only when this side cannot establish encryption.
//
// Threading: UI thread only. `receive` filters and queues; every change of protocol state after
// `start` runs inside queued tasks, one at a time, at most 64 waiting.

#include "core/core_clock.h"
#include "rtc/rtc_room_client.h"
#include "crypto/crypto_json.h"
#include "voice/voice_peer_crypto.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane::voice {

inline const QString kKeysTopic = QStringLiteral("tolvane.keys.v1");
inline const QString kKeyAgreementFailed = QStringLiteral("Encrypted voice could not be established. Please rejoin.");
inline const QString kNoKeyFromParticipant =
    QStringLiteral("Could not establish encrypted audio with a participant. Leave and rejoin the call.");

class EncryptedCall final : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxPacketBytes = 2048;
    static constexpr int kMaxPending = 64;
    static constexpr core::Millis kTick{3000};
    static constexpr core::Millis kKeyDeadline{24000};

    using Task = std::function<QCoro::Task<>()>;

    EncryptedCall(std::unique_ptr<PeerCrypto> crypto, rtc::KeyProvider& keys, std::function<void()> onChange,
                  std::function<void(QString)> onFailure, rtc::RoomClient& room,
                  core::Clock& clock = core::Clock::system(), QObject* parent = nullptr);
    ~EncryptedCall() override;

    // Installs the local media key, greets everyone and starts the 3-second tick. Once, after the
    // room has connected.
    QCoro::Task<> start();
    // A hello to everyone, or to the identity `to` only.
    QCoro::Task<> hello(std::optional<QString> to = std::nullopt);
    // One data packet of the keys topic. Returns at once; bad packets are dropped silently.
    void receive(const rtc::DataPacket& packet);
    // Runs `task` after every task queued before it; dropped when disposed or 64 are waiting.
    void enqueue(Task task);
    // Forgets peers that left (and rotates the local key if any did), subscribes to the audio
    // of everyone whose key is held and greets anyone not yet known.
    QCoro::Task<> syncParticipants();
    void dispose();
    // The identities of the room's current members: from now on keys are sealed only to them, and
    // a peer no longer among them is dropped as if it had left. Until the first call, everyone is
    // sealed to.
    void setMembers(QSet<QString> identities);
    // Puts the keys topic under the member list: nobody is sealed to before setMembers.
    void awaitMembers();

    // Identity -> safety code, one per peer, computed now.
    [[nodiscard]] QMap<QString, QString> safetyCodes() const;
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] const PeerCrypto& crypto() const { return *m_crypto; }
    [[nodiscard]] qint64 generation() const { return m_generation; }
    [[nodiscard]] int pendingTasks() const { return m_pending; }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }
    // True once dispose has overwritten the local media key.
    [[nodiscard]] bool localKeyWiped() const { return m_localKey.isZero(); }
    [[nodiscard]] QStringList peerIdentities() const { return m_peers.keys(); }
    // Peers whose present session offered a second, different public key: the first is kept, but
    // this person's key could not be confirmed.
    [[nodiscard]] QSet<QString> unconfirmedPeers() const;

private:
    struct Peer {
        QByteArray publicKey;
        QString sid;
    };

    QCoro::Task<> drain();
    QCoro::Task<> handle(rtc::DataSender sender, crypto::Json message);
    QCoro::Task<> tick();
    QCoro::Task<> send(crypto::Json members, std::optional<QString> to);
    QCoro::Task<> sendKey(QString identity);
    void subscribe(const QString& identity);
    void scheduleTick();
    [[nodiscard]] bool isCurrent(const rtc::DataSender& sender) const;
    [[nodiscard]] bool isMember(const QString& identity) const;
    // Logs a peer's fault once per session and kind, so a flood of bad packets is one line.
    void dropped(const rtc::DataSender& sender, const char* fault);
    [[nodiscard]] QString ownSid() const;

    std::unique_ptr<PeerCrypto> m_crypto;
    rtc::KeyProvider& m_keys;
    std::function<void()> m_onChange;
    std::function<void(QString)> m_onFailure;
    rtc::RoomClient& m_room;
    core::Clock& m_clock;

    QMap<QString, Peer> m_peers;                    // identity -> accepted key and sid
    QHash<QString, qint64> m_receivedGenerations;   // sid -> last accepted generation
    QHash<QString, core::Millis> m_waitingSince;    // sid -> when its missing key was noticed
    QSet<QString> m_greeted;                        // sids answered with a directed hello
    QSet<QString> m_unconfirmed;                    // sids that offered a second public key
    QSet<QString> m_logged;                         // "sid/fault" already logged
    std::optional<QSet<QString>> m_members;         // identities that may be sealed to
    crypto::SecretBytes m_localKey;
    QString m_localIdentity;
    qint64 m_generation = 0;
    int m_pending = 0;
    bool m_disposed = false;
    bool m_ready = false;
    bool m_draining = false;
    std::deque<Task> m_queue;
    std::unique_ptr<core::TimerHandle> m_tick;
    std::unique_ptr<core::TimerHandle> m_retiredTick;
};

}  // namespace tolvane::voice
