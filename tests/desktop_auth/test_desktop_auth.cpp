// The account service against a scripted transport: the faults and interleavings the identity
// emulator cannot be made to show (held renewals, time-outs, server errors, lost network).

#include "core/core_clock.h"
#include "core/core_errors.h"
#include "desktop/desktop_auth.h"
#include "domain/domain_failure.h"
#include "platform/platform_secure_store.h"

#include <QTemporaryDir>
#include <QtTest>

#include "scripted_transport.h"
#include "test_wait.h"
#include "test_services.h"

using namespace tolvane;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using test::ScriptedTransport;
using test::wait;

namespace {

using tolvane::test::NoBrowser;

Settings fakeSettings()
{
    return tolvane::test::offlineSettings();
}

// lookupOnly() gives this answer whatever ID token is sent, so a session accepted through it
// becomes uid-1.
const QByteArray kLookup = "{\"users\":[{\"localId\":\"uid-1\",\"email\":\"ada@example.test\",\"displayName\":\"Ada\",\"emailVerified\":true}]}";
// The lifetime is text here and a plain number in other answers below; the service has to read
// both. 3,600 s less the one-minute margin leaves 3,540 s of use.
const QByteArray kRenewed = "{\"id_token\":\"id-2\",\"refresh_token\":\"refresh-2\",\"expires_in\":\"3600\"}";

// Only the end of the path is compared, because the test settings put the service's host name in
// front of it as a path segment.
bool isTokenCall(const core::HttpRequest& request)
{
    return request.url.path().endsWith(QLatin1String("/v1/token"));
}

// Accounts:lookup is answered at once; everything else is held unless a test says otherwise.
std::optional<core::HttpResponse> lookupOnly(const core::HttpRequest& request)
{
    if (request.url.path().endsWith(QLatin1String("accounts:lookup")))
        return ScriptedTransport::json(200, kLookup);
    return std::nullopt;
}

// Runs the call and returns the sentence meant for the user. Other exception types pass through
// and fail the test, and the placeholder makes a call that did not throw show up as a plain
// mismatch in QCOMPARE.
QString failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const domain::AppFailure& failure) {
        return failure.message();
    }
    return QStringLiteral("<no AppFailure>");
}

// A signed-out account service with its own clock, transport and store. Member order matters: dir
// comes before the store that builds its path from it, the collaborators come before auth, and
// events comes before the subscription whose listener appends to it.
struct Fixture {
    QTemporaryDir dir;
    core::ManualClock clock;
    ScriptedTransport http{lookupOnly};
    platform::FileSecureStore store{dir.filePath(QStringLiteral("secrets.json"))};
    NoBrowser browser;
    desktop::DesktopAuth auth{fakeSettings(), http, clock, store, browser};
    QList<domain::MaybeAccount> events;
    core::Subscription subscription = auth.watchAccount().listen([this](const domain::MaybeAccount& a) { events << a; });

    // Signs in as uid-1 with id-1 and refresh-1, then forgets the event and the lookup request so
    // that tests count from zero. The transport must be answering lookups at that moment, so tests
    // install a different answer only afterwards.
    void signIn()
    {
        wait(auth.acceptSession(json{{"idToken", "id-1"}, {"refreshToken", "refresh-1"}}));
        events.clear();
        http.sent.clear();
    }
    std::optional<QString> stored() { return wait(store.read(desktop::kRefreshTokenKey)); }
    // Requests still being held count as well, since http.sent lists them before they are
    // answered.
    int tokenCalls() const { return static_cast<int>(std::count_if(http.sent.begin(), http.sent.end(), isTokenCall)); }
};

}  // namespace

// Tests of the account service build a Fixture of their own, so no session, clock or stored token
// carries over from one to the next.
class DesktopAuthTest : public QObject {
    Q_OBJECT

private slots:
    void acceptedSessionIsPublishedDuringTheChange()
    {
        Fixture f;
        std::optional<QString> seenDuringEvent;
        // Reads the service from inside the callback. The result would be an empty string if the
        // event went out before the account was set, and would stay unset if no event came at all;
        // only "uid-1" shows the right order.
        auto probe = f.auth.watchAccount().listen([&](const domain::MaybeAccount&) {
            seenDuringEvent = f.auth.currentAccount() ? f.auth.currentAccount()->uid : QString();
        });
        wait(f.auth.acceptSession(json{{"idToken", "id-1"}, {"refreshToken", "refresh-1"}, {"expiresIn", "5"}}));
        QCOMPARE(seenDuringEvent, QStringLiteral("uid-1"));
        // The fixture's own listener is counted here, so the session was published once.
        QCOMPARE(f.events.size(), 1);
        QVERIFY(f.events[0]);
        QCOMPARE(f.events[0]->email, QStringLiteral("ada@example.test"));
        QVERIFY(f.events[0]->emailVerified);
        QCOMPARE(f.stored(), QStringLiteral("refresh-1"));
        // The reported lifetime is ignored: the token is used for 45 minutes.
        f.clock.advance(2699s);
        QCOMPARE(wait(f.auth.idToken()), QStringLiteral("id-1"));
        QCOMPARE(wait(f.auth.idToken()), QStringLiteral("id-1"));  // handing it out keeps it
        // 45 minutes are 2,700 s, so at 2,699 s the token is in its last second and no renewal has
        // been sent.
        QCOMPARE(f.tokenCalls(), 0);
    }

    void sessionLimits_data()
    {
        QTest::addColumn<QString>("idToken");
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<bool>("accepted");
        // The limit is inclusive: 8,192 passes and 8,193 does not. The rows lengthen one token at
        // a time, so each limit is shown to work by itself.
        QTest::newRow("8,192 characters each") << QString(8192, u'a') << QString(8192, u'r') << true;
        QTest::newRow("ID token of 8,193") << QString(8193, u'a') << QStringLiteral("r") << false;
        QTest::newRow("refresh token of 8,193") << QStringLiteral("a") << QString(8193, u'r') << false;
        // Only type and length are checked here. An empty token passes, and the scripted lookup
        // still supplies an account.
        QTest::newRow("empty strings are strings") << QString() << QString() << true;
    }
    void sessionLimits()
    {
        QFETCH(QString, idToken);
        QFETCH(QString, refreshToken);
        QFETCH(bool, accepted);
        Fixture f;
        const auto run = [&] {
            wait(f.auth.acceptSession(json{{"idToken", idToken.toStdString()}, {"refreshToken", refreshToken.toStdString()}}));
        };
        if (accepted) {
            run();
            QVERIFY(f.auth.currentAccount());
        } else {
            QCOMPARE(failureOf(run), QStringLiteral("Sign-in did not finish. Please retry."));
            // The refusal comes before the account lookup, so an oversized token does not leave
            // the process.
            QVERIFY(f.http.sent.isEmpty());
            QVERIFY(!f.auth.currentAccount());
        }
    }

    void malformedSessionsAreRefused_data()
    {
        // Sessions are kept as text and parsed in the test. The rows are a missing member, a
        // member of the wrong type and an array in place of an object.
        QTest::addColumn<QByteArray>("session");
        QTest::newRow("no refresh token") << QByteArray("{\"idToken\":\"a\"}");
        QTest::newRow("numeric id token") << QByteArray("{\"idToken\":5,\"refreshToken\":\"r\"}");
        QTest::newRow("not an object") << QByteArray("[\"a\",\"r\"]");
    }
    void malformedSessionsAreRefused()
    {
        QFETCH(QByteArray, session);
        Fixture f;
        // The same sentence as for oversized tokens: the user is told to retry, not which part of
        // the session was wrong.
        QCOMPARE(failureOf([&] { wait(f.auth.acceptSession(json::parse(session.toStdString()))); }),
                 QStringLiteral("Sign-in did not finish. Please retry."));
        QVERIFY(f.http.sent.isEmpty());
    }

    void concurrentCallersShareOneRenewal()
    {
        Fixture f;
        f.signIn();
        // At exactly 2,700 s the token no longer counts as valid, one second after the last moment
        // tested in acceptedSessionIsPublishedDuringTheChange().
        f.clock.advance(2700s);
        auto first = f.auth.idToken();
        // Asked for while the first request is still unanswered, so this call has to join the
        // running renewal. A second request would show up in heldCount().
        auto second = f.auth.idToken();
        QCOMPARE(f.http.heldCount(), 1);
        const auto& request = f.http.held();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.url.path(), QStringLiteral("/securetoken.googleapis.com/v1/token"));
        QCOMPARE(request.url.query(), QStringLiteral("key=test-api-key"));
        QCOMPARE(request.body, QByteArray("grant_type=refresh_token&refresh_token=refresh-1"));
        QCOMPARE(request.timeout, 20'000ms);

        f.http.release(ScriptedTransport::json(200, kRenewed));
        QCOMPARE(wait(std::move(first)), QStringLiteral("id-2"));
        QCOMPARE(wait(std::move(second)), QStringLiteral("id-2"));
        QCOMPARE(f.tokenCalls(), 1);
        // The token service may replace the refresh token with each renewal, so the new one has to
        // be written to the store or the next start would present the old one.
        QCOMPARE(f.stored(), QStringLiteral("refresh-2"));
        // A renewal changes tokens, not the account, so listeners hear nothing.
        QVERIFY(f.events.isEmpty());

        // Valid for expires_in minus a minute.
        f.clock.advance(3539s);
        QCOMPARE(wait(f.auth.idToken()), QStringLiteral("id-2"));
        // 3,539 s plus this second make 3,540 s, which is 3,600 less 60, and the next call has to
        // renew.
        f.clock.advance(1s);
        auto third = f.auth.idToken();
        QCOMPARE(f.http.heldCount(), 1);
        // The second renewal sends refresh-2, so the replaced token is used in memory as well as
        // stored.
        QCOMPARE(f.http.held().body, QByteArray("grant_type=refresh_token&refresh_token=refresh-2"));
        f.http.release(ScriptedTransport::json(200, "{\"id_token\":\"id-3\",\"refresh_token\":\"refresh-3\",\"expires_in\":120}"));
        QCOMPARE(wait(std::move(third)), QStringLiteral("id-3"));
    }

    // Whatever lifetime the token service claims, the token is trusted for at most a day and at
    // least not at all; NaN, infinity and 1e300 never reach the conversion to milliseconds.
    void hostileLifetimesAreClamped_data()
    {
        QTest::addColumn<QByteArray>("expiresIn");
        QTest::addColumn<int>("validSeconds");
        // A day is 86,400 s; less the one-minute margin that leaves 86,340 s.
        QTest::newRow("1e300") << QByteArray("1e300") << 86'340;
        QTest::newRow("1e300 as text") << QByteArray("\"1e300\"") << 86'340;
        // JSON has no literal for infinity or NaN, so these two can only arrive as text.
        QTest::newRow("infinity as text") << QByteArray("\"inf\"") << 86'340;
        QTest::newRow("NaN as text") << QByteArray("\"nan\"") << 0;
        QTest::newRow("negative") << QByteArray("-7200") << 0;
    }
    void hostileLifetimesAreClamped()
    {
        QFETCH(QByteArray, expiresIn);
        QFETCH(int, validSeconds);
        Fixture f;
        f.signIn();
        // Well past the 2,700 s of the first token, so the next call has to renew.
        f.clock.advance(3600s);
        auto renewal = f.auth.idToken();
        f.http.release(ScriptedTransport::json(
            200, "{\"id_token\":\"id-2\",\"refresh_token\":\"refresh-2\",\"expires_in\":" + expiresIn + "}"));
        // Callers waiting for the renewal get its token even when its lifetime is clamped to zero.
        QCOMPARE(wait(std::move(renewal)), QStringLiteral("id-2"));
        const int calls = f.tokenCalls();
        // For 86,340 s the clock first goes to 86,339 s, where the cached token must still serve,
        // and then one second further. For 0 s the clock stays where it is, and the very next call
        // has to renew.
        if (validSeconds > 0) {
            f.clock.advance(std::chrono::seconds(validSeconds - 1));
            QCOMPARE(wait(f.auth.idToken()), QStringLiteral("id-2"));
            QCOMPARE(f.tokenCalls(), calls);
            f.clock.advance(1s);
        }
        auto next = f.auth.idToken();
        QCOMPARE(f.http.heldCount(), 1);
        f.http.release(ScriptedTransport::json(200, kRenewed));
        wait(std::move(next));
        QCOMPARE(f.tokenCalls(), calls + 1);
    }

    // A renewal is in flight when the user signs out, and its successful answer arrives
    // afterwards. That late answer must not bring the account or a stored token back.
    void signOutDuringRenewalWins()
    {
        Fixture f;
        f.signIn();
        f.clock.advance(2700s);
        auto pending = f.auth.idToken();
        wait(f.auth.signOut());
        QCOMPARE(f.events.size(), 1);
        QVERIFY(!f.events[0]);
        QVERIFY(f.http.sent.size() == 1);  // signing out never calls the service

        f.http.release(ScriptedTransport::json(200, kRenewed));
        // The waiting caller gets an error instead of id-2, which belongs to a session that has
        // ended. Later callers get a different sentence, because by then there is no account at
        // all.
        QCOMPARE(failureOf([&] { wait(std::move(pending)); }), QStringLiteral("Your account changed."));
        QVERIFY(!f.auth.currentAccount());
        // The answer carried refresh-2; finding nothing stored shows that it was not written after
        // the sign-out had cleared the entry.
        QCOMPARE(f.stored(), std::nullopt);
        QCOMPARE(failureOf([&] { wait(f.auth.idToken()); }), QStringLiteral("Sign in again to continue."));
        QCOMPARE(f.tokenCalls(), 1);
    }

    // Signing out takes both a status of 400 or 401 and an error code that condemns the token or
    // the account. A 403 or 5xx with the same code keeps the session, and so does a 400 that
    // complains about something else.
    void refusedRenewal_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("signsOut");
        const QByteArray invalidToken = "{\"error\":{\"code\":400,\"message\":\"INVALID_REFRESH_TOKEN\"}}";
        const QByteArray html = "<html><body>502 Bad Gateway</body></html>";
        QTest::newRow("400") << 400 << invalidToken << true;
        QTest::newRow("401") << 401 << invalidToken << true;
        QTest::newRow("403") << 403 << invalidToken << false;
        QTest::newRow("500") << 500 << invalidToken << false;
        QTest::newRow("503") << 503 << invalidToken << false;
        QTest::newRow("400 account disabled") << 400 << QByteArray("{\"error\":{\"message\":\"USER_DISABLED\"}}") << true;
        // The code is the part before " : ", so added detail does not hide it.
        QTest::newRow("400 token expired, with detail")
            << 400 << QByteArray("{\"error\":{\"message\":\"TOKEN_EXPIRED : revoked\"}}") << true;
        QTest::newRow("400 bad API key")
            << 400
            << QByteArray("{\"error\":{\"code\":400,\"message\":\"API key not valid. Please pass a valid API key.\",\"status\":\"INVALID_ARGUMENT\"}}")
            << false;
        // The status alone would suggest a refused token, but the body is not the token service's
        // JSON, so the session must survive.
        QTest::newRow("400 page from a front end") << 400 << html << false;
        QTest::newRow("502 page from a front end") << 502 << html << false;
    }
    void refusedRenewal()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, signsOut);
        Fixture f;
        f.signIn();
        f.clock.advance(2700s);
        // Installed after signIn(), because this answer goes to every request and would break the
        // account lookup.
        f.http.setAnswer([status, body](const core::HttpRequest&) { return ScriptedTransport::json(status, body); });
        QCOMPARE(failureOf([&] { wait(f.auth.idToken()); }),
                 QStringLiteral("Your session could not be renewed. Sign in again."));
        QCOMPARE(f.auth.currentAccount().has_value(), !signsOut);
        QCOMPARE(f.events.size(), signsOut ? 1 : 0);
        // Account, event and stored token have to agree. Dropping the account but keeping the
        // token would sign the user in again at the next start.
        QCOMPARE(f.stored(), signsOut ? std::nullopt : std::optional<QString>(QStringLiteral("refresh-1")));
        if (!signsOut) {
            // No back-off: the next caller tries again.
            (void)failureOf([&] { wait(f.auth.idToken()); });
            QCOMPARE(f.tokenCalls(), 2);
        }
    }

    void freshTokenIsNotTheRefusedOneAndHasLifeLeft_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<int>("afterSeconds");
        QTest::addColumn<QString>("expected");
        // Signed in with "id-1", believed good for 2,700 s; the margin asked for is 300 s.
        QTest::newRow("cached token qualifies") << QString() << 0 << QStringLiteral("id-1");
        // Refusal is a comparison with the cached token. "id-1" is the cached one and forces a
        // renewal; "id-0" in the next row is not, so the cache already holds something newer.
        QTest::newRow("the cached token was refused") << QStringLiteral("id-1") << 0 << QStringLiteral("id-2");
        QTest::newRow("an older token was refused") << QStringLiteral("id-0") << 0 << QStringLiteral("id-1");
        // 2,700 less 2,399 leaves 301 s, enough for the 300 s margin. With 2,401 s gone only 299 s
        // are left, and the token is renewed although it has not expired.
        QTest::newRow("just enough life left") << QString() << 2399 << QStringLiteral("id-1");
        QTest::newRow("too close to expiry") << QString() << 2401 << QStringLiteral("id-2");
    }
    void freshTokenIsNotTheRefusedOneAndHasLifeLeft()
    {
        QFETCH(QString, refused);
        QFETCH(int, afterSeconds);
        QFETCH(QString, expected);
        Fixture f;
        f.signIn();
        // Renewals are answered at once here, and lookups still work as in the default script.
        f.http.setAnswer([](const core::HttpRequest& request) -> std::optional<core::HttpResponse> {
            if (isTokenCall(request))
                return ScriptedTransport::json(200, kRenewed);
            return lookupOnly(request);
        });
        f.clock.advance(std::chrono::seconds(afterSeconds));
        // Two callers at once share one renewal.
        auto first = f.auth.freshIdToken(refused, 300s);
        auto second = f.auth.freshIdToken(refused, 300s);
        QCOMPARE(wait(std::move(first)), expected);
        QCOMPARE(wait(std::move(second)), expected);
        QCOMPARE(f.tokenCalls(), expected == QStringLiteral("id-2") ? 1 : 0);
        // Refusing "id-1" renews once; once "id-2" is cached, refusing "id-1" again costs nothing.
        QCOMPARE(wait(f.auth.freshIdToken(QStringLiteral("id-1"), 300s)), QStringLiteral("id-2"));
        QCOMPARE(wait(f.auth.freshIdToken(QStringLiteral("id-1"), 300s)), QStringLiteral("id-2"));
        // The total is one in all rows. Where the first calls already renewed, id-2 is cached and
        // serves again; where they were served id-1, the first of these two calls renews and the
        // second finds id-2.
        QCOMPARE(f.tokenCalls(), 1);
    }

    // A time-out from the transport has to reach the caller as core::TimeoutError, not as an
    // AppFailure with a sentence for the user.
    void timeoutsAreNotUserSentences()
    {
        Fixture f;
        f.http.setAnswer([](const core::HttpRequest&) -> std::optional<core::HttpResponse> {
            throw core::TimeoutError(QStringLiteral("no answer within 20000 ms"));
        });
        QVERIFY_THROWS_EXCEPTION(core::TimeoutError,
                                 wait(f.auth.signInWithEmail(QStringLiteral("ada@example.test"), QStringLiteral("pw"))));
        // The password request is the only one sent: no retry, and no lookup after the failure.
        QCOMPARE(f.http.sent.size(), 1);
        QCOMPARE(f.http.sent[0].timeout, 20'000ms);

        // signIn() needs its lookup answered, so the throwing answer is taken out first and put
        // back once the session exists.
        f.http.setAnswer(lookupOnly);
        f.signIn();
        f.clock.advance(2700s);
        f.http.setAnswer([](const core::HttpRequest&) -> std::optional<core::HttpResponse> {
            throw core::TimeoutError(QStringLiteral("no answer"));
        });
        QVERIFY_THROWS_EXCEPTION(core::TimeoutError, wait(f.auth.idToken()));
        QVERIFY(f.auth.currentAccount());
        // Callers share a running renewal, so one that has failed must not stay marked as running.
        // The time-out also leaves the account signed in.
        QVERIFY(!f.auth.isRenewing());
    }

    void serviceCodes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("sentence");
        const auto error = [](const char* message) {
            return QByteArray::fromStdString(json{{"error", {{"code", 400}, {"message", message}}}}.dump());
        };
        // A wrong password and an unknown e-mail share this sentence, so the reply does not reveal
        // which addresses have an account.
        const QString incorrect = QStringLiteral("The email or password is incorrect.");
        const QString expired = QStringLiteral("Your session expired. Sign in again.");
        const QString connection = QStringLiteral("Could not finish signing in. Check your connection and try again.");
        QTest::newRow("invalid credentials") << 400 << error("INVALID_LOGIN_CREDENTIALS") << incorrect;
        QTest::newRow("invalid password") << 400 << error("INVALID_PASSWORD") << incorrect;
        QTest::newRow("email not found") << 400 << error("EMAIL_NOT_FOUND") << incorrect;
        QTest::newRow("email exists") << 400 << error("EMAIL_EXISTS")
                                      << QStringLiteral("That email already has an account. Try signing in.");
        QTest::newRow("too many, with detail")
            << 400 << error("TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled")
            << QStringLiteral("Too many attempts. Please wait and retry.");
        QTest::newRow("disabled") << 400 << error("USER_DISABLED") << QStringLiteral("This account has been disabled.");
        QTest::newRow("invalid id token") << 400 << error("INVALID_ID_TOKEN") << expired;
        QTest::newRow("token expired") << 400 << error("TOKEN_EXPIRED") << expired;
        QTest::newRow("invalid refresh token") << 400 << error("INVALID_REFRESH_TOKEN") << expired;
        QTest::newRow("user not found") << 400 << error("USER_NOT_FOUND") << expired;
        // The separator is a colon with a space on both sides. Without the first space the whole
        // text is taken as the code, matches nothing known and gets the general sentence.
        QTest::newRow("detail without code separator") << 400 << error("EMAIL_EXISTS: x") << connection;
        QTest::newRow("unknown code") << 400 << error("WEAK_PASSWORD : too short") << connection;
        QTest::newRow("no message") << 503 << QByteArray("{\"error\":{}}") << connection;
        QTest::newRow("no error member") << 500 << QByteArray("{}") << connection;
        QTest::newRow("error page that is not JSON") << 502 << QByteArray("<html>Bad gateway</html>") << connection;
        // An empty sentence marks the row that expects core::FormatError: a success status with an
        // unreadable body is not put into words for the user.
        QTest::newRow("success that is not JSON") << 200 << QByteArray("<html>OK</html>") << QString();
    }
    void serviceCodes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, sentence);
        Fixture f;
        // status and body are captured by reference; they are declared before the fixture and so
        // outlive the transport that holds this function.
        f.http.setAnswer([&](const core::HttpRequest&) { return ScriptedTransport::json(status, body); });
        // The blanks around the address are deliberate: the request body below must contain it
        // trimmed.
        const auto run = [&] { wait(f.auth.signInWithEmail(QStringLiteral(" ada@example.test "), QStringLiteral("pw"))); };
        if (sentence.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(core::FormatError, run());
        } else {
            QCOMPARE(failureOf(run), sentence);
        }
        const auto& request = f.http.sent.at(0);
        QCOMPARE(request.url.path(), QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword"));
        QVERIFY(request.headers.contains(qMakePair(QByteArray("Content-Type"), QByteArray("application/json"))));
        // The body is parsed before comparing, so spacing does not matter. Member order does,
        // because json is ordered_json here.
        QCOMPARE(json::parse(request.body.toStdString()),
                 json::parse("{\"email\":\"ada@example.test\",\"password\":\"pw\",\"returnSecureToken\":true}"));
    }

    void inputIsValidatedBeforeAnyCall_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("sentence");
        // All three arguments are bad, so the sentence shows which check runs first. The next two
        // rows correct one argument at a time and reach the e-mail and then the password check.
        QTest::newRow("register: name first") << "register" << QStringList{" ", "bad", "short"} << "Enter your name.";
        QTest::newRow("register: email") << "register" << QStringList{"Ada", "bad", "short"} << "Enter a valid email address.";
        // Seven characters, one short of the minimum.
        QTest::newRow("register: password") << "register" << QStringList{"Ada", "a@b.co", "1234567"}
                                            << "Use at least 8 characters for your password.";
        QTest::newRow("sign in: email") << "signIn" << QStringList{"a@b", ""} << "Enter a valid email address.";
        // Signing in only asks for a password that is not empty; the minimum length applies to
        // registering.
        QTest::newRow("sign in: password") << "signIn" << QStringList{"a@b.co", ""} << "Enter your password.";
        QTest::newRow("reset: email") << "reset" << QStringList{"nobody"} << "Enter a valid email address.";
        // Blanks alone count as no name, so the text is trimmed before it is checked.
        QTest::newRow("name: empty") << "name" << QStringList{"  "} << "Enter your name.";
        QTest::newRow("name: 51") << "name" << QStringList{QString(51, u'x')} << "Use 50 characters or fewer.";
    }
    void inputIsValidatedBeforeAnyCall()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, args);
        QFETCH(QString, sentence);
        Fixture f;
        // The last branch takes any other operation as a change of name, so a row for a new
        // operation needs a branch of its own. The number of args has to fit the call.
        const auto run = [&] {
            if (operation == u"register")
                wait(f.auth.registerWithEmail(args[0], args[1], args[2]));
            else if (operation == u"signIn")
                wait(f.auth.signInWithEmail(args[0], args[1]));
            else if (operation == u"reset")
                wait(f.auth.sendPasswordReset(args[0]));
            else
                wait(f.auth.updateDisplayName(args[0]));
        };
        // Nobody is signed in here, yet the name rows expect the sentence about the name, so the
        // input is checked before the account is.
        QCOMPARE(failureOf(run), sentence);
        QVERIFY(f.http.sent.isEmpty());
    }

    void restoreWithoutNetworkKeepsTheStoredToken()
    {
        Fixture f;
        // Written straight to the store, as if an earlier run had left it there.
        wait(f.store.write(desktop::kRefreshTokenKey, QStringLiteral("refresh-1")));
        f.http.setAnswer([](const core::HttpRequest&) -> std::optional<core::HttpResponse> {
            throw core::TransportError(QStringLiteral("Connection refused"));
        });
        // restore() has to return normally although the transport throws: being offline at start
        // is no error for the caller, and the token stays for a later attempt.
        wait(f.auth.restore());
        QVERIFY(!f.auth.currentAccount());
        QVERIFY(f.events.isEmpty());
        QCOMPARE(f.stored(), QStringLiteral("refresh-1"));
        QCOMPARE(failureOf([&] { wait(f.auth.idToken()); }), QStringLiteral("Sign in again to continue."));

        // Back online, the next start signs the user back in.
        f.http.setAnswer([](const core::HttpRequest& request) -> std::optional<core::HttpResponse> {
            if (isTokenCall(request))
                return ScriptedTransport::json(200, kRenewed);
            return ScriptedTransport::json(200, kLookup);
        });
        // The same object is asked again in place of a real restart. The renewal turns refresh-1
        // into refresh-2, the lookup supplies the account, and a single event announces it.
        wait(f.auth.restore());
        QVERIFY(f.auth.currentAccount());
        QCOMPARE(f.events.size(), 1);
        QCOMPARE(f.stored(), QStringLiteral("refresh-2"));
    }

    void restoreSurvivesAnUnreadableStore()
    {
        Fixture f;
        // The bad content goes in behind the store's back, at the path the store itself reports.
        QFile corrupt(f.store.filePath());
        QVERIFY(corrupt.open(QIODevice::WriteOnly));
        corrupt.write("not json");
        corrupt.close();
        // The store's error must not escape from restore(). Without a readable token there is
        // nothing to renew, so the app starts signed out and sends no request.
        wait(f.auth.restore());
        QVERIFY(!f.auth.currentAccount());
        QVERIFY(f.http.sent.isEmpty());
    }

    void fileStore()
    {
        QTemporaryDir dir;
        // The "nested" folder does not exist yet. Reading and removing must cope with that, and
        // the first write has to create it.
        platform::FileSecureStore store(dir.filePath(QStringLiteral("nested/secrets.json")));
        QCOMPARE(wait(store.read(QStringLiteral("k"))), std::nullopt);
        wait(store.remove(QStringLiteral("k")));  // nothing to remove is fine
        wait(store.write(QStringLiteral("k"), QStringLiteral("v1")));
        wait(store.write(QStringLiteral("other"), QStringLiteral("x")));
        // Overwrites one key while another is present. The reads further down show that neither
        // this nor the removal of "k" disturbs "other".
        wait(store.write(QStringLiteral("k"), QStringLiteral("v2")));
        QCOMPARE(wait(store.read(QStringLiteral("k"))), QStringLiteral("v2"));
        // Read and write for the owner and nobody else. Qt reports the rights of the owner and of
        // the current user separately, so both pairs are set when they are the same person.
        QCOMPARE(QFileInfo(store.filePath()).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        wait(store.remove(QStringLiteral("k")));
        QCOMPARE(wait(store.read(QStringLiteral("k"))), std::nullopt);
        QCOMPARE(wait(store.read(QStringLiteral("other"))), QStringLiteral("x"));

        QFile file(store.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Valid JSON, but not an object, so it cannot hold keys.
        file.write("[1,2]");
        file.close();
        QVERIFY_THROWS_EXCEPTION(platform::SecureStoreError, wait(store.read(QStringLiteral("k"))));
        // Writing must fail as well instead of starting a fresh file, which would wipe out content
        // the store could not read.
        QVERIFY_THROWS_EXCEPTION(platform::SecureStoreError, wait(store.write(QStringLiteral("k"), QStringLiteral("v"))));
    }
};

QTEST_GUILESS_MAIN(DesktopAuthTest)
#include "test_desktop_auth.moc"
