/*
 * Signs the user in through the browser and returns the resulting session as JSON. A random key is
 * made and its hash sent to the backend, which answers with a handoff id; the browser page gets id
 * and key, and the backend is polled until it hands over a sealed session. The same key serves
 * twice, as the verifier that redeems the handoff and as the key that opens the session. The steps
 * run strictly in this order inside one coroutine, and any failure leaves it as an exception.
 */
#include "desktop/desktop_google_sign_in.h"

#include "core/core_errors.h"
#include "domain/domain_failure.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace tolvane::desktop {

namespace {

using json = nlohmann::ordered_json;
using domain::AppFailure;

// Both lengths frame the sealed bytes: the nonce in front, the tag at the end, the ciphertext
// between them.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

const QString kUnavailable = QStringLiteral("Browser sign-in is unavailable. Please retry.");
const QString kDidNotStart = QStringLiteral("Sign-in did not start.");
const QString kNoBrowser = QStringLiteral("Could not open your browser.");
const QString kTimedOut = QStringLiteral("Browser sign-in timed out. Please try again.");
const QString kExpired = QStringLiteral("Browser sign-in expired. Please try again.");

// Wipes the key when the handoff ends, however it ends.
struct SecretBytes {
    QByteArray bytes;
    ~SecretBytes()
    {
        // OPENSSL_cleanse is not optimised away as a plain memset before a free can be. data()
        // detaches a shared array, so the wipe reaches the real buffer only while no other
        // QByteArray shares it.
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
};

QByteArray randomKey()
{
    QByteArray key(kHandoffKeyBytes, '\0');
    // Any result but 1 means the buffer may still hold its zero filling, which must not be used as
    // a key.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kHandoffKeyBytes) != 1)
        throw core::Error(QStringLiteral("the secure random generator failed"));
    return key;
}

core::HttpRequest jsonPost(const QUrl& url, const json& body)
{
    core::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(body.dump());
    request.timeout = kHandoffRequestTimeout;
    // The redeem body carries the verifier, and following a redirect could send it on to another
    // host.
    request.followRedirects = false;
    return request;
}

QUrl endpoint(QUrl base, const QString& path)
{
    // Replaces the whole path of the base and does not append: only scheme, host, port and any
    // query survive.
    base.setPath(path);
    return base;
}

json decodeObject(const QByteArray& body, const char* what)
{
    // With exceptions switched off, bad JSON comes back as a discarded value, so it and a valid
    // non-object such as an array end in the same error.
    json decoded = json::parse(body.toStdString(), nullptr, false);
    if (decoded.is_discarded() || !decoded.is_object())
        throw core::FormatError(QStringLiteral("the %1 answer is not a JSON object").arg(QLatin1String(what)));
    return decoded;
}

void throwIfCancelled(const BrowserSignIn& signIn)
{
    // An empty callback means the sign-in cannot be cancelled.
    if (signIn.cancelled && signIn.cancelled())
        throw AppFailure(kBrowserSignInCancelled);
}

}  // namespace

// Uses "-" and "_" and no padding, so the text fits into a URL fragment without escaping.
QByteArray urlBase64(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray handoffChallenge(const QByteArray& verifierKey)
{
    // The hash covers the raw key bytes, not the base64 text that is later sent as the verifier.
    return urlBase64(QCryptographicHash::hash(verifierKey, QCryptographicHash::Sha256));
}

json openSealedSession(const QByteArray& sealedBase64, const QByteArray& key, const QByteArray& handoffId)
{
    const auto decoded = QByteArray::fromBase64Encoding(sealedBase64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw core::FormatError(QStringLiteral("the sealed session is not base64"));
    const QByteArray& sealed = *decoded;
    // At least 28 bytes are needed, or the ciphertext length below would be negative; 128 sealed
    // bytes leave 100 of ciphertext.
    if (sealed.size() < kNonceBytes + kTagBytes)
        throw core::FormatError(QStringLiteral("the sealed session is too short"));
    // OpenSSL takes the key as a bare pointer and reads as many bytes as the cipher needs, so a
    // short key would be read past its end.
    if (key.size() != kHandoffKeyBytes)
        throw core::FormatError(QStringLiteral("the handoff key has the wrong size"));

    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.constData());
    const int cipherLength = static_cast<int>(sealed.size()) - kNonceBytes - kTagBytes;
    QByteArray tag = sealed.right(kTagBytes);

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // The decrypted text sits in SecretBytes as well, so this buffer is wiped on return and on
    // every throw below.
    SecretBytes plain{QByteArray(cipherLength, '\0')};
    int written = 0;
    int finalWritten = 0;
    // The order is fixed: cipher, nonce length, key and nonce, additional data, ciphertext, tag,
    // final check. The update without an output buffer feeds in the handoff id as authenticated
    // data, so a session sealed for another id fails. The chain stops at the first failing call,
    // and a failed context allocation ends it before any call.
    const bool opened =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                              bytes)
               == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &written,
                             reinterpret_cast<const unsigned char*>(handoffId.constData()),
                             static_cast<int>(handoffId.size()))
               == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.bytes.data()), &written,
                             bytes + kNonceBytes, cipherLength)
               == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.bytes.data()) + written,
                               &finalWritten)
               == 1;
    // The tag is verified only by the final call, so nothing in the plain buffer may be used
    // before this test.
    if (!opened)
        throw core::FormatError(QStringLiteral("the sealed session could not be opened"));

    // nlohmann rejects invalid UTF-8 while parsing.
    json session = json::parse(plain.bytes.constData(), plain.bytes.constData() + written + finalWritten, nullptr,
                               false);
    if (session.is_discarded() || !session.is_object())
        throw core::FormatError(QStringLiteral("the opened session is not a JSON object"));
    return session;
}

// The parameter is taken by value so that it lives in the coroutine frame across the awaits.
QCoro::Task<json> desktopGoogleSignIn(BrowserSignIn signIn)
{
    // \A and \z: "$" would also match before a trailing newline.
    static const QRegularExpression handoffIdPattern(QStringLiteral("\\A[a-f0-9]{64}\\z"));

    const SecretBytes key{randomKey()};
    const QByteArray verifier = urlBase64(key.bytes);
    const QByteArray challenge = handoffChallenge(key.bytes);

    json startRequest = json::object();
    startRequest["challenge"] = challenge.toStdString();
    const core::HttpResponse started = co_await signIn.http->send(
        jsonPost(endpoint(signIn.backendUrl, QStringLiteral("/api/desktop/auth/start")), startRequest));
    if (started.status != 200)
        throw AppFailure(kUnavailable);
    const json startBody = decodeObject(started.body, "start");
    const auto idMember = startBody.find("id");
    if (idMember == startBody.end() || !idMember->is_string())
        throw AppFailure(kDidNotStart);
    const QString handoffId = QString::fromStdString(idMember->get<std::string>());
    // The id goes into the page address and the decryption, so anything but 64 lowercase hex
    // digits stops the sign-in before the browser opens.
    if (!handoffIdPattern.match(handoffId).hasMatch())
        throw AppFailure(kDidNotStart);

    QUrl page = signIn.inviteSiteUrl;
    page.setPath(QStringLiteral("/desktop-signin.html"));
    // Browsers do not send the fragment to the web server, so the key stays out of the page
    // request.
    page.setFragment(QStringLiteral("id=%1&key=%2").arg(handoffId, QString::fromLatin1(verifier)));
    if (!signIn.opener->open(page))
        throw AppFailure(kNoBrowser);

    // Counted from the moment the browser was opened; the time spent on the start request does not
    // shorten it.
    const auto deadline = signIn.clock->elapsed() + kHandoffDeadline;
    const QUrl redeemUrl = endpoint(signIn.backendUrl, QStringLiteral("/api/desktop/auth/redeem"));
    json redeemBody = json::object();
    redeemBody["id"] = handoffId.toStdString();
    redeemBody["verifier"] = verifier.toStdString();
    core::HttpResponse redeemed;
    do {
        // Tested before the sleep, so the last poll may start up to one interval after the
        // deadline.
        if (signIn.clock->elapsed() >= deadline)
            throw AppFailure(kTimedOut);
        co_await signIn.clock->sleep(kHandoffPollInterval);
        // Checked on both sides of the request, so a cancel during the sleep saves the call and
        // one during the call discards its answer.
        throwIfCancelled(signIn);
        redeemed = co_await signIn.http->send(jsonPost(redeemUrl, redeemBody));
        throwIfCancelled(signIn);
    } while (redeemed.status == 202);
    // Status 202 means the handoff is still pending. Any other status but 200, a server error
    // included, is reported as expired.
    if (redeemed.status != 200)
        throw AppFailure(kExpired);

    const json redeemAnswer = decodeObject(redeemed.body, "redeem");
    const auto sealed = redeemAnswer.find("ciphertext");
    if (sealed == redeemAnswer.end() || !sealed->is_string())
        throw core::FormatError(QStringLiteral("the redeem answer has no sealed session"));
    // The additional data is the id as its 64 text characters, not the 32 bytes they spell.
    co_return openSealedSession(QByteArray::fromStdString(sealed->get<std::string>()), key.bytes,
                                handoffId.toUtf8());
}

}  // namespace tolvane::desktop
