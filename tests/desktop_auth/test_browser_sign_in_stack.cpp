// Browser sign-in end to end: the app registers a handoff at the stack's backend and opens the
// invite site's sign-in page in a headless Chromium that trusts the stack's CA (its own NSS
// database, nothing relaxed); a DevTools-protocol script types the e-mail and password like a
// person; the page seals and deposits the session; the app polls, opens it and signs in.

#include "core/core_clock.h"
#include "desktop/desktop_auth.h"
#include "platform/platform_link_opener.h"
#include "platform/platform_secure_store.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "scripted_transport.h"
#include "stack_env.h"
#include "test_wait.h"

using namespace tolvane;
using namespace std::chrono_literals;
using test::wait;

namespace {

// Opens links in a headless Chromium and signs in on the page with the given credentials.
class ChromiumSignIn final : public platform::LinkOpener {
public:
    ChromiumSignIn(QString caFile, QString email, QString password)
        : m_caFile(std::move(caFile)), m_email(std::move(email)), m_password(std::move(password))
    {
    }
    // Neither helper may outlive the test. A process still running is killed and given up to 5 s
    // to exit, the driver first because it works on the browser's page. After this body the
    // members go in reverse order, so both QProcess objects are gone before m_home deletes the
    // folder they use.
    ~ChromiumSignIn() override
    {
        for (QProcess* process : {&m_driver, &m_browser}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5'000);
            }
        }
    }

    // A profile whose NSS database trusts the stack's CA for TLS servers.
    [[nodiscard]] QString prepare()
    {
        // QTemporaryDir reports a failed creation only through isValid(), so this check has to
        // come before any path is built from it.
        if (!m_home.isValid())
            return QStringLiteral("no temporary folder");
        // Chromium looks for its NSS database in .pki/nssdb below HOME. open() points HOME at the
        // same "home" folder; if the two paths drift apart, the browser no longer finds the CA.
        const QString nssDb = m_home.filePath(QStringLiteral("home/.pki/nssdb"));
        QDir().mkpath(nssDb);
        QDir().mkpath(profileDir());
        const QString db = QStringLiteral("sql:") + nssDb;
        // The empty password keeps certutil from prompting, which would block the run. execute()
        // returns a negative number when the tool cannot start or crashes, so the comparison with
        // 0 covers those cases too.
        if (QProcess::execute(QStringLiteral("certutil"), {"-d", db, "-N", "--empty-password"}) != 0)
            return QStringLiteral("certutil could not create the NSS database");
        // The trust string has three fields: TLS, e-mail and object signing. "C" in the first
        // alone trusts the CA to issue server certificates and grants nothing for the other two.
        if (QProcess::execute(QStringLiteral("certutil"),
                              {"-d", db, "-A", "-n", "tolvane-devstack-ca", "-t", "C,,", "-i", m_caFile})
            != 0)
            return QStringLiteral("certutil could not add the stack's CA");
        return {};
    }

    // Returns as soon as both processes have started, without waiting for the page. How the
    // sign-in on the page went is asked for later through driverOutcome().
    bool open(const QUrl& url) override
    {
        // Recorded before anything can fail, so the test can check the link even when the browser
        // does not start.
        opened.append(url);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.filePath(QStringLiteral("home")));
        m_browser.setProcessEnvironment(environment);
        m_browser.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets Chromium pick a free debugging port, so parallel runs do not collide.
        // Chromium writes the chosen port into its profile folder, and the driver is given that
        // folder instead of a port number.
        m_browser.start(QStringLiteral("/usr/bin/chromium"),
                        {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
                         "--user-data-dir=" + profileDir(), url.toString()});
        if (!m_browser.waitForStarted(10'000))
            return false;

        // Added after the browser has started with its own copy of the environment, so the e-mail
        // and password reach the driver but not Chromium.
        environment.insert(QStringLiteral("TOLVANE_CDP_PROFILE"), profileDir());
        environment.insert(QStringLiteral("TOLVANE_SIGNIN_EMAIL"), m_email);
        environment.insert(QStringLiteral("TOLVANE_SIGNIN_PASSWORD"), m_password);
        m_driver.setProcessEnvironment(environment);
        m_driver.start(QStringLiteral("node"), {qEnvironmentVariable("TOLVANE_CDP_DRIVER")});
        return m_driver.waitForStarted(10'000);
    }

    // The driver's verdict: empty when the page reported the sign-in as handed over.
    [[nodiscard]] QString driverOutcome()
    {
        // waitForFinished() also returns false for a process that has already ended, so the state
        // is tested first; otherwise a quick driver would be reported as one that hung.
        if (m_driver.state() != QProcess::NotRunning && !m_driver.waitForFinished(60'000))
            return QStringLiteral("the page driver did not finish");
        if (m_driver.exitStatus() != QProcess::NormalExit || m_driver.exitCode() != 0)
            return QString::fromUtf8(m_driver.readAllStandardError() + m_driver.readAllStandardOutput());
        return {};
    }
    // Reading drains the buffer, so a second call returns only newer output. MergedChannels in
    // open() is what brings the error stream in here. The tail is cut at 1,500 bytes to keep the
    // failure message short.
    [[nodiscard]] QString browserLog() { return QString::fromUtf8(m_browser.readAll().right(1500)); }

    QList<QUrl> opened;

private:
    [[nodiscard]] QString profileDir() const { return m_home.filePath(QStringLiteral("profile")); }

    QString m_caFile;
    QString m_email;
    QString m_password;
    // Declared ahead of the two processes so that it is destroyed after them.
    QTemporaryDir m_home;
    QProcess m_browser;
    QProcess m_driver;
};

}  // namespace

class BrowserSignInStackTest : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;

private slots:
    void initTestCase()
    {
        m_env = test::useStack();
        if (!m_env)
            QSKIP("needs the local service stack (TOLVANE_STACK_ENV)");
        // Without a stack the test is skipped, but once there is one, a missing tool or variable
        // is a failure. That way a half-prepared machine does not pass unnoticed.
        for (const char* tool : {"/usr/bin/chromium", "certutil", "node"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() && !QFile::exists(QString::fromLatin1(tool)))
                QFAIL(qPrintable(QStringLiteral("%1 is missing; run scripts/setup-apt.sh").arg(QLatin1String(tool))));
        QVERIFY2(!qEnvironmentVariable("TOLVANE_CDP_DRIVER").isEmpty(), "TOLVANE_CDP_DRIVER is not set");
        QVERIFY2(!qEnvironmentVariable("TOLVANE_DEVSTACK_DIR").isEmpty(), "TOLVANE_DEVSTACK_DIR is not set");
    }

    void signsInThroughTheBrowser()
    {
        test::IdentityEmulator emulator(*m_env);
        const QString password = QStringLiteral("browser pass 1");
        const auto user = wait(emulator.createUser(test::uniqueEmail(QStringLiteral("browser")), password,
                                                   QStringLiteral("Browser User")));

        // Declared before auth, which is given it as the link opener, so it is destroyed after
        // auth.
        ChromiumSignIn browser(m_env->caFile, user.email, password);
        const QString problem = browser.prepare();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        QTemporaryDir dir;
        platform::FileSecureStore store(dir.filePath(QStringLiteral("secrets.json")));
        test::RecordingTransport http;
        desktop::DesktopAuth auth(m_env->settings, http, core::Clock::system(), store, browser);
        QList<domain::MaybeAccount> events;
        auto subscription = auth.watchAccount().listen([&](const domain::MaybeAccount& a) { events << a; });

        // The app's error is kept back until the driver has been asked. If the page went wrong,
        // the app may see no more than a time-out, while the driver's output tells what happened
        // on the page.
        std::exception_ptr failure;
        try {
            // The limit has to cover open(), which may wait 10 s for each of its two processes, as
            // well as the typing and the polling.
            wait(auth.signInWithGoogle(), 150s);
        } catch (...) {
            failure = std::current_exception();
        }
        const QString driver = browser.driverOutcome();
        QVERIFY2(driver.isEmpty(), qPrintable(driver + QStringLiteral("\nbrowser: ") + browser.browserLog()));
        QVERIFY2(!failure, qPrintable(core::describe(failure)));

        QCOMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened[0].path(), QStringLiteral("/desktop-signin.html"));
        QVERIFY(auth.currentAccount());
        QCOMPARE(auth.currentAccount()->uid, user.uid);
        QCOMPARE(auth.currentAccount()->displayName, QStringLiteral("Browser User"));
        // One event means the account was published once, with no signed-out state in between.
        QCOMPARE(events.size(), 1);
        // value_or() turns a missing entry into an empty string, so both an absent and an empty
        // refresh token fail here.
        QVERIFY(!wait(store.read(desktop::kRefreshTokenKey)).value_or(QString()).isEmpty());
        // A lower bound, because the number of polls depends on how quickly the page finishes.
        QVERIFY(http.countPath(QStringLiteral("/api/desktop/auth/redeem")) >= 1);

        // The handoff is used up: the session was handed out exactly once and works.
        QVERIFY(!wait(auth.idToken()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(BrowserSignInStackTest)
#include "test_browser_sign_in_stack.moc"
