// The room page on the real rooms and profiles repositories against the local service stack: the
// owner shares the invite, both people see each other by their profile names, a member leaves, and
// the owner's deletion closes the member's page.

#include "room_harness.h"

#include "core/core_clock.h"
#include "core/core_http.h"
#include "desktop/desktop_auth.h"
#include "desktop/desktop_firestore.h"
#include "desktop/desktop_profiles.h"
#include "desktop/desktop_rooms.h"
#include "platform/platform_link_opener.h"
#include "platform/platform_secure_store.h"
#include "ui/kit/snack.h"
#include "ui/room/room_clipboard.h"
#include "ui/room/room_invite_sheet.h"
#include "ui/room/room_member_row.h"
#include "ui/room/room_members_panel.h"
#include "ui/theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "stack_env.h"
#include "stack_people.h"
#include "test_wait.h"

using namespace tolvane;
using test::wait;

namespace {

// For changes that must travel through the services and back; purely local changes use the shorter
// default of the QTRY macros.
constexpr int kStackWaitMs = 30'000;

// Records what was copied; the offscreen platform has no shared clipboard to read back.
class RecordingClipboard final : public ui::Clipboard {
public:
    // Kept in the order of the calls, so a test can check the sequence as well as the texts.
    QStringList copied;
    bool setText(const QString& text) override
    {
        copied << text;
        return true;
    }
};

using Person = test::StackPerson;

}  // namespace

class RoomPageStackTest : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    // Filled from m_env in initTestCase, and left empty when the run is skipped.
    std::optional<test::StackPeople> m_people;

    // Returns only after the profile has been ensured, so the name exists before another person's
    // page asks for it. The tests keep each Person longer than the harness, which works on raw
    // pointers to its repositories.
    std::unique_ptr<Person> signIn(const QString& tag, const QString& name)
    {
        auto person = std::make_unique<Person>();
        m_people->signIn(*person, tag, name);
        wait(person->profiles->ensureProfile(person->account));
        return person;
    }

    // Sorted, so comparisons do not depend on the order in which findChildren returns the rows;
    // the panel's own order is checked through ordered(). Rows hidden inside the window are left
    // out.
    static QStringList rowNames(const test::RoomHarness& screen)
    {
        QStringList names;
        for (auto* row : screen.window->findChildren<ui::RoomMemberRow*>())
            if (row->isVisibleTo(screen.window.get()))
                names << row->nameText();
        names.sort();
        return names;
    }

private slots:
    void initTestCase()
    {
        ui::theme::setAnimationsEnabled(false);
        m_env = test::useStack();
        // A skip in initTestCase skips the whole test class. It has to come before the emplace
        // below, which dereferences m_env.
        if (!m_env)
            QSKIP("TOLVANE_STACK_ENV is not set; run through CTest with the devstack fixture");
        m_people.emplace(*m_env);
    }

    void shareSeeMembersLeave()
    {
        auto ana = signIn(QStringLiteral("ana"), QStringLiteral("Ana"));
        auto bo = signIn(QStringLiteral("bo"), QStringLiteral("Bo"));
        // Creation must finish first, since its result carries the invite code that Bo joins with.
        const auto created = wait(ana->rooms->createRoom(QStringLiteral("Friday crew")));
        const auto joined = wait(bo->rooms->joinRoom(created.inviteCode));

        test::RoomHarness anaScreen(created, ana->account, ana->rooms.get(), ana->profiles.get());
        RecordingClipboard clipboard;
        // Set before the sheet is opened and before the first copy, so that both copies are
        // recorded.
        anaScreen.page->setClipboard(&clipboard);
        QCOMPARE(anaScreen.find<QLabel>(QStringLiteral("room-origin"))->text(), QStringLiteral("YOUR ROOM"));
        QTest::mouseClick(anaScreen.find(QStringLiteral("invite-card")), Qt::LeftButton);
        QTRY_VERIFY(anaScreen.find<ui::RoomInviteSheet>(QStringLiteral("invite-sheet")));
        // The expected link is the site given to the page, then "/join/" and the room's code.
        const QString link = test::kInviteSite.toString() + QStringLiteral("/join/") + created.inviteCode;
        QCOMPARE(anaScreen.find<QLabel>(QStringLiteral("invite-link-text"))->text(), link);
        QCOMPARE(anaScreen.find<QLabel>(QStringLiteral("invite-code-text"))->text(), created.inviteCode);
        auto* copyLink = anaScreen.find<QPushButton>(QStringLiteral("copy-invite-link"));
        QTest::mouseClick(copyLink, Qt::LeftButton);
        QTest::mouseClick(anaScreen.find<QPushButton>(QStringLiteral("copy-invite-code")), Qt::LeftButton);
        // One entry for each click, the link first and the code second.
        QCOMPARE(clipboard.copied, (QStringList{link, created.inviteCode}));
        QCOMPARE(copyLink->text(), QStringLiteral("Copied"));
        QTest::mouseClick(anaScreen.find(QStringLiteral("invite-done")), Qt::LeftButton);
        QTRY_VERIFY(!anaScreen.find(QStringLiteral("invite-sheet")));

        // Both members, by their profile names, the owner first.
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(anaScreen), (QStringList{"Ana (you)", "Bo"}), kStackWaitMs);
        // rowNames sorts alphabetically, so the owner's first place needs this separate check.
        QCOMPARE(anaScreen.page->membersPanel()->ordered().first().userId, ana->account.uid);

        test::RoomHarness boScreen(joined, bo->account, bo->rooms.get(), bo->profiles.get());
        QCOMPARE(boScreen.find<QLabel>(QStringLiteral("room-origin"))->text(), QStringLiteral("SAVED TO YOUR ROOMS"));
        // The same two people seen from Bo's side: "(you)" moves to his row, and Ana appears under
        // her plain profile name.
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(boScreen), (QStringList{"Ana", "Bo (you)"}), kStackWaitMs);

        // Bo leaves: the question, then the page closes and Ana's list follows.
        QTest::mouseClick(boScreen.find(QStringLiteral("leave-room")), Qt::LeftButton);
        QTRY_VERIFY(boScreen.dialog());
        QCOMPARE(boScreen.dialogText(QStringLiteral("This removes")),
                 QStringLiteral("This removes the room from your account. You can join again with its invite code. To "
                                "keep it saved, just go back."));
        QVERIFY(boScreen.answer(true));
        // Depth 1 means that only the library label is left.
        QTRY_COMPARE_WITH_TIMEOUT(boScreen.stack->depth(), 1, kStackWaitMs);
        // Nothing is clicked on Ana's screen, so her list can shrink only if the change reaches
        // her through the service stack.
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(anaScreen), QStringList{"Ana (you)"}, kStackWaitMs);
    }

    void ownerDeletesAndTheMembersPageCloses()
    {
        auto ana = signIn(QStringLiteral("ana"), QStringLiteral("Ana"));
        auto bo = signIn(QStringLiteral("bo"), QStringLiteral("Bo"));
        const auto created = wait(ana->rooms->createRoom(QStringLiteral("Doomed room")));
        const auto joined = wait(bo->rooms->joinRoom(created.inviteCode));

        test::RoomHarness boScreen(joined, bo->account, bo->rooms.get(), bo->profiles.get());
        test::RoomHarness anaScreen(created, ana->account, ana->rooms.get(), ana->profiles.get());
        // Waiting for both rows proves that Bo's page has loaded with access. Its closing further
        // down is then a reaction to the deletion and not a page that never worked.
        QTRY_COMPARE_WITH_TIMEOUT(rowNames(boScreen).size(), 2, kStackWaitMs);

        QTest::mouseClick(anaScreen.find(QStringLiteral("delete-room")), Qt::LeftButton);
        QTRY_VERIFY(anaScreen.dialog());
        QCOMPARE(anaScreen.dialogText(QStringLiteral("Permanently")),
                 QStringLiteral("Permanently delete \"Doomed room\"? This removes it from everyone’s saved rooms, stops "
                                "its invite from working and ends the active call. This cannot be undone."));
        QVERIFY(anaScreen.answer(true));
        // Unlike the failed deletion in the scripted tests, which stays at depth 2 for a retry, a
        // successful one closes the owner's page.
        QTRY_COMPARE_WITH_TIMEOUT(anaScreen.stack->depth(), 1, kStackWaitMs);
        // The snack is looked up by window, so it can still be read after the page has closed.
        QTRY_VERIFY(ui::Snack::current(anaScreen.window.get()));
        QCOMPARE(ui::Snack::current(anaScreen.window.get())->text(), QStringLiteral("Room deleted for everyone."));

        // Bo's page follows his lost access.
        QTRY_COMPARE_WITH_TIMEOUT(boScreen.stack->depth(), 1, kStackWaitMs);
        // Checked without waiting: the message must already be there by the time the page is off
        // the stack.
        QCOMPARE(ui::Snack::current(boScreen.window.get())->text(), QStringLiteral("This saved room is no longer available."));
    }
};

// QTEST_MAIN creates the application object before the tests run, which the widgets need.
QTEST_MAIN(RoomPageStackTest)
#include "test_room_page_stack.moc"
