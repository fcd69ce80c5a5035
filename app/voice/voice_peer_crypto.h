#pragma once

// The local key pair of one call and everything done with it: sealing a media key for one
// peer, opening a media key sealed for us, and the safety code two people compare.
//
// A sealing key is bound to the room and to both session ids and is derived afresh for every
// seal and open; no sealing key is ever kept or exported, nor is the private key.

#include "crypto/crypto_primitives.h"

#include <QString>

#include <memory>

namespace tolvane::voice {

// Labels shared by every client of the protocol. Changing one splits the protocol.
inline constexpr char kCallKeyLabel[] = "tolvane-call-v1-kx";     // HKDF salt of sealing keys
inline constexpr char kKeyMessageLabel[] = "tolvane-keys-v1";     // first member of the seal's associated data
inline constexpr char kSafetyLabel[] = "tolvane-safetycode";      // first member of the safety code's input
static_assert(sizeof(kCallKeyLabel) - 1 == 18 && sizeof(kKeyMessageLabel) - 1 == 15 && sizeof(kSafetyLabel) - 1 == 18);

inline constexpr int kMinEnvelopeBytes = 29;
inline constexpr int kMaxEnvelopeBytes = 1024;

struct OpenedKey {
    qint64 generation = 0;
    crypto::SecretBytes key;
};

class PeerCrypto {
public:
    // A fresh key pair for the room `roomId`. Throws when the random source fails.
    [[nodiscard]] static std::unique_ptr<PeerCrypto> create(QString roomId);
    // From a known private key, for known-answer tests.
    [[nodiscard]] static std::unique_ptr<PeerCrypto> fromPrivateKey(QString roomId, QByteArrayView privateKey);
    // 32 bytes from the secure random source; throws when it fails.
    [[nodiscard]] static crypto::SecretBytes randomKey();

    [[nodiscard]] const QString& roomId() const { return m_roomId; }
    [[nodiscard]] const QByteArray& publicKey() const { return m_keys.publicKey(); }
    [[nodiscard]] QString publicText() const { return QString::fromLatin1(publicKey().toBase64()); }

    // The envelope (base64 of nonce, ciphertext and tag) carrying `mediaKey` and `generation`
    // from `ownSid` to the peer `recipientSid`.
    [[nodiscard]] QString seal(qint64 generation, QByteArrayView mediaKey, const QString& recipientSid,
                               QByteArrayView recipientPublic, const QString& ownSid) const;
    // Same with a given nonce; for known-answer tests only (a nonce must never repeat).
    [[nodiscard]] QString sealWithNonce(qint64 generation, QByteArrayView mediaKey, const QString& recipientSid,
                                        QByteArrayView recipientPublic, const QString& ownSid,
                                        QByteArrayView nonce) const;
    // Opens an envelope sealed for `ownSid` by `senderSid`. Throws core::FormatError "Invalid
    // envelope" or "Invalid media key", AuthenticationFailed, or the key-agreement errors below.
    [[nodiscard]] OpenedKey open(const QString& envelope, const QString& ownSid, QByteArrayView senderPublic,
                                 const QString& senderSid) const;
    // 8 groups of 4 upper-case hex digits, the same on both sides.
    [[nodiscard]] QString safetyCode(const QString& ownSid, const QString& peerSid, QByteArrayView peerPublic) const;

private:
    PeerCrypto(QString roomId, crypto::X25519KeyPair keys);
    // The sealing key from `fromSid` to `toSid`. Throws "Invalid public key" / "Invalid key agreement".
    [[nodiscard]] crypto::SecretBytes sealingKey(QByteArrayView otherPublic, const QString& fromSid, const QString& toSid) const;
    [[nodiscard]] QByteArray associatedData(const QString& senderSid, const QString& recipientSid,
                                            QByteArrayView senderPublic, QByteArrayView recipientPublic) const;

    QString m_roomId;
    crypto::X25519KeyPair m_keys;
};

}  // namespace tolvane::voice
