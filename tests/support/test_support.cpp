// The test harness itself: wait() after a time-out, and how suites meet an unusable stack
// environment file.

#include "stack_env.h"
#include "test_wait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace tolvane::test {
namespace {

// Written over the scratch area and compared byte by byte afterwards, so a foreign write shows
// unless it happens to store this same value.
constexpr unsigned char kPattern = 0x5a;

// Ends after `delay` with a heap-allocated result, and says so through `ended`.
QCoro::Task<QString> slowText(std::shared_ptr<bool> ended, std::chrono::milliseconds delay)
{
    // Suspends at once, so wait() has to enter its event loop and can reach its limit first.
    co_await QCoro::sleepFor(delay);
    *ended = true;
    co_return QStringLiteral("a result long enough to live on the heap, not in a small string buffer");
}

// Covers the stack below its caller with a pattern, runs the event loop until `ended`, and says
// whether the pattern is intact. Called where wait() was, its frame overlays wait()'s old one.
[[gnu::noinline]] bool stackSurvivesUntil(const std::shared_ptr<bool>& ended)
{
    // Volatile keeps the compiler from dropping writes and reads that otherwise look pointless.
    volatile unsigned char scratch[64 * 1024];
    for (auto& byte : scratch)
        byte = kPattern;
    // A coroutine that has not ended within 5 seconds also counts as failure, since nothing was
    // proved about its late finish.
    if (!QTest::qWaitFor([&ended] { return *ended; }, 5000))
        return false;
    QTest::qWait(50);  // whatever the late finish does after the inner coroutine
    for (const auto& byte : scratch)
        if (byte != kPattern)
            return false;
    return true;
}

// An environment file that passes the checks when caFile is a PEM certificate. The tests only read
// these endpoints and do not call them, so the addresses need no server behind them.
QJsonObject completeEnv(const QString& caFile)
{
    QJsonObject env;
    for (const char* name : {"identityUrl", "tokenUrl", "backendUrl", "inviteSiteUrl", "firestoreRestUrl",
                             "authEmulatorUrl"})
        env.insert(QLatin1String(name), QStringLiteral("https://127.0.0.1:1/%1").arg(QLatin1String(name)));
    // A bare host and port, without the scheme the URL entries carry.
    env.insert(QStringLiteral("firestoreGrpcTarget"), QStringLiteral("127.0.0.1:2"));
    env.insert(QStringLiteral("projectId"), QStringLiteral("demo-tolvane"));
    env.insert(QStringLiteral("apiKey"), QStringLiteral("fake-api-key"));
    env.insert(QStringLiteral("caFile"), caFile);
    return env;
}

// Without trailing whitespace the closing brace is the last byte, so chopping the end really
// leaves the JSON unterminated.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

// The folder lives as long as the test object, so the certificate written once in initTestCase()
// serves every row.
class TestSupport : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    [[nodiscard]] QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // One parseable certificate is enough here, so the first one of the system is borrowed
        // instead of keeping a file that could expire.
        const auto authorities = QSslConfiguration::systemCaCertificates();
        QVERIFY2(!authorities.isEmpty(), "the system has no CA certificates to stand in for the stack's");
        QFile ca(caFile());
        QVERIFY(ca.open(QIODevice::WriteOnly));
        ca.write(authorities.first().toPem());
    }

    // QtTest runs this after each row, even one that a failed check left early, so the variable
    // cannot leak into the next.
    void cleanup() { qunsetenv("TOLVANE_STACK_ENV"); }

    // The coroutine needs 300 ms and wait() gives up after 20 ms, so it finishes about 280 ms
    // after wait() has thrown. The flag is shared because the coroutine may outlive this function.
    void lateFinishAfterATimeOutStaysInItsOwnState()
    {
        auto ended = std::make_shared<bool>(false);
        bool timedOut = false;
        // Must come before wait(), which records the failure itself; Continue lets the function go
        // on to the stack check.
        QEXPECT_FAIL("", "a time-out fails the test function", Continue);
        try {
            (void)wait(slowText(ended, 300ms), 20ms);
        } catch (const WaitTimeout&) {
            timedOut = true;
        }
        // Runs before the checks, as a failed QVERIFY returns at once and would leave the
        // coroutine running into the next test.
        const bool survived = stackSurvivesUntil(ended);
        QVERIFY(timedOut);
        QVERIFY2(survived, "the coroutine wrote into the stack wait() had left when it finished late");
    }

    void unusableStackEnvironment_data()
    {
        QTest::addColumn<QString>("file");  // relative to the temporary folder
        QTest::addColumn<QByteArray>("content");  // not written when empty
        QTest::addColumn<QString>("problem");  // empty: usable

        const QJsonObject complete = completeEnv(caFile());
        QTest::newRow("complete") << "env.json" << compact(complete) << QString();
        QTest::newRow("missing") << "absent.json" << QByteArray() << "cannot be read";
        // The dot resolves to the temporary folder itself, which exists but cannot be opened as a
        // file.
        QTest::newRow("a folder") << "." << QByteArray() << "cannot be read";
        QTest::newRow("truncated") << "env.json" << compact(complete).chopped(9) << "is not JSON";
        QTest::newRow("an array") << "env.json" << QByteArray("[]") << "is not a JSON object";
        QJsonObject partial = complete;
        // Three ways for an entry to be unusable: absent, an empty string, and a number where text
        // is expected. The one message has to name all three.
        partial.remove(QStringLiteral("identityUrl"));
        partial.insert(QStringLiteral("apiKey"), QString());
        partial.insert(QStringLiteral("projectId"), 7);
        QTest::newRow("endpoints missing") << "env.json" << compact(partial) << "has no identityUrl, projectId, apiKey";
        QJsonObject foreignCa = complete;
        // Points caFile at the environment file itself: it exists and can be read, but holds JSON
        // instead of a certificate.
        foreignCa.insert(QStringLiteral("caFile"), m_dir.filePath(QStringLiteral("env.json")));
        QTest::newRow("CA not PEM") << "env.json" << compact(foreignCa) << "not a readable PEM certificate";
    }

    void unusableStackEnvironment()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, problem);
        // Turns the "." row's path into the plain folder path, the same text the problem must then
        // contain.
        const QString path = QDir::cleanPath(m_dir.filePath(file));
        // Rows reuse env.json, so each one overwrites what the last left. The block closes the
        // file, which flushes it before readStackEnv() opens it.
        if (!content.isEmpty()) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(content);
        }

        const StackEnvRead read = readStackEnv(path);
        // Only the complete row has an empty problem; it ends here, as the rest expects a failure.
        if (problem.isEmpty()) {
            QVERIFY2(read.env && read.problem.isEmpty(), qPrintable(read.problem));
            QCOMPARE(read.env->settings.projectId, QStringLiteral("demo-tolvane"));
            QCOMPARE(read.env->settings.extraCaFile, caFile());
            return;
        }
        QVERIFY(!read.env);
        // The problem becomes one line of test output, so besides the path and the reason it must
        // hold no line break.
        QVERIFY2(read.problem.contains(path) && read.problem.contains(problem) && !read.problem.contains(u'\n'),
                 qPrintable(read.problem));

        // What the suites call fails the running function with that line instead of throwing.
        qputenv("TOLVANE_STACK_ENV", path.toLocal8Bit());
        // Turns the failure recorded inside useStack() into an expected one, so the checks after
        // it still run.
        QEXPECT_FAIL("", "an unusable stack environment fails the suite", Continue);
        const auto env = useStack();
        QVERIFY(!env);
        QVERIFY(QByteArray(missingStackOrPulse(env)).contains("unusable"));
    }
};

}  // namespace tolvane::test

// Timers and nested event loops need an application object, but no display.
QTEST_GUILESS_MAIN(tolvane::test::TestSupport)
#include "test_support.moc"
