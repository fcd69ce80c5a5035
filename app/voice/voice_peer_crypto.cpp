/*
 * Seals a media key for one peer, opens one sealed by a peer, and derives the code both people
 * compare. Sealing and opening meet in sealingKey, which turns the X25519 agreement into a key for
 * one direction in one room, and in associatedData, which ties the ciphertext to the room, session
 * ids and public keys. Both sides must therefore name sender and recipient in the same order, or
 * opening fails. Bad input from a peer throws FormatError or AuthenticationFailed, while a failing
 * local step throws core::Error.
 */
#include "voice/voice_peer_crypto.h"

#include "crypto/crypto_json.h"

#include <QStringList>

#include <openssl/crypto.h>

namespace tolvane::voice {

namespace {

// The encoded length of an envelope of 29 to 1024 bytes; checked before decoding anything.
constexpr qsizetype kMinEnvelopeText = (kMinEnvelopeBytes + 2) / 3 * 4;
// With 29 and 1024 bytes the limits are 40 and 1368 characters. Forty characters can still decode
// to 28 bytes, so open checks the decoded size as well.
constexpr qsizetype kMaxEnvelopeText = (kMaxEnvelopeBytes + 2) / 3 * 4;

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

[[noreturn]] void invalidEnvelope()
{
    throw core::FormatError(QStringLiteral("Invalid envelope"));
}

[[noreturn]] void invalidMediaKey()
{
    throw core::FormatError(QStringLiteral("Invalid media key"));
}

}  // namespace

PeerCrypto::PeerCrypto(QString roomId, crypto::X25519KeyPair keys) : m_roomId(std::move(roomId)), m_keys(std::move(keys))
{
}

std::unique_ptr<PeerCrypto> PeerCrypto::create(QString roomId)
{
    auto keys = crypto::X25519KeyPair::generate();
    if (!keys)
        throw core::Error(QStringLiteral("Could not create a key pair"));
    return std::unique_ptr<PeerCrypto>(new PeerCrypto(std::move(roomId), std::move(*keys)));
}

std::unique_ptr<PeerCrypto> PeerCrypto::fromPrivateKey(QString roomId, QByteArrayView privateKey)
{
    auto keys = crypto::X25519KeyPair::fromPrivateKey(privateKey);
    if (!keys)
        throw core::Error(QStringLiteral("Invalid private key"));
    return std::unique_ptr<PeerCrypto>(new PeerCrypto(std::move(roomId), std::move(*keys)));
}

crypto::SecretBytes PeerCrypto::randomKey()
{
    auto key = crypto::randomSecret(crypto::kKeySize);
    if (!key)
        throw core::Error(QStringLiteral("The random source failed"));
    return std::move(*key);
}

// Both sides reach the same shared secret, so the info string is what separates the directions: in
// room r, a sealing for b uses "r/a/b" and the reply uses "r/b/a".
crypto::SecretBytes PeerCrypto::sealingKey(QByteArrayView otherPublic, const QString& fromSid, const QString& toSid) const
{
    if (otherPublic.size() != 32)
        throw core::FormatError(QStringLiteral("Invalid public key"));
    const auto shared = m_keys.agree(otherPublic);
    if (!shared)
        throw core::FormatError(QStringLiteral("Invalid key agreement"));
    const QByteArray info = utf8(m_roomId + QLatin1Char('/') + fromSid + QLatin1Char('/') + toSid);
    auto key = crypto::hkdfSha256(shared->view(), QByteArrayView(kCallKeyLabel), info, crypto::kKeySize);
    if (!key)
        throw core::Error(QStringLiteral("Key derivation failed"));
    return std::move(*key);
}

// A JSON array keeps the borders between members, which plain joining would blur. Order and
// encoding must match byte for byte on both sides, since the tag covers them.
QByteArray PeerCrypto::associatedData(const QString& senderSid, const QString& recipientSid,
                                      QByteArrayView senderPublic, QByteArrayView recipientPublic) const
{
    const crypto::Json array = crypto::Json::array({kKeyMessageLabel, crypto::jsonText(m_roomId), crypto::jsonText(senderSid), crypto::jsonText(recipientSid),
                                    senderPublic.toByteArray().toBase64().toStdString(),
                                    recipientPublic.toByteArray().toBase64().toStdString()});
    return crypto::dumpJson(array);
}

QString PeerCrypto::seal(qint64 generation, QByteArrayView mediaKey, const QString& recipientSid,
                         QByteArrayView recipientPublic, const QString& ownSid) const
{
    QByteArray nonce(crypto::kNonceSize, Qt::Uninitialized);
    if (!crypto::randomBytes(reinterpret_cast<unsigned char*>(nonce.data()), crypto::kNonceSize))
        throw core::Error(QStringLiteral("The random source failed"));
    return sealWithNonce(generation, mediaKey, recipientSid, recipientPublic, ownSid, nonce);
}

QString PeerCrypto::sealWithNonce(qint64 generation, QByteArrayView mediaKey, const QString& recipientSid,
                                  QByteArrayView recipientPublic, const QString& ownSid, QByteArrayView nonce) const
{
    if (mediaKey.size() != crypto::kKeySize || generation < 0)
        invalidMediaKey();
    const crypto::SecretBytes key = sealingKey(recipientPublic, ownSid, recipientSid);
    QByteArray keyText = mediaKey.toByteArray().toBase64();
    crypto::Json plain = crypto::Json::object();
    plain["generation"] = generation;
    plain["key"] = keyText.toStdString();
    QByteArray plaintext = crypto::dumpJson(plain);
    auto sealed = crypto::aesGcmSeal(key, nonce, plaintext,
                                     associatedData(ownSid, recipientSid, publicKey(), recipientPublic));
    // Every copy of the key's text goes.
    crypto::wipe(plaintext);
    crypto::wipe(keyText);
    // get_ref reaches the string inside the JSON value; cleansing a copy would leave the key text
    // in memory.
    auto& jsonKey = plain["key"].get_ref<std::string&>();
    OPENSSL_cleanse(jsonKey.data(), jsonKey.size());
    // Checked after the wiping, so a failed seal clears the key text too.
    if (!sealed)
        throw core::Error(QStringLiteral("Sealing failed"));
    // The nonce goes in front unencrypted, because open needs it before it can decrypt.
    return QString::fromLatin1((nonce.toByteArray() + *sealed).toBase64());
}

OpenedKey PeerCrypto::open(const QString& envelope, const QString& ownSid, QByteArrayView senderPublic,
                           const QString& senderSid) const
{
    if (envelope.size() < kMinEnvelopeText || envelope.size() > kMaxEnvelopeText)
        invalidEnvelope();
    const auto decoded = crypto::decodeBase64(envelope.toLatin1());
    if (!decoded || decoded->size() < kMinEnvelopeBytes || decoded->size() > kMaxEnvelopeBytes)
        invalidEnvelope();
    // The sender's id comes first, as in sealWithNonce, where the sender passes its own id first;
    // swapped ids would give another key.
    const crypto::SecretBytes key = sealingKey(senderPublic, senderSid, ownSid);
    const QByteArrayView bytes(*decoded);
    auto plaintext = crypto::aesGcmOpen(key, bytes.first(crypto::kNonceSize), bytes.sliced(crypto::kNonceSize),
                                        associatedData(senderSid, ownSid, senderPublic, publicKey()));
    // A changed byte, a wrong key and a different room or session id end here alike and cannot be
    // told apart.
    if (!plaintext)
        throw crypto::AuthenticationFailed();
    auto object = crypto::parseJsonObject(*plaintext);
    // Wiped before the parse result is checked, so that malformed JSON does not leave the
    // plaintext behind.
    crypto::wipe(*plaintext);
    if (!object)
        invalidMediaKey();
    const auto generation = crypto::integerMember(*object, "generation");
    auto keyText = crypto::textMember(*object, "key");
    // keyText is a separate copy, so the JSON's own string is cleared here.
    if (auto it = object->find("key"); it != object->end() && it->is_string()) {
        auto& text = it->get_ref<std::string&>();
        OPENSSL_cleanse(text.data(), text.size());
    }
    if (!generation || *generation < 0 || !keyText)
        invalidMediaKey();
    auto mediaKey = crypto::decodeBase64(keyText->toLatin1());
    keyText->fill(QChar(0));
    if (!mediaKey || mediaKey->size() != crypto::kKeySize)
        invalidMediaKey();
    OpenedKey opened{*generation, crypto::SecretBytes(*mediaKey)};
    // Wiped after `opened` has taken the key, as the wipe clears the bytes it is built from.
    crypto::wipe(*mediaKey);
    return opened;
}

QString PeerCrypto::safetyCode(const QString& ownSid, const QString& peerSid, QByteArrayView peerPublic) const
{
    QString own = ownSid + QLatin1Char(':') + publicText();
    // The peer's key gets the same base64 form as publicText, otherwise the two sides would hash
    // different texts.
    QString peer = peerSid + QLatin1Char(':') + QString::fromLatin1(peerPublic.toByteArray().toBase64());
    // Plain code-unit order, so both sides build the same array.
    if (QString::compare(peer, own, Qt::CaseSensitive) < 0)
        std::swap(own, peer);
    const crypto::Json array = crypto::Json::array({kSafetyLabel, crypto::jsonText(m_roomId), crypto::jsonText(own), crypto::jsonText(peer)});
    // The first 32 of the 64 hex digits are kept, 128 bits of the hash; with seven spaces the
    // result has 39 characters.
    const QString hex = QString::fromLatin1(crypto::sha256(crypto::dumpJson(array)).toHex()).left(32).toUpper();
    QStringList groups;
    for (int i = 0; i < 32; i += 4)
        groups << hex.mid(i, 4);
    return groups.join(QLatin1Char(' '));
}

}  // namespace tolvane::voice
