/*
 * Drives the shell's widgets with in-memory account and room gateways, so sign-ins, stream errors
 * and join results come from the test and not from a server. An account set on the auth double is
 * stored and published, the gate follows that stream, and the test then reads which screen the
 * gate shows. Invites go from the inbox through the shell to the rooms double, which records each
 * code it is asked for. Two tests go through startApplication instead, one with a CA path that
 * does not exist and one against a local port that never answers properly. Plain comparisons mark
 * changes due before a call returns; QTRY ones let the event loop run first.
 */
#include "app_call_channel.h"
#include "app_main.h"
#include "core/core_stream.h"
#include "data/data_invite_links.h"
#include "desktop/desktop_auth.h"
#include "domain/domain_failure.h"
#include "platform/platform_secure_store.h"
#include "settings.h"
#include "ui/kit/notice.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/setting_tile.h"
#include "ui/kit/snack.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/shell_account_navigation.h"
#include "ui/shell/shell_app.h"
#include "ui/shell/shell_auth_gate.h"
#include "ui/shell/shell_scopes.h"

#include <QDir>
#include <QLabel>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "test_wait.h"

using namespace tolvane;

namespace {

// The account stream can be made to fail only by a fault, so the gate is driven by a scripted gateway.
class ScriptedAuth final : public domain::AuthGateway {
public:
    // Tests that start signed in assign this directly, before the app is built, and publish
    // nothing; the app can then learn of the account only through currentAccount().
    domain::MaybeAccount account;
    core::Broadcaster<domain::MaybeAccount> events;

    // Stores before publishing, so a subscriber that calls currentAccount() from its handler
    // already reads the new value.
    void set(domain::MaybeAccount next)
    {
        account = next;
        events.publish(next);
    }
    domain::MaybeAccount currentAccount() const override { return account; }
    core::Stream<domain::MaybeAccount> watchAccount() override { return events.stream(); }
    // These requests complete at once and leave the account as it was; of the gateway's requests
    // only signOut changes it.
    QCoro::Task<> registerWithEmail(QString, QString, QString) override { co_return; }
    QCoro::Task<> signInWithEmail(QString, QString) override { co_return; }
    QCoro::Task<> signInWithGoogle() override { co_return; }
    QCoro::Task<> sendPasswordReset(QString) override { co_return; }
    QCoro::Task<> sendEmailVerification() override { co_return; }
    QCoro::Task<> refreshAccount() override { co_return; }
    QCoro::Task<> updateDisplayName(QString) override { co_return; }
    // A QCoro task runs as soon as it is called, so the signed-out account is published before the
    // caller gets its task back, still inside the click that asked for it.
    QCoro::Task<> signOut() override
    {
        set(std::nullopt);
        co_return;
    }
};

// Joins succeed or fail as scripted; records the codes it was asked for.
class ScriptedRooms final : public domain::RoomsGateway {
public:
    QStringList joined;
    // Empty lets joins succeed; any other text becomes the message of the AppFailure that joinRoom
    // throws.
    QString failWith;
    core::Stream<QList<domain::SavedRoom>> watchRooms(QString) override { return quiet<QList<domain::SavedRoom>>(); }
    QCoro::Task<domain::SavedRoom> createRoom(QString) override { co_return domain::SavedRoom{}; }
    QCoro::Task<domain::SavedRoom> joinRoom(QString code) override
    {
        // Recorded before the failure check, so a refused attempt counts too: one failure and one
        // retry leave two entries.
        joined << code;
        if (!failWith.isEmpty())
            throw domain::AppFailure(failWith);
        co_return domain::SavedRoom{QStringLiteral("room00000000000000A1"), QStringLiteral("Crew"), QStringLiteral("owner"),
                                    code, QDateTime::currentDateTimeUtc(), false};
    }
    QCoro::Task<> leaveRoom(domain::SavedRoom) override { co_return; }
    QCoro::Task<> deleteRoom(domain::SavedRoom) override { co_return; }
    core::Stream<QList<domain::RoomMember>> watchMembers(QString) override { return quiet<QList<domain::RoomMember>>(); }

    // A stream that stays open and never delivers.
    template <typename T>
    static core::Stream<T> quiet()
    {
        // The sink is not kept, so nothing is left that could push a value into the stream.
        return core::Stream<T>([](core::Sink<T>) { return std::function<void()>{}; });
    }
};

// The uid shows up again in the gate's object names, and the verified flag picks the screen:
// account("u1", false) leads to "verify-u1", account("u1", true) to "account-u1".
domain::Account account(const QString& uid, bool verified)
{
    return domain::Account{uid, uid + QStringLiteral("@example.org"), QStringLiteral("Ana"), verified};
}

// The rooms double must receive exactly these sixteen letters, so the inbox has to strip the
// scheme and the "join/" part of the link.
const QString kCode = QStringLiteral("ABCDEFGHJKMNPQRS");
const QUrl kSite(QStringLiteral("https://invite.example.org"));

// Searches the whole widget tree and ignores visibility, so it also works on an app that was never
// shown.
QStringList noticeTexts(QWidget* root)
{
    QStringList texts;
    for (auto* notice : root->findChildren<ui::Notice*>())
        texts << notice->message();
    return texts;
}

}  // namespace

// In the tests with scripted gateways, the gateways and the inbox are declared before the gate or
// app that holds pointers to them, so they are destroyed after it. Keep that order when adding a
// test.
class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void gateFollowsTheAccountStream()
    {
        ScriptedAuth auth;
        ScriptedRooms rooms;
        ui::AuthGate gate(ui::AppServices{&auth, &rooms});
        QCOMPARE(gate.current()->objectName(), QStringLiteral("sign-in-screen"));

        // No wait follows: the gate must have changed its screen by the time set() returns.
        auth.set(account("u1", false));
        QCOMPARE(gate.current()->objectName(), QStringLiteral("verify-u1"));

        auth.set(account("u1", true));
        auto* area = qobject_cast<ui::AccountNavigation*>(gate.current());
        QVERIFY(area);
        QCOMPARE(area->objectName(), QStringLiteral("account-u1"));
        // An extra page raises the depth from 1 to 2, which marks this stack: a rebuilt area would
        // be back at 1.
        area->pages()->push(new QWidget);

        // A refresh of the same user keeps the area and its page stack.
        auto renamed = account("u1", true);
        renamed.displayName = QStringLiteral("Ana B.");
        auth.set(renamed);
        QCOMPARE(gate.current(), area);
        QCOMPARE(area->pages()->depth(), 2);
        // Keeping the widget must not mean dropping the event; the new name has to reach the
        // existing area.
        QCOMPARE(area->account().displayName, QStringLiteral("Ana B."));

        // Another user starts fresh.
        auth.set(account("u2", true));
        QVERIFY(gate.current() != area);
        QCOMPARE(gate.current()->objectName(), QStringLiteral("account-u2"));

        // Only the stream fails here; currentAccount() still returns u2. The gate must react to
        // the error itself and show the failure's own text.
        auth.events.publishError(std::make_exception_ptr(domain::AppFailure(QStringLiteral("Your account changed."))));
        QCOMPARE(gate.current()->objectName(), QStringLiteral("account-error"));
        QVERIFY(noticeTexts(gate.current()).contains(QStringLiteral("Your account changed.")));
        auto* signOut = gate.current()->findChild<QPushButton*>(QStringLiteral("sign-out"));
        QVERIFY(signOut);
        signOut->click();
        // The clicked button belongs to the screen being replaced, so the change is allowed to
        // happen after the click returns.
        QTRY_COMPARE(gate.current()->objectName(), QStringLiteral("sign-in-screen"));
    }

    // Without a voice controller the settings page still signs out; the account service here ends
    // the session at once, inside the button's click.
    void settingsSignOutWithoutACall()
    {
        ScriptedAuth auth;
        auth.account = account("u1", true);
        ScriptedRooms rooms;
        // Only the first two services are given; the rest, the voice controller among them, stay
        // null.
        ui::VoiceRoomsApp app(ui::AppServices{&auth, &rooms});
        app.resize(800, 900);
        app.show();
        auto* settings = app.findChild<QToolButton*>(QStringLiteral("library-settings"));
        QVERIFY(settings && settings->isVisible());
        settings->click();
        auto* page = app.findChild<ui::SettingsPage*>();
        QVERIFY(page);
        // With no call service the audio tile is still present but must not look as if it opened a
        // page.
        QVERIFY(!page->findChild<ui::SettingTile*>(QStringLiteral("settings-audio"))->hasChevron());
        // Sends a real press and release, so the session ends while Qt is still delivering the
        // release to this button.
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("settings-sign-out")), Qt::LeftButton);
        QTRY_COMPARE(app.findChild<ui::AuthGate*>()->current()->objectName(), QStringLiteral("sign-in-screen"));
        // Shows that the gateway's signOut ran, and not just that the screen changed.
        QVERIFY(!auth.account);
    }

    // The first row's message must appear as given; an empty message must fall back to the
    // still-setting-up text.
    void appWithoutServicesShowsItsMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("not configured") << ui::kNotConfiguredMessage << ui::kNotConfiguredMessage;
        QTest::newRow("no message") << QString() << ui::kStillSettingUpMessage;
    }
    void appWithoutServicesShowsItsMessage()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        // All services are null here, so there is no account to follow and no gate may be built.
        ui::VoiceRoomsApp app(ui::AppServices{}, message);
        QVERIFY(noticeTexts(&app).contains(shown));
        QVERIFY(!app.findChild<ui::AuthGate*>());
    }

    void startUpFailureShowsTheNotConfiguredScreen()
    {
        QWidget window;
        bool placed = false;
        Settings settings = Settings::build();
        // This path makes start-up fail before it has a usable set of services.
        settings.extraCaFile = QStringLiteral("/nonexistent/ca.pem");
        AppLaunch launch;
        launch.registerUrlScheme = false;
        // The callback has to fire on the failure path as well, or the wait below times out.
        launch.rootPlaced = [&] { placed = true; };
        startApplication(&window, launch, settings);
        QTRY_VERIFY(placed);
        auto* app = window.findChild<ui::VoiceRoomsApp*>();
        QVERIFY(app);
        QVERIFY(!app->services().invites);  // no partial set of services
        QVERIFY(noticeTexts(app).contains(ui::kNotConfiguredMessage));
    }

    void endCallOutsideACallCompletes()
    {
        int leaves = 0;
        CallChannel channel([&]() -> QCoro::Task<> {
            ++leaves;
            co_return;
        });
        // Runs the leave callback once. The unknown method after it must also complete, but
        // without touching the counter.
        test::wait(channel.invoke(QStringLiteral("endCall")));
        test::wait(channel.invoke(QStringLiteral("somethingElse")));
        QCOMPARE(leaves, 1);
        // A channel built without a callback must still complete the call. The temporary lives
        // until the end of the full expression, so it outlasts the wait.
        test::wait(CallChannel().invoke(QStringLiteral("endCall")));
    }

    void inviteOpensAfterSignInAndOnlyOnce()
    {
        ScriptedAuth auth;
        ScriptedRooms rooms;
        data::InviteInbox inbox(kSite);
        // The services are given by position, with the inbox seventh; a new field before it would
        // shift these arguments.
        ui::VoiceRoomsApp app(ui::AppServices{&auth, &rooms, nullptr, nullptr, nullptr, nullptr, &inbox});
        app.resize(800, 600);
        app.show();
        inbox.receive(QStringLiteral("tolvane://join/") + kCode);  // while signed out: it waits
        // Gives the event loop a turn, so a join wrongly queued while signed out would show up in
        // the next check.
        QTest::qWait(0);
        QVERIFY(rooms.joined.isEmpty());

        auth.set(account("u1", true));
        auto* area = app.findChild<ui::AccountNavigation*>();
        QVERIFY(area);
        QTRY_COMPARE(rooms.joined, QStringList{kCode});
        // The joined room's page lies on top of the library, hence a depth of 2.
        QTRY_COMPARE(area->pages()->depth(), 2);
        // The code is used up, so a later sign-in has nothing left to open.
        QVERIFY(!inbox.pendingCode());
    }

    void failedInviteOffersRetry()
    {
        ScriptedAuth auth;
        auth.account = account("u1", true);
        ScriptedRooms rooms;
        rooms.failWith = QStringLiteral("That invite was not found.");
        data::InviteInbox inbox(kSite);
        ui::VoiceRoomsApp app(ui::AppServices{&auth, &rooms, nullptr, nullptr, nullptr, nullptr, &inbox});
        app.resize(800, 600);
        app.show();
        inbox.receive(QStringLiteral("tolvane://join/") + kCode);
        // The failure comes back through the join's task, so the snack may appear only after the
        // event loop has run.
        QTRY_VERIFY(ui::Snack::current(&app));
        auto* snack = ui::Snack::current(&app);
        QCOMPARE(snack->text(), QStringLiteral("That invite was not found."));
        // The message carries the retry button, so it must not vanish on its own.
        QVERIFY(snack->isPersistent());

        // Cleared before the click, because the retry calls joinRoom again and has to succeed this
        // time.
        rooms.failWith.clear();
        auto* retry = snack->findChild<QPushButton*>(QStringLiteral("snack-action"));
        QVERIFY(retry);
        retry->click();
        QTRY_COMPARE(rooms.joined.size(), 2);
        auto* area = app.findChild<ui::AccountNavigation*>();
        QTRY_COMPARE(area->pages()->depth(), 2);
    }

    // With a stored session the window has something to show before the identity service has
    // answered the restore; the root screen takes its place once the restore is over. The
    // identity service here is a local port that holds every connection unanswered (a fault the
    // local stack cannot show), or closes it at once.
    void windowShowsBeforeTheRestore_data()
    {
        QTest::addColumn<bool>("hold");
        QTest::newRow("restore held") << true;
        QTest::newRow("restore failed") << false;
    }
    void windowShowsBeforeTheRestore()
    {
        QFETCH(bool, hold);
        // Kept to the end of the process: a held restore must stay held after this test.
        auto* identity = new QTcpServer(QCoreApplication::instance());
        QVERIFY(identity->listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(identity, &QTcpServer::newConnection, identity, [identity, hold, &connections] {
            // One signal can stand for several pending connections, so the loop drains them all. A
            // held socket is a child of the server and simply stays open, its TLS handshake
            // unanswered.
            while (auto* socket = identity->nextPendingConnection()) {
                ++connections;
                if (!hold)
                    socket->abort();
            }
        });
        QTemporaryDir home;
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
        // Both variables must be set before the folder is looked up below and before start-up
        // reads its own paths.
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        // The guard also runs when the held row returns early or a check fails, so later tests do
        // not inherit the temporary folders.
        const auto restoreEnvironment = qScopeGuard([&] {
            qputenv("XDG_DATA_HOME", dataHome);
            qputenv("XDG_CONFIG_HOME", configHome);
        });
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(QDir().mkpath(folder));
        // Start-up must find this token by itself, so the folder, file name and key have to match
        // what it uses when fileSecureStore is on. Without a stored token there would be nothing
        // to restore.
        platform::FileSecureStore stored(folder + QStringLiteral("/credentials.json"));
        test::wait(stored.write(desktop::kRefreshTokenKey, QStringLiteral("stored-refresh-token")));

        Settings settings = Settings::build();
        const QUrl silent(QStringLiteral("https://127.0.0.1:%1").arg(identity->serverPort()));
        settings.identityUrl = silent;
        settings.tokenUrl = silent;
        settings.fileSecureStore = true;
        QWidget window;
        // A counter and not a flag: the last check needs to see that swapping the waiting screen
        // for the app does not report a second placement.
        int placed = 0;
        AppLaunch launch;
        launch.registerUrlScheme = false;
        launch.rootPlaced = [&] { ++placed; };
        startApplication(&window, launch, settings);

        QTRY_COMPARE(placed, 1);
        QTRY_VERIFY(connections > 0);  // the restore has asked the identity service
        if (hold) {
            QVERIFY(window.findChild<ui::StartingScreen*>());
            QVERIFY(!window.findChild<ui::VoiceRoomsApp*>());
            return;
        }
        // The failed restore leaves the user signed out: the sign-in screen replaces the waiting state.
        QTRY_VERIFY(window.findChild<ui::VoiceRoomsApp*>());
        // A widget queued for deletion is still found by findChild until the event loop deletes
        // it, hence the wait.
        QTRY_VERIFY(!window.findChild<ui::StartingScreen*>());
        QVERIFY(window.findChild<QWidget*>(QStringLiteral("sign-in-screen")));
        QCOMPARE(placed, 1);
    }
};

QTEST_MAIN(ShellTest)
#include "test_shell.moc"
