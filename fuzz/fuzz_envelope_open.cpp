// Envelope openers: the sealed media key of a key message and the sealed sound clip. First byte
// picks: 0 the input as envelope text, 1 the input as the envelope's bytes, 2 the input as the
// plaintext of a correctly sealed envelope (reaching the media-key parser), 3 the input as a
// sealed clip (opened both ways), 4 the input as a correctly sealed clip's plaintext (reaching the
// clip parser; a valid clip must also seal the same through the clip's own writer).

#include "domain/domain_sound_clip.h"
#include "voice/voice_sound_cipher.h"
#include "crypto/crypto_json.h"
#include "voice/voice_peer_crypto.h"

#include <cstdint>
#include <exception>

using namespace tolvane;

namespace {

const QString kRoom = QStringLiteral("Rm7Qk2ZpXa9LbC3dEf4G");

// The envelope PeerCrypto would produce for `plaintext`, built from the primitives.
QString sealPlaintext(const voice::PeerCrypto& sender, const voice::PeerCrypto& recipient, const QByteArray& plaintext)
{
    const auto shared = crypto::X25519KeyPair::fromPrivateKey(QByteArray(32, 1))->agree(recipient.publicKey());
    const auto key = crypto::hkdfSha256(shared->view(), QByteArrayView(voice::kCallKeyLabel),
                                               (kRoom + "/PA_s/PA_r").toUtf8(), 32);
    const crypto::Json associated = crypto::Json::array(
        {voice::kKeyMessageLabel, kRoom.toStdString(), "PA_s", "PA_r", sender.publicText().toStdString(),
         recipient.publicText().toStdString()});
    const QByteArray nonce(12, 3);
    const auto sealed = crypto::aesGcmSeal(*key, nonce, plaintext, crypto::dumpJson(associated));
    return QString::fromLatin1((nonce + *sealed).toBase64());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 400'000)
        return 0;
    static const auto sender = voice::PeerCrypto::fromPrivateKey(kRoom, QByteArray(32, 1));
    static const auto recipient = voice::PeerCrypto::fromPrivateKey(kRoom, QByteArray(32, 2));
    const QByteArray input(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QByteArray mediaKey(32, 9);
    const QString associated = kRoom + "/PA_s/0123456789abcdef0123456789abcdef";
    try {
        switch (data[0] % 5) {
        case 0:
            (void)recipient->open(QString::fromLatin1(input), "PA_r", sender->publicKey(), "PA_s");
            break;
        case 1:
            (void)recipient->open(QString::fromLatin1(input.toBase64()), "PA_r", sender->publicKey(), "PA_s");
            break;
        case 2: {
            const auto opened = recipient->open(sealPlaintext(*sender, *recipient, input), "PA_r", sender->publicKey(),
                                                "PA_s");
            if (opened.key.size() != 32 || opened.generation < 0)
                __builtin_trap();
            break;
        }
        case 3: {
            QByteArray inPlace = input;
            (void)voice::SoundCipher::openInPlace(inPlace, mediaKey, associated);
            (void)voice::SoundCipher::open(input, mediaKey, associated);
            break;
        }
        default: {
            QByteArray sealed = voice::SoundCipher::sealWithNonce(input, mediaKey, associated, QByteArray(12, 5));
            if (voice::SoundCipher::open(sealed, mediaKey, associated) != input)
                __builtin_trap();
            const auto clip = domain::SoundClip::fromJson(input);
            if (!clip.valid())
                __builtin_trap();
            // A valid clip seals the same through its own writer and reads back the same in place.
            const QByteArray again = voice::SoundCipher::sealClip(clip, mediaKey, associated, QByteArray(12, 5));
            if (again != voice::SoundCipher::sealWithNonce(clip.toJson(), mediaKey, associated, QByteArray(12, 5))
                || !(domain::SoundClip::fromJson(voice::SoundCipher::openInPlace(sealed, mediaKey, associated)) == clip))
                __builtin_trap();
            break;
        }
        }
    } catch (const std::exception&) {
        // Refusals are expected; crashes, leaks and undefined behaviour are what is looked for.
    }
    return 0;
}
