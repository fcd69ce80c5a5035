// The account service against the real identity emulator of the local stack, over its TLS proxy.

#include "core/core_clock.h"
#include "desktop/desktop_auth.h"
#include "domain/domain_failure.h"
#include "platform/platform_secure_store.h"

#include <QTemporaryDir>
#include <QtTest>

#include "scripted_transport.h"
#include "stack_token_expiry.h"
#include "stack_env.h"
#include "test_wait.h"
#include "test_services.h"

#include <memory>

using namespace tolvane;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using test::wait;

namespace {

using tolvane::test::NoBrowser;

// Runs the call and hands back the message of the domain::AppFailure it throws, so a test can
// compare the user's sentence directly. A call that returns normally gives "<no AppFailure>",
// which equals no expected sentence, so a missing failure shows as a text mismatch. An exception
// of another type passes through to the caller.
QString failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const domain::AppFailure& failure) {
        return failure.message();
    }
    return QStringLiteral("<no AppFailure>");
}

const QString kPassword = QStringLiteral("correct horse 1");

// The account an ID token names (its payload read, not checked).
QString tokenAccount(const QString& token)
{
    // A JWT is three dot-separated parts, so section 1 is the payload, written in the URL-safe
    // base64 alphabet.
    const QByteArray payload =
        QByteArray::fromBase64(token.section(u'.', 1, 1).toLatin1(), QByteArray::Base64UrlEncoding);
    // A payload without user_id gives an empty string, which cannot equal the uid of a real
    // account.
    return QString::fromStdString(json::parse(payload.toStdString(), nullptr, false).value("user_id", std::string()));
}
// Real-time limit for what must follow a session's end promptly; the checks poll and go on as soon
// as the condition holds.
constexpr int kPromptMs = 5'000;

}  // namespace

// Each test builds its own auth over a fresh store file and creates its own accounts with unique
// addresses, so the order of the tests does not matter. All auths share m_http, so a request count
// covers every auth a test has made since the record was last cleared. Restarts are played by a
// second auth over the same store.
class DesktopAuthStackTest : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    std::unique_ptr<test::IdentityEmulator> m_emulator;
    QTemporaryDir m_dir;
    test::RecordingTransport m_http;
    // Moves only when a test advances it and is not reset between tests, so tests reckon time from
    // their own sign-in.
    core::ManualClock m_clock;
    NoBrowser m_browser;
    int m_stores = 0;

    // A fresh store file; a second auth on the same path is "the app started again".
    QString newStorePath() { return m_dir.filePath(QStringLiteral("secrets-%1.json").arg(++m_stores)); }

    // The store and the clock are passed by reference; each test declares them before the auth, or
    // uses the fixture's clock, so they outlive it.
    std::unique_ptr<desktop::DesktopAuth> makeAuth(platform::SecureStore& store, core::Clock& clock)
    {
        return std::make_unique<desktop::DesktopAuth>(m_env->settings, m_http, clock, store, m_browser);
    }

    // The account takes kPassword, which is what lets the tests sign in with user.email and that
    // constant. The returned uid is the identity later compared with currentAccount().
    test::EmulatorUser createUser(const QString& tag)
    {
        return wait(m_emulator->createUser(test::uniqueEmail(tag), kPassword, QStringLiteral("Stack User")));
    }

private slots:
    void initTestCase()
    {
        // Skipping here makes Qt Test skip every test function, which is why the rest of the class
        // dereferences m_env without a check.
        m_env = test::useStack();
        if (!m_env)
            QSKIP("needs the local service stack (TOLVANE_STACK_ENV)");
        m_emulator = std::make_unique<test::IdentityEmulator>(*m_env);
    }

    void init()
    {
        // Qt Test calls init() before each test function and each data row, so request counts
        // start from zero in every row.
        m_http.sent.clear();
        m_http.answered.clear();
    }

    void registerRequestsVerification()
    {
        platform::FileSecureStore store(newStorePath());
        auto auth = makeAuth(store, core::Clock::system());
        // Listening starts before the registration, so the single event expected below shows that
        // watchers are told once for the whole operation.
        QList<domain::MaybeAccount> events;
        auto subscription = auth->watchAccount().listen([&](const domain::MaybeAccount& a) { events << a; });
        const QString email = test::uniqueEmail(QStringLiteral("register"));

        // The name and the address are padded with spaces and a tab; the checks below expect both
        // trimmed.
        wait(auth->registerWithEmail(QStringLiteral("  Ada Lovelace "), QLatin1Char(' ') + email + QLatin1Char('\t'),
                                     kPassword));
        const auto account = auth->currentAccount();
        QVERIFY(account);
        QCOMPARE(account->email, email);
        QCOMPARE(account->displayName, QStringLiteral("Ada Lovelace"));
        QVERIFY(!account->emailVerified);
        QCOMPARE(events.size(), 1);
        // value_or makes a missing token an empty string, so one size check covers both the absent
        // and the empty case.
        QVERIFY(wait(store.read(desktop::kRefreshTokenKey)).value_or(QString()).size() > 0);

        const auto codes = wait(m_emulator->oobCodesFor(email));
        QCOMPARE(codes.size(), 1);
        QCOMPARE(codes[0].requestType, QStringLiteral("VERIFY_EMAIL"));

        // The second attempt has its own store and auth, so it starts signed out and the final
        // check can show that a refused registration signs nobody in.
        platform::FileSecureStore otherStore(newStorePath());
        auto second = makeAuth(otherStore, core::Clock::system());
        QCOMPARE(failureOf([&] { wait(second->registerWithEmail(QStringLiteral("Ada"), email, kPassword)); }),
                 QStringLiteral("That email already has an account. Try signing in."));
        QVERIFY(!second->currentAccount());
    }

    void signInWithPassword()
    {
        const auto user = createUser(QStringLiteral("signin"));
        platform::FileSecureStore store(newStorePath());
        auto auth = makeAuth(store, core::Clock::system());

        QCOMPARE(failureOf([&] { wait(auth->signInWithEmail(user.email, QStringLiteral("wrong password"))); }),
                 QStringLiteral("The email or password is incorrect."));
        // An unknown address gets the same sentence as a wrong password, so the answer does not
        // tell which addresses have accounts.
        QCOMPARE(failureOf([&] {
                     wait(auth->signInWithEmail(test::uniqueEmail(QStringLiteral("nobody")), kPassword));
                 }),
                 QStringLiteral("The email or password is incorrect."));
        QVERIFY(!auth->currentAccount());
        QCOMPARE(wait(store.read(desktop::kRefreshTokenKey)), std::nullopt);

        // Upper case and a trailing space must still lead to the same account, proved by the uid
        // rather than by the text of the address.
        wait(auth->signInWithEmail(user.email.toUpper() + QLatin1Char(' '), kPassword));
        QVERIFY(auth->currentAccount());
        QCOMPARE(auth->currentAccount()->uid, user.uid);
        QCOMPARE(auth->currentAccount()->displayName, QStringLiteral("Stack User"));
    }

    void passwordReset()
    {
        platform::FileSecureStore store(newStorePath());
        auto auth = makeAuth(store, core::Clock::system());
        // Whether an account exists is not revealed.
        const QString unknown = test::uniqueEmail(QStringLiteral("unknown"));
        wait(auth->sendPasswordReset(unknown));
        QVERIFY(wait(m_emulator->oobCodesFor(unknown)).isEmpty());

        const auto user = createUser(QStringLiteral("reset"));
        wait(auth->sendPasswordReset(user.email));
        const auto codes = wait(m_emulator->oobCodesFor(user.email));
        QCOMPARE(codes.size(), 1);
        QCOMPARE(codes[0].requestType, QStringLiteral("PASSWORD_RESET"));
    }

    void restoreAfterRestart()
    {
        const auto user = createUser(QStringLiteral("restore"));
        const QString path = newStorePath();
        {
            // The inner scope destroys the first auth and its store before the file is opened
            // again, so the file is all that carries over to the restart.
            platform::FileSecureStore store(path);
            auto auth = makeAuth(store, core::Clock::system());
            wait(auth->signInWithEmail(user.email, kPassword));
        }
        platform::FileSecureStore store(path);
        auto restarted = makeAuth(store, core::Clock::system());
        QList<domain::MaybeAccount> events;
        auto subscription = restarted->watchAccount().listen([&](const domain::MaybeAccount& a) { events << a; });
        wait(restarted->restore());
        QVERIFY(restarted->currentAccount());
        QCOMPARE(restarted->currentAccount()->uid, user.uid);
        QVERIFY(!restarted->currentAccount()->emailVerified);

        // A verification done elsewhere shows after a refresh.
        wait(m_emulator->setEmailVerified(user.uid));
        wait(restarted->refreshAccount());
        QVERIFY(restarted->currentAccount()->emailVerified);
        // One event comes from restore() and one from refreshAccount(); the listener was added
        // before both.
        QCOMPARE(events.size(), 2);

        // Nothing stored: restore leaves the user signed out without a call.
        platform::FileSecureStore empty(newStorePath());
        auto fresh = makeAuth(empty, core::Clock::system());
        // The record still holds the requests of the sign-in and the refresh, so it must be
        // emptied before "no call" can be checked.
        m_http.sent.clear();
        wait(fresh->restore());
        QVERIFY(!fresh->currentAccount());
        QVERIFY(m_http.sent.isEmpty());
    }

    void renewalAfterExpiry()
    {
        const auto user = createUser(QStringLiteral("renew"));
        platform::FileSecureStore store(newStorePath());
        auto auth = makeAuth(store, m_clock);
        wait(auth->signInWithEmail(user.email, kPassword));
        const QString first = wait(auth->idToken());
        // At 2,699 s after sign-in the cached token is still handed out with no token request. One
        // more second makes 2,700 s, and the next idToken() renews.
        m_clock.advance(2699s);
        QCOMPARE(wait(auth->idToken()), first);
        QCOMPARE(m_http.countPath(QStringLiteral("/v1/token")), 0);

        m_clock.advance(1s);
        const QString renewed = wait(auth->idToken());
        QCOMPARE(m_http.countPath(QStringLiteral("/v1/token")), 1);
        QVERIFY(!renewed.isEmpty());
        // The renewed token is cached in its turn: a second read returns the same text and the
        // request count stays at 1.
        QCOMPARE(wait(auth->idToken()), renewed);
        QCOMPARE(m_http.countPath(QStringLiteral("/v1/token")), 1);
        // The renewed token is accepted by the service.
        wait(auth->updateDisplayName(QStringLiteral("Renewed")));
        QCOMPARE(auth->currentAccount()->displayName, QStringLiteral("Renewed"));
    }

    void refusedRenewalSignsOut_data()
    {
        // Both rows make the service refuse the refresh token, for different reasons, and expect
        // the same outcome.
        QTest::addColumn<bool>("deleteAccount");
        QTest::newRow("account deleted") << true;
        QTest::newRow("account disabled") << false;
    }
    void refusedRenewalSignsOut()
    {
        QFETCH(bool, deleteAccount);
        const auto user = createUser(QStringLiteral("refused"));
        platform::FileSecureStore store(newStorePath());
        auto auth = makeAuth(store, m_clock);
        wait(auth->signInWithEmail(user.email, kPassword));
        // Listening starts after the sign-in, so the one event counted below is the sign-out, an
        // empty account.
        QList<domain::MaybeAccount> events;
        auto subscription = auth->watchAccount().listen([&](const domain::MaybeAccount& a) { events << a; });

        if (deleteAccount)
            wait(m_emulator->deleteUser(user.uid));
        else
            wait(m_emulator->setDisabled(user.uid));
        // 2,700 s is the age at which idToken() stops using the cached token, so the call below
        // has to ask the service and meet the refusal.
        m_clock.advance(2700s);
        QCOMPARE(failureOf([&] { wait(auth->idToken()); }),
                 QStringLiteral("Your session could not be renewed. Sign in again."));
        QVERIFY(!auth->currentAccount());
        QCOMPARE(events.size(), 1);
        QVERIFY(!events[0]);
        QCOMPARE(wait(store.read(desktop::kRefreshTokenKey)), std::nullopt);

        // The next start stays signed out without asking again.
        auto restarted = makeAuth(store, m_clock);
        m_http.sent.clear();
        wait(restarted->restore());
        QVERIFY(!restarted->currentAccount());
        QVERIFY(m_http.sent.isEmpty());
    }

    // A session that ends while the identity service is slow to renew its token fails the
    // renewal's waiters at once; the late answer is dropped and brings nothing back.
    void sessionEndFailsARenewalsWaiters_data()
    {
        QTest::addColumn<bool>("signInAgain");
        QTest::newRow("signed out") << false;
        QTest::newRow("another account signed in") << true;
    }
    void sessionEndFailsARenewalsWaiters()
    {
        QFETCH(bool, signInAgain);
        const auto user = createUser(QStringLiteral("slow-renewal"));
        const auto next = createUser(QStringLiteral("slow-renewal-next"));
        platform::FileSecureStore store(newStorePath());
        auto auth = makeAuth(store, core::Clock::system());
        wait(auth->signInWithEmail(user.email, kPassword));
        // From here the user's renewals stay unanswered until release(), which leaves time to end
        // the session in between.
        test::HeldRenewals held(*m_env, user.uid);
        const auto waiting = test::start(auth->freshIdToken({}, 2h));
        // The session must end while the request is out, so the test first waits until the
        // transport has recorded it.
        QTRY_VERIFY_WITH_TIMEOUT(m_http.countPath(QStringLiteral("/v1/token")) == 1, kPromptMs);
        QVERIFY(!waiting->finished);

        if (signInAgain)
            wait(auth->signInWithEmail(next.email, kPassword));
        else
            wait(auth->signOut());
        // Well before the renewal's own time-out.
        QTRY_VERIFY_WITH_TIMEOUT(waiting->finished, kPromptMs);
        // The background task keeps its exception; rethrowing it lets failureOf read the sentence.
        QCOMPARE(failureOf([&] { std::rethrow_exception(waiting->error); }), QStringLiteral("Your account changed."));
        QVERIFY(!auth->isRenewing());

        // No answer has come yet, so the waiter was failed by the end of the session and not by a
        // reply.
        QCOMPARE(m_http.countAnswered(QStringLiteral("/v1/token")), 0);
        held.release();
        // The late answer has to be in before the store and the account are checked; otherwise the
        // checks could pass just because nothing had arrived.
        QTRY_COMPARE_WITH_TIMEOUT(m_http.countAnswered(QStringLiteral("/v1/token")), 1, kPromptMs);
        const std::optional<QString> stored = wait(store.read(desktop::kRefreshTokenKey));
        if (signInAgain) {
            QCOMPARE(auth->currentAccount()->uid, next.uid);
            // The new session's own token, not the old one's late renewal.
            QVERIFY(stored.has_value());
            QCOMPARE(tokenAccount(wait(auth->idToken())), next.uid);
        } else {
            QVERIFY(!auth->currentAccount());
            QCOMPARE(stored, std::nullopt);
        }
    }

    void oversizedSessionIsRefused()
    {
        const auto user = createUser(QStringLiteral("oversized"));
        platform::FileSecureStore store(newStorePath());
        auto auth = makeAuth(store, core::Clock::system());
        // Padded to exactly 8,193 characters: a token of 900 characters, for example, gets 7,293
        // letters A.
        const QString padded = user.idToken + QString(8193 - user.idToken.size(), u'A');
        QCOMPARE(padded.size(), 8193);
        m_http.sent.clear();
        QCOMPARE(failureOf([&] {
                     wait(auth->acceptSession(json{{"idToken", padded.toStdString()},
                                                   {"refreshToken", user.refreshToken.toStdString()}}));
                 }),
                 QStringLiteral("Sign-in did not finish. Please retry."));
        // The refusal comes from a local check, before any request is sent.
        QVERIFY(m_http.sent.isEmpty());
        QVERIFY(!auth->currentAccount());

        // The same session within the limits is accepted.
        wait(auth->acceptSession(json{{"idToken", user.idToken.toStdString()}, {"refreshToken", user.refreshToken.toStdString()}}));
        QCOMPARE(auth->currentAccount()->uid, user.uid);
    }

    void updateDisplayName()
    {
        const auto user = createUser(QStringLiteral("rename"));
        platform::FileSecureStore store(newStorePath());
        auto auth = makeAuth(store, core::Clock::system());
        wait(auth->signInWithEmail(user.email, kPassword));
        QList<domain::MaybeAccount> events;
        auto subscription = auth->watchAccount().listen([&](const domain::MaybeAccount& a) { events << a; });

        wait(auth->updateDisplayName(QStringLiteral("  Grace Hopper \n")));
        QCOMPARE(auth->currentAccount()->displayName, QStringLiteral("Grace Hopper"));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0]->displayName, QStringLiteral("Grace Hopper"));

        // Another start reads the stored name from the service.
        auto restarted = makeAuth(store, core::Clock::system());
        wait(restarted->restore());
        QCOMPARE(restarted->currentAccount()->displayName, QStringLiteral("Grace Hopper"));
    }

    void signOutKeepsNothing()
    {
        const auto user = createUser(QStringLiteral("signout"));
        platform::FileSecureStore store(newStorePath());
        auto auth = makeAuth(store, core::Clock::system());
        wait(auth->signInWithEmail(user.email, kPassword));
        m_http.sent.clear();
        wait(auth->signOut());
        // Sign-out is local: it clears the account and the stored token without a request.
        QVERIFY(m_http.sent.isEmpty());
        QVERIFY(!auth->currentAccount());
        QCOMPARE(wait(store.read(desktop::kRefreshTokenKey)), std::nullopt);
        QCOMPARE(failureOf([&] { wait(auth->idToken()); }), QStringLiteral("Sign in again to continue."));
    }
};

// Runs the tests under QCoreApplication, without a display. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(DesktopAuthStackTest)
#include "test_desktop_auth_stack.moc"
