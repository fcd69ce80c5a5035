#include "data/data_backend_call.h"
#include "domain/domain_failure.h"

#include <QtTest>

#include "scripted_transport.h"
#include "stack_env.h"
#include "test_wait.h"

using namespace tolvane;

class BackendCallTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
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
        call.idToken = [token]() -> QCoro::Task<QString> { co_return token; };
        const auto reply = test::wait(data::callBackend(core::NetworkHttpTransport::shared(), call));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.object());
        QVERIFY(!reply.errorSentence());
    }

    void missingTokenSendsNothing()
    {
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

private:
    std::optional<test::StackEnv> m_env;
};

QTEST_GUILESS_MAIN(BackendCallTest)
#include "test_backend_call.moc"
