// The sign-in and verification screens driven by typing, clicking and Enter, with the real account
// service against the identity emulator of the local service stack.

#include "core/core_clock.h"
#include "desktop/desktop_auth.h"
#include "platform/platform_secure_store.h"
#include "ui/signin/signin_screen.h"
#include "ui/signin/signin_verify_screen.h"
#include "ui/theme.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "scripted_transport.h"
#include "signin_test_support.h"
#include "stack_env.h"
#include "test_wait.h"
#include "test_services.h"

using namespace tolvane;
using namespace tolvane::test;

namespace {

using tolvane::test::NoBrowser;

// Used both for the emulator's users and for what is typed, so a row that types it is giving the
// right password.
const QString kPassword = QStringLiteral("correct horse battery");

// The real account service over the real network, remembering what it sent.
struct Service {
    // Only auth is named here, yet the members it is given are ready: they are declared before it
    // and so are built first, whatever this list says.
    explicit Service(const StackEnv &env) : auth(env.settings, http, clock, store, browser) {}

    QTemporaryDir dir;
    core::SystemClock clock;
    RecordingTransport http;
    platform::FileSecureStore store{dir.filePath(QStringLiteral("secrets.json"))};
    NoBrowser browser;
    desktop::DesktopAuth auth;
    QList<domain::MaybeAccount> events;
    // Declared last, so it is built once events and auth exist and ends before either is
    // destroyed. The listener keeps this, so a Service must stay where it was built.
    core::Subscription subscription =
        auth.watchAccount().listen([this](const domain::MaybeAccount &account) { events << account; });
};

void show(QWidget &screen)
{
    screen.resize(720, 900);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
}

// Counts one kind of code only, since the same address can receive both verification and reset
// codes.
int countOob(const QList<OobCode> &codes, const QString &type)
{
    return int(std::count_if(codes.begin(), codes.end(), [&](const OobCode &c) { return c.requestType == type; }));
}

} // namespace

// Here nothing is held: requests go to the emulator, so results are awaited with limits of up to
// 30 seconds. Each test uses fresh addresses and a Service of its own, while the environment and
// the emulator's control object are made once and shared.
class SignInStackTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ui::theme::setAnimationsEnabled(false);
        ui::theme::applyTheme(*qApp);
        m_env = useStack();
        // A skip in initTestCase skips every test of the class, so the tests can read m_env and
        // m_emulator without checking them.
        if (!m_env)
            QSKIP("TOLVANE_STACK_ENV is not set: the local service stack is not running");
        m_emulator = std::make_unique<IdentityEmulator>(*m_env);
    }

    void createAccountThenVerify();
    void signInShowsServiceSentences_data();
    void signInShowsServiceSentences();
    void passwordResetDoesNotTellWhetherAnAccountExists();

private:
    std::optional<StackEnv> m_env;
    std::unique_ptr<IdentityEmulator> m_emulator;
};

// Follows one account through its life: sign-up, a refused second sign-up, a check while
// unverified, a resend, a check after verification, and sign-out.
void SignInStackTest::createAccountThenVerify()
{
    Service s(*m_env);
    const QString email = uniqueEmail(QStringLiteral("signin-create"));
    ui::SignInScreen screen(&s.auth);
    show(screen);

    click(&screen, QStringLiteral("auth-mode"));
    type(&screen, QStringLiteral("name-field"), QStringLiteral("  Ada Lovelace "));
    type(&screen, QStringLiteral("email-field"), email);
    type(&screen, QStringLiteral("password-field"), kPassword);
    click(&screen, QStringLiteral("email-submit"));
    QVERIFY(screen.isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(s.auth.currentAccount().has_value(), 30000);
    // A copy, because the uid is still needed to delete the user after signing out has cleared the
    // current account.
    const domain::Account account = *s.auth.currentAccount();
    QCOMPARE(account.email, email);
    QCOMPARE(account.displayName, QStringLiteral("Ada Lovelace"));
    QVERIFY(!account.emailVerified);
    // The account can appear before the screen has finished its work, so the verification mail is
    // counted only once the screen is no longer busy.
    QTRY_VERIFY_WITH_TIMEOUT(!screen.isBusy(), 30000);
    QVERIFY(noticeText(&screen, QStringLiteral("error-notice")).isEmpty());
    QCOMPARE(countOob(wait(m_emulator->oobCodesFor(email)), QStringLiteral("VERIFY_EMAIL")), 1);

    // The same address once more: the service's sentence, unchanged.
    type(&screen, QStringLiteral("password-field"), kPassword);
    pressEnter(&screen, QStringLiteral("password-field"));
    QTRY_COMPARE_WITH_TIMEOUT(noticeText(&screen, QStringLiteral("error-notice")),
                              QStringLiteral("That email already has an account. Try signing in."), 30000);

    ui::VerifyScreen verify(s.auth, account);
    show(verify);
    click(&verify, QStringLiteral("verify-check"));
    QTRY_COMPARE_WITH_TIMEOUT(noticeText(&verify, QStringLiteral("info-notice")),
                              QStringLiteral("Your email is not verified yet. Open the link in your inbox, then check again."),
                              30000);
    click(&verify, QStringLiteral("verify-resend"));
    QTRY_COMPARE_WITH_TIMEOUT(noticeText(&verify, QStringLiteral("info-notice")),
                              QStringLiteral("Verification email sent. Check your spam folder too."), 30000);
    // One code from the sign-up and one from the resend.
    QCOMPARE(countOob(wait(m_emulator->oobCodesFor(email)), QStringLiteral("VERIFY_EMAIL")), 2);

    wait(m_emulator->setEmailVerified(account.uid));
    // Earlier events are dropped so that the wait below can only be ended by one that the new
    // check causes.
    s.events.clear();
    click(&verify, QStringLiteral("verify-check"));
    QTRY_VERIFY_WITH_TIMEOUT(!s.events.isEmpty(), 30000);
    QVERIFY(s.events.last().has_value() && s.events.last()->emailVerified);

    click(&verify, QStringLiteral("verify-sign-out"));
    QTRY_VERIFY(!s.auth.currentAccount().has_value());
    wait(m_emulator->deleteUser(account.uid));
}

// An empty shown column stands for success: no notice and a signed-in account.
void SignInStackTest::signInShowsServiceSentences_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<QString>("shown");
    QTest::newRow("wrong password") << QStringLiteral("not the password") << false
                                    << QStringLiteral("The email or password is incorrect.");
    // Uses the right password, so the refusal can only come from the state of the account.
    QTest::newRow("disabled account") << kPassword << true << QStringLiteral("This account has been disabled.");
    QTest::newRow("right password") << kPassword << false << QString();
}

void SignInStackTest::signInShowsServiceSentences()
{
    QFETCH(QString, password);
    QFETCH(bool, disabled);
    QFETCH(QString, shown);

    const EmulatorUser user = wait(m_emulator->createUser(uniqueEmail(QStringLiteral("signin")), kPassword));
    if (disabled)
        wait(m_emulator->setDisabled(user.uid));
    Service s(*m_env);
    ui::SignInScreen screen(&s.auth);
    show(screen);
    // The leading space has to be trimmed, or the emulator would not find the user.
    type(&screen, QStringLiteral("email-field"), QStringLiteral(" ") + user.email);
    type(&screen, QStringLiteral("password-field"), password);
    pressEnter(&screen, QStringLiteral("password-field"));
    QVERIFY(screen.isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!screen.isBusy(), 30000);
    QCOMPARE(noticeText(&screen, QStringLiteral("error-notice")), shown);
    // Ties the two outcomes together: there is an account exactly when no sentence is expected.
    QCOMPARE(s.auth.currentAccount().has_value(), shown.isEmpty());
    if (shown.isEmpty())
        QCOMPARE(s.auth.currentAccount()->uid, user.uid);
    wait(m_emulator->deleteUser(user.uid));
}

// A known and an unknown address must give the same sentence and no error, so the screen does not
// reveal which of them has an account.
void SignInStackTest::passwordResetDoesNotTellWhetherAnAccountExists()
{
    const QString sent = QStringLiteral(
        "If an account uses this email, you\u2019ll receive a password reset link. Check your spam folder too.");
    const EmulatorUser user = wait(m_emulator->createUser(uniqueEmail(QStringLiteral("signin-reset")), kPassword));
    const QString unknown = uniqueEmail(QStringLiteral("signin-nobody"));

    for (const QString &email : {user.email, unknown}) {
        // A new Service for each address starts with no recorded requests, so the count of 1 below
        // holds for each address separately.
        Service s(*m_env);
        ui::SignInScreen screen(&s.auth);
        show(screen);
        type(&screen, QStringLiteral("email-field"), email);
        click(&screen, QStringLiteral("forgot-password"));
        QTRY_COMPARE_WITH_TIMEOUT(noticeText(&screen, QStringLiteral("info-notice")), sent, 30000);
        QVERIFY(noticeText(&screen, QStringLiteral("error-notice")).isEmpty());
        QCOMPARE(s.http.countPath(QStringLiteral("accounts:sendOobCode")), 1);
    }
    // Behind the identical sentence, the existing account did get its one reset code.
    QCOMPARE(countOob(wait(m_emulator->oobCodesFor(user.email)), QStringLiteral("PASSWORD_RESET")), 1);
    wait(m_emulator->deleteUser(user.uid));
}

QTEST_MAIN(SignInStackTest)
#include "test_signin_stack.moc"
