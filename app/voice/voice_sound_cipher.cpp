/*
 * Seals and opens sound clips with AES-GCM, laid out as nonce, ciphertext and tag in one buffer.
 * The sealing methods differ in how they fill the buffer and where the nonce comes from, then
 * share sealInPlace; open works on a copy through openInPlace. The key is derived from the
 * caller's key material by HKDF. The associated text is authenticated but not stored, so the
 * opener must supply the same one.
 */
#include "voice/voice_sound_cipher.h"

namespace tolvane::voice {

namespace {

// Derived afresh for every clip; never kept.
crypto::SecretBytes soundKey(QByteArrayView keyMaterial)
{
    // Equal key material gives an equal key each time, so clips sealed under it are kept apart by
    // their nonces; a repeated nonce breaks AES-GCM.
    auto key = crypto::hkdfSha256(keyMaterial, QByteArrayView(kSoundLabel), {}, crypto::kKeySize);
    if (!key)
        throw core::Error(QStringLiteral("Key derivation failed"));
    return std::move(*key);
}

QByteArray freshNonce()
{
    QByteArray nonce(crypto::kNonceSize, Qt::Uninitialized);
    if (!crypto::randomBytes(reinterpret_cast<unsigned char*>(nonce.data()), crypto::kNonceSize))
        throw core::Error(QStringLiteral("The random source failed"));
    return nonce;
}

// `buffer` holds room for the nonce, the plaintext, then room for the tag; it becomes the sealed form.
void sealInPlace(QByteArray& buffer, QByteArrayView keyMaterial, const QString& associated, QByteArrayView nonce)
{
    // The smallest buffer allowed has room for nonce and tag alone, which makes `size` 0; a
    // smaller one would make it negative.
    if (nonce.size() != crypto::kNonceSize || buffer.size() < crypto::kNonceSize + crypto::kTagSize)
        throw core::Error(QStringLiteral("Sealing failed"));
    const auto key = soundKey(keyMaterial);
    char* text = buffer.data();
    std::copy_n(nonce.data(), crypto::kNonceSize, text);
    const qsizetype size = buffer.size() - crypto::kNonceSize - crypto::kTagSize;
    if (!crypto::aesGcmSealInPlace(key, nonce, text + crypto::kNonceSize, size, associated.toUtf8(),
                                   text + crypto::kNonceSize + size))
        throw core::Error(QStringLiteral("Sealing failed"));
}

}  // namespace

// The returned view points into `sealed` and is valid while that array is neither changed nor
// destroyed.
QByteArrayView SoundCipher::openInPlace(QByteArray& sealed, QByteArrayView keyMaterial, const QString& associated)
{
    if (sealed.size() < kMinSealedSound)
        throw core::FormatError(QStringLiteral("Invalid sound"));
    const auto key = soundKey(keyMaterial);
    const qsizetype size = sealed.size() - crypto::kNonceSize - crypto::kTagSize;
    char* text = sealed.data();
    const QByteArray nonce(text, crypto::kNonceSize);
    const QByteArray tag(text + crypto::kNonceSize + size, crypto::kTagSize);
    // Throws before a view is handed out, so the caller never receives text whose tag did not
    // match.
    if (!crypto::aesGcmOpenInPlace(key, nonce, text + crypto::kNonceSize, size, tag, associated.toUtf8()))
        throw crypto::AuthenticationFailed();
    return QByteArrayView(text + crypto::kNonceSize, size);
}

QByteArray SoundCipher::seal(QByteArrayView plaintext, QByteArrayView keyMaterial, const QString& associated)
{
    return sealWithNonce(plaintext, keyMaterial, associated, freshNonce());
}

QByteArray SoundCipher::sealWithNonce(QByteArrayView plaintext, QByteArrayView keyMaterial, const QString& associated,
                                      QByteArrayView nonce)
{
    QByteArray sealed(crypto::kNonceSize + plaintext.size() + crypto::kTagSize, Qt::Uninitialized);
    std::copy_n(plaintext.data(), plaintext.size(), sealed.data() + crypto::kNonceSize);
    sealInPlace(sealed, keyMaterial, associated, nonce);
    return sealed;
}

QByteArray SoundCipher::open(QByteArrayView sealed, QByteArrayView keyMaterial, const QString& associated)
{
    QByteArray buffer = sealed.toByteArray();
    const QByteArrayView plaintext = openInPlace(buffer, keyMaterial, associated);
    // `buffer` ends with this method, so the plaintext is copied out of it.
    return plaintext.toByteArray();
}

QByteArray SoundCipher::sealClip(const domain::SoundClip& clip, QByteArrayView keyMaterial, const QString& associated,
                                 QByteArrayView nonce)
{
    // The JSON is appended right behind the gap for the nonce, so no separate plaintext array is
    // needed here; room for the tag follows once the length is known.
    QByteArray sealed(crypto::kNonceSize, Qt::Uninitialized);
    clip.appendJson(sealed, crypto::kTagSize);
    sealed.resize(sealed.size() + crypto::kTagSize);
    // An empty nonce asks for a random one. `drawn` is a named array, so the view of it stays
    // valid during the call.
    const QByteArray drawn = nonce.isEmpty() ? freshNonce() : QByteArray();
    sealInPlace(sealed, keyMaterial, associated, nonce.isEmpty() ? QByteArrayView(drawn) : nonce);
    return sealed;
}

}  // namespace tolvane::voice
