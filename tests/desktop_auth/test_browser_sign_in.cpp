// The browser sign-in handoff against a scripted backend that behaves like the real one (checks the
// challenge, seals the session under the verifier with the handoff id as associated data), on a
// virtual clock, for the cases the real backend cannot be made to show on demand.

#include "core/core_clock.h"
#include "core/core_errors.h"
#include "desktop/desktop_auth.h"
#include "desktop/desktop_google_sign_in.h"
#include "domain/domain_failure.h"
#include "platform/platform_secure_store.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "scripted_transport.h"
#include "test_wait.h"

using namespace tolvane;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using test::ScriptedTransport;
using test::wait;

namespace {

// 64 lower-case hex digits, the form the client demands of an id. startFailures breaks this form
// one way at a time.
const QString kHandoffId = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

class RecordingOpener final : public platform::LinkOpener {
public:
    bool open(const QUrl& url) override
    {
        // Recorded before the result is returned, so a refused opening is listed too.
        opened.append(url);
        return succeeds;
    }
    QList<QUrl> opened;
    bool succeeds = true;
};

QByteArray fromUrlBase64(const QByteArray& text)
{
    // The verifier and the key in the page's fragment use the URL alphabet, with - and _ in place
    // of + and /. The sealed session below travels in standard base64 instead.
    return QByteArray::fromBase64(text, QByteArray::Base64UrlEncoding);
}

// What the sign-in page does: AES-256-GCM, random nonce, handoff id as associated data.
QByteArray seal(const QByteArray& key, const QByteArray& aad, const QByteArray& plain)
{
    // 12 bytes is the default GCM nonce length in OpenSSL, so no call is needed to set it.
    QByteArray nonce(12, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12);
    // GCM does not pad, so the ciphertext is exactly as long as the plaintext.
    QByteArray out(plain.size(), '\0');
    QByteArray tag(16, '\0');
    auto* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // AES-256 reads 32 bytes from the key pointer whatever the array's size, so the key passed in
    // must be that long.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(nonce.constData()));
    // A null output buffer marks this input as associated data: it is authenticated but not
    // encrypted. It has to go in before the plaintext.
    EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()), int(aad.size()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()));
    // Writes no bytes in GCM mode but completes the tag, which can be read only after this call.
    EVP_EncryptFinal_ex(ctx, nullptr, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(ctx);
    // The layout the client has to take apart: 12 bytes of nonce, then the ciphertext, then 16
    // bytes of tag.
    return nonce + out + tag;
}

// Turns the user-facing failure into its sentence. Exceptions of other types pass through and fail
// the test, and the closing marker matches no expected sentence, so a run without a failure is
// noticed as well.
QString failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const domain::AppFailure& failure) {
        return failure.message();
    }
    return QStringLiteral("<no AppFailure>");
}

// The backend's handoff endpoints and the identity service's lookup, scripted.
struct Backend {
    // Kept from the start call and compared with the verifier at each redeem, which ties the two
    // requests together.
    QByteArray challenge;
    QString handoffId = kHandoffId;
    int startStatus = 200;
    QByteArray startBody;  // overrides {"id": handoffId}
    // With 3, polls one to three get 202 and the fourth gets the final answer.
    int pendingPolls = 0;  // 202 answers before the deposit
    int finalStatus = 200;
    // Applied to the sealed bytes just before they are encoded. The default passes them on
    // unchanged.
    std::function<QByteArray(QByteArray)> tamper = [](QByteArray sealed) { return sealed; };
    QByteArray plaintext = QByteArray::fromStdString(json{{"idToken", "id-g"}, {"refreshToken", "refresh-g"}}.dump());
    QByteArray sealedFor;  // the handoff id the page seals for, when not this one
    int redeems = 0;
    QList<std::chrono::milliseconds> redeemTimes;
    // Set by Fixture. The redeem branch dereferences it, so a Backend standing alone serves only
    // for reading its fields, as tamperedSessionSignsNobodyIn does for the plaintext size.
    core::ManualClock* clock = nullptr;

    std::optional<core::HttpResponse> answer(const core::HttpRequest& request)
    {
        const QString path = request.url.path();
        // Exceptions are turned off because a body need not be JSON on the paths that do not look
        // at it.
        const json body = json::parse(request.body.toStdString(), nullptr, false);
        if (path == u"/api/desktop/auth/start") {
            challenge = QByteArray::fromStdString(body.value("challenge", ""));
            if (startStatus != 200)
                return ScriptedTransport::json(startStatus, "{\"error\":\"busy\"}");
            return ScriptedTransport::json(200, startBody.isEmpty()
                                                    ? QByteArray::fromStdString(json{{"id", handoffId.toStdString()}}.dump())
                                                    : startBody);
        }
        if (path == u"/api/desktop/auth/redeem") {
            // Counted before the checks, so refused and pending polls are included.
            ++redeems;
            redeemTimes.append(clock->elapsed());
            const QByteArray verifier = QByteArray::fromStdString(body.value("verifier", ""));
            // The challenge is computed again from the decoded verifier, so only the holder of the
            // key behind the start call gets further.
            if (desktop::handoffChallenge(fromUrlBase64(verifier)) != challenge)
                return ScriptedTransport::json(403, "{\"error\":\"another request\"}");
            if (redeems <= pendingPolls)
                return ScriptedTransport::json(202, "{\"ready\":false}");
            if (finalStatus != 200)
                return ScriptedTransport::json(finalStatus, "{\"error\":\"gone\"}");
            // The decoded verifier doubles as the encryption key. A set sealedFor changes the
            // associated data while the key stays right, so that only the binding to the handoff
            // id is wrong.
            const QByteArray sealed = tamper(seal(fromUrlBase64(verifier), sealedFor.isEmpty() ? handoffId.toUtf8() : sealedFor, plaintext));
            return ScriptedTransport::json(200, QByteArray::fromStdString(json{{"ciphertext", sealed.toBase64().toStdString()}}.dump()));
        }
        if (path.endsWith(u"accounts:lookup"))
            return ScriptedTransport::json(200, "{\"users\":[{\"localId\":\"uid-g\",\"email\":\"g@example.test\"}]}");
        // An unscripted request gets a 404, so an unexpected call does not pass for a success.
        return ScriptedTransport::json(404, "{}");
    }
};

// Ties the backend, transport, browser and clock together by pointer and by a captured this, so a
// Fixture has to stay where it was built and outlive the tasks started from it.
struct Fixture {
    core::ManualClock clock;
    Backend backend;
    ScriptedTransport http{[this](const core::HttpRequest& r) { return backend.answer(r); }};
    RecordingOpener browser;

    Fixture() { backend.clock = &clock; }

    desktop::BrowserSignIn signIn()
    {
        return {&http, &clock, &browser, QUrl(QStringLiteral("https://backend.invalid")),
                QUrl(QStringLiteral("https://invite.invalid"))};
    }
    // Runs a handoff, letting virtual time pass until it ends.
    json run()
    {
        // QCoro tasks start running at once, so the sign-in is already under way when the clock
        // moves.
        auto task = desktop::desktopGoogleSignIn(signIn());
        // Goes past the 300 s deadline, so a handoff that stays pending ends as well. Timers fire
        // at their own times on the way: the polls record 2 s, 4 s and so on, not 400 s. The 5 s
        // below are real time.
        clock.advance(400s);
        return wait(std::move(task), 5s);
    }
};

}  // namespace

class BrowserSignInTest : public QObject {
    Q_OBJECT

private slots:
    void handsTheSessionOver()
    {
        Fixture f;
        // Three pending answers and then the session make four polls, at 2, 4, 6 and 8 s.
        f.backend.pendingPolls = 3;
        const json session = f.run();
        QCOMPARE(session, json::parse(f.backend.plaintext.toStdString()));

        // The start call: the challenge of a 32-byte key, no bearer header, 20 s.
        const auto& start = f.http.sent.at(0);
        QCOMPARE(start.url, QUrl(QStringLiteral("https://backend.invalid/api/desktop/auth/start")));
        QCOMPARE(start.method, QByteArray("POST"));
        QCOMPARE(start.timeout, 20'000ms);
        for (const auto& [name, value] : start.headers)
            QVERIFY(name.compare("Authorization", Qt::CaseInsensitive) != 0);
        // 32 bytes in unpadded base64: 256 bits at 6 per character come to 42.7, rounded up to 43.
        QCOMPARE(f.backend.challenge.size(), 43);

        // The page gets the id and the key in the fragment only.
        QCOMPARE(f.browser.opened.size(), 1);
        const QUrl page = f.browser.opened[0];
        // Nothing but the fragment is removed, so this comparison also shows that there is no
        // query. Browsers keep the fragment out of the requests they send.
        QCOMPARE(page.toString(QUrl::RemoveFragment), QStringLiteral("https://invite.invalid/desktop-signin.html"));
        const QUrlQuery fragment(page.fragment());
        QCOMPARE(fragment.queryItemValue(QStringLiteral("id")), kHandoffId);
        const QByteArray key = fromUrlBase64(fragment.queryItemValue(QStringLiteral("key")).toLatin1());
        QCOMPARE(key.size(), 32);
        // The key given to the page must be the one whose challenge went out with the start call.
        // Otherwise the page would seal under a key that the client cannot match.
        QCOMPARE(desktop::handoffChallenge(key), f.backend.challenge);

        // First poll 2 s after the browser opened, then every 2 s while pending.
        QCOMPARE(f.backend.redeemTimes, (QList<std::chrono::milliseconds>{2s, 4s, 6s, 8s}));
    }

    void everyHandoffHasItsOwnKey()
    {
        Fixture a, b;
        a.run();
        b.run();
        // A challenge is computed from its key, so different challenges mean different keys.
        QVERIFY(a.backend.challenge != b.backend.challenge);
    }

    void pendingUntilTheDeadline()
    {
        Fixture f;
        // More than could ever be polled: run() covers 400 s, room for 200 polls at 2 s each, and
        // the deadline stops them at 150.
        f.backend.pendingPolls = 1'000'000;
        QCOMPARE(failureOf([&] { f.run(); }), QStringLiteral("Browser sign-in timed out. Please try again."));
        // Polls at 2, 4, ... 300 s; none after the deadline.
        QCOMPARE(f.backend.redeems, 150);
        // A poll due exactly at the deadline is still made.
        QCOMPARE(f.backend.redeemTimes.last(), 300s);
    }

    void endedHandoffs_data()
    {
        QTest::addColumn<int>("status");
        // The four statuses lead to the same sentence: once polling has begun, an answer other
        // than 200 or 202 ends the handoff.
        QTest::newRow("unknown (404)") << 404;
        QTest::newRow("expired (410)") << 410;
        QTest::newRow("another request (403)") << 403;
        QTest::newRow("server error (500)") << 500;
    }
    void endedHandoffs()
    {
        QFETCH(int, status);
        Fixture f;
        f.backend.pendingPolls = 2;
        f.backend.finalStatus = status;
        QCOMPARE(failureOf([&] { f.run(); }), QStringLiteral("Browser sign-in expired. Please try again."));
        // Two pending answers and the final one. The clock runs on to 400 s, so a count of 3 also
        // shows that an error is not retried.
        QCOMPARE(f.backend.redeems, 3);
    }

    void startFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("sentence");
        const QString didNotStart = QStringLiteral("Sign-in did not start.");
        // The empty body is not used here, since Backend answers a status other than 200 with its
        // own error text.
        QTest::newRow("503") << 503 << QByteArray() << QStringLiteral("Browser sign-in is unavailable. Please retry.");
        QTest::newRow("400") << 400 << QByteArray() << QStringLiteral("Browser sign-in is unavailable. Please retry.");
        QTest::newRow("upper-case hex") << 200 << QByteArray("{\"id\":\"" + kHandoffId.toUpper().toLatin1() + "\"}") << didNotStart;
        QTest::newRow("63 characters") << 200 << QByteArray("{\"id\":\"" + kHandoffId.left(63).toLatin1() + "\"}") << didNotStart;
        // A valid id with one digit too many, which a check for 64 leading hex digits would let
        // through.
        QTest::newRow("65 characters") << 200 << QByteArray("{\"id\":\"" + kHandoffId.toLatin1() + "0\"}") << didNotStart;
        // The escaped \\n reaches the client as a JSON escape and decodes to a real line break
        // after 64 good digits. A pattern ending in $ can match before such a line break, so the
        // check has to cover the whole string.
        QTest::newRow("trailing newline") << 200 << QByteArray("{\"id\":\"" + kHandoffId.toLatin1() + "\\n\"}") << didNotStart;
        QTest::newRow("not a string") << 200 << QByteArray("{\"id\":12}") << didNotStart;
        QTest::newRow("missing") << 200 << QByteArray("{}") << didNotStart;
    }
    void startFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, sentence);
        Fixture f;
        f.backend.startStatus = status;
        f.backend.startBody = body;
        QCOMPARE(failureOf([&] { f.run(); }), sentence);
        QVERIFY(f.browser.opened.isEmpty());
        // The start request is the only one: without a valid id there is no page to open and no
        // polling.
        QCOMPARE(f.http.sent.size(), 1);
    }

    void browserThatCannotOpen()
    {
        Fixture f;
        f.browser.succeeds = false;
        QCOMPARE(failureOf([&] { f.run(); }), QStringLiteral("Could not open your browser."));
        // Polling begins only after the browser has opened, so a failed opening leaves the redeem
        // endpoint untouched.
        QCOMPARE(f.backend.redeems, 0);
    }

    void malformedAnswersAreNotSentences()
    {
        Fixture f;
        // An answer that cannot be read throws core::FormatError, not an AppFailure with a
        // sentence for the user.
        f.backend.startBody = "not json";
        QVERIFY_THROWS_EXCEPTION(core::FormatError, f.run());

        Fixture g;
        // Sealed correctly, so it decrypts. It is rejected afterwards because the JSON is an array
        // and not an object.
        g.backend.plaintext = "[\"not\",\"an object\"]";
        QVERIFY_THROWS_EXCEPTION(core::FormatError, g.run());

        Fixture h;
        // Nonce and tag alone take 12 + 16 = 28 bytes, so 27 is one byte short of even an empty
        // session.
        h.backend.tamper = [](QByteArray sealed) { return sealed.left(27); };
        QVERIFY_THROWS_EXCEPTION(core::FormatError, h.run());
    }

    void tamperedSessionSignsNobodyIn()
    {
        // Every single-byte change of nonce, ciphertext or tag is caught.
        const int sealedSize = 12 + int(Backend().plaintext.size()) + 16;
        // The plaintext has 45 bytes, so 73 positions are tried: 0 to 11 in the nonce, 12 to 56 in
        // the ciphertext and 57 to 72 in the tag.
        for (int index = 0; index < sealedSize; ++index) {
            // A new fixture for each position, because the clock, the poll count and the challenge
            // carry over from a finished run.
            Fixture f;
            f.backend.tamper = [index](QByteArray sealed) {
                sealed[index] = char(sealed[index] ^ 0x01);
                return sealed;
            };
            QVERIFY_THROWS_EXCEPTION(core::FormatError, f.run());
        }

        // A session sealed for another handoff does not open either.
        Fixture other;
        // Drops the first digit and adds one at the end: still 64 hex digits, but another id. The
        // key is right, so only the associated data can make opening fail.
        other.backend.sealedFor = kHandoffId.right(63).toUtf8() + "0";
        QVERIFY_THROWS_EXCEPTION(core::FormatError, other.run());

        // Through the account service: nobody is signed in and nothing is stored.
        Fixture f;
        f.backend.tamper = [](QByteArray sealed) {
            // Index 20 lies past the 12 nonce bytes, so this flips a bit of the ciphertext.
            sealed[20] = char(sealed[20] ^ 0x80);
            return sealed;
        };
        QTemporaryDir dir;
        platform::FileSecureStore store(dir.filePath(QStringLiteral("secrets.json")));
        Settings settings;
        settings.backendUrl = QUrl(QStringLiteral("https://backend.invalid"));
        settings.inviteSiteUrl = QUrl(QStringLiteral("https://invite.invalid"));
        settings.identityUrl = QUrl(QStringLiteral("https://identity.invalid"));
        // Shares the fixture's transport, clock and browser, so the whole sign-in runs against the
        // scripted backend.
        desktop::DesktopAuth auth(settings, f.http, f.clock, store, f.browser);
        int events = 0;
        auto subscription = auth.watchAccount().listen([&](const domain::MaybeAccount&) { ++events; });
        auto task = auth.signInWithGoogle();
        // No pending polls are set, so the session arrives at the first poll after 2 s and 10 s
        // are enough.
        f.clock.advance(10s);
        QVERIFY_THROWS_EXCEPTION(core::FormatError, wait(std::move(task), 5s));
        QVERIFY(!auth.currentAccount());
        // Zero also means that starting to listen did not itself report an account.
        QCOMPARE(events, 0);
        QCOMPARE(wait(store.read(desktop::kRefreshTokenKey)), std::nullopt);
        // The broken session is rejected before the identity service is asked whom it belongs to.
        for (const auto& request : f.http.sent)
            QVERIFY(!request.url.path().endsWith(u"accounts:lookup"));
    }

    void googleSignInAcceptsTheSession()
    {
        Fixture f;
        QTemporaryDir dir;
        platform::FileSecureStore store(dir.filePath(QStringLiteral("secrets.json")));
        Settings settings;
        settings.backendUrl = QUrl(QStringLiteral("https://backend.invalid"));
        settings.inviteSiteUrl = QUrl(QStringLiteral("https://invite.invalid"));
        settings.identityUrl = QUrl(QStringLiteral("https://identity.invalid"));
        desktop::DesktopAuth auth(settings, f.http, f.clock, store, f.browser);
        auto task = auth.signInWithGoogle();
        f.clock.advance(10s);
        wait(std::move(task), 5s);
        QVERIFY(auth.currentAccount());
        // The uid comes from the scripted lookup answer, not from the session, which holds only
        // the two tokens.
        QCOMPARE(auth.currentAccount()->uid, QStringLiteral("uid-g"));
        QCOMPARE(wait(store.read(desktop::kRefreshTokenKey)), QStringLiteral("refresh-g"));
        // Still the token from the handoff. Only 10 s have passed on the virtual clock, and a
        // renewal would have met the 404 for unscripted paths.
        QCOMPARE(wait(auth.idToken()), QStringLiteral("id-g"));
    }
};

QTEST_GUILESS_MAIN(BrowserSignInTest)
#include "test_browser_sign_in.moc"
