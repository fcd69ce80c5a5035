#pragma once

// Seals and opens one sound clip with a key derived from the sender's media key of the call.
// Sealed form: 12-byte nonce, AES-256-GCM ciphertext, 16-byte tag. The associated text binds
// the clip to the room, the sender's session and the transfer.

#include "crypto/crypto_primitives.h"
#include "domain/domain_sound_clip.h"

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

    // For a whole clip, in the one buffer that travels (a largest clip is 350 KB): `sealClip`
    // writes the clip's JSON text and encrypts it where it lies; `openInPlace` decrypts `sealed`
    // where it lies and returns the plaintext, a view into it. Throws as `open`. A `nonce` is
    // given by known-answer tests only; otherwise a fresh one is drawn.
    [[nodiscard]] static QByteArray sealClip(const domain::SoundClip& clip, QByteArrayView keyMaterial,
                                             const QString& associated, QByteArrayView nonce = {});
    [[nodiscard]] static QByteArrayView openInPlace(QByteArray& sealed, QByteArrayView keyMaterial,
                                                    const QString& associated);
};

}  // namespace tolvane::voice
