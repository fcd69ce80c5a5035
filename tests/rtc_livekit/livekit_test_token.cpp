/*
 * Builds a JSON Web Token: header and claims become compact JSON in base64url, joined by a dot,
 * and an HMAC-SHA256 of that text, keyed with the API secret, is appended as the third part.
 */
#include "livekit_test_token.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace tolvane::test {

namespace {
// JWT parts carry no padding: the 32-byte MAC becomes 43 characters instead of 44.
QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
}  // namespace

QString mintLiveKitToken(const QString& apiKey, const QString& apiSecret, const LiveKitGrant& grant)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonObject header{{"alg", "HS256"}, {"typ", "JWT"}};
    QJsonObject video{{"room", grant.room},
                      {"roomJoin", true},
                      {"canPublish", grant.canPublish},
                      {"canSubscribe", grant.canSubscribe},
                      {"canPublishData", true}};
    if (grant.roomAdmin)
        video.insert("roomAdmin", true);
    // Starting ten seconds in the past tolerates a server clock that runs slightly behind. With
    // the default lifetime the token is valid from now - 10 to now + 600.
    const QJsonObject claims{{"iss", apiKey},          {"sub", grant.identity},
                             {"name", grant.name},     {"nbf", now - 10},
                             {"exp", now + grant.lifetime.count()}, {"video", video}};
    // The signature covers these exact bytes, so the same array is reused in the result instead of
    // being serialized again.
    const QByteArray signingInput = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
                                    + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray secret = apiSecret.toUtf8();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    if (!HMAC(EVP_sha256(), secret.constData(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(signingInput.constData()), static_cast<size_t>(signingInput.size()),
              mac, &macLength))
        throw std::runtime_error("HMAC-SHA256 failed");
    return QString::fromLatin1(signingInput + '.'
                               + base64Url(QByteArray(reinterpret_cast<const char*>(mac), static_cast<int>(macLength))));
}

}  // namespace tolvane::test
