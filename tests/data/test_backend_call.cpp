/*
 * Exercises authenticated backend calls from end to end: a token source supplies the bearer token,
 * the request goes to the running service stack, and the result comes back as a status with an
 * optional error sentence or as a thrown domain::AppFailure. The later tests put DesktopAuth
 * behind the token sources and count requests per path, which shows when a refused or expired
 * token is renewed and when the request is sent again. The tests share m_env, which initTestCase
 * has to fill before they dereference it. The missing-token test swaps the network for a scripted
 * transport.
 */
#include "core/core_clock.h"
#include "core/core_errors.h"
#include "data/data_backend_call.h"
#include "desktop/desktop_auth.h"
#include "domain/domain_failure.h"
#include "platform/platform_secure_store.h"

#include <QTemporaryDir>
#include <QtTest>

#include "scripted_transport.h"
#include "stack_env.h"
#include "stack_token_expiry.h"
#include "test_services.h"
#include "test_wait.h"

using namespace tolvane;

class BackendCallTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Stays empty when there is no stack to talk to. QSKIP in initTestCase skips the whole
        // test class, so the later *m_env and m_env-> accesses are not reached with an empty
        // optional.
        m_env = test::useStack();
        if (!m_env)
            QSKIP("the local service stack is not running (TOLVANE_STACK_ENV)");
    }

    void refusalCarriesTheBackendsSentence()
    {
        data::BackendCall call;
        call.url = m_env->settings.backendEndpoint(QStringLiteral("/api/friends"));
        call.payload = {{"action", "list"}};
        call.idToken = []() -> QCoro::Task<QString> { co_return QStringLiteral("not-a-real-token"); };
        const auto reply = test::wait(data::callBackend(core::NetworkHttpTransport::shared(), call));
        QCOMPARE(reply.status, 401);
        QVERIFY(reply.errorSentence().has_value());
        // Pins only that the sentence is finished with a full stop, not its wording, so the
        // backend can rephrase it without breaking this test.
        QVERIFY(reply.errorSentence()->endsWith(u'.'));
    }

    void signedInCallSucceeds()
    {
        test::IdentityEmulator identity(*m_env);
        const auto user = test::wait(identity.createUser(test::uniqueEmail(QStringLiteral("backend")),
                                                          QStringLiteral("password123"), QStringLiteral("Ana")));
        test::wait(identity.setEmailVerified(user.uid));
        data::BackendCall call;
        call.url = m_env->settings.backendEndpoint(QStringLiteral("/api/friends"));
        call.payload = {{"action", "list"}};
        const QString token = user.idToken;
        // The captures of a coroutine lambda live in the closure object, not in the coroutine
        // frame, so the closure has to outlive the task. The token is captured by value, and
        // test::wait keeps this scope alive until the call is done.
        call.idToken = [token]() -> QCoro::Task<QString> { co_return token; };
        const auto reply = test::wait(data::callBackend(core::NetworkHttpTransport::shared(), call));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.object());
        QVERIFY(!reply.errorSentence());
    }

    void missingTokenSendsNothing()
    {
        // Records what it is asked to send, so the zero at the end shows that an empty token stops
        // the call before the transport is reached. The failure text is the caller's own
        // noTokenSentence.
        test::ScriptedTransport transport;
        data::BackendCall call;
        call.url = QUrl(QStringLiteral("https://127.0.0.1:1/api/rooms/delete"));
        call.idToken = []() -> QCoro::Task<QString> { co_return QString(); };
        call.noTokenSentence = QStringLiteral("Sign in again to delete this room.");
        try {
            (void)test::wait(data::callBackend(transport, call));
            QFAIL("expected a failure");
        } catch (const domain::AppFailure& failure) {
            QCOMPARE(failure.message(), QStringLiteral("Sign in again to delete this room."));
        }
        QCOMPARE(transport.sent.size(), 0);
    }

    // A signed-in account whose tokens the stack stops taking two seconds after they are issued
    // (the account service believes them good for most of an hour).
    void callOutlivesTokenExpiry_data()
    {
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<int>("status");  // 0: fails with the renewal's sentence
        QTest::addColumn<int>("sends");
        QTest::addColumn<int>("renewals");
        // First send refused, one renewal, second send answered with 200: two sends and one
        // renewal.
        QTest::newRow("after expiry: renewed once, sent twice") << true << false << 200 << 2 << 1;
        // The first send is refused and the renewal is refused too, so there is no second send,
        // and the test also expects the account to be gone.
        QTest::newRow("renewal refused: signed out") << true << true << 0 << 1 << 1;
        // A 403 does not trigger a renewal: a new token is requested only when the token itself is
        // refused, and an unverified address is a different reason.
        QTest::newRow("refused for another reason: sent once") << false << false << 403 << 1 << 0;
    }
    void callOutlivesTokenExpiry()
    {
        QFETCH(bool, verified);
        QFETCH(bool, disabled);
        QFETCH(int, status);
        QFETCH(int, sends);
        QFETCH(int, renewals);
        test::IdentityEmulator identity(*m_env);
        const QString password = QStringLiteral("secret-pass-expiry");
        const auto user = test::wait(identity.createUser(test::uniqueEmail(QStringLiteral("backend-expiry")), password));
        if (verified)
            test::wait(identity.setEmailVerified(user.uid));
        test::shortenTokenLifetime(*m_env, user.uid);
        QTemporaryDir dir;
        platform::FileSecureStore secrets(dir.filePath(QStringLiteral("secrets.json")));
        test::NoBrowser browser;
        // Counts from its construction on, sign-in included. The row expecting 0 renewals
        // therefore also shows that signing in makes no /v1/token request.
        test::RecordingTransport http;
        desktop::DesktopAuth auth(m_env->settings, http, core::Clock::system(), secrets, browser);
        test::wait(auth.signInWithEmail(user.email, password));
        const QUrl url = m_env->settings.backendEndpoint(QStringLiteral("/api/friends"));

        // Disabling has to come after the sign-in, which must still succeed. The session then
        // holds a token, and it is the renewal that fails.
        if (disabled)
            test::wait(identity.setDisabled(user.uid));
        // Until the backend refuses the token the account service would hand out now.
        if (verified)
            QVERIFY(test::backendRefusesSoon(*m_env, test::wait(auth.idToken())));

        data::BackendCall call;
        call.url = url;
        call.payload = {{"action", "list"}};
        call.idToken = auth.idTokenSource();
        // Used once the backend has refused the token from idToken. The two sources are separate
        // because the first may hand out the same token again while the local estimate still calls
        // it good.
        call.freshIdToken = auth.freshIdTokenSource();
        // Differs on purpose from the sentence expected below, so the test can tell a refused
        // renewal from a missing token.
        call.noTokenSentence = QStringLiteral("Sign in to continue.");
        if (status == 0) {
            try {
                (void)test::wait(data::callBackend(http, call));
                QFAIL("a call with a refused renewal succeeded");
            } catch (const domain::AppFailure& failure) {
                QCOMPARE(failure.message(), QStringLiteral("Your session could not be renewed. Sign in again."));
            }
            QVERIFY(!auth.currentAccount());
        } else {
            const auto reply = test::wait(data::callBackend(http, call));
            QCOMPARE(reply.status, status);
            QVERIFY(auth.currentAccount());
        }
        // The probing by backendRefusesSoon is not in this count, since it is not given this
        // transport.
        QCOMPARE(http.countPath(QStringLiteral("/api/friends")), sends);
        QCOMPARE(http.countPath(QStringLiteral("/v1/token")), renewals);
    }

    // The identity service is slow to renew the token: aborting the request ends the wait at
    // once, the renewal runs on for its other waiters, and the aborted call sends nothing more.
    void abortEndsTheWaitForARenewal_data()
    {
        // True lets the backend refuse a token that still looks good locally, which costs one
        // send. False makes the token look expired locally, so the renewal comes first and nothing
        // has been sent when the abort arrives.
        QTest::addColumn<bool>("refusedFirst");
        QTest::addColumn<int>("sends");
        QTest::newRow("renewal after the backend refused the token") << true << 1;
        QTest::newRow("renewal before sending: expired by the local estimate") << false << 0;
    }
    void abortEndsTheWaitForARenewal()
    {
        QFETCH(bool, refusedFirst);
        QFETCH(int, sends);
        test::IdentityEmulator identity(*m_env);
        const QString password = QStringLiteral("secret-pass-abort");
        const auto user = test::wait(identity.createUser(test::uniqueEmail(QStringLiteral("backend-abort")), password));
        test::wait(identity.setEmailVerified(user.uid));
        QTemporaryDir dir;
        platform::FileSecureStore secrets(dir.filePath(QStringLiteral("secrets.json")));
        test::NoBrowser browser;
        test::RecordingTransport http;
        // DesktopAuth judges token age by this clock. It stands still in the refused-first row, so
        // the token passes the local check and is sent.
        core::ManualClock clock(QDateTime::currentDateTimeUtc());
        desktop::DesktopAuth auth(m_env->settings, http, clock, secrets, browser);
        test::wait(auth.signInWithEmail(user.email, password));
        if (refusedFirst) {
            test::shortenTokenLifetime(*m_env, user.uid);
            QVERIFY(test::backendRefusesSoon(*m_env, test::wait(auth.idToken())));
        } else {
            // Advances by exactly the accepted lifetime, so the row also pins the boundary: a
            // token of that age already counts as expired.
            clock.advance(desktop::kAcceptedTokenLifetime);
        }
        // Created after sign-in and the probe, so that only the renewal started by the call below
        // is held back.
        test::HeldRenewals held(*m_env, user.uid);
        // Baseline for the difference checked at the end. Renewals made during the setup do not
        // count.
        const int renewals = http.countPath(QStringLiteral("/v1/token"));

        core::HttpRequest request;
        request.method = "POST";
        request.url = m_env->settings.backendEndpoint(QStringLiteral("/api/friends"));
        request.headers = {{"Content-Type", "application/json"}};
        request.body = R"({"action":"list"})";
        request.abort = std::make_shared<core::HttpAbort>();
        // Starts the call without waiting for it, so the test can act while it is suspended. The
        // request is built by hand because the test needs its abort handle.
        const auto call = test::start(data::sendWithBearer(http, request, auth.idTokenSource(),
                                                           auth.freshIdTokenSource(), QStringLiteral("Sign in."), {}));
        // Aborting before the renewal request is out would test a different moment. Once the count
        // has risen, the call is waiting for the held answer.
        QTRY_VERIFY_WITH_TIMEOUT(http.countPath(QStringLiteral("/v1/token")) > renewals, kPromptMs);
        QVERIFY(auth.isRenewing());
        // A second waiter joins the renewal already under way. The final difference of 1 shows
        // that it starts none of its own.
        const auto other = test::start(auth.idToken());

        request.abort->abort();
        // Well before the renewal's own time-out.
        QTRY_VERIFY_WITH_TIMEOUT(call->finished, kPromptMs);
        QVERIFY(call->error);
        QVERIFY_THROWS_EXCEPTION(core::AbortedError, std::rethrow_exception(call->error));
        // The abort ends one caller's wait and not the shared renewal: it is still running and the
        // other waiter is still pending.
        QVERIFY(auth.isRenewing());
        QVERIFY(!other->finished);

        held.release();
        QTRY_VERIFY_WITH_TIMEOUT(other->finished, 30'000);
        QVERIFY(!other->error);
        QVERIFY(!other->result->isEmpty());
        QVERIFY(auth.currentAccount());
        // Unchanged by the release: the renewed token goes to the other waiter, and the aborted
        // call does not send its request with it.
        QCOMPARE(http.countPath(QStringLiteral("/api/friends")), sends);
        QCOMPARE(http.countPath(QStringLiteral("/v1/token")) - renewals, 1);
    }

private:
    // Upper limit in milliseconds for steps that should happen at once. QTRY_VERIFY_WITH_TIMEOUT
    // returns as soon as the condition holds, so a passing run does not spend it.
    static constexpr int kPromptMs = 5'000;
    std::optional<test::StackEnv> m_env;
};

// Runs the tests under a QCoreApplication, which gives the coroutines an event loop without
// needing a display. The .moc include below is required because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(BackendCallTest)
#include "test_backend_call.moc"
