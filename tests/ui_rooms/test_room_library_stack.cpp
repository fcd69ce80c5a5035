// The room library and dialog on the real rooms repository and account service, against the local
// service stack: two people, one creates a room from the library, the other joins it with the code
// typed loosely, and both lists follow.

#include "library_harness.h"

#include "core/core_clock.h"
#include "core/core_http.h"
#include "desktop/desktop_auth.h"
#include "desktop/desktop_firestore.h"
#include "desktop/desktop_rooms.h"
#include "platform/platform_link_opener.h"
#include "platform/platform_secure_store.h"
#include "ui/kit/notice.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "stack_env.h"
#include "stack_people.h"
#include "test_wait.h"

#include <memory>

using namespace tolvane;
using test::wait;

namespace {

constexpr int kStackWaitMs = 20'000;

// One signed-in person with the real services, and their library on screen.
struct Person : test::StackPerson {
    std::unique_ptr<test::LibraryHarness> screen;
};

}  // namespace

class RoomLibraryStackTest : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    std::optional<test::StackPeople> m_people;

    std::unique_ptr<Person> signIn(const QString& tag)
    {
        auto person = std::make_unique<Person>();
        m_people->signIn(*person, tag, tag);
        person->screen = std::make_unique<test::LibraryHarness>(person->rooms.get(), ui::RoomLibraryPages{}, person->account);
        return person;
    }

    // Opens the dialog from the library's card, types, submits with the done key.
    static ui::RoomDialog* submitDialog(test::LibraryHarness& screen, bool create, const QString& text)
    {
        QTest::mouseClick(screen.find(create ? QStringLiteral("create-room") : QStringLiteral("join-room")),
                          Qt::LeftButton);
        auto* dialog = screen.dialog();
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("room-input"));
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        return dialog;
    }

private slots:
    void initTestCase()
    {
        ui::theme::setAnimationsEnabled(false);
        m_env = test::useStack();
        if (!m_env)
            QSKIP("TOLVANE_STACK_ENV is not set; run through CTest with the devstack fixture");
        m_people.emplace(*m_env);
    }

    void createThenJoinFromTheLibrary()
    {
        auto ana = signIn(QStringLiteral("ana"));
        auto& anaScreen = *ana->screen;
        QTRY_COMPARE_WITH_TIMEOUT(anaScreen.library->state(), ui::RoomLibrary::State::Empty, kStackWaitMs);

        // Ana creates a room: the dialog closes and the room's page opens.
        submitDialog(anaScreen, true, QStringLiteral("  Friday crew "));
        QTRY_COMPARE_WITH_TIMEOUT(anaScreen.stack->depth(), 2, kStackWaitMs);
        QVERIFY(!anaScreen.dialog());
        const QString pageName = anaScreen.stack->top()->objectName();
        anaScreen.stack->pop();

        // Her list follows: the room, created by her.
        QTRY_COMPARE_WITH_TIMEOUT(anaScreen.shownNames(), QStringList{"Friday crew"}, kStackWaitMs);
        const domain::SavedRoom created = anaScreen.library->shownRooms().first();
        QCOMPARE(pageName, QStringLiteral("room-") + created.roomId);
        QCOMPARE(anaScreen.library->tileFor(created.roomId)->originText(), QStringLiteral("Created by you"));
        QCOMPARE(created.inviteCode.size(), 16);

        // Bo joins with the code typed in lower case in groups of four.
        auto bo = signIn(QStringLiteral("bo"));
        auto& boScreen = *bo->screen;
        QTRY_COMPARE_WITH_TIMEOUT(boScreen.library->state(), ui::RoomLibrary::State::Empty, kStackWaitMs);
        const QString code = created.inviteCode.toLower();
        const QString typed = code.mid(0, 4) + "-" + code.mid(4, 4) + " " + code.mid(8, 4) + "-" + code.mid(12);
        submitDialog(boScreen, false, typed);
        QTRY_COMPARE_WITH_TIMEOUT(boScreen.stack->depth(), 2, kStackWaitMs);
        QCOMPARE(boScreen.stack->top()->objectName(), QStringLiteral("room-") + created.roomId);
        boScreen.stack->pop();
        QTRY_COMPARE_WITH_TIMEOUT(boScreen.shownNames(), QStringList{"Friday crew"}, kStackWaitMs);
        QCOMPARE(boScreen.library->tileFor(created.roomId)->originText(), QStringLiteral("Joined room"));

        // For Bo it is a joined room, not one he created.
        QTest::mouseClick(boScreen.find(QStringLiteral("filter-created")), Qt::LeftButton);
        QVERIFY(boScreen.find(QStringLiteral("rooms-no-match"))->isVisible());
        QTest::mouseClick(boScreen.find(QStringLiteral("filter-joined")), Qt::LeftButton);
        QCOMPARE(boScreen.shownNames(), QStringList{"Friday crew"});

        // Tapping the tile opens the room's page.
        QTest::mouseClick(boScreen.library->tileFor(created.roomId), Qt::LeftButton);
        QCOMPARE(boScreen.stack->top()->objectName(), QStringLiteral("room-") + created.roomId);
    }

    void aFailedJoinStaysInTheDialog()
    {
        auto cy = signIn(QStringLiteral("cy"));
        auto& screen = *cy->screen;
        QTRY_COMPARE_WITH_TIMEOUT(screen.library->state(), ui::RoomLibrary::State::Empty, kStackWaitMs);

        // A well-formed code that no invite has.
        auto* dialog = submitDialog(screen, false, QStringLiteral("2222-3333-4444-5555"));
        QVERIFY(dialog->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isBusy(), kStackWaitMs);
        QCOMPARE(dialog->errorMessage(), QStringLiteral("That invite was not found."));
        QCOMPARE(dialog->field()->text(), QStringLiteral("2222-3333-4444-5555"));
        QCOMPARE(screen.stack->depth(), 1);
        QCOMPARE(screen.library->state(), ui::RoomLibrary::State::Empty);
    }

    void creatingWhileTheStoreIsUnreachableSaysSo()
    {
        auto dee = signIn(QStringLiteral("dee"));
        // The same account with a document store whose REST endpoint refuses connections: a port
        // that was free a moment ago.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        Settings unreachable = m_env->settings;
        unreachable.firestoreRestUrl = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(probe.serverPort()));
        probe.close();
        auto& http = core::NetworkHttpTransport::shared();
        desktop::DesktopFirestore store(*dee->auth, dee->auth->idTokenSource(), unreachable, http, core::Clock::system());
        desktop::DesktopRooms rooms(store, dee->auth->idTokenSource(),
                                    m_env->settings.backendEndpoint(QStringLiteral("/api/rooms/delete")), http);
        test::LibraryHarness screen(&rooms, ui::RoomLibraryPages{}, dee->account);
        QTRY_COMPARE_WITH_TIMEOUT(screen.library->state(), ui::RoomLibrary::State::Empty, kStackWaitMs);

        auto* dialog = submitDialog(screen, true, QStringLiteral("Friday crew"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isBusy(), kStackWaitMs);
        QCOMPARE(dialog->errorMessage(), QStringLiteral("Could not connect to your rooms. Check your connection and retry."));
        QCOMPARE(dialog->field()->text(), QStringLiteral("Friday crew"));
        QCOMPARE(screen.stack->depth(), 1);
    }
};

QTEST_MAIN(RoomLibraryStackTest)
#include "test_room_library_stack.moc"
