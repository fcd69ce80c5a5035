#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString kLink = QStringLiteral("tolvane://join/ABCDEFGHJKLMNPQR");
const QByteArray kListening = "listening for links";
const QByteArray kReceived = "link received";

}  // namespace

// Runs the built executable, headless, in a private runtime directory so it never meets a real
// instance of this user.
class HostLaunchTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(QFile::exists(QStringLiteral(TOLVANE_HOST_EXE)));
    }

    void secondLaunchHandsItsLinkToTheRunningInstance()
    {
        auto first = start({});
        QTRY_VERIFY_WITH_TIMEOUT(output(*first).contains(kListening), 20000);

        auto second = start({kLink});
        QVERIFY(second->waitForFinished(15000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // It never got as far as serving links itself (no window, no application).
        QVERIFY(!output(*second).contains(kListening));

        QTRY_VERIFY(output(*first).contains(kReceived));
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
    }

    void launchAfterACrashTakesTheChannelOver()
    {
        auto crashed = start({});
        QTRY_VERIFY_WITH_TIMEOUT(output(*crashed).contains(kListening), 20000);
        stop(*crashed);  // killed: its socket stays behind

        // The link cannot be handed to anyone, so this launch becomes the running instance.
        auto next = start({kLink});
        QTRY_VERIFY_WITH_TIMEOUT(output(*next).contains(kListening), 20000);
        QCOMPARE(next->state(), QProcess::Running);

        auto third = start({kLink});
        QVERIFY(third->waitForFinished(15000));
        QCOMPARE(third->exitCode(), 0);
        QTRY_VERIFY(output(*next).contains(kReceived));
        stop(*next);
    }

private:
    std::unique_ptr<QProcess> start(const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        // The app registers its URL scheme on start; keep that out of the real user data folder.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_runtime.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("tolvane.platform.links.debug=true"));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(TOLVANE_HOST_EXE), arguments);
        // A process that fails to start shows up as missing output in the checks that follow.
        process->waitForStarted(10000);
        return process;
    }

    QByteArray output(QProcess& process)
    {
        m_output[&process] += process.readAll();
        return m_output[&process];
    }

    void stop(QProcess& process)
    {
        process.kill();
        process.waitForFinished(10000);
        m_output.remove(&process);
    }

    QTemporaryDir m_runtime;
    QHash<QProcess*, QByteArray> m_output;
};

QTEST_GUILESS_MAIN(HostLaunchTest)
#include "test_host_launch.moc"
