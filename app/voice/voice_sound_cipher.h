#pragma once

// Seals and opens one sound clip with a key derived from the sender's media key of the call.
// Sealed form: 12-byte nonce, AES-256-GCM ciphertext, 16-byte tag. The associated text binds
// the clip to the room, the sender's session and the transfer.

#include "crypto/crypto_primitives.h"

#include <QByteArray>
#include <QString>

namespace tolvane::voice {

inline constexpr char kSoundLabel[] = "tolvane-sound-key";  // HKDF salt, shared by every client
static_assert(sizeof(kSoundLabel) - 1 == 17);

inline constexpr int kMinSealedSound = 29;

class SoundCipher {
public:
    [[nodiscard]] static QByteArray seal(QByteArrayView plaintext, QByteArrayView keyMaterial,
                                         const QString& associated);
    // With a given nonce; for known-answer tests only.
    [[nodiscard]] static QByteArray sealWithNonce(QByteArrayView plaintext, QByteArrayView keyMaterial,
                                                  const QString& associated, QByteArrayView nonce);
    // Throws core::FormatError "Invalid sound" below 29 bytes, crypto::AuthenticationFailed when
    // the tag does not match.
    [[nodiscard]] static QByteArray open(QByteArrayView sealed, QByteArrayView keyMaterial, const QString& associated);
};

}  // namespace tolvane::voice
