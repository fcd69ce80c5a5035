#include "voice/voice_sound_cipher.h"

namespace tolvane::voice {

namespace {

// Derived afresh for every clip; never kept.
crypto::SecretBytes soundKey(QByteArrayView keyMaterial)
{
    auto key = crypto::hkdfSha256(keyMaterial, QByteArrayView(kSoundLabel), {}, crypto::kKeySize);
    if (!key)
        throw core::Error(QStringLiteral("Key derivation failed"));
    return std::move(*key);
}

}  // namespace

QByteArray SoundCipher::seal(QByteArrayView plaintext, QByteArrayView keyMaterial, const QString& associated)
{
    QByteArray nonce(crypto::kNonceSize, Qt::Uninitialized);
    if (!crypto::randomBytes(reinterpret_cast<unsigned char*>(nonce.data()), crypto::kNonceSize))
        throw core::Error(QStringLiteral("The random source failed"));
    return sealWithNonce(plaintext, keyMaterial, associated, nonce);
}

QByteArray SoundCipher::sealWithNonce(QByteArrayView plaintext, QByteArrayView keyMaterial, const QString& associated,
                                      QByteArrayView nonce)
{
    const auto key = soundKey(keyMaterial);
    auto sealed = crypto::aesGcmSeal(key, nonce, plaintext, associated.toUtf8(), nonce);
    if (!sealed)
        throw core::Error(QStringLiteral("Sealing failed"));
    return std::move(*sealed);
}

QByteArray SoundCipher::open(QByteArrayView sealed, QByteArrayView keyMaterial, const QString& associated)
{
    if (sealed.size() < kMinSealedSound)
        throw core::FormatError(QStringLiteral("Invalid sound"));
    const auto key = soundKey(keyMaterial);
    auto plaintext = crypto::aesGcmOpen(key, sealed.first(crypto::kNonceSize),
                                               sealed.sliced(crypto::kNonceSize), associated.toUtf8());
    if (!plaintext)
        throw crypto::AuthenticationFailed();
    return std::move(*plaintext);
}

}  // namespace tolvane::voice
