// The voice token request against the local stack's backend, through a controller built the way
// start-up builds it: a join made just after the backend stopped taking the account's ID token,
// and one left while that token is being renewed.

#include "scripted_transport.h"
#include "stack_caller.h"
#include "stack_token_expiry.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tolvane;
using test::wait;

namespace {
constexpr int kWaitMs = 30'000;
constexpr int kPromptMs = 5'000;
}

class VoiceTokenStackTest : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    std::optional<test::StackPeople> m_people;
    QTemporaryDir m_dir;
    std::unique_ptr<rtc::media::MediaEngine> m_engine;

private slots:
    void initTestCase()
    {
        m_env = test::useStack();
        if (const char* missing = test::missingStackOrPulse(m_env))
            QSKIP(missing);
        QVERIFY(m_dir.isValid());
        m_people.emplace(*m_env);
        m_engine = std::make_unique<rtc::media::MediaEngine>();
    }

    // The account service still believes the token good; the backend refuses it. The join renews
    // it once and asks once more; a renewal the identity service refuses signs the user out.
    void joinOutlivesTokenExpiry_data()
    {
        QTest::addColumn<bool>("renewalRefused");
        QTest::newRow("renewed once, asked twice, connected") << false;
        QTest::newRow("renewal refused: signed out") << true;
    }
    void joinOutlivesTokenExpiry()
    {
        QFETCH(bool, renewalRefused);
        test::RecordingTransport http;
        test::StackCaller caller;
        caller.start(*m_people, *m_env, QDir(m_dir.path()), *m_engine, QStringLiteral("Erin"), {}, &http);
        const auto room = wait(caller.person.rooms->createRoom(QStringLiteral("Late night")));
        test::shortenTokenLifetime(*m_env, caller.id());
        if (renewalRefused)
            wait(test::IdentityEmulator(*m_env).setDisabled(caller.id()));
        QVERIFY(test::backendRefusesSoon(*m_env, wait(caller.person.auth->idToken())));
        const int renewals = http.countPath(QStringLiteral("/v1/token"));

        wait(caller.voice->join(room));
        if (renewalRefused) {
            QVERIFY(!caller.person.auth->currentAccount());
            QTRY_COMPARE_WITH_TIMEOUT(caller.voice->phase(), voice::CallPhase::idle, kWaitMs);
        } else {
            QCOMPARE(caller.voice->phase(), voice::CallPhase::connected);
            QCOMPARE(caller.voice->callMessage(), std::nullopt);
            wait(caller.voice->leave());
        }
        QCOMPARE(http.countPath(QStringLiteral("/api/voice/token")), renewalRefused ? 1 : 2);
        QCOMPARE(http.countPath(QStringLiteral("/v1/token")) - renewals, 1);
    }

    // Leaving a join (or signing out) while the identity service is slow to renew its token ends
    // the join at once, not when the renewal answers; the renewal's late answer changes nothing,
    // and the next join connects.
    void leaveDuringRenewal_data()
    {
        QTest::addColumn<bool>("refusedFirst");
        QTest::addColumn<bool>("signOut");
        QTest::newRow("left: renewal after the backend refused the token") << true << false;
        QTest::newRow("left: renewal before asking, one already under way") << false << false;
        QTest::newRow("signed out: renewal after the backend refused the token") << true << true;
    }
    void leaveDuringRenewal()
    {
        QFETCH(bool, refusedFirst);
        QFETCH(bool, signOut);
        test::RecordingTransport http;
        test::StackCaller caller;
        caller.start(*m_people, *m_env, QDir(m_dir.path()), *m_engine, QStringLiteral("Finn"), {}, &http);
        desktop::DesktopAuth& auth = *caller.person.auth;
        const auto room = wait(caller.person.rooms->createRoom(QStringLiteral("Slow renewal")));
        if (refusedFirst) {
            test::shortenTokenLifetime(*m_env, caller.id());
            QVERIFY(test::backendRefusesSoon(*m_env, wait(auth.idToken())));
        }
        test::HeldRenewals held(*m_env, caller.id());
        // Another service's renewal, which the join then shares.
        const auto other = refusedFirst ? nullptr : test::start(auth.freshIdToken({}, std::chrono::hours(2)));

        const auto joining = test::start(caller.voice->join(room));
        QTRY_VERIFY_WITH_TIMEOUT(auth.isRenewing(), kPromptMs);
        QCOMPARE(caller.voice->phase(), voice::CallPhase::connecting);
        const auto leaving = test::start(signOut ? auth.signOut() : caller.voice->leave());
        // Well before the renewal's own time-out.
        QTRY_VERIFY_WITH_TIMEOUT(leaving->finished && joining->finished, kPromptMs);
        QTRY_COMPARE_WITH_TIMEOUT(caller.voice->phase(), voice::CallPhase::idle, kPromptMs);
        QCOMPARE(caller.voice->callMessage(), std::nullopt);
        QCOMPARE(auth.isRenewing(), !signOut);

        const int answered = http.countAnswered(QStringLiteral("/v1/token"));
        held.release();
        QTRY_COMPARE_WITH_TIMEOUT(http.countAnswered(QStringLiteral("/v1/token")), answered + 1, kWaitMs);
        QVERIFY(!auth.isRenewing());
        if (other) {
            QTRY_VERIFY_WITH_TIMEOUT(other->finished, kWaitMs);
            QVERIFY(!other->error);
        }
        QCOMPARE(caller.voice->phase(), voice::CallPhase::idle);
        QCOMPARE(http.countPath(QStringLiteral("/api/voice/token")), refusedFirst ? 1 : 0);
        if (signOut) {
            QCOMPARE(auth.currentAccount(), std::nullopt);
            return;
        }

        wait(caller.voice->join(room));
        QCOMPARE(caller.voice->phase(), voice::CallPhase::connected);
        QCOMPARE(caller.voice->callMessage(), std::nullopt);
        wait(caller.voice->leave());
    }

    void cleanupTestCase() { m_engine.reset(); }
};

QTEST_MAIN(VoiceTokenStackTest)
#include "test_voice_token_stack.moc"
