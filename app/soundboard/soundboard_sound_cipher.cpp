/*
 * Encrypts and decrypts a sound with AES-GCM under a key that HKDF-SHA256 derives from the
 * caller's key material and a fixed label. The sealed form is the nonce followed by the cipher's
 * output, and open splits it at the same point. Both sides must pass the same associated text, or
 * opening fails.
 */
#include "soundboard/soundboard_sound_cipher.h"

namespace tolvane::soundboard {

namespace {

// Derived afresh for every clip; never kept.
voice::SecretBytes soundKey(QByteArrayView keyMaterial)
{
    auto key = voice::crypto::hkdfSha256(keyMaterial, QByteArrayView(kSoundLabel), {}, voice::crypto::kKeySize);
    if (!key)
        throw core::Error(QStringLiteral("Key derivation failed"));
    return std::move(*key);
}

}  // namespace

QByteArray SoundCipher::seal(QByteArrayView plaintext, QByteArrayView keyMaterial, const QString& associated)
{
    QByteArray nonce(voice::crypto::kNonceSize, Qt::Uninitialized);
    if (!voice::crypto::randomBytes(reinterpret_cast<unsigned char*>(nonce.data()), voice::crypto::kNonceSize))
        throw core::Error(QStringLiteral("The random source failed"));
    return sealWithNonce(plaintext, keyMaterial, associated, nonce);
}

// The same key material gives the same key each time, so a nonce must not be used twice with it;
// AES-GCM loses its protection when one repeats.
QByteArray SoundCipher::sealWithNonce(QByteArrayView plaintext, QByteArrayView keyMaterial, const QString& associated,
                                      QByteArrayView nonce)
{
    const auto key = soundKey(keyMaterial);
    auto sealed = voice::crypto::aesGcmSeal(key, nonce, plaintext, associated.toUtf8());
    if (!sealed)
        throw core::Error(QStringLiteral("Sealing failed"));
    return nonce.toByteArray() + *sealed;
}

QByteArray SoundCipher::open(QByteArrayView sealed, QByteArrayView keyMaterial, const QString& associated)
{
    // Has to come before the split below, because first and sliced require that many bytes to be
    // present.
    if (sealed.size() < kMinSealedSound)
        throw core::FormatError(QStringLiteral("Invalid sound"));
    const auto key = soundKey(keyMaterial);
    auto plaintext = voice::crypto::aesGcmOpen(key, sealed.first(voice::crypto::kNonceSize),
                                               sealed.sliced(voice::crypto::kNonceSize), associated.toUtf8());
    if (!plaintext)
        throw voice::AuthenticationFailed();
    return std::move(*plaintext);
}

}  // namespace tolvane::soundboard
