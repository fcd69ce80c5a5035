// The settings page with real people on the local stack: the profile card following an edit, the
// password reset mail reaching the identity emulator, the busy rule and the permissions tile,
// signing out in the middle of a call, the version tile, and the licences page against what this
// build really links.

#include "platform/platform_link_opener.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/setting_tile.h"
#include "ui/kit/snack.h"
#include "ui/profile/profile_avatar.h"
#include "ui/profile/profile_builder.h"
#include "ui/profile_editor/profile_editor.h"
#include "ui/rooms/rooms_library.h"
#include "ui/settings/settings_licenses.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/shell_app.h"
#include "ui/shell/shell_scopes.h"
#include "ui/theme.h"
#include "voice/voice_controller.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "stack_caller.h"
#include "stack_env.h"
#include "stack_people.h"
#include "test_wait.h"

#include <memory>
#include <stdexcept>

using namespace tolvane;
using test::wait;

namespace {

// Upper bound for polls that depend on the stack. QTRY macros return as soon as their condition
// holds, so the full wait is spent only on a failure. Polls written without a timeout use Qt
// Test's shorter default.
constexpr int kStackWaitMs = 30'000;

// The system's link opener stands in for the Windows Settings app, which does not exist here.
class RecordingOpener final : public platform::LinkOpener {
public:
    // What open() returns. The URL is recorded before the answer is given, so a refused opening
    // still shows up in `opened`.
    bool answer = true;
    QList<QUrl> opened;
    bool open(const QUrl &url) override
    {
        opened << url;
        return answer;
    }
};

// The repository refuses to store an empty name, but a profile written by another client may have
// one: this stands in for such a stored profile.
class NamelessProfiles final : public domain::ProfilesGateway {
public:
    // Completes at once and stores nothing, so the profile seen through this gateway stays
    // nameless.
    QCoro::Task<> ensureProfile(domain::Account) override { co_return; }
    core::Stream<std::optional<domain::UserProfile>> watchProfile(QString userId) override
    {
        // Echoes the id it was asked for, so the profile belongs to whoever is watching, and
        // leaves the name empty.
        return core::Stream<std::optional<domain::UserProfile>>::single(
            domain::UserProfile{userId, QString(), QStringLiteral("none"), std::nullopt});
    }
    QCoro::Task<> saveProfile(QString, QString, std::optional<QByteArray>) override { co_return; }
};

// A lookup that answers only when told to.
struct HeldVersion {
    // The lookup waits on this; a test settles it with resolve(). The value passed is ignored,
    // since `fail` alone decides the outcome.
    ui::PendingResult<bool> gate;
    bool fail = false;
    platform::VersionLookup lookup()
    {
        // The coroutine reaches `fail` through the captured pointer after it resumes, so this
        // object and the returned closure must both still exist at that point.
        return [this]() -> QCoro::Task<platform::AppVersion> {
            // The local copy lives in the coroutine frame across the suspension. Resolving `gate`
            // from the test has to wake a waiter on this copy, so the two must share one result.
            const ui::PendingResult<bool> waitFor = gate;
            co_await waitFor;
            // Read only after the wait, so the failure arrives late, as the result of a pending
            // lookup, and not while the page is being built.
            if (fail)
                throw std::runtime_error("no version resource");
            co_return platform::AppVersion{QStringLiteral("9.9.9"), QStringLiteral("42")};
        };
    }
};

// The settings page on a page stack in a window whose scopes hold the person's services.
struct Screen {
    // Owns the whole widget tree. `stack` is a plain pointer into it, and `page` is a QPointer
    // that turns null if the page is deleted first.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ui::PageStack *stack = nullptr;
    QPointer<ui::SettingsPage> page;

    // Only raw pointers to the person's services and the voice controller are handed on, so both
    // must outlive the screen. `inputs` is taken by value because its auth and voice are
    // overwritten here; values a caller sets for those two are lost.
    Screen(test::StackPerson &person, ui::SettingsPageInputs inputs, voice::VoiceController *voice = nullptr)
    {
        ui::ScopeServices scopes;
        scopes.profiles = person.profiles.get();
        scopes.voice = voice;
        // Put on the window before the page is pushed. A test can reach the same host again
        // through ScopeHost::of and swap the services under a live page.
        new ui::ScopeHost(window.get(), scopes);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        stack = new ui::PageStack(window.get());
        layout->addWidget(stack);
        inputs.auth = person.auth.get();
        inputs.voice = voice;
        page = new ui::SettingsPage(std::move(inputs));
        stack->push(page);
        window->resize(720, 1100);
        window->show();
    }

    // Searches the whole window, so widgets on pages pushed later and in dialogs inside it are
    // found too. Returns null when nothing matches; callers that click the result need the name to
    // exist.
    template <typename T = QWidget>
    [[nodiscard]] T *find(const QString &name) const
    {
        return window->findChild<T *>(name);
    }
    // A missing label reads as empty text, so a poll can start before the label exists and a wrong
    // name fails the comparison without a crash.
    [[nodiscard]] QString text(const QString &name) const
    {
        auto *label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    // Empty means that no snack is showing; the "opened" row of permissionsTile relies on that.
    [[nodiscard]] QString snack() const
    {
        auto *snack = ui::Snack::current(window.get());
        return snack ? snack->text() : QString();
    }
    [[nodiscard]] ui::SettingTile *tile(const QString &name) const { return find<ui::SettingTile>(name); }
};

// The file names of every library `binary` loads, as the dynamic loader resolves them.
QStringList loadedLibraries(const QString &binary)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {binary});
    // Throws when ldd cannot run, takes too long or reports an error. An empty list would
    // otherwise look like a binary without dependencies.
    if (!ldd.waitForFinished(30'000) || ldd.exitCode() != 0)
        throw std::runtime_error("ldd failed on " + binary.toStdString());
    QStringList names;
    const QStringList lines = QString::fromUtf8(ldd.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Captures the resolved path: "libfoo.so.1 => /usr/lib/libfoo.so.1 (0x7f00)" gives
    // "/usr/lib/libfoo.so.1", stored as "libfoo.so.1". Lines without an arrow and an absolute
    // path, such as the kernel's virtual library, the loader itself or a "not found" entry, do not
    // match and are skipped.
    static const QRegularExpression resolved(QStringLiteral("=> (/\\S+) \\("));
    for (const QString &line : lines) {
        const auto match = resolved.match(line);
        if (match.hasMatch())
            names << QFileInfo(match.captured(1)).fileName();
    }
    return names;
}

}  // namespace

// Drives the settings page against the local stack. initTestCase signs in one person, Ana, whom
// the page tests share; each builds its own Screen around her services, clicks tiles by object
// name and polls for the result. Qt Test runs the slots in declaration order, so the name saved by
// the first test stays on her profile for the later ones. The sign-out test brings its own caller,
// which leaves Ana's session intact. Slots ending in _data supply the rows for the test of the
// same name.
class SettingsTest : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    // Built from m_env and used to sign in m_ana. Members are destroyed in reverse order, so the
    // person goes first and the environment last.
    std::optional<test::StackPeople> m_people;
    std::unique_ptr<test::StackPerson> m_ana;

private slots:
    // A skip here skips every test in the class, including the licence checks that use no account.
    // It also returns before the empty m_env could be dereferenced.
    void initTestCase()
    {
        ui::theme::setAnimationsEnabled(false);
        m_env = test::useStack();
        if (!m_env)
            QSKIP("TOLVANE_STACK_ENV is not set; run through CTest with the devstack fixture");
        m_people.emplace(*m_env);
        m_ana = std::make_unique<test::StackPerson>();
        m_people->signIn(*m_ana, QStringLiteral("settings"), QStringLiteral("Ana"));
        // Finishes before any screen opens, so the profile card has a stored profile to load.
        wait(m_ana->profiles->ensureProfile(m_ana->account));
    }

    void cardFollowsANameChangeMadeInTheEditor()
    {
        Screen screen(*m_ana, {});
        // Until the profile arrives the card is a placeholder, and a name read from it then would
        // be no use as `before`.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.page->profileCard()->isPlaceholder(), kStackWaitMs);
        QCOMPARE(screen.text(QStringLiteral("settings-email")), m_ana->account.email);
        QCOMPARE(screen.text(QStringLiteral("settings-email-status-text")), QStringLiteral("Email verified"));
        // Taken from the card and not assumed to be "Ana", so the editor is compared with what the
        // page really showed.
        const QString before = screen.text(QStringLiteral("settings-profile-name"));

        QTest::mouseClick(screen.find<QPushButton>(QStringLiteral("settings-edit-profile")), Qt::LeftButton);
        auto *editor = screen.window->findChild<ui::EditProfile *>();
        QVERIFY(editor);
        QCOMPARE(editor->name(), before);
        // insert() replaces the selection, so the old name is not left in front of the new one.
        editor->nameField()->selectAll();
        editor->nameField()->insert(QStringLiteral("Ana Lúcia"));
        editor->save();
        QTRY_VERIFY_WITH_TIMEOUT(!screen.window->findChild<ui::EditProfile *>(), kStackWaitMs);  // saved and closed
        // The editor closing does not prove that the card has caught up, so the new name gets its
        // own poll.
        QTRY_COMPARE_WITH_TIMEOUT(screen.text(QStringLiteral("settings-profile-name")), QStringLiteral("Ana Lúcia"),
                                  kStackWaitMs);
        auto *avatar = screen.find<ui::ProfileAvatar>(QStringLiteral("settings-avatar"));
        QCOMPARE(avatar->profile().name, QStringLiteral("Ana Lúcia"));
        // The account's display name is held apart from the stored profile, so it is checked
        // separately. The dereference needs Ana to be signed in still.
        QTRY_COMPARE_WITH_TIMEOUT(m_ana->auth->currentAccount()->displayName, QStringLiteral("Ana Lúcia"), kStackWaitMs);
    }

    void emptyProfileNameReadsYourProfile()
    {
        Screen screen(*m_ana, {});
        NamelessProfiles nameless;
        ui::ScopeServices scopes;
        scopes.profiles = &nameless;
        // Replaces the real profiles while the page is already showing, so this also covers the
        // page moving to a new gateway.
        ui::ScopeHost::of(screen.window.get())->setServices(scopes);
        // An empty name alone does not show that a profile has arrived, which is why the
        // placeholder state is checked next.
        QTRY_COMPARE(screen.page->profileCard()->profile().name, QString());
        QTRY_VERIFY(!screen.page->profileCard()->isPlaceholder());
        QCOMPARE(screen.text(QStringLiteral("settings-profile-name")), QStringLiteral("Your profile"));
        // With no name to take initials from, the avatar falls back to "#".
        QCOMPARE(screen.find<ui::ProfileAvatar>(QStringLiteral("settings-avatar"))->initials(), QStringLiteral("#"));
    }

    void passwordResetMailArrivesAndHoldsOtherActions()
    {
        RecordingOpener opener;
        ui::SettingsPageInputs inputs;
        inputs.links = &opener;
        inputs.permissionsUrl = QUrl(QStringLiteral("ms-settings:privacy-microphone"));
        Screen screen(*m_ana, inputs);
        test::IdentityEmulator identity(*m_env);
        // Earlier mails for this address may exist, so the test counts from here and expects
        // exactly one more.
        const auto resetsBefore = wait(identity.oobCodesFor(m_ana->account.email)).size();

        // The click is delivered synchronously and the checks below do not wait for anything, so
        // they see the page while the request is still running. Adding a poll between them could
        // let the reset finish first.
        QTest::mouseClick(screen.tile(QStringLiteral("settings-password-reset")), Qt::LeftButton);
        QVERIFY(screen.page->isBusy());
        // While it runs: no second reset, no permissions, edit and sign-out wait.
        QVERIFY(!screen.tile(QStringLiteral("settings-password-reset"))->hasAction());
        QVERIFY(!screen.find<QPushButton>(QStringLiteral("settings-edit-profile"))->isEnabled());
        auto *signOut = screen.find<QPushButton>(QStringLiteral("settings-sign-out"));
        QVERIFY(!signOut->isEnabled());
        QCOMPARE(signOut->text(), QStringLiteral("Please wait…"));
        // A click while busy must be dropped, not queued: `opener` is checked right away and again
        // once the page is idle.
        QTest::mouseClick(screen.tile(QStringLiteral("settings-permissions")), Qt::LeftButton);
        QVERIFY(opener.opened.isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(!screen.page->isBusy(), kStackWaitMs);
        QCOMPARE(screen.snack(), ui::kResetSent);
        QCOMPARE(signOut->text(), QStringLiteral("Sign out"));
        QVERIFY(signOut->isEnabled());
        const auto mails = wait(identity.oobCodesFor(m_ana->account.email));
        // Checked before last() is used, so the list cannot be empty there. The next line relies
        // on the newest code being at the end.
        QCOMPARE(mails.size(), resetsBefore + 1);
        QCOMPARE(mails.last().requestType, QStringLiteral("PASSWORD_RESET"));
        QVERIFY(opener.opened.isEmpty());
    }

    void permissionsTile_data()
    {
        QTest::addColumn<bool>("hasPage");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("snack");
        // An empty snack column means none may appear. In the third row there is no URL, so the
        // opener is not expected to be called and its `true` answer has no effect.
        QTest::newRow("opened") << true << true << QString();
        QTest::newRow("opener refuses") << true << false << ui::kPermissionsUnavailable;
        QTest::newRow("system without the page") << false << true << ui::kNoPermissionsPage;
    }

    void permissionsTile()
    {
        QFETCH(bool, hasPage);
        QFETCH(bool, opens);
        QFETCH(QString, snack);
        RecordingOpener opener;
        opener.answer = opens;
        ui::SettingsPageInputs inputs;
        inputs.links = &opener;
        // The explicit optional is needed because a plain QUrl and std::nullopt have no common
        // type for the conditional.
        inputs.permissionsUrl = hasPage ? std::optional<QUrl>(QUrl(QStringLiteral("ms-settings:privacy-microphone")))
                                        : std::nullopt;
        Screen screen(*m_ana, inputs);
        QTest::mouseClick(screen.tile(QStringLiteral("settings-permissions")), Qt::LeftButton);
        QTRY_VERIFY(!screen.page->isBusy());
        QCOMPARE(screen.snack(), snack);
        // A refused opening is still recorded, so both rows with a page expect exactly one URL.
        QCOMPARE(opener.opened,
                 hasPage ? QList<QUrl>{QUrl(QStringLiteral("ms-settings:privacy-microphone"))} : QList<QUrl>{});
    }

    void versionTile_data()
    {
        QTest::addColumn<QString>("lookup");
        QTest::addColumn<QString>("subtitle");
        // The literals join at compile time: version "1.2.3" and build "7" would give "1.2.3 •
        // Build 7".
        QTest::newRow("this build") << QStringLiteral("build")
                                    << QStringLiteral(TOLVANE_TEST_VERSION " • Build " TOLVANE_TEST_BUILD);
        QTest::newRow("pending") << QStringLiteral("held") << ui::kVersionLoading;
        QTest::newRow("failed") << QStringLiteral("failing") << ui::kVersionUnavailable;
    }

    void versionTile()
    {
        QFETCH(QString, lookup);
        QFETCH(QString, subtitle);
        // Declared before the screen so that it outlives the page that holds its lookup.
        HeldVersion held;
        held.fail = lookup == QStringLiteral("failing");
        ui::SettingsPageInputs inputs;
        // The "build" row leaves the input unset, so the page uses its default lookup and must
        // show this build's own numbers.
        if (lookup != QStringLiteral("build"))
            inputs.version = held.lookup();
        Screen screen(*m_ana, inputs);
        // A lookup still held when the row ends is released, so its coroutines finish instead of leaking.
        const auto release = qScopeGuard([&held] {
            // The failing row has already resolved the gate, hence the test. The guard is declared
            // after `held` and `screen`, so it runs before either of them is destroyed.
            if (!held.gate.isResolved())
                held.gate.resolve(true);
        });
        auto *tile = screen.tile(QStringLiteral("settings-version"));
        QVERIFY(!tile->hasAction() && !tile->hasChevron());
        // The failure is released only once the tile exists. The "held" row gets no release here,
        // so its subtitle has to remain the loading text.
        if (held.fail)
            held.gate.resolve(true);
        QTRY_COMPARE(tile->subtitleLabel()->text(), subtitle);
        QCOMPARE(screen.page->versionText(), subtitle);
    }

    void savedRoomsDialogAndAudioWithoutACall()
    {
        Screen screen(*m_ana, {});
        // Without a voice controller the audio tile is inert.
        auto *audio = screen.tile(QStringLiteral("settings-audio"));
        QVERIFY(!audio->hasChevron() && !audio->hasAction());
        QTest::mouseClick(audio, Qt::LeftButton);
        // The click pushed nothing: the settings page is still on top.
        QCOMPARE(screen.stack->top(), screen.page.data());

        QTest::mouseClick(screen.tile(QStringLiteral("settings-saved-rooms")), Qt::LeftButton);
        auto *dialog = screen.find(QStringLiteral("saved-rooms-dialog"));
        QVERIFY(dialog);
        // Takes the first label found as the heading, so a label added ahead of it in the dialog
        // would break this check.
        QCOMPARE(dialog->findChildren<QLabel *>().first()->text(), QStringLiteral("Always a place to return"));
        // Fetched while the dialog is alive, because the button below closes it. The QPointer
        // turns null when the overlay is really deleted, not merely hidden.
        QPointer<ui::ModalOverlay> overlay = ui::ModalOverlay::of(dialog);
        QTest::mouseClick(screen.find<QPushButton>(QStringLiteral("saved-rooms-got-it")), Qt::LeftButton);
        QTRY_VERIFY(!overlay);
    }

    // The page lists exactly the libraries this build loads, each with its licence text.
    void licensesMatchTheLinkedLibraries()
    {
        const QList<ui::LicenseEntry> entries = ui::licenseEntries();
        QVERIFY(!entries.isEmpty());
        QSet<QString> listed;
        // Each entry needs a licence text, but only those marked "linked" take part in the
        // comparison with the loader's list.
        for (const ui::LicenseEntry &entry : entries) {
            QVERIFY2(!ui::licenseText(entry).trimmed().isEmpty(), qPrintable(entry.name));
            if (entry.linkage == QStringLiteral("linked"))
                for (const QString &library : entry.libraries)
                    listed << library;
        }
        QSet<QString> loaded;
        // The app library, the executable, and the LiveKit library that the app loads at run time.
        for (const QString &binary : {QStringLiteral(TOLVANE_TEST_APP_LIBRARY), QStringLiteral(TOLVANE_TEST_EXECUTABLE),
                                      QStringLiteral(TOLVANE_TEST_LIVEKIT_LIBRARY)})
            for (const QString &library : loadedLibraries(binary))
                loaded << library;
        // The executable loads the app library too, so it turns up in the set although it needs no
        // third-party entry.
        loaded.remove(QFileInfo(QStringLiteral(TOLVANE_TEST_APP_LIBRARY)).fileName());  // ours
        // Both differences are taken so that either kind of drift fails. With loaded {a, b} and
        // listed {b, c}, `unlisted` is {a} and `notLoaded` is {c}.
        const QSet<QString> unlisted = loaded - listed;
        const QSet<QString> notLoaded = listed - loaded;
        QVERIFY2(unlisted.isEmpty(), qPrintable("loaded but not listed: " + QStringList(unlisted.begin(), unlisted.end()).join(u' ')));
        QVERIFY2(notLoaded.isEmpty(), qPrintable("listed but not loaded: " + QStringList(notLoaded.begin(), notLoaded.end()).join(u' ')));
    }

    void licensesNameTheMainDependencies_data()
    {
        // An empty library column asks only that the component is listed, without naming a shared
        // library for it. The file names carry their version suffix, so moving to a dependency
        // with another suffix means updating its row.
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("library");
        QTest::newRow("Qt") << QStringLiteral("qt6-base") << QStringLiteral("libQt6Widgets.so.6");
        QTest::newRow("Qt Multimedia") << QStringLiteral("qt6-multimedia") << QStringLiteral("libQt6Multimedia.so.6");
        QTest::newRow("QCoro") << QStringLiteral("qcoro") << QStringLiteral("libQCoro6Core.so.0");
        QTest::newRow("OpenSSL") << QStringLiteral("openssl") << QStringLiteral("libcrypto.so.3");
        QTest::newRow("gRPC") << QStringLiteral("grpc") << QStringLiteral("libgrpc++.so.1.51");
        QTest::newRow("protobuf") << QStringLiteral("protobuf") << QStringLiteral("libprotobuf.so.32");
        QTest::newRow("abseil") << QStringLiteral("abseil") << QString();
        QTest::newRow("QtKeychain") << QStringLiteral("qtkeychain") << QStringLiteral("libqt6keychain.so.1");
        QTest::newRow("nlohmann json") << QStringLiteral("nlohmann-json3") << QString();
        QTest::newRow("LiveKit") << QStringLiteral("LiveKit FFI (livekit wheel)") << QStringLiteral("liblivekit_ffi.so");
    }

    void licensesNameTheMainDependencies()
    {
        QFETCH(QString, component);
        QFETCH(QString, library);
        const QList<ui::LicenseEntry> entries = ui::licenseEntries();
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const ui::LicenseEntry &e) { return e.name == component; });
        // QVERIFY2 returns from the test on failure, so `found` is dereferenced below only when it
        // points at an entry.
        QVERIFY2(found != entries.end(), qPrintable(component + " is not listed"));
        if (!library.isEmpty())
            QVERIFY2(found->libraries.contains(library), qPrintable(found->libraries.join(u' ')));
        // For LiveKit the text must equal the licence file the build points to, character for
        // character, not merely be present.
        if (component.startsWith(QStringLiteral("LiveKit"))) {
            QFile wheel(QStringLiteral(TOLVANE_TEST_LIVEKIT_LICENSE));
            QVERIFY(wheel.open(QIODevice::ReadOnly));
            QCOMPARE(ui::licenseText(*found), QString::fromUtf8(wheel.readAll()));
        }
    }

    void licensesPageOpensALicence()
    {
        Screen screen(*m_ana, {});
        QTest::mouseClick(screen.tile(QStringLiteral("settings-licenses")), Qt::LeftButton);
        // Null if the click missed or another kind of page is on top, which the next line turns
        // into a failure.
        auto *licenses = qobject_cast<ui::LicensesPage *>(screen.stack->top());
        QVERIFY(licenses);
        QCOMPARE(screen.text(QStringLiteral("licenses-app-name")), QStringLiteral("Tolvane"));
        QTRY_COMPARE(screen.text(QStringLiteral("licenses-app-version")),
                     QStringLiteral(TOLVANE_TEST_VERSION " • Build " TOLVANE_TEST_BUILD));
        // One tile for each entry; a further SettingTile on this page for another purpose would
        // upset the count.
        QCOMPARE(licenses->findChildren<ui::SettingTile *>().size(), licenses->entries().size());
        // The scroll area sizes its content on a posted layout request; until then the tiles are
        // squeezed into the viewport and a click at a tile's centre misses it.
        auto *openssl = screen.find<ui::SettingTile>(QStringLiteral("license-openssl"));
        QTRY_VERIFY(openssl->height() >= openssl->minimumSizeHint().height());
        QTest::mouseClick(openssl, Qt::LeftButton);
        // Looked up from the new top page, so the text must belong to the page the click opened.
        auto *text = screen.stack->top()->findChild<QPlainTextEdit *>(QStringLiteral("license-text"));
        QVERIFY(text);
        QVERIFY(text->toPlainText().contains(QStringLiteral("OpenSSL")));
    }

    // Signing out in a call: the call ends first, then the account; the shell shows sign-in and the
    // stored session is gone.
    void signOutDuringACallEndsTheCallThenShowsSignIn()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("needs the PulseAudio fixture (PULSE_SERVER)");
        // The folder and the engine are declared before the caller that uses them, so they are
        // destroyed after it.
        QTemporaryDir folder;
        rtc::media::MediaEngine engine;
        test::StackCaller caller;
        caller.start(*m_people, *m_env, QDir(folder.path()), engine, QStringLiteral("Bea"));
        const auto room = wait(caller.person.rooms->createRoom(QStringLiteral("Late night")));
        wait(caller.voice->join(room));
        QTRY_COMPARE_WITH_TIMEOUT(caller.voice->phase(), voice::CallPhase::connected, kStackWaitMs);

        // Both listeners append here, which turns the order of the two events into something that
        // can be compared at the end.
        QStringList order;
        QObject watching;
        // `watching` is the connection's context, so the connection ends with it, before `order`
        // is destroyed. The notifier can fire more than once while idle, so contains() keeps a
        // single entry.
        connect(caller.voice.get(), &core::Notifier::changed, &watching, [&] {
            if (caller.voice->phase() == voice::CallPhase::idle && !order.contains(QStringLiteral("call ended")))
                order << QStringLiteral("call ended");
        });
        // Only an empty account is recorded. Repeats are not filtered, so a second signed-out
        // event would fail the final comparison.
        core::Subscription accountEvents = caller.person.auth->watchAccount().listen(
            [&](const domain::MaybeAccount &account) {
                if (!account)
                    order << QStringLiteral("signed out");
            });

        // Plain pointers into `caller`; the window is declared later and so is destroyed before
        // the services it uses.
        ui::AppServices services;
        services.auth = caller.person.auth.get();
        services.rooms = caller.person.rooms.get();
        services.profiles = caller.person.profiles.get();
        services.voice = caller.voice.get();
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new ui::VoiceRoomsApp(services));
        window.resize(720, 1000);
        window.show();
        auto *settingsButton = window.findChild<QToolButton *>(QStringLiteral("library-settings"));
        // The button is looked up once, just above, so it must exist as soon as the app is built;
        // only its visibility is polled.
        QTRY_VERIFY(settingsButton && settingsButton->isVisible());
        QTest::mouseClick(settingsButton, Qt::LeftButton);
        auto *page = window.findChild<ui::SettingsPage *>();
        QVERIFY(page);
        // With a voice controller the audio tile leads somewhere, unlike the inert tile in
        // savedRoomsDialogAndAudioWithoutACall.
        QVERIFY(page->findChild<ui::SettingTile *>(QStringLiteral("settings-audio"))->hasChevron());

        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("settings-sign-out")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QWidget *>(QStringLiteral("sign-in-screen")), kStackWaitMs);
        // Polled separately, because the old page may be deleted a little after the sign-in screen
        // appears.
        QTRY_VERIFY(!window.findChild<ui::SettingsPage *>());
        // Compares the whole list, so a missing, repeated or swapped event fails.
        QCOMPARE(order, (QStringList{QStringLiteral("call ended"), QStringLiteral("signed out")}));
        QCOMPARE(caller.voice->phase(), voice::CallPhase::idle);
        // An empty result means that the refresh token is gone from the secure store, so the
        // session cannot be restored from it.
        QVERIFY(!wait(caller.person.secrets->read(desktop::kRefreshTokenKey)));
    }
};

// The test class is defined in this source file, so its generated meta-object code has to be
// included after it for the slots to be found and linked.
QTEST_MAIN(SettingsTest)
#include "test_settings.moc"
