// The sign-in, verification and sign-out screens over the real account service, whose identity
// calls go to a scripted transport: requests are held to observe busy states, and the failures the
// identity emulator cannot be made to show (time-outs, malformed answers) are scripted. Everything
// the emulator can answer is covered against it in test_signin_stack.cpp.

#include "core/core_clock.h"
#include "core/core_errors.h"
#include "desktop/desktop_auth.h"
#include "desktop/desktop_google_sign_in.h"
#include "platform/platform_secure_store.h"
#include "ui/kit/pending_result.h"
#include "ui/signin/signin_busy_button.h"
#include "ui/signin/signin_screen.h"
#include "ui/signin/signin_sign_out_button.h"
#include "ui/signin/signin_verify_screen.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

#include "scripted_transport.h"
#include "signin_test_support.h"
#include "test_wait.h"
#include "test_services.h"

using namespace tolvane;
using namespace tolvane::test;
using json = nlohmann::ordered_json;

namespace {

// The sentence expected when the service has no wording of its own for a failure: a time-out, a
// 200 answer that is not JSON, or a call that could not be left before signing out.
const QString kGeneric = QStringLiteral("Something went wrong. Please try again.");
// The account every look-up reports. Later checks depend on its parts: uid-7 gives the verify
// screen its object name, the address appears in its subtitle, and emailVerified false makes a
// check end in "not verified yet".
const QByteArray kUnverified =
    R"({"users":[{"localId":"uid-7","email":"ada@example.test","displayName":"Ada","emailVerified":false}]})";

using tolvane::test::NoBrowser;

Settings fakeSettings()
{
    return tolvane::test::offlineSettings();
}

// Compares only the end of the path, so a test names the operation without repeating the host or
// the project part before it.
bool endsWith(const core::HttpRequest &request, const char *suffix)
{
    return request.url.path().endsWith(QLatin1String(suffix));
}

// Look-ups answer at once with an unverified account; every other identity call is held.
std::optional<core::HttpResponse> lookupOnly(const core::HttpRequest &request)
{
    if (endsWith(request, "accounts:lookup"))
        return ScriptedTransport::json(200, kUnverified);
    // No value tells the transport to hold the request. It then stays pending until the test calls
    // release or fail, which is what makes busy states observable.
    return std::nullopt;
}

QJsonObject bodyOf(const core::HttpRequest &request)
{
    // A body that is not JSON gives an empty object, so the values read from it are empty strings
    // and the comparison fails instead of crashing.
    return QJsonDocument::fromJson(request.body).object();
}

// One account service with everything it needs. Members are built in the order they are declared:
// the directory must exist before the store takes a path in it, and auth comes last because it is
// handed all the others. It is also destroyed first.
struct Fixture {
    QTemporaryDir dir;
    core::ManualClock clock;
    ScriptedTransport http{lookupOnly};
    platform::FileSecureStore store{dir.filePath(QStringLiteral("secrets.json"))};
    NoBrowser browser;
    desktop::DesktopAuth auth{fakeSettings(), http, clock, store, browser};

    // Puts an unverified account in place without a screen. The wait can end because lookupOnly
    // answers the look-up at once; a held request would leave it waiting.
    void signInUnverified()
    {
        wait(auth.acceptSession(json{{"idToken", "id-1"}, {"refreshToken", "refresh-1"}}));
        // Forgets the requests made by the set-up, so that sizes checked later count only what the
        // screen under test sent.
        http.sent.clear();
    }
};

// Gives each screen the same size and waits until it is really on display, since focus and
// geometry mean little before that. A failed QVERIFY here returns from this helper only; the
// calling test is marked failed but runs on.
template <typename Screen>
void showScreen(Screen &screen)
{
    screen.resize(720, 900);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
}

// Every input and button of the sign-in screen.
const QStringList kSignInControls{
    QStringLiteral("google-sign-in"), QStringLiteral("name-field"), QStringLiteral("email-field"),
    QStringLiteral("password-field"), QStringLiteral("forgot-password"), QStringLiteral("email-submit"),
    QStringLiteral("auth-mode"),
};

// Stops at the first control that is still enabled and names it in the message. As in showScreen,
// the return leaves only the helper and not the test that called it.
void verifyAllDisabled(const QWidget *screen)
{
    for (const QString &name : kSignInControls)
        QVERIFY2(!child(screen, name)->isEnabled(), qPrintable(name + QStringLiteral(" is enabled")));
    // The visibility switch is a QAction inside the password field and not a widget, so it cannot
    // be in kSignInControls and needs its own look-up by type.
    QVERIFY(!child<QAction>(screen, QStringLiteral("password-visibility"))->isEnabled());
}

} // namespace

// Each test builds its own service and screen, acts through the widgets, checks the state while
// the request is held, then releases an answer and checks what is shown. Nothing is shared between
// tests apart from the theme. A screen is declared after the service it uses, so it is destroyed
// first. Checks made straight after a click rely on the request going out synchronously; those
// made after an answer mostly use the QTRY macros, which run the event loop until the condition
// holds.
class SignInScreensTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, so the application-wide theme is set before
    // any screen is built.
    void initTestCase()
    {
        ui::theme::setAnimationsEnabled(false);
        ui::theme::applyTheme(*qApp);
    }

    void validationRunsPerField_data();
    void validationRunsPerField();
    void nameFieldStopsAtFiftyCodePoints();
    void busyWhilePendingAndEnterIgnored();
    void busyButtonsSayWhatIsHappening_data();
    void busyButtonsSayWhatIsHappening();
    void googleSignInContinuesInTheBrowserAndCanBeCancelled();
    void googleSignInFailsAtOnceWithoutABrowser();
    void failureSentences_data();
    void failureSentences();
    void modeSwitchKeepsInputsAndClearsMessages();
    void forgotPasswordNeedsAnAddress();
    void passwordVisibilityToggle();
    void notConfiguredStartShowsMessageAndDisablesAll();
    void lateResultAfterScreenIsGoneIsDropped();
    void verifyScreenBusyAndFailures();
    void signOutLeavesTheCallFirst();
    void signOutStopsWhenLeavingFails();
};

// Each row gives the input, the message expected under each field and the operation expected on
// the wire. An empty message means that the field shows nothing, so one row checks both the fields
// that complain and those that must not.
void SignInScreensTest::validationRunsPerField_data()
{
    QTest::addColumn<bool>("createMode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("nameMessage");
    QTest::addColumn<QString>("emailMessage");
    QTest::addColumn<QString>("passwordMessage");
    QTest::addColumn<QString>("sentTo"); // the identity operation requested, empty for none

    const QString badEmail = QStringLiteral("Enter a valid email address.");
    const QString noPassword = QStringLiteral("Enter your password.");
    const QString shortPassword = QStringLiteral("Use at least 8 characters for your password.");
    const QString noName = QStringLiteral("Enter your name.");
    // Not an error: in create mode the password field shows this hint whenever it has no
    // complaint, so a valid row expects it where a sign-in row expects an empty string.
    const QString helper = QStringLiteral("Use at least 8 characters.");

    // The name message stays empty although no name is given, because signing in does not ask for
    // one.
    QTest::newRow("sign-in: empty form") << false << "" << "" << "" << "" << badEmail << noPassword << "";
    // Only the address is refused; the password beside it is acceptable and must stay without a
    // message.
    QTest::newRow("sign-in: no dot in domain") << false << "" << "ada@example" << "secret" << "" << badEmail << ""
                                               << "";
    // The minimum length applies to new passwords only, so three characters are sent and the
    // service decides. The spaces around the address show that it is trimmed before it is checked
    // and sent.
    QTest::newRow("sign-in: short password is sent")
        << false << "" << "  ada@example.test " << "abc" << "" << "" << "" << "accounts:signInWithPassword";
    // An empty password gets "Enter your password." and not the length sentence, although it is
    // also shorter than 8 characters.
    QTest::newRow("create: empty form") << true << "" << "" << "" << noName << badEmail << noPassword << "";
    // Three spaces count as no name, and 7 characters are one too few. Both fields complain at
    // once while the valid address between them stays quiet.
    QTest::newRow("create: blank name, 7-character password")
        << true << "   " << "ada@example.test" << "1234567" << noName << "" << shortPassword << "";
    // The boundary from the other side: exactly 8 characters pass, the hint stays in place and the
    // request goes to the sign-up operation.
    QTest::newRow("create: 8 characters are enough")
        << true << " Ada " << "ada@example.test" << "12345678" << "" << "" << helper << "accounts:signUp";
}

// Fills the form, submits it with Enter and then follows one of two paths: a refused form must
// send nothing, an accepted one must send a single request with the right contents.
void SignInScreensTest::validationRunsPerField()
{
    QFETCH(bool, createMode);
    QFETCH(QString, name);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, nameMessage);
    QFETCH(QString, emailMessage);
    QFETCH(QString, passwordMessage);
    QFETCH(QString, sentTo);

    Fixture f;
    ui::SignInScreen screen(&f.auth);
    showScreen(screen);
    if (createMode)
        click(&screen, QStringLiteral("auth-mode"));
    QCOMPARE(screen.isCreateMode(), createMode);
    // The name field is visible in create mode only, so sign-in rows leave it alone.
    if (createMode)
        type(&screen, QStringLiteral("name-field"), name);
    type(&screen, QStringLiteral("email-field"), email);
    type(&screen, QStringLiteral("password-field"), password);
    pressEnter(&screen, QStringLiteral("password-field"));

    QCOMPARE(fieldMessage(&screen, QStringLiteral("name-field")), nameMessage);
    QCOMPARE(fieldMessage(&screen, QStringLiteral("email-field")), emailMessage);
    QCOMPARE(fieldMessage(&screen, QStringLiteral("password-field")), passwordMessage);
    // Validation happens before anything is sent, so a refused form leaves the transport untouched
    // and the screen never stays busy.
    if (sentTo.isEmpty()) {
        QVERIFY(f.http.sent.isEmpty());
        QVERIFY(!screen.isBusy());
        return;
    }
    QCOMPARE(f.http.sent.size(), 1);
    const core::HttpRequest &request = f.http.sent.first();
    QVERIFY(request.url.path().endsWith(sentTo));
    // The e-mail goes out trimmed, the password exactly as typed.
    QCOMPARE(bodyOf(request).value(QStringLiteral("email")).toString(), QStringLiteral("ada@example.test"));
    // Compared with the raw column value: trimming a password would change it and lock out a user
    // whose password begins or ends with a space.
    QCOMPARE(bodyOf(request).value(QStringLiteral("password")).toString(), password);
    // Still busy because neither sign-in nor sign-up is a look-up, so lookupOnly has left the
    // request held.
    QVERIFY(screen.isBusy());
}

// The limit counts code points and not UTF-16 units. The inserted text has 49 + 2 = 51 code points
// in 49 + 4 = 53 units. The expected result has 50 code points in 51 units; a limit of 50 units
// would have cut the first symbol in half.
void SignInScreensTest::nameFieldStopsAtFiftyCodePoints()
{
    Fixture f;
    ui::SignInScreen screen(&f.auth);
    showScreen(screen);
    click(&screen, QStringLiteral("auth-mode"));
    QLineEdit *name = field(&screen, QStringLiteral("name-field"));
    name->setFocus();
    // 49 letters and two characters outside the Basic Multilingual Plane: the second one is cut.
    name->insert(QString(49, QLatin1Char('a')) + QStringLiteral("\U0001F3AE\U0001F3A7"));
    QCOMPARE(name->text(), QString(49, QLatin1Char('a')) + QStringLiteral("\U0001F3AE"));
}

// Follows one refused sign-in from start to end: everything is locked while the request is held,
// nothing can start a second one, and the form is fully usable again after the answer.
void SignInScreensTest::busyWhilePendingAndEnterIgnored()
{
    Fixture f;
    ui::SignInScreen screen(&f.auth);
    showScreen(screen);
    type(&screen, QStringLiteral("email-field"), QStringLiteral("ada@example.test"));
    type(&screen, QStringLiteral("password-field"), QStringLiteral("correct horse"));
    pressEnter(&screen, QStringLiteral("password-field"));

    QCOMPARE(f.http.heldCount(), 1);
    QVERIFY(screen.isBusy());
    verifyAllDisabled(&screen);
    ui::Busy *busy = shownBusy(&screen, QStringLiteral("email-submit"));
    QVERIFY(busy);
    QCOMPARE(busy->label(), QStringLiteral("Connecting your account"));
    // The button's own caption is emptied while the busy label takes its place, so the two are
    // never drawn together. It has to come back afterwards, which is checked below.
    QVERIFY(child<QPushButton>(&screen, QStringLiteral("email-submit"))->text().isEmpty());
    QVERIFY(!field(&screen, QStringLiteral("password-field"))->hasFocus());

    // Enter and clicks while busy start nothing more.
    pressEnter(&screen, QStringLiteral("password-field"));
    click(&screen, QStringLiteral("google-sign-in"));
    // Disabled widgets already swallow clicks and keys. These direct calls go round the widgets,
    // so they show that the methods themselves do nothing while a request is pending.
    screen.submit();
    screen.forgotPassword();
    screen.switchMode();
    QCOMPARE(f.http.sent.size(), 1);
    QVERIFY(!screen.isCreateMode());

    // The service's code is turned into a sentence for the user; the code itself must not appear
    // in the notice.
    f.http.release(ScriptedTransport::json(400, R"({"error":{"message":"INVALID_LOGIN_CREDENTIALS"}})"));
    QTRY_VERIFY(!screen.isBusy());
    QCOMPARE(noticeText(&screen, QStringLiteral("error-notice")), QStringLiteral("The email or password is incorrect."));
    QVERIFY(!shownBusy(&screen, QStringLiteral("email-submit")));
    QCOMPARE(child<QPushButton>(&screen, QStringLiteral("email-submit"))->text(), QStringLiteral("Sign in"));
    for (const QString &name : kSignInControls)
        QVERIFY2(child(&screen, name)->isEnabled(), qPrintable(name));
}

// Both modes expect the same words, so the rows differ only in the mode and in the caption the
// button had before.
void SignInScreensTest::busyButtonsSayWhatIsHappening_data()
{
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("words");
    QTest::newRow("sign in") << false << "Connecting your account";
    QTest::newRow("create account") << true << "Connecting your account";
}

void SignInScreensTest::busyButtonsSayWhatIsHappening()
{
    QFETCH(bool, create);
    QFETCH(QString, words);
    Fixture f;
    ui::SignInScreen screen(&f.auth);
    showScreen(screen);
    auto *submit = child<ui::BusyButton>(&screen, QStringLiteral("email-submit"));
    // Measured before any mode switch. In the create row the caption changes from "Sign in" to
    // "Create account" in between, and the width must still be the same at the end.
    const int idleWidth = submit->width();
    if (create) {
        screen.switchMode();
        type(&screen, QStringLiteral("name-field"), QStringLiteral("Ada"));
    }
    type(&screen, QStringLiteral("email-field"), QStringLiteral("ada@example.test"));
    type(&screen, QStringLiteral("password-field"), QStringLiteral("correct horse"));
    pressEnter(&screen, QStringLiteral("password-field"));
    QVERIFY(screen.isBusy());
    // The words are on the button, beside the spinner, inside it, and the button kept its width.
    auto *label = child<QLabel>(submit, QStringLiteral("busy-label"));
    QVERIFY(label->isVisibleTo(&screen));
    QCOMPARE(label->text(), words);
    // The label's geometry is relative to its parent, so it is moved by the parent's position to
    // get button coordinates before it is compared with the button's own rectangle.
    QVERIFY(submit->rect().contains(label->geometry().translated(label->parentWidget()->pos())));
    QVERIFY(label->parentWidget()->geometry().left() > 0);
    QCOMPARE(submit->width(), idleWidth);
    f.http.release(ScriptedTransport::json(400, R"({"error":{"message":"INVALID_LOGIN_CREDENTIALS"}})"));
    QTRY_VERIFY(!screen.isBusy());
    // The label is read again after the busy state has ended, so the button has to hide it and
    // keep it alive; deleting it would leave this pointer dangling.
    QVERIFY(!label->isVisibleTo(&screen));
}

// A browser that opens every page (and remembers them).
class OpeningBrowser final : public platform::LinkOpener {
public:
    QList<QUrl> opened;
    bool open(const QUrl &url) override
    {
        // Records the address and opens nothing. Returning true reports success, which lets the
        // sign-in go on to wait for the browser; the recorded list shows how often a page was
        // asked for.
        opened << url;
        return true;
    }
};

// The answer to the request that starts a browser sign-in, shared by the two tests below. The id
// is 64 letters "a" placed between two raw string pieces, which gives a complete JSON object.
const QByteArray kHandoffStarted = R"({"id":")" + QByteArray(64, 'a') + R"("})";

// Builds its own set of services because Fixture always uses NoBrowser, with which this sign-in
// cannot get past opening the page. The transport has no script here, so every request is held.
void SignInScreensTest::googleSignInContinuesInTheBrowserAndCanBeCancelled()
{
    QTemporaryDir dir;
    core::ManualClock clock;
    ScriptedTransport http;
    platform::FileSecureStore store{dir.filePath(QStringLiteral("secrets.json"))};
    OpeningBrowser browser;
    desktop::DesktopAuth auth{fakeSettings(), http, clock, store, browser};
    ui::SignInScreen screen(&auth);
    showScreen(screen);

    click(&screen, QStringLiteral("google-sign-in"));
    QVERIFY(screen.isBusy());
    // The notice and the cancel button are there before the first answer arrives, so the user can
    // back out even if the service is slow.
    QCOMPARE(noticeText(&screen, QStringLiteral("info-notice")),
             QStringLiteral("Sign-in continues in your browser. Finish there, then come back here."));
    auto *cancel = child<QPushButton>(&screen, QStringLiteral("google-cancel"));
    QVERIFY(cancel->isVisibleTo(&screen) && cancel->isEnabled());
    http.release(ScriptedTransport::json(200, kHandoffStarted));
    // No waiting here: the page is opened while the answer is being released. The screen stays
    // busy afterwards because the sign-in is now finished in the browser.
    QCOMPARE(browser.opened.size(), 1);
    QVERIFY(screen.isBusy());

    // Cancel: usable again at once, nothing said, and the handoff stops polling.
    click(&screen, QStringLiteral("google-cancel"));
    QVERIFY(!screen.isBusy());
    QVERIFY(!cancel->isVisibleTo(&screen));
    QCOMPARE(noticeText(&screen, QStringLiteral("info-notice")), QString());
    QCOMPARE(noticeText(&screen, QStringLiteral("error-notice")), QString());
    QVERIFY(child(&screen, QStringLiteral("google-sign-in"))->isEnabled());
    // Counted after the cancel and compared after the clock has moved by one poll interval. A
    // handoff that was still running would have sent its next poll by then.
    const qsizetype sent = http.sent.size();
    clock.advance(desktop::kHandoffPollInterval);
    QCoreApplication::processEvents();
    QCOMPARE(http.sent.size(), sent);
    QCOMPARE(noticeText(&screen, QStringLiteral("error-notice")), QString());
    QVERIFY(!auth.currentAccount());
}

// The service accepts the start, but the browser cannot be opened. The clock is never advanced, so
// the failure has to come straight from the browser's refusal and not from a poll or a time limit.
void SignInScreensTest::googleSignInFailsAtOnceWithoutABrowser()
{
    Fixture f;
    ui::SignInScreen screen(&f.auth);
    showScreen(screen);
    click(&screen, QStringLiteral("google-sign-in"));
    f.http.release(ScriptedTransport::json(200, kHandoffStarted));
    QTRY_VERIFY(!screen.isBusy());
    QCOMPARE(noticeText(&screen, QStringLiteral("error-notice")), QStringLiteral("Could not open your browser."));
    QCOMPARE(noticeText(&screen, QStringLiteral("info-notice")), QString());
    QVERIFY(!child(&screen, QStringLiteral("google-cancel"))->isVisibleTo(&screen));
}

// When timeout is true, status and body are ignored and the transport fails with an exception;
// otherwise they form the answer.
void SignInScreensTest::failureSentences_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("timeout");
    QTest::addColumn<QString>("shown");

    // The code ends at the colon. What the service adds after it chooses no other sentence and is
    // not shown to the user.
    QTest::newRow("service sentence, detail cut")
        << 400 << QByteArray(R"({"error":{"message":"TOO_MANY_ATTEMPTS_TRY_LATER : Access disabled"}})") << false
        << QStringLiteral("Too many attempts. Please wait and retry.");
    QTest::newRow("time-out") << 0 << QByteArray() << true << kGeneric;
    // A front end's error page is still an error answer: the service's sentence for "no code".
    QTest::newRow("error page that is not JSON") << 502 << QByteArray("<html>Bad gateway</html>") << false
                                                 << QStringLiteral("Could not finish signing in. Check your connection and try again.");
    // A success status with an unreadable body carries no error code to translate, so it ends in
    // the generic sentence, unlike the 502 row above.
    QTest::newRow("success that is not JSON") << 200 << QByteArray("<html>OK</html>") << false << kGeneric;
}

void SignInScreensTest::failureSentences()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, timeout);
    QFETCH(QString, shown);

    Fixture f;
    ui::SignInScreen screen(&f.auth);
    showScreen(screen);
    type(&screen, QStringLiteral("email-field"), QStringLiteral("ada@example.test"));
    type(&screen, QStringLiteral("password-field"), QStringLiteral("correct horse"));
    click(&screen, QStringLiteral("email-submit"));
    QCOMPARE(f.http.heldCount(), 1);
    // A time-out is an exception raised by the transport, not an answer with a status, so it takes
    // another way into the service than the scripted bodies do.
    if (timeout)
        f.http.fail(std::make_exception_ptr(core::TimeoutError(QStringLiteral("no answer in 20 s"))));
    else
        f.http.release(ScriptedTransport::json(status, body));
    // The notice is awaited first and the busy state checked after it, so a screen that shows the
    // failure but stays locked is caught.
    QTRY_COMPARE(noticeText(&screen, QStringLiteral("error-notice")), shown);
    QVERIFY(!screen.isBusy());
}

// Switching modes must drop messages that belonged to the other mode but keep what the user typed,
// including the name, which is hidden in sign-in mode.
void SignInScreensTest::modeSwitchKeepsInputsAndClearsMessages()
{
    Fixture f;
    ui::SignInScreen screen(&f.auth);
    showScreen(screen);
    type(&screen, QStringLiteral("email-field"), QStringLiteral("ada@"));
    type(&screen, QStringLiteral("password-field"), QStringLiteral("abc"));
    click(&screen, QStringLiteral("forgot-password")); // an error notice
    click(&screen, QStringLiteral("email-submit"));    // a field message
    // Both messages are present at this point: the submit that failed validation did not remove
    // the earlier notice. Without this check, the later "is empty" checks would also pass if
    // nothing had ever been shown.
    QVERIFY(!noticeText(&screen, QStringLiteral("error-notice")).isEmpty());
    QVERIFY(!fieldMessage(&screen, QStringLiteral("email-field")).isEmpty());
    QVERIFY(child(&screen, QStringLiteral("forgot-password"))->isVisibleTo(&screen));
    QVERIFY(!child(&screen, QStringLiteral("name-field"))->isVisibleTo(&screen));

    click(&screen, QStringLiteral("auth-mode"));
    QVERIFY(screen.isCreateMode());
    QCOMPARE(field(&screen, QStringLiteral("email-field"))->text(), QStringLiteral("ada@"));
    QCOMPARE(field(&screen, QStringLiteral("password-field"))->text(), QStringLiteral("abc"));
    QVERIFY(noticeText(&screen, QStringLiteral("error-notice")).isEmpty());
    QVERIFY(fieldMessage(&screen, QStringLiteral("email-field")).isEmpty());
    // The password message is replaced, not cleared: create mode shows its hint here, and it goes
    // away again on the switch back.
    QCOMPARE(fieldMessage(&screen, QStringLiteral("password-field")), QStringLiteral("Use at least 8 characters."));
    QVERIFY(child(&screen, QStringLiteral("name-field"))->isVisibleTo(&screen));
    QVERIFY(!child(&screen, QStringLiteral("forgot-password"))->isVisibleTo(&screen));
    QCOMPARE(child<QPushButton>(&screen, QStringLiteral("email-submit"))->text(), QStringLiteral("Create account"));
    QCOMPARE(child<QPushButton>(&screen, QStringLiteral("auth-mode"))->text(),
             QStringLiteral("Already have an account? Sign in"));
    // The hint changes with the mode so that a password manager can tell a new password from an
    // existing one.
    QCOMPARE(child<ui::SignInField>(&screen, QStringLiteral("password-field-box"))->autofillHint(),
             QStringLiteral("newPassword"));

    type(&screen, QStringLiteral("name-field"), QStringLiteral("Ada"));
    click(&screen, QStringLiteral("auth-mode"));
    QVERIFY(!screen.isCreateMode());
    QCOMPARE(child<QPushButton>(&screen, QStringLiteral("auth-mode"))->text(),
             QStringLiteral("New here? Create an account"));
    QVERIFY(fieldMessage(&screen, QStringLiteral("password-field")).isEmpty());
    QCOMPARE(child<ui::SignInField>(&screen, QStringLiteral("password-field-box"))->autofillHint(),
             QStringLiteral("password"));
    click(&screen, QStringLiteral("auth-mode"));
    QCOMPARE(field(&screen, QStringLiteral("name-field"))->text(), QStringLiteral("Ada"));
    // Neither the two refused actions at the start nor any of the mode switches may reach the
    // network.
    QVERIFY(f.http.sent.isEmpty());
}

// Resetting a password uses the address from the form. A missing or invalid one is refused
// locally; a good one is trimmed, sent and confirmed in words that do not say whether an account
// exists.
void SignInScreensTest::forgotPasswordNeedsAnAddress()
{
    Fixture f;
    ui::SignInScreen screen(&f.auth);
    showScreen(screen);
    const QString emailFirst = QStringLiteral("Enter your email address first to reset your password.");
    const QString sent = QStringLiteral(
        "If an account uses this email, you\u2019ll receive a password reset link. Check your spam folder too.");

    click(&screen, QStringLiteral("forgot-password"));
    QCOMPARE(noticeText(&screen, QStringLiteral("error-notice")), emailFirst);
    QVERIFY(f.http.sent.isEmpty());

    type(&screen, QStringLiteral("email-field"), QStringLiteral(" ada@example.test"));
    click(&screen, QStringLiteral("forgot-password"));
    QCOMPARE(f.http.heldCount(), 1);
    QVERIFY(screen.isBusy());
    // The old error goes away when the request starts and not when it is answered, so it never
    // stands beside the busy state.
    QVERIFY(noticeText(&screen, QStringLiteral("error-notice")).isEmpty());
    const QJsonObject body = bodyOf(f.http.held());
    QCOMPARE(body.value(QStringLiteral("requestType")).toString(), QStringLiteral("PASSWORD_RESET"));
    QCOMPARE(body.value(QStringLiteral("email")).toString(), QStringLiteral("ada@example.test"));
    f.http.release(ScriptedTransport::json(200, R"({"email":"ada@example.test"})"));
    QTRY_COMPARE(noticeText(&screen, QStringLiteral("info-notice")), sent);
    QVERIFY(!screen.isBusy());

    // A bad address afterwards replaces the info with the error.
    type(&screen, QStringLiteral("email-field"), QStringLiteral("nobody"));
    click(&screen, QStringLiteral("forgot-password"));
    QCOMPARE(noticeText(&screen, QStringLiteral("error-notice")), emailFirst);
    QVERIFY(noticeText(&screen, QStringLiteral("info-notice")).isEmpty());
    // Still the one request from the valid address; the refusals before and after it sent nothing.
    QCOMPARE(f.http.sent.size(), 1);
}

void SignInScreensTest::passwordVisibilityToggle()
{
    Fixture f;
    ui::SignInScreen screen(&f.auth);
    showScreen(screen);
    QLineEdit *password = field(&screen, QStringLiteral("password-field"));
    auto *toggle = child<QAction>(&screen, QStringLiteral("password-visibility"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(toggle->toolTip(), QStringLiteral("Show password"));

    // The line edit's own button for the action, clicked like a user would.
    QToolButton *button = nullptr;
    // QLineEdit makes a tool button for each action added to it and may hold others, so the right
    // one is found by its default action. Triggering the action directly would not show that the
    // button works.
    for (auto *candidate : password->findChildren<QToolButton *>())
        if (candidate->defaultAction() == toggle)
            button = candidate;
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QCOMPARE(toggle->toolTip(), QStringLiteral("Hide password"));
    click(&screen, QStringLiteral("auth-mode")); // the choice survives a mode switch
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(toggle->toolTip(), QStringLiteral("Show password"));
}

// A null service is how the screen is told that accounts are not set up. It then shows the message
// it was given and keeps every control disabled.
void SignInScreensTest::notConfiguredStartShowsMessageAndDisablesAll()
{
    const QString message = QStringLiteral(
        "Account setup is not ready in this build yet. Your rooms will appear here once it is connected.");
    ui::SignInScreen screen(nullptr, message);
    showScreen(screen);
    QCOMPARE(noticeText(&screen, QStringLiteral("sign-in-message")), message);
    // The message is information about the build and not a failure, so it must not have the look
    // of an error.
    QVERIFY(!child<ui::Notice>(&screen, QStringLiteral("sign-in-message"))->isError());
    QVERIFY(!screen.isInteractive());
    verifyAllDisabled(&screen);

    // Nothing reacts, not even to direct calls.
    screen.switchMode();
    screen.forgotPassword();
    screen.submit();
    screen.continueWithGoogle();
    QVERIFY(!screen.isCreateMode());
    QVERIFY(noticeText(&screen, QStringLiteral("error-notice")).isEmpty());
    // Submitting an empty form would normally put a message here, so an empty one shows that
    // submit returned before validation.
    QVERIFY(fieldMessage(&screen, QStringLiteral("email-field")).isEmpty());
    QVERIFY(!screen.isBusy());

    ui::SignInScreen withoutMessage(nullptr);
    // The notice exists even without a message but is hidden. isVisibleTo gives a useful answer
    // although this screen was never shown, because it asks whether the child would be visible if
    // its window were.
    QVERIFY(!child(&withoutMessage, QStringLiteral("sign-in-message"))->isVisibleTo(&withoutMessage));
}

void SignInScreensTest::lateResultAfterScreenIsGoneIsDropped()
{
    Fixture f;
    // Held by pointer so that the screen can be destroyed while its request is still pending.
    auto screen = std::make_unique<ui::SignInScreen>(&f.auth);
    showScreen(*screen);
    type(screen.get(), QStringLiteral("email-field"), QStringLiteral("ada@example.test"));
    type(screen.get(), QStringLiteral("password-field"), QStringLiteral("correct horse"));
    click(screen.get(), QStringLiteral("email-submit"));
    QCOMPARE(f.http.heldCount(), 1);
    screen.reset();
    // The answer arrives with no screen left to show it. There is nothing to compare; the test
    // passes if the continuation does not touch the destroyed widgets.
    f.http.release(ScriptedTransport::json(400, R"({"error":{"message":"INVALID_PASSWORD"}})"));
    QCoreApplication::processEvents();

    // Success after the screen is gone: the account still arrives.
    auto again = std::make_unique<ui::SignInScreen>(&f.auth);
    showScreen(*again);
    type(again.get(), QStringLiteral("email-field"), QStringLiteral("ada@example.test"));
    type(again.get(), QStringLiteral("password-field"), QStringLiteral("correct horse"));
    click(again.get(), QStringLiteral("email-submit"));
    again.reset();
    // The service belongs to the fixture and outlives the screen, so the tokens are still
    // accepted. The look-up that follows is answered at once by lookupOnly and supplies the
    // account.
    f.http.release(ScriptedTransport::json(200, R"({"idToken":"id-9","refreshToken":"refresh-9"})"));
    QTRY_VERIFY(f.auth.currentAccount().has_value());
}

// Takes one verify screen through a check, a failed resend, a successful resend and a sign-out.
// Each step starts with the notice of the step before, so the test also shows that old notices are
// removed.
void SignInScreensTest::verifyScreenBusyAndFailures()
{
    Fixture f;
    f.signInUnverified();
    ui::VerifyScreen screen(f.auth, *f.auth.currentAccount());
    showScreen(screen);
    QCOMPARE(screen.objectName(), QStringLiteral("verify-uid-7"));
    QCOMPARE(child<QLabel>(&screen, QStringLiteral("heading-subtitle"))->text(),
             QStringLiteral("Verify ada@example.test using the link in your inbox, then come back here. Need a new "
                            "link? Tap Resend email."));
    const QStringList buttons{QStringLiteral("verify-check"), QStringLiteral("verify-resend"),
                              QStringLiteral("verify-sign-out")};

    // Checking renews the ID token first; hold that renewal.
    click(&screen, QStringLiteral("verify-check"));
    QCOMPARE(f.http.heldCount(), 1);
    QVERIFY(endsWith(f.http.held(), "/v1/token"));
    for (const QString &name : buttons)
        QVERIFY2(!child(&screen, name)->isEnabled(), qPrintable(name));
    QCOMPARE(shownBusy(&screen, QStringLiteral("verify-check"))->label(), QStringLiteral("Checking your account"));
    click(&screen, QStringLiteral("verify-resend"));
    // The click on the disabled resend button added nothing; the only request is the token
    // renewal.
    QCOMPARE(f.http.sent.size(), 1);
    // Releasing the renewal lets the check go on to its look-up, which lookupOnly answers at once
    // with the same unverified account. That is why one release is enough to reach the notice.
    f.http.release(ScriptedTransport::json(200, R"({"id_token":"id-2","refresh_token":"refresh-2","expires_in":"3600"})"));
    QTRY_COMPARE(noticeText(&screen, QStringLiteral("info-notice")),
                 QStringLiteral("Your email is not verified yet. Open the link in your inbox, then check again."));
    for (const QString &name : buttons)
        QVERIFY2(child(&screen, name)->isEnabled(), qPrintable(name));

    // A time-out while resending: the generic sentence replaces the info.
    click(&screen, QStringLiteral("verify-resend"));
    QVERIFY(noticeText(&screen, QStringLiteral("info-notice")).isEmpty());
    // The resend goes out directly, with no token renewal held in front of it as there was for the
    // check.
    QVERIFY(endsWith(f.http.held(), "accounts:sendOobCode"));
    f.http.fail(std::make_exception_ptr(core::TimeoutError(QStringLiteral("no answer"))));
    QTRY_COMPARE(noticeText(&screen, QStringLiteral("error-notice")), kGeneric);
    QVERIFY(!screen.isBusy());

    click(&screen, QStringLiteral("verify-resend"));
    f.http.release(ScriptedTransport::json(200, R"({"email":"ada@example.test"})"));
    QTRY_COMPARE(noticeText(&screen, QStringLiteral("info-notice")),
                 QStringLiteral("Verification email sent. Check your spam folder too."));
    QVERIFY(noticeText(&screen, QStringLiteral("error-notice")).isEmpty());

    click(&screen, QStringLiteral("verify-sign-out"));
    QTRY_VERIFY(!f.auth.currentAccount().has_value());
    QVERIFY(noticeText(&screen, QStringLiteral("info-notice")).isEmpty());
}

// Signing out has two steps in a fixed order: leave the call, then end the session. The order list
// records both sides, and the leave step is held open so the state between them can be checked.
void SignInScreensTest::signOutLeavesTheCallFirst()
{
    Fixture f;
    f.signInUnverified();
    // Stands in for the voice controller's leave: held until the test lets the call end.
    ui::PendingResult<bool> callLeft;
    QStringList order;
    // The lambda refers to order and callLeft, so both are declared before the button and outlive
    // it.
    ui::SignOutButton button(&f.auth, [&]() -> QCoro::Task<> {
        order << QStringLiteral("leave");
        co_await callLeft;
        order << QStringLiteral("left");
    });
    // Listening does not report the current account straight away, which is why the list below
    // holds "leave" and no "account" before it.
    core::Subscription subscription = f.auth.watchAccount().listen([&](const domain::MaybeAccount &account) {
        order << (account ? QStringLiteral("account") : QStringLiteral("signed out"));
    });
    showScreen(button);

    click(&button, QStringLiteral("sign-out"));
    QVERIFY(button.isBusy());
    QVERIFY(!child(&button, QStringLiteral("sign-out"))->isEnabled());
    QCOMPARE(shownBusy(&button, QStringLiteral("sign-out"))->label(), QStringLiteral("Signing out"));
    QCOMPARE(order, QStringList{QStringLiteral("leave")});
    QVERIFY(f.auth.currentAccount().has_value()); // the session outlives the call

    callLeft.resolve(true);
    QTRY_VERIFY(!button.isBusy());
    QCOMPARE(order, (QStringList{QStringLiteral("leave"), QStringLiteral("left"), QStringLiteral("signed out")}));
    QVERIFY(!f.auth.currentAccount().has_value());
    // The refresh token must leave the store as well as memory, because it is what a session can
    // be renewed from.
    QVERIFY(!wait(f.store.read(desktop::kRefreshTokenKey)).has_value());
    QVERIFY(noticeText(&button, QStringLiteral("sign-out-error")).isEmpty());

    // No voice controller in scope: signing out goes straight on.
    f.signInUnverified();
    ui::SignOutButton plain(&f.auth);
    showScreen(plain);
    click(&plain, QStringLiteral("sign-out"));
    QTRY_VERIFY(!f.auth.currentAccount().has_value());
}

void SignInScreensTest::signOutStopsWhenLeavingFails()
{
    Fixture f;
    f.signInUnverified();
    // The co_return is never reached, but it makes the lambda a coroutine. Without it the
    // exception would be thrown by the call itself instead of coming out of the awaited task.
    ui::SignOutButton button(&f.auth, []() -> QCoro::Task<> {
        throw core::TransportError(QStringLiteral("voice service gone"));
        co_return;
    });
    showScreen(button);
    click(&button, QStringLiteral("sign-out"));
    // The user sees the generic sentence; the text carried by the exception is not shown.
    QTRY_COMPARE(noticeText(&button, QStringLiteral("sign-out-error")), kGeneric);
    // A failed leave stops the sign-out before the session is touched, so the user is still signed
    // in and the enabled button allows another try.
    QVERIFY(f.auth.currentAccount().has_value());
    QVERIFY(!button.isBusy());
    QVERIFY(child(&button, QStringLiteral("sign-out"))->isEnabled());
}

// Supplies main and the application object that initTestCase uses through qApp. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(SignInScreensTest)
#include "test_signin_screens.moc"
