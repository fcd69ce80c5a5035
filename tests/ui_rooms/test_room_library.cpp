// The room library and the create/join dialog, driven by typing and clicking. The rooms repository
// is scripted here so every stream state and save outcome can be held and observed; the paths
// against the real repository are in test_room_library_stack.cpp.

#include "library_harness.h"
#include "scripted_rooms.h"

#include "core/core_errors.h"
#include "data/data_invite_links.h"
#include "ui/kit/busy.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/notice.h"
#include "ui/kit/page_stack.h"
#include "ui/room_action.h"
#include "ui/room_list_tile.h"
#include "ui/rooms/rooms_dialog.h"
#include "ui/rooms/rooms_filter.h"
#include "ui/rooms/rooms_library.h"
#include "ui/shell/shell_scopes.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace tolvane;
using test::ScriptedRooms;
using ui::RoomLibrary;

namespace {

// The harness signs in with this same id, so a sample room owned by kMe counts as created by the
// user and one owned by "bo" or "cy" counts as joined.
const QString kMe = test::kHarnessUser;

using test::buttonFor;
using Harness = test::LibraryHarness;

// Newest first, as the repository delivers them.
QList<domain::SavedRoom> sampleRooms()
{
    // Tests depend on these positions: index 1 is the only room owned by kMe, and they remove
    // rooms by index. Reordering or adding entries changes what the filter tests expect.
    return {
        ScriptedRooms::room(QStringLiteral("Room0000000000000003"), QStringLiteral("Raid Night"), QStringLiteral("bo")),
        ScriptedRooms::room(QStringLiteral("Room0000000000000002"), QStringLiteral("The usual crew"), kMe),
        ScriptedRooms::room(QStringLiteral("Room0000000000000001"), QStringLiteral("Study hall"), QStringLiteral("cy")),
    };
}

}  // namespace

// Each test builds a ScriptedRooms and then a Harness on it. The library subscribes while the
// harness is constructed, so flags that affect the stream must be set before that. Emitted lists
// and errors are checked with plain QCOMPARE straight afterwards, which means they must reach the
// page without a turn of the event loop. QTRY_ macros mark the results that may need one, such as
// a finished save, a closing dialog or a deleted page.
class RoomLibraryTest : public QObject {
    Q_OBJECT

private slots:
    // This is a process-wide switch, set once before any window exists. Many checks read
    // visibility or stack depth right after a click, with no wait in between.
    void initTestCase() { ui::theme::setAnimationsEnabled(false); }

    // One library is walked through Loading, List, Error, Loading and Empty. Each step starts from
    // the state the previous one left, so the steps cannot be reordered freely.
    void streamStatesAndTryAgain()
    {
        ScriptedRooms rooms;
        Harness h(&rooms);
        // Comparing the whole list proves two things: the account's own id was passed, and
        // construction subscribed exactly once.
        QCOMPARE(rooms.watchedUsers, QStringList{kMe});

        // Loading until the first list.
        QCOMPARE(h.library->state(), RoomLibrary::State::Loading);
        // The pointer is used again after the retry, so the page has to show and hide this one
        // spinner rather than build a new one for each load.
        auto* spinner = h.find<ui::Busy>(QStringLiteral("rooms-loading-busy"));
        QVERIFY(spinner && spinner->isVisible());
        QCOMPARE(spinner->label(), QStringLiteral("Loading your rooms"));
        QVERIFY(!h.find(QStringLiteral("room-search"))->isVisible());

        // An AppFailure's sentence is shown as is; earlier results give way to it.
        rooms.emitRooms(sampleRooms());
        QCOMPARE(h.library->state(), RoomLibrary::State::List);
        // The error arrives on a stream that has already delivered a list, and the stream stays
        // usable: the next error goes through the same sink and must change the text of the notice
        // already on screen.
        rooms.emitError(std::make_exception_ptr(domain::AppFailure(QStringLiteral("Your account changed."))));
        QCOMPARE(h.library->state(), RoomLibrary::State::Error);
        auto* notice = h.find<ui::Notice>(QStringLiteral("rooms-error"));
        QVERIFY(notice->isVisible() && notice->isError());
        QCOMPARE(notice->message(), QStringLiteral("Your account changed."));
        QVERIFY(!h.find(QStringLiteral("rooms-list"))->isVisible());

        // Any other error gets the fallback sentence.
        rooms.emitError(std::make_exception_ptr(std::runtime_error("socket closed")));
        // The exception's own text, "socket closed", must not reach the user; only an AppFailure
        // carries a sentence meant for display.
        QCOMPARE(notice->message(), QStringLiteral("Something went wrong. Please try again."));

        // "Try again" replaces the subscription and starts from loading.
        QTest::mouseClick(h.find<QPushButton>(QStringLiteral("rooms-retry")), Qt::LeftButton);
        // The second watchRooms() call hands the script a new sink in place of the old one, so
        // what is emitted from here on reaches only the new subscription.
        QCOMPARE(rooms.watchCount, 2);
        QCOMPARE(h.library->state(), RoomLibrary::State::Loading);
        QVERIFY(spinner->isVisible());

        // An empty list shows the empty card and no search or filters.
        rooms.emitRooms({});
        // Empty means the account has no rooms at all. A list whose rooms are all filtered out
        // stays a list and shows the no-match block instead.
        QCOMPARE(h.library->state(), RoomLibrary::State::Empty);
        QVERIFY(h.find(QStringLiteral("rooms-empty"))->isVisible());
        QCOMPARE(h.find<QLabel>(QStringLiteral("rooms-empty-title"))->text(), QStringLiteral("A home for your rooms"));
        QCOMPARE(h.find<QLabel>(QStringLiteral("rooms-empty-text"))->text(),
                 QStringLiteral("Create or join once. Your favorite places to hang out will always be here."));
        QVERIFY(!h.find(QStringLiteral("room-search"))->isVisible());
        QVERIFY(!h.find(QStringLiteral("filter-all"))->isVisible());

        // The page's subscription ends with the page.
        QVERIFY(rooms.listening());
        // The check before this line shows that the sink was active, so its going inactive can be
        // put down to the page's removal. The wait allows for a page that is deleted later from
        // the event loop. h.library is not used after this point.
        h.stack->replace(new QWidget);
        QTRY_VERIFY(!rooms.listening());
    }

    void aStreamThatCannotBeListenedToShowsTheFallback()
    {
        ScriptedRooms rooms;
        // This has to be set before the harness is built, because the library asks for its stream
        // during construction. It then receives a default-constructed stream and must already be
        // in Error when the constructor returns, without anything being emitted.
        rooms.invalidStream = true;
        Harness h(&rooms);
        QCOMPARE(h.library->state(), RoomLibrary::State::Error);
        QCOMPARE(h.find<ui::Notice>(QStringLiteral("rooms-error"))->message(),
                 QStringLiteral("Something went wrong. Please try again."));
    }

    void searchFiltersCountAndReset()
    {
        ScriptedRooms rooms;
        Harness h(&rooms);
        rooms.emitRooms(sampleRooms());

        // Tiles in the repository's order, with the origin line from the owner.
        QCOMPARE(h.shownNames(), (QStringList{"Raid Night", "The usual crew", "Study hall"}));
        // shownNames() asks the library which rooms pass the filter, while visibleTileIds() reads
        // the layout. Both are checked because the tiles could be out of step with the list behind
        // them.
        QCOMPARE(h.visibleTileIds(), (QStringList{"Room0000000000000003", "Room0000000000000002", "Room0000000000000001"}));
        // The line comes from comparing the room's owner with the signed-in user: room 2 belongs
        // to "me", room 3 to "bo".
        QCOMPARE(h.library->tileFor("Room0000000000000002")->originText(), QStringLiteral("Created by you"));
        QCOMPARE(h.library->tileFor("Room0000000000000003")->originText(), QStringLiteral("Joined room"));
        auto* count = h.find<QLabel>(QStringLiteral("room-count"));
        QCOMPARE(count->text(), QStringLiteral("3"));

        auto* search = h.find<QLineEdit>(QStringLiteral("room-search"));
        QCOMPARE(search->placeholderText(), QStringLiteral("Find a room"));
        auto* clear = search->findChild<QAction*>(QStringLiteral("room-search-clear"));
        QVERIFY(clear && !clear->isVisible());

        // Only spaces: every room matches, but the clear button is there.
        QTest::keyClicks(search, QStringLiteral("   "));
        // No sample name holds three spaces in a row, so matching the raw text would leave
        // nothing. The clear button, in contrast, goes by the raw text.
        QCOMPARE(h.shownNames().size(), 3);
        QVERIFY(clear->isVisible());
        QCOMPARE(clear->toolTip(), QStringLiteral("Clear search"));

        // Case-insensitive, anywhere in the name, at every keystroke.
        search->clear();
        QTest::keyClicks(search, QStringLiteral("U"));
        // "Raid Night" has no "u", while "usual" and "Study" do. The next keys make the search
        // "USUA", which only "The usual crew" contains.
        QCOMPARE(h.shownNames(), (QStringList{"The usual crew", "Study hall"}));
        QTest::keyClicks(search, QStringLiteral("SUA"));
        QCOMPARE(h.shownNames(), QStringList{"The usual crew"});
        QCOMPARE(count->text(), QStringLiteral("1"));
        QCOMPARE(h.visibleTileIds(), QStringList{"Room0000000000000002"});

        // Submitting only drops focus; clearing through the trailing button restores the list.
        search->setFocus();
        // Filtering has already happened on each keystroke, so Return has nothing left to apply
        // and must leave the text and the result alone.
        QTest::keyClick(search, Qt::Key_Return);
        QVERIFY(!search->hasFocus());
        QCOMPARE(h.shownNames(), QStringList{"The usual crew"});
        // A QAction cannot be clicked itself, so the test looks up the tool button that the line
        // edit made for it and clicks that, as a user would.
        auto* clearButton = buttonFor(search, clear);
        QVERIFY(clearButton);
        QTest::mouseClick(clearButton, Qt::LeftButton);
        QCOMPARE(search->text(), QString());
        QVERIFY(!clear->isVisible());
        QCOMPARE(h.shownNames().size(), 3);

        // Chips: exactly one selected.
        QTest::mouseClick(h.find(QStringLiteral("filter-joined")), Qt::LeftButton);
        // Joined means owned by someone else. The two rooms left keep their relative order from
        // the repository.
        QCOMPARE(h.shownNames(), (QStringList{"Raid Night", "Study hall"}));
        QVERIFY(!h.find<QAbstractButton>(QStringLiteral("filter-all"))->isChecked());
        QTest::mouseClick(h.find(QStringLiteral("filter-created")), Qt::LeftButton);
        QCOMPARE(h.shownNames(), QStringList{"The usual crew"});
        QVERIFY(!h.find<QAbstractButton>(QStringLiteral("filter-joined"))->isChecked());
        QVERIFY(!h.find(QStringLiteral("rooms-no-match"))->isVisible());

        // Filter and search together leave nothing: the no-match block, then "Reset filters".
        QTest::keyClicks(search, QStringLiteral("raid"));
        // "Raid Night" matches the text but was joined, and the only created room does not match.
        // The two conditions must both hold, so nothing is left.
        QCOMPARE(h.shownNames(), QStringList{});
        QCOMPARE(count->text(), QStringLiteral("0"));
        QVERIFY(h.find(QStringLiteral("rooms-no-match"))->isVisible());
        QCOMPARE(h.find<QLabel>(QStringLiteral("rooms-no-match-title"))->text(), QStringLiteral("No rooms found"));
        QTest::mouseClick(h.find(QStringLiteral("reset-filters")), Qt::LeftButton);
        // Both the text and the chip have to be reset: with "raid" or the created filter still in
        // force, fewer than three rooms would show.
        QCOMPARE(search->text(), QString());
        QCOMPARE(h.library->filter(), ui::RoomFilter::All);
        QVERIFY(h.find<QAbstractButton>(QStringLiteral("filter-all"))->isChecked());
        QCOMPARE(h.shownNames().size(), 3);
        QVERIFY(!h.find(QStringLiteral("rooms-no-match"))->isVisible());

        // A new list keeps the search and filter; tiles follow the new order.
        QTest::mouseClick(h.find(QStringLiteral("filter-joined")), Qt::LeftButton);
        auto next = sampleRooms();
        next.prepend(ScriptedRooms::room(QStringLiteral("Room0000000000000004"), QStringLiteral("Late show"), QStringLiteral("bo")));
        // After the prepend the order is 4, 3, 2, 1, so index 2 is "The usual crew". One emission
        // therefore brings a new room and drops an old one.
        next.removeAt(2);
        rooms.emitRooms(next);
        QCOMPARE(h.shownNames(), (QStringList{"Late show", "Raid Night", "Study hall"}));
        QCOMPARE(h.visibleTileIds(), (QStringList{"Room0000000000000004", "Room0000000000000003", "Room0000000000000001"}));
        // The joined filter would hide this tile anyway, so the id list above cannot tell hidden
        // from removed. The lookup shows that the tile of a dropped room is really gone.
        QVERIFY(!h.library->tileFor("Room0000000000000002"));
    }

    void createdFilterWithNoOwnedRooms()
    {
        ScriptedRooms rooms;
        Harness h(&rooms);
        auto list = sampleRooms();
        // This takes out the only room owned by the user. The search stays empty, so the chip
        // alone must be enough to bring up the no-match block.
        list.removeAt(1);
        rooms.emitRooms(list);
        QTest::mouseClick(h.find(QStringLiteral("filter-created")), Qt::LeftButton);
        QVERIFY(h.find(QStringLiteral("rooms-no-match"))->isVisible());
        QTest::mouseClick(h.find(QStringLiteral("reset-filters")), Qt::LeftButton);
        QCOMPARE(h.shownNames(), (QStringList{"Raid Night", "Study hall"}));
    }

    void tappingARoomOpensItsPage()
    {
        ScriptedRooms rooms;
        Harness h(&rooms);
        rooms.emitRooms(sampleRooms());
        auto* search = h.find<QLineEdit>(QStringLiteral("room-search"));
        search->setFocus();
        QTest::mouseClick(h.library->tileFor("Room0000000000000001"), Qt::LeftButton);
        QCOMPARE(h.stack->depth(), 2);
        QCOMPARE(h.stack->top()->objectName(), QStringLiteral("room-Room0000000000000001"));
        // Opening a room must take the focus out of the search field, which was given it just
        // before the click.
        QVERIFY(!search->hasFocus());
        h.stack->pop();
        // Going back must reveal the same library object, not a newly built one.
        QCOMPARE(h.stack->top(), h.library);
    }

    void headerButtonsFollowTheirPages_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("friends") << QStringLiteral("library-friends") << QStringLiteral("Friends");
        QTest::newRow("settings") << QStringLiteral("library-settings") << QStringLiteral("Settings");
    }

    // A button shows exactly while its page can be made, and opens that page.
    void headerButtonsFollowTheirPages()
    {
        QFETCH(QString, button);
        QFETCH(QString, tooltip);
        ScriptedRooms rooms;
        Harness h(&rooms);
        auto* control = h.find<QToolButton>(button);
        QVERIFY(control);
        QCOMPARE(control->toolTip(), tooltip);

        const auto page = [] {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("opened"));
            return page;
        };
        // The data row's button name chooses the setter, so one test body covers both buttons.
        // Passing nullptr takes the page factory away again. The settings factory also receives an
        // AuthGateway, which this test ignores.
        const auto install = [&](bool present) {
            if (button == QStringLiteral("library-friends"))
                h.library->setFriendsPage(present ? std::function<QWidget*()>(page) : nullptr);
            else
                h.library->setSettingsPage(present ? std::function<QWidget*(domain::AuthGateway*)>(
                                                         [page](domain::AuthGateway*) { return page(); })
                                                   : nullptr);
        };
        install(true);
        QVERIFY(control->isVisible());
        QTest::mouseClick(control, Qt::LeftButton);
        QCOMPARE(h.stack->top()->objectName(), QStringLiteral("opened"));
        h.stack->pop();

        // The opened page has been popped first, so the library is on top again and a hidden
        // button means the factory is missing, not that the page is covered.
        install(false);
        QVERIFY(!control->isVisible());
    }

    void actionCardsStackWithLargeText_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<bool>("stacked");
        // The rows bracket a limit of 20 for text of base size 14. A scale of 20/14 gives 20 and
        // stays side by side; 1.45 gives 20.3 and stacks. The limit itself still belongs to the
        // side-by-side layout.
        QTest::newRow("normal") << 1.0 << false;
        QTest::newRow("14 to 20 exactly") << 20.0 / 14.0 << false;
        QTest::newRow("just above 20") << 1.45 << true;
        QTest::newRow("large") << 2.0 << true;
    }
    void actionCardsStackWithLargeText()
    {
        QFETCH(qreal, scale);
        QFETCH(bool, stacked);
        const qreal before = ui::theme::textScale();
        ui::theme::setTextScale(scale);
        ScriptedRooms rooms;
        Harness h(&rooms);
        // The scale is global, so it is put back before the first check: a failing QVERIFY returns
        // at once and would otherwise leave the large scale to later tests. The checks below
        // expect the arrangement chosen while the harness was being built.
        ui::theme::setTextScale(before);
        auto* create = h.find<ui::RoomAction>(QStringLiteral("create-room"));
        auto* join = h.find<ui::RoomAction>(QStringLiteral("join-room"));
        QVERIFY(create->isHighlighted() && !join->isHighlighted());
        // Geometry means nothing until the layout has run, and that may take a turn of the event
        // loop.
        QTRY_VERIFY(create->height() > 0);
        if (stacked) {
            // QRect::bottom() is top + height - 1, so cards that touch without a gap pass too.
            QVERIFY(join->geometry().top() >= create->geometry().bottom());
        } else {
            QCOMPARE(join->geometry().top(), create->geometry().top());
            QCOMPARE(join->height(), create->height());
            QCOMPARE(join->width(), create->width());
        }
    }

    // ---- the create/join dialog ----

    void dialogValidatesOnSubmitOnly_data()
    {
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QString>("error");
        // The rows fix the order of the checks as well as the sentences. " - " is only separators
        // and counts as empty. The short code has 15 characters once the dashes are gone. The last
        // code has 17 characters and also an O, and must get the length message, so length is
        // checked before the alphabet.
        QTest::newRow("blank name") << true << "   " << false << "Give your room a name.";
        QTest::newRow("blank name, done key") << true << "" << true << "Give your room a name.";
        QTest::newRow("empty code") << false << " - " << false << "Enter a room invite code.";
        QTest::newRow("short code") << false << "ABCD-EFGH-JKMN-PQR" << true << "Enter the full 16-character invite code.";
        QTest::newRow("code with O") << false << "ABCDEFGHJKMNPQRO" << false << ui::kInviteAlphabetMessage;
        QTest::newRow("code with 0 and 1, grouped") << false << "abcd-0fgh-jkmn-pqr1" << true << ui::kInviteAlphabetMessage;
        QTest::newRow("long code with O") << false << "ABCDEFGHJKMNPQROS" << false << "Enter the full 16-character invite code.";
    }
    void dialogValidatesOnSubmitOnly()
    {
        QFETCH(bool, create);
        QFETCH(QString, typed);
        QFETCH(bool, byEnter);
        QFETCH(QString, error);
        ScriptedRooms rooms;
        Harness h(&rooms);
        rooms.emitRooms({});
        QTest::mouseClick(h.find(create ? QStringLiteral("create-room") : QStringLiteral("join-room")), Qt::LeftButton);
        auto* dialog = h.dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), create ? QStringLiteral("Create a room") : QStringLiteral("Join a room"));
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("room-input"));
        // Key events below are sent straight to the field and would arrive without focus, so this
        // wait checks separately that the dialog puts the cursor there when it opens.
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, typed);
        QCOMPARE(dialog->fieldError(), QString());  // nothing while typing
        if (byEnter)
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("room-submit")), Qt::LeftButton);
        QCOMPARE(dialog->fieldError(), error);
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("room-input-error"))->isVisible());
        QVERIFY(!dialog->isBusy());
        // The script notes a name or code as soon as createRoom() or joinRoom() starts, so two
        // empty lists prove that refused input never reached the gateway.
        QVERIFY(rooms.created.isEmpty() && rooms.joined.isEmpty());
        // Normalising is only for the check and the save; the user's text must stay as typed so
        // that it can be corrected.
        QCOMPARE(field->text(), typed);
    }

    void createSavesTheTrimmedNameAndOpensTheRoom()
    {
        ScriptedRooms rooms;
        // With hold set, the save stops at the gate until release(), which keeps the dialog busy
        // for as long as the checks below need.
        rooms.hold = true;
        Harness h(&rooms);
        rooms.emitRooms({});
        QTest::mouseClick(h.find(QStringLiteral("create-room")), Qt::LeftButton);
        auto* dialog = h.dialog();
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("room-input"));
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("room-cancel"));
        auto* submit = dialog->findChild<QPushButton*>(QStringLiteral("room-submit"));
        QCOMPARE(submit->text(), QStringLiteral("Create room"));
        QCOMPARE(field->placeholderText(), QStringLiteral("The usual crew"));
        QTest::keyClicks(field, QStringLiteral("  Friday crew  "));
        // The counter counts the text as typed: 2 spaces, 11 characters and 2 spaces make 15. The
        // name that is saved is trimmed to the 11 characters of "Friday crew".
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("room-input-counter"))->text(), QStringLiteral("15/60"));

        // Busy: everything disabled, the spinner speaks "Saving room", nothing closes the dialog.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(dialog->isBusy());
        // The name is recorded before the coroutine waits at the gate, so it can be read while the
        // save is still pending.
        QCOMPARE(rooms.created, QStringList{"Friday crew"});
        QVERIFY(!field->isEnabled() && !cancel->isEnabled() && !submit->isEnabled());
        auto* spinner = submit->findChild<ui::Busy*>();
        QVERIFY(spinner && spinner->isVisible());
        QCOMPARE(spinner->label(), QStringLiteral("Saving room"));
        QCOMPARE(submit->text(), QString());
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTest::keyClick(dialog, Qt::Key_Escape);
        auto* overlay = ui::ModalOverlay::of(dialog);
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));  // outside the card
        QTest::keyClick(field, Qt::Key_Return);  // a second submit is refused
        QCOMPARE(rooms.created.size(), 1);
        // Checked once after all the attempts above: the cancel click, Escape, the tap outside and
        // the second Return.
        QVERIFY(!overlay->isClosing());

        rooms.release();
        QTRY_COMPARE(h.stack->depth(), 2);
        // The script gives each room it returns this same id, whatever the name, so the page on
        // top must have been built from the returned room.
        QCOMPARE(h.stack->top()->objectName(), QStringLiteral("room-NewRoom0000000000001"));
        QTRY_VERIFY(!h.dialog());
    }

    void joinSendsTheNormalisedCode()
    {
        ScriptedRooms rooms;
        Harness h(&rooms);
        rooms.emitRooms({});
        QTest::mouseClick(h.find(QStringLiteral("join-room")), Qt::LeftButton);
        auto* dialog = h.dialog();
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("room-input"));
        QCOMPARE(field->placeholderText(), QStringLiteral("16-character code"));
        // Only the create dialog has a length counter.
        QVERIFY(!dialog->findChild<QLabel*>(QStringLiteral("room-input-counter")));
        QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("room-submit"))->text(), QStringLiteral("Join room"));
        QTest::keyClicks(field, QStringLiteral("abcd-efgh jkmn pqrs"));
        QTest::keyClick(field, Qt::Key_Return);
        // The 19 typed characters lose the dash and the spaces and become upper case, which leaves
        // the 16 the gateway expects. hold is off here, so the save does not wait for release().
        QCOMPARE(rooms.joined, QStringList{"ABCDEFGHJKMNPQRS"});
        QTRY_COMPARE(h.stack->top()->objectName(), QStringLiteral("room-NewRoom0000000000001"));
    }

    void joinTakesTheCodeOfAPastedLink_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("shown");
        // The whole link is 49 characters, longer than the 40 the field keeps in the last row. The
        // code must therefore be taken out of the pasted text before it is cut to length, or its
        // end would be lost.
        QTest::newRow("web link") << "https://invite.example.test/join/ABCDEFGHJKMNPQRS" << "ABCDEFGHJKMNPQRS";
        QTest::newRow("scheme link, trailing new line") << "tolvane://join/ABCDEFGHJKMNPQRS\n" << "ABCDEFGHJKMNPQRS";
        // Not an invite link of this site: kept as typed (cut to the field's length) and refused.
        QTest::newRow("another site") << "https://elsewhere.example.test/join/ABCDEFGHJKMNPQRS"
                                      << "https://elsewhere.example.test/join/ABCD";
    }
    void joinTakesTheCodeOfAPastedLink()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, shown);
        ScriptedRooms rooms;
        Harness h(&rooms);
        // The address given here decides which web links count as this site's own.
        data::InviteInbox invites(QUrl(QStringLiteral("https://invite.example.test")));
        ui::ScopeServices services;
        services.invites = &invites;
        // The window owns the host through Qt's parent-child tree. It is put in place before the
        // dialog opens, because the dialog needs the inbox to recognise a pasted link.
        new ui::ScopeHost(h.window.get(), services);
        rooms.emitRooms({});
        QTest::mouseClick(h.find(QStringLiteral("join-room")), Qt::LeftButton);
        auto* dialog = h.dialog();
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("room-input"));
        field->insert(pasted);  // what a paste does
        QCOMPARE(field->text(), shown);
        QTest::keyClick(field, Qt::Key_Return);
        // An accepted link leaves a bare 16-character code in the field. The refused one stays at
        // 40 characters and fails on length when submitted.
        if (shown.size() == 16) {
            QCOMPARE(rooms.joined, QStringList{shown});
        } else {
            QVERIFY(rooms.joined.isEmpty());
            QCOMPARE(dialog->fieldError(), QStringLiteral("Enter the full 16-character invite code."));
        }
    }

    void failuresStayInTheDialog_data()
    {
        QTest::addColumn<QString>("thrown");
        QTest::addColumn<QString>("shown");
        QTest::newRow("app failure") << "app" << "That invite was not found.";
        QTest::newRow("other error") << "other" << "Something went wrong. Please try again.";
        // An unreachable server and a missing answer share one sentence, since the user can do the
        // same about both.
        const QString connection = QStringLiteral("Could not connect to your rooms. Check your connection and retry.");
        QTest::newRow("unreachable") << "transport" << connection;
        QTest::newRow("no answer in time") << "timeout" << connection;
    }
    void failuresStayInTheDialog()
    {
        QFETCH(QString, thrown);
        QFETCH(QString, shown);
        ScriptedRooms rooms;
        rooms.hold = true;
        // For "app" the expected sentence is also the text of the exception, so it must come
        // through unchanged. The other rows throw technical texts that must be replaced. The
        // script throws only after the gate opens, so the dialog is busy first.
        if (thrown == u"app")
            rooms.failure = std::make_exception_ptr(domain::AppFailure(shown));
        else if (thrown == u"transport")
            rooms.failure = std::make_exception_ptr(core::TransportError(QStringLiteral("connection refused")));
        else if (thrown == u"timeout")
            rooms.failure = std::make_exception_ptr(core::TimeoutError(QStringLiteral("no answer")));
        else
            rooms.failure = std::make_exception_ptr(std::runtime_error("bad answer"));
        Harness h(&rooms);
        rooms.emitRooms({});
        QTest::mouseClick(h.find(QStringLiteral("join-room")), Qt::LeftButton);
        auto* dialog = h.dialog();
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("room-input"));
        QTest::keyClicks(field, QStringLiteral("ABCDEFGHJKMNPQRS"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("room-submit")), Qt::LeftButton);
        QVERIFY(dialog->isBusy());
        rooms.release();
        QTRY_VERIFY(!dialog->isBusy());
        auto* notice = dialog->findChild<ui::Notice*>(QStringLiteral("room-dialog-error"));
        QVERIFY(notice->isVisible() && notice->isError());
        QCOMPARE(notice->message(), shown);
        // The code must survive the failure so that the user can submit again without retyping it.
        QCOMPARE(field->text(), QStringLiteral("ABCDEFGHJKMNPQRS"));
        QVERIFY(field->isEnabled());
        QCOMPARE(h.stack->depth(), 1);

        // The next submit clears the old sentence while it works.
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("room-submit")), Qt::LeftButton);
        // release() left a fresh gate behind and hold is still set, so this second submit waits as
        // well. That makes it possible to see the old notice hidden while the work is going on.
        QVERIFY(dialog->isBusy());
        QVERIFY(!notice->isVisible());

        // Cancel works again once idle.
        rooms.release();
        // failure is still set, so the second attempt fails too and leaves the dialog open. Cancel
        // is disabled while busy, so the click has to wait for this.
        QTRY_VERIFY(!dialog->isBusy());
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("room-cancel")), Qt::LeftButton);
        QTRY_VERIFY(!h.dialog());
        QCOMPARE(h.stack->depth(), 1);
    }

    void escapeAndOutsideTapWhileIdle()
    {
        ScriptedRooms rooms;
        Harness h(&rooms);
        rooms.emitRooms({});
        QTest::mouseClick(h.find(QStringLiteral("create-room")), Qt::LeftButton);
        auto* dialog = h.dialog();
        QTest::mouseClick(ui::ModalOverlay::of(dialog), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(h.dialog() && !ui::ModalOverlay::of(dialog)->isClosing());  // a tap outside keeps it
        // Escape goes to the input field, where the focus normally is, so it has to find its way
        // from there to the dialog.
        QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("room-input")), Qt::Key_Escape);
        QTRY_VERIFY(!h.dialog());
        QVERIFY(rooms.created.isEmpty());
        QCOMPARE(h.stack->depth(), 1);
    }

    void nameLengthIsCountedInCodePoints()
    {
        ScriptedRooms rooms;
        Harness h(&rooms);
        rooms.emitRooms({});
        QTest::mouseClick(h.find(QStringLiteral("create-room")), Qt::LeftButton);
        auto* dialog = h.dialog();
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("room-input"));
        auto* counter = dialog->findChild<QLabel*>(QStringLiteral("room-input-counter"));
        // Sixty emoji are sixty characters (120 UTF-16 units) and are all kept; a 61st is not.
        QString emoji;
        for (int i = 0; i < 61; ++i)
            emoji += QStringLiteral("\U0001F3AE");
        // Inserted in one go, as a paste would be: the field must cut the text to fit, not refuse
        // all of it.
        field->insert(emoji);
        // Each emoji takes two UTF-16 units, so the 61 make 122 and the first 120 are exactly 60
        // whole ones. A limit of 60 units would keep only 30, and a cut at an odd unit would split
        // a pair.
        QCOMPARE(field->text(), emoji.left(120));
        QCOMPARE(counter->text(), QStringLiteral("60/60"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(dialog->fieldError(), QString());
        QCOMPARE(rooms.created, QStringList{emoji.left(120)});
    }

    void aRoomReturnedAfterThePageIsGoneIsNotOpened()
    {
        ScriptedRooms rooms;
        rooms.hold = true;
        Harness h(&rooms);
        rooms.emitRooms({});
        QTest::mouseClick(h.find(QStringLiteral("create-room")), Qt::LeftButton);
        auto* dialog = h.dialog();
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("room-input")), QStringLiteral("Crew"));
        QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("room-input")), Qt::Key_Return);
        QVERIFY(dialog->isBusy());

        // The signed-in area replaces the library (say, the account changed) while saving.
        auto* replacement = new QWidget;
        // The library leaves the stack while its dialog is still waiting for the save, so the
        // answer comes back to a page that is no longer there.
        h.stack->replace(replacement);
        rooms.release();
        QTRY_VERIFY(!h.dialog());
        // The dialog must still close, but the new room must not be pushed on top of the
        // replacement; a depth of 2 would mean it was.
        QCOMPARE(h.stack->depth(), 1);
        QCOMPARE(h.stack->top(), replacement);
    }

    void aResultAfterTheDialogIsGoneIsDropped()
    {
        // Declared outside the inner block so that the gateway outlives the window and can still
        // finish the save afterwards.
        ScriptedRooms rooms;
        rooms.hold = true;
        {
            Harness h(&rooms);
            rooms.emitRooms({});
            QTest::mouseClick(h.find(QStringLiteral("create-room")), Qt::LeftButton);
            auto* field = h.dialog()->findChild<QLineEdit*>(QStringLiteral("room-input"));
            QTest::keyClicks(field, QStringLiteral("Crew"));
            QTest::keyClick(field, Qt::Key_Return);
        }  // the window and the dialog die while saving
        // This resumes a save whose dialog has been destroyed. Processing events then gives queued
        // follow-up work its chance to run; the test is mainly that none of it touches the dead
        // widgets.
        rooms.release();
        QCoreApplication::processEvents();
        QCOMPARE(rooms.created, QStringList{"Crew"});
    }
};

// Qt Test runs initTestCase() first and then the other private slots, repeating a slot for each
// row of its _data() partner. The .moc include below is needed because the Q_OBJECT class is
// declared in a .cpp file.
QTEST_MAIN(RoomLibraryTest)
#include "test_room_library.moc"
