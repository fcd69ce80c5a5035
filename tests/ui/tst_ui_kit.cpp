/*
 * Exercises the UI kit widgets on real Qt windows: a test builds a widget, drives it with
 * synthetic mouse clicks, key presses or direct calls, then reads back its properties, its
 * recorded signals or the pixels it painted. The theme is applied to the application once before
 * the first test, and after each test the text scale is reset and pending deletions are carried
 * out, so tests share only the application object and the announcer. Dialogs and sheets deliver
 * their answers as coroutine tasks, which the tests hold while they send input and collect
 * afterwards with QCoro::waitFor. Tests with several cases take their rows from a function of the
 * same name ending in _data.
 */
#include "ui/icons.h"
#include "ui/kit/announce.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/busy.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/heading.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/notice.h"
#include "ui/kit/page.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/section_caption.h"
#include "ui/kit/setting_tile.h"
#include "ui/kit/snack.h"
#include "ui/room_emblem.h"
#include "ui/room_list_tile.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace tolvane::ui;

namespace {

// Returns a shown window that the caller owns; widgets parented to it die with it. The size is
// fixed because several tests measure against it: a sheet's last row must be window height - 1,
// which is 599 here.
std::unique_ptr<QWidget> makeWindow()
{
    auto window = std::make_unique<QWidget>();
    window->resize(800, 600);
    window->show();
    return window;
}

} // namespace

// Qt Test finds the private slots by name and runs them in the order they are declared.
// initTestCase() runs once before the tests, cleanup() runs after each test, and a slot ending in
// _data supplies the rows for the slot without that ending. Renaming one of a pair therefore
// breaks the link between them.
class UiKitTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void settingTileChevronOnlyWithAction();
    void pageStackRouteNotifications();
    void pageStackBackActionAndClosedWaiters();
    void snackReplacesAndPersists();
    void snackTimedClosesAndActionRuns();
    void snackStaysAboveThePagesBottomBar();
    void confirmDialogAnswers_data();
    void confirmDialogAnswers();
    void confirmDialogWindowDiesAnswersNoAndSkipsDeadContext();
    void bottomSheetResultAndDismissal();
    void emblemFontIgnoresTextScaling();
    void decorativePiecesHiddenFromAccessibility();
    void noticeAndBusyAnnounce();
    void roomListTileOriginAndPresence();
    void labelStyleSurvivesReparenting();
    void keyboardFocusDrawsOnlyTheBorder_data();
    void keyboardFocusDrawsOnlyTheBorder();
    void everySliderWearsTheTheme();
    void smallIconButtonsStayRound();
};

void UiKitTest::initTestCase()
{
    // Set before any widget is built, since several checks read a widget's state directly after a
    // click or key press, without waiting for a transition.
    theme::setAnimationsEnabled(false);
    theme::applyTheme(*qApp);
}

void UiKitTest::cleanup()
{
    // Qt Test calls cleanup() even when a check has ended a test early, so a scale of 2.0 set by
    // one test can't reach the next.
    theme::setTextScale(1.0);
    // deleteLater() normally waits until control returns to an event loop. Sending the deferred
    // deletions here destroys leftover widgets before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The action passed to the constructor decides the tile's behaviour: without one there is no
// chevron, no focus and no reaction to clicks. With one, a click and the Return key both run it,
// so the counter goes 0, 1, 2.
void UiKitTest::settingTileChevronOnlyWithAction()
{
    auto window = makeWindow();
    int runs = 0;
    auto *inert = new SettingTile(makeIcon(Icon::Link, Qt::white), QStringLiteral("Version"), QStringLiteral("1.2.0"), {},
                                  window.get());
    auto *active = new SettingTile(makeIcon(Icon::Link, Qt::white), QStringLiteral("Audio"), QStringLiteral("Devices"),
                                   [&runs] { ++runs; }, window.get());
    // No layout places the tiles, so they get their rectangles by hand. They cover rows 0 to 71
    // and 100 to 171 and don't overlap; the click point (50, 30) is relative to the clicked tile.
    inert->setGeometry(0, 0, 400, 72);
    active->setGeometry(0, 100, 400, 72);

    QVERIFY(!inert->hasChevron());
    QVERIFY(!inert->findChild<QWidget *>(QStringLiteral("setting-tile-chevron")));
    QCOMPARE(inert->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(inert, Qt::LeftButton, {}, QPoint(50, 30));
    QCOMPARE(runs, 0);

    QVERIFY(active->hasChevron());
    QVERIFY(active->findChild<QWidget *>(QStringLiteral("setting-tile-chevron")));
    QTest::mouseClick(active, Qt::LeftButton, {}, QPoint(50, 30));
    QCOMPARE(runs, 1);
    active->setFocus();
    QTest::keyClick(active, Qt::Key_Return);
    QCOMPARE(runs, 2);
}

// Walks one stack through push, push, pop and replace, and counts the four notifications after
// each step. Each signal carries the affected page as argument 0, so the test checks which page
// was meant as well as how often it was told.
void UiKitTest::pageStackRouteNotifications()
{
    PageStack stack;
    stack.resize(400, 300);
    stack.show();
    // The spies are attached before the first push; otherwise the root page's own announcement
    // would be missed and the counts below would be one too low.
    QSignalSpy pushed(&stack, &PageStack::pagePushed);
    QSignalSpy popped(&stack, &PageStack::pagePopped);
    QSignalSpy covered(&stack, &PageStack::pageCovered);
    QSignalSpy uncovered(&stack, &PageStack::pageUncovered);

    auto *root = new QWidget;
    stack.push(root);
    QCOMPARE(pushed.size(), 1);
    QCOMPARE(covered.size(), 0);
    QVERIFY(!stack.canPop());
    QVERIFY(!stack.pop()); // the root stays
    QCOMPARE(popped.size(), 0);

    auto *detail = new QWidget;
    auto *inner = new QLabel(detail);
    stack.push(detail);
    QCOMPARE(covered.size(), 1);
    QCOMPARE(covered.last().at(0).value<QWidget *>(), root);
    QCOMPARE(pushed.last().at(0).value<QWidget *>(), detail);
    QCOMPARE(stack.top(), detail);
    QVERIFY(stack.isTop(detail) && !stack.isTop(root));
    // Any widget nested in a page can find its page and its stack, so code deep inside a page
    // needs no pointer passed down to it.
    QCOMPARE(stack.pageOf(inner), detail);
    QCOMPARE(PageStack::of(inner), &stack);

    // QPointer becomes null when the page is destroyed. The stack owns its pages and may delete a
    // popped one later through the event loop, so the test polls for it further down.
    QPointer<QWidget> detailGuard(detail);
    QVERIFY(stack.pop());
    QCOMPARE(popped.size(), 1);
    QCOMPARE(popped.last().at(0).value<QWidget *>(), detail);
    QCOMPARE(uncovered.size(), 1);
    QCOMPARE(uncovered.last().at(0).value<QWidget *>(), root);
    QCOMPARE(stack.top(), root);
    QTRY_VERIFY(detailGuard.isNull());

    // Replacing the root announces the new page and drops the old, with nothing covered.
    auto *other = new QWidget;
    QPointer<QWidget> rootGuard(root);
    stack.replace(other);
    QCOMPARE(popped.last().at(0).value<QWidget *>(), root);
    QCOMPARE(pushed.last().at(0).value<QWidget *>(), other);
    QCOMPARE(stack.depth(), 1);
    // Still 1 from pushing the detail page earlier: replace() swaps pages at the same depth, so no
    // page goes underneath another.
    QCOMPARE(covered.size(), 1);
    QTRY_VERIFY(rootGuard.isNull());
}

// The back action follows the depth: disabled with only the root, enabled with a page above it.
// While a modal overlay is open over the window, triggering the action leaves the stack alone, and
// after the overlay has finished the same trigger pops the page.
void UiKitTest::pageStackBackActionAndClosedWaiters()
{
    auto window = makeWindow();
    auto *stack = new PageStack(window.get());
    stack->resize(800, 600);
    stack->show();
    stack->push(new QWidget);
    QVERIFY(!stack->backAction()->isEnabled());
    auto *detail = new QWidget;
    stack->push(detail);
    QVERIFY(stack->backAction()->isEnabled());

    bool closed = false;
    QObject context;
    // The waiter hears of the page's closing whoever caused it; here that is the back action. Its
    // bool argument is ignored, since only being told matters for this test.
    stack->whenClosed(detail).then(&context, [&closed](bool) { closed = true; });

    // A dialog over the window blocks the back action.
    ModalOverlay *overlay = openConfirmDialog(window.get(), {QStringLiteral("Leave?"), QString()});
    stack->backAction()->trigger();
    QCOMPARE(stack->depth(), 2);
    // Closes the dialog by code with the answer "no"; the second trigger would be swallowed as
    // well if the overlay were still open.
    overlay->finish(false);

    stack->backAction()->trigger();
    QCOMPARE(stack->depth(), 1);
    // Polled because the continuation may be run from the event loop, after the pop itself has
    // returned.
    QTRY_VERIFY(closed);
}

// A window shows one snack at a time. Showing another dismisses the one before it, even a
// persistent one, and Snack::current() then returns the newcomer, or null once the last one has
// been closed.
void UiKitTest::snackReplacesAndPersists()
{
    auto window = makeWindow();
    SnackOptions persistent;
    persistent.text = QStringLiteral("That invite was not found.");
    persistent.actionLabel = QStringLiteral("Retry");
    persistent.persistent = true;
    Snack *first = showSnack(window.get(), persistent);
    QCOMPARE(Snack::current(window.get()), first);
    QVERIFY(first->isPersistent());
    // A persistent snack has no countdown; -1 is also what QTimer reports for a timer that isn't
    // running.
    QCOMPARE(first->remainingTime(), -1);
    QVERIFY(first->findChild<QToolButton *>(QStringLiteral("snack-close")));
    QVERIFY(first->isVisible());
    QVERIFY(first->geometry().bottom() < window->height());

    // Attached before the next showSnack() call because the first snack is dismissed during that
    // call. The count is checked directly afterwards, with no event loop in between.
    QSignalSpy firstGone(first, &Snack::dismissed);
    Snack *second = showSnack(window.get(), QStringLiteral("Room deleted for everyone."));
    QCOMPARE(firstGone.size(), 1);
    QCOMPARE(Snack::current(window.get()), second);
    QCOMPARE(second->text(), QStringLiteral("Room deleted for everyone."));
    QVERIFY(!second->isPersistent());
    QVERIFY(second->remainingTime() > 0);

    Snack *third = showSnack(window.get(), persistent);
    QSignalSpy thirdGone(third, &Snack::dismissed);
    QTest::mouseClick(third->findChild<QToolButton *>(QStringLiteral("snack-close")), Qt::LeftButton);
    QCOMPARE(thirdGone.size(), 1);
    QVERIFY(!Snack::current(window.get()));
}

// A snack must not cover the bar at the bottom of a page. With the 600-pixel window and a
// 120-pixel bar, the bar starts at row 480, so the snack has to end above 480 while the bar shows
// and below it once the bar is hidden.
void UiKitTest::snackStaysAboveThePagesBottomBar()
{
    auto window = makeWindow();
    auto *layout = new QVBoxLayout(window.get());
    // The default layout margins would lift the page off the window's bottom edge, and the wait
    // for the bar to reach the last row would then fail.
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new Page;
    auto *bar = new QWidget;
    bar->setFixedHeight(120);  // a call bar
    page->setBottomBar(bar);
    layout->addWidget(page);
    // The layout places the bar through the event loop. Measuring earlier would give the snack and
    // barTop a position that isn't final.
    QTRY_VERIFY(bar->isVisible() && bar->geometry().bottom() >= window->height() - 1);
    Snack *snack = showSnack(window.get(), QStringLiteral("Room deleted for everyone."));
    const int barTop = bar->mapTo(window.get(), QPoint(0, 0)).y();
    QTRY_VERIFY(snack->geometry().bottom() < barTop);

    // Without the bar it sits at the bottom of the window again.
    bar->hide();
    // barTop was measured while the bar was visible and serves here as a fixed mark: the new snack
    // has to reach into the space the bar used to fill.
    snack = showSnack(window.get(), QStringLiteral("Saved."));
    QTRY_VERIFY(snack->geometry().bottom() > barTop);
}

// Covers the two ways a snack ends without being replaced: its time runs out, or its action button
// is clicked. The action also closes a snack marked persistent.
void UiKitTest::snackTimedClosesAndActionRuns()
{
    auto window = makeWindow();
    SnackOptions timed;
    timed.text = QStringLiteral("Saved.");
    timed.durationMs = 30;
    // The snack deletes itself after its 30 ms, so the test holds it through a QPointer and checks
    // two things in turn: it is no longer the current one, and then it is gone.
    QPointer<Snack> snack = showSnack(window.get(), timed);
    QTRY_VERIFY(!Snack::current(window.get()));
    QTRY_VERIFY(snack.isNull());

    int retries = 0;
    SnackOptions withAction;
    withAction.text = QStringLiteral("Could not finish. Please try again.");
    withAction.actionLabel = QStringLiteral("Retry");
    withAction.persistent = true;
    withAction.action = [&retries] { ++retries; };
    Snack *actionable = showSnack(window.get(), withAction);
    auto *button = actionable->findChild<QPushButton *>(QStringLiteral("snack-action"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Retry"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(retries, 1);
    QVERIFY(!Snack::current(window.get()));
}

// Each row names a way to end the dialog and the answer it must give. Only pressing the confirm
// button, by mouse or by keyboard, yields true; the other ways count as "no".
void UiKitTest::confirmDialogAnswers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("expected");
    QTest::newRow("confirm button") << QStringLiteral("accept") << true;
    QTest::newRow("cancel button") << QStringLiteral("cancel") << false;
    QTest::newRow("escape") << QStringLiteral("escape") << false;
    QTest::newRow("scrim click") << QStringLiteral("scrim") << false;
    QTest::newRow("enter on the focused cancel") << QStringLiteral("enter") << false;
    QTest::newRow("enter on the focused confirm") << QStringLiteral("focus enter") << true;
}

// Opens a destructive dialog, ends it in the way the row names and compares the answer. The labels
// and the initial focus are checked first, because the "enter" row relies on the focus starting on
// cancel.
void UiKitTest::confirmDialogAnswers()
{
    QFETCH(QString, how);
    QFETCH(bool, expected);
    auto window = makeWindow();
    ConfirmOptions options{QStringLiteral("Delete room?"), QStringLiteral("Everyone loses it."),
                           QStringLiteral("Delete"), QStringLiteral("Keep"), true};
    // A QCoro task starts running when it is called, so the dialog is already open when topmost()
    // looks for it, although the answer isn't collected until the end.
    QCoro::Task<bool> answer = confirm(window.get(), options);
    ModalOverlay *overlay = ModalOverlay::topmost(window.get());
    QVERIFY(overlay);
    auto *accept = overlay->findChild<QPushButton *>(QStringLiteral("confirm-accept"));
    auto *cancel = overlay->findChild<QPushButton *>(QStringLiteral("confirm-cancel"));
    QVERIFY(accept && cancel);
    QCOMPARE(accept->text(), QStringLiteral("Delete"));
    QCOMPARE(cancel->text(), QStringLiteral("Keep"));
    QCOMPARE(accept->property("kind").toString(), QStringLiteral("destructive"));
    // In a destructive dialog the focus starts on cancel, so pressing Enter out of habit keeps the
    // room. focusWidget() is used because it also works when the window isn't active.
    QCOMPARE(window->focusWidget(), cancel);

    // The "scrim" row has no branch of its own and reaches the last else, which clicks the overlay
    // at (5, 5), near the window's corner and clear of the dialog's box.
    if (how == QLatin1String("accept"))
        QTest::mouseClick(accept, Qt::LeftButton);
    else if (how == QLatin1String("cancel"))
        QTest::mouseClick(cancel, Qt::LeftButton);
    else if (how == QLatin1String("escape"))
        QTest::keyClick(cancel, Qt::Key_Escape);
    else if (how == QLatin1String("enter"))
        QTest::keyClick(cancel, Qt::Key_Return);
    else if (how == QLatin1String("focus enter")) {
        // Focus moves to confirm first, as Tab would do. This row sends Key_Enter, the keypad key,
        // while the row above uses Key_Return, so both keys are covered.
        accept->setFocus(Qt::TabFocusReason);
        QTest::keyClick(accept, Qt::Key_Enter);
    } else
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));

    // The dialog closes first, so a way that never answers fails here instead of hanging.
    QTRY_VERIFY(!ModalOverlay::topmost(window.get()));
    QCOMPARE(QCoro::waitFor(answer), expected);
}

// Opens two dialogs on one window, one awaited as a task and one with a callback tied to a context
// object. Destroying the window must answer the first with false, so its caller doesn't wait
// forever, and must not call back for a context that is already gone.
void UiKitTest::confirmDialogWindowDiesAnswersNoAndSkipsDeadContext()
{
    auto window = makeWindow();
    QCoro::Task<bool> answer = confirm(window.get(), ConfirmOptions{QStringLiteral("Sign out?"), QString()});

    bool called = false;
    auto context = std::make_unique<QObject>();
    confirm(window.get(), ConfirmOptions{QStringLiteral("Again?"), QString()}, context.get(),
            [&called](bool) { called = true; });
    // The context has to die before the window: the window's end is what answers the second
    // dialog, and by then its callback must have nobody left to serve.
    context.reset();
    window.reset();
    QCOMPARE(QCoro::waitFor(answer), false);
    // Gives a callback that was queued rather than called directly its chance to run before the
    // check that none arrived.
    QCoreApplication::processEvents();
    QVERIFY(!called);
}

// The first half returns a value from a sheet's content to the awaiting caller. The second half
// checks that a sheet which may not be dismissed ignores Escape and scrim clicks until
// setDismissible(true) is called.
void UiKitTest::bottomSheetResultAndDismissal()
{
    auto window = makeWindow();
    auto *content = new QPushButton(QStringLiteral("Pick"));
    // The first option is whether the user may dismiss the sheet; the second becomes its object
    // name.
    QCoro::Task<QVariant> picked = showBottomSheet(window.get(), content, SheetOptions{true, QStringLiteral("picker")});
    BottomSheet *sheet = BottomSheet::of(content);
    QVERIFY(sheet);
    QCOMPARE(sheet->objectName(), QStringLiteral("picker"));
    // It sits at the bottom edge of the window, centred.
    QCOMPARE(sheet->geometry().bottom(), window->height() - 1);
    QCOMPARE(window->focusWidget(), content);
    // The content decides when the sheet ends and with which value. Using the sheet as the
    // connection's context drops the connection together with the sheet.
    QObject::connect(content, &QPushButton::clicked, sheet, [sheet] { sheet->finish(QStringLiteral("speaker-2")); });
    QTest::mouseClick(content, Qt::LeftButton);
    QCOMPARE(QCoro::waitFor(picked).toString(), QStringLiteral("speaker-2"));

    // Not dismissible: Escape and scrim clicks do nothing; once allowed, Escape dismisses.
    BottomSheet *busy = BottomSheet::open(window.get(), new QLabel(QStringLiteral("Saving")), SheetOptions{false});
    ModalOverlay *overlay = busy->overlay();
    QTest::keyClick(overlay, Qt::Key_Escape);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!overlay->isClosing());
    busy->setDismissible(true);
    // Attached only after the ignored attempts, so the single signal it counts comes from the
    // Escape that was allowed.
    QSignalSpy finished(overlay, &ModalOverlay::finished);
    QTest::keyClick(overlay, Qt::Key_Escape);
    QCOMPARE(finished.size(), 1);
    // Dismissal delivers an invalid QVariant, which lets the caller tell "closed without choosing"
    // from a chosen value.
    QVERIFY(!finished.first().at(0).value<QVariant>().isValid());
}

// Doubles the text scale and sets a 40-pixel application font, then checks that the emblem takes
// its letter size from its own side alone: 0.30 x 58 = 17.4 gives 17, and 0.30 x 66 = 19.8 gives
// 20.
void UiKitTest::emblemFontIgnoresTextScaling()
{
    const QFont appFont = QApplication::font();
    theme::setTextScale(2.0);
    QFont big = appFont;
    big.setPixelSize(40);
    QApplication::setFont(big);

    RoomEmblem emblem(QStringLiteral("The usual crew"), QStringLiteral("abc"), 58);
    QCOMPARE(emblem.monogramFont().pixelSize(), 17); // 0.30 x 58, rounded
    QCOMPARE(emblem.monogramFont().weight(), QFont::ExtraBold);
    QCOMPARE(emblem.size(), QSize(58, 58));
    // Two letters at most, from the first two words, in upper case; the third word of the name
    // adds nothing.
    QCOMPARE(emblem.initials(), QStringLiteral("TU"));
    QCOMPARE(emblem.color().rgba(), QRgb(0xFFA7D7FF));
    RoomEmblem large(QStringLiteral("x"), QStringLiteral("abc"), 66);
    QCOMPARE(large.monogramFont().pixelSize(), 20);

    // Text that is meant to scale does.
    Heading heading(QStringLiteral("Your rooms"), QStringLiteral("Good company. One tap away."));
    // The heading follows the scale of 2.0 and not the 40-pixel application font, so its title
    // comes out at 64.
    QCOMPARE(heading.titleLabel()->font().pixelSize(), 64);
    // cleanup() resets the text scale but not the application font, so the font saved at the start
    // is put back here.
    QApplication::setFont(appFont);
}

// The emblem only decorates a name that is shown as text elsewhere. It still has an accessible
// interface, but one that is marked invisible and has no name, so a screen reader has nothing to
// read out.
void UiKitTest::decorativePiecesHiddenFromAccessibility()
{
    RoomEmblem emblem(QStringLiteral("Den"), QStringLiteral("id"), 58);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&emblem);
    QVERIFY(iface);
    QVERIFY(iface->state().invisible);
    QVERIFY(iface->text(QAccessible::Name).isEmpty());
}

// The announcer is one shared object, so a single spy hears both widgets; argument 1 of its signal
// is the spoken text. A notice speaks when it is shown and when its message really changes, and a
// busy indicator speaks its label when shown.
void UiKitTest::noticeAndBusyAnnounce()
{
    auto window = makeWindow();
    QSignalSpy spoken(Announcer::instance(), &Announcer::announced);
    auto *notice = new Notice(QStringLiteral("That invite was not found."), true, window.get());
    // The second constructor argument marks an error and picks the colour pair; the plain notice
    // below passes false and gets the surface and muted text colours.
    QCOMPARE(notice->fillColor().rgba(), QRgb(theme::kErrorContainer));
    QCOMPARE(notice->textColor().rgba(), QRgb(theme::kOnErrorContainer));
    notice->show();
    QCOMPARE(spoken.size(), 1);
    QCOMPARE(spoken.last().at(1).toString(), QStringLiteral("That invite was not found."));
    notice->setMessage(QStringLiteral("Something went wrong. Please try again."));
    QCOMPARE(spoken.size(), 2);
    QCOMPARE(notice->accessibleName(), QStringLiteral("Something went wrong. Please try again."));
    notice->setMessage(QStringLiteral("Something went wrong. Please try again."));
    QCOMPARE(spoken.size(), 2); // the same text is not news

    Notice plain(QStringLiteral("Hello"), false);
    QCOMPARE(plain.fillColor().rgba(), QRgb(theme::kSurface));
    QCOMPARE(plain.textColor().rgba(), QRgb(theme::kMutedText));

    auto *busy = new Busy(QStringLiteral("Saving room"), window.get());
    QCOMPARE(busy->size(), QSize(20, 20));
    QCOMPARE(busy->accessibleName(), QStringLiteral("Saving room"));
    QVERIFY(busy->findChildren<QLabel *>().isEmpty()); // the label is never painted
    busy->show();
    QCOMPARE(spoken.last().at(1).toString(), QStringLiteral("Saving room"));
}

// The third constructor argument says whether the user created the room and selects the origin
// text. The presence line is owned by the tile: setting a label reparents it, and setting null
// deletes the previous one at once.
void UiKitTest::roomListTileOriginAndPresence()
{
    int opened = 0;
    RoomListTile mine(QStringLiteral("The usual crew"), QStringLiteral("abc"), true, [&opened] { ++opened; });
    RoomListTile joined(QStringLiteral("Raid night"), QStringLiteral("xyz"), false);
    QCOMPARE(mine.originText(), QStringLiteral("Created by you"));
    QCOMPARE(joined.originText(), QStringLiteral("Joined room"));
    QCOMPARE(mine.emblem()->side(), 58.0);
    QPointer<QLabel> presence = new QLabel(QStringLiteral("2 in voice"));
    mine.setPresenceLine(presence);
    QCOMPARE(presence->parentWidget(), &mine);
    mine.setPresenceLine(nullptr);
    QVERIFY(presence.isNull());
    mine.resize(420, 90);
    mine.show();
    QTest::mouseClick(&mine, Qt::LeftButton, {}, QPoint(200, 40));
    QCOMPARE(opened, 1);
}

void UiKitTest::labelStyleSurvivesReparenting()
{
    // The style sheet resets a polished widget's font and palette when it moves to a new parent,
    // which happens whenever a built page or tile is put into its place.
    auto *tile = new SettingTile(makeIcon(Icon::Link, Qt::white), QStringLiteral("Audio"), QStringLiteral("Devices"));
    // Polishing applies the style sheet while the tile has no parent. Without this the move into
    // the layout would hit an unpolished widget, and the reset described above would never be put
    // to the test.
    tile->subtitleLabel()->ensurePolished();
    auto *caption = new SectionCaption(QStringLiteral("Account"));
    caption->ensurePolished();
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    layout->addWidget(tile);
    layout->addWidget(caption);
    host.show();
    // Lets Qt deliver the style and layout events caused by the move, so the fonts and palettes
    // read below are the final ones.
    QCoreApplication::processEvents();
    QCOMPARE(tile->subtitleLabel()->palette().color(tile->subtitleLabel()->foregroundRole()).rgba(), QRgb(theme::kMutedText));
    QCOMPARE(tile->subtitleLabel()->font().pixelSize(), qRound(theme::kSubtitle.pixelSize));
    QCOMPARE(caption->font().pixelSize(), 11);
    QCOMPARE(caption->font().capitalization(), QFont::AllUppercase);
    QCOMPARE(caption->palette().color(caption->foregroundRole()).rgba(), QRgb(theme::kMutedText));
}

// Generates a main() that creates the QApplication and runs the class. The test bodies that follow
// still count, since Qt Test finds them through the meta-object in the included .moc file, which
// is needed because the class is declared in a .cpp file.
QTEST_MAIN(UiKitTest)
#include "tst_ui_kit.moc"

void UiKitTest::keyboardFocusDrawsOnlyTheBorder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("filled") << QString();
    QTest::newRow("outlined") << QStringLiteral("outlined");
    QTest::newRow("text") << QStringLiteral("text");
    QTest::newRow("destructive") << QStringLiteral("destructive");
}

// Once the keyboard has moved focus in a window, the focused button's face must look as before:
// the focus shows as its border only, never as a box drawn over the label.
void UiKitTest::keyboardFocusDrawsOnlyTheBorder()
{
    QFETCH(QString, kind);
    auto window = makeWindow();
    auto *layout = new QVBoxLayout(window.get());
    auto *other = new QPushButton(QStringLiteral("Other"), window.get());
    auto *button = new QPushButton(QStringLiteral("Cancel"), window.get());
    // The "filled" row has no kind and leaves the property unset, which gives the button its
    // default look.
    if (!kind.isEmpty())
        button->setProperty("kind", kind);
    layout->addWidget(other);
    layout->addWidget(button);
    window->activateWindow();
    // A widget only has focus while its window is active, so the hasFocus() waits below would time
    // out without this.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    other->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(other->hasFocus());
    // Tells the style that focus is moved by keyboard, which is when styles draw focus marks. It
    // is set before the first picture so that the two pictures differ only in where the focus is.
    window->setAttribute(Qt::WA_KeyboardFocusChange);
    const QImage plain = button->grab().toImage();

    button->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(button->hasFocus());
    const QImage focused = button->grab().toImage();
    QCOMPARE(focused.size(), plain.size());

    // Compare the face between the rounded ends and inside the border.
    const qreal ratio = plain.devicePixelRatio();
    // Image sizes are in device pixels, so the margins are multiplied by the ratio. For a 100 x 40
    // button at ratio 1 the inset is 20 and the face covers columns 20 to 79 and rows 4 to 35; at
    // ratio 2 the margins double to 40 and 8.
    const int inset = qRound(std::max(button->height() / 2, 6) * ratio);
    const QRect face = QRect(QPoint(0, 0), plain.size()).adjusted(inset, qRound(4 * ratio), -inset, -qRound(4 * ratio));
    // A button too narrow for the insets would leave an empty face, and comparing two empty
    // pictures would prove nothing.
    QVERIFY(face.isValid());
    QCOMPARE(focused.copy(face), plain.copy(face));
}

// A slider made anywhere (the photo crop's zoom, say) draws the theme's round accent handle, not the
// platform style's grey square.
void UiKitTest::everySliderWearsTheTheme()
{
    auto window = makeWindow();
    auto *layout = new QVBoxLayout(window.get());
    auto *slider = new QSlider(Qt::Horizontal, window.get());
    slider->setRange(0, 100);
    // At the minimum the handle rests at the left end, so its centre can be found from a fixed
    // distance.
    slider->setValue(0);
    slider->setFixedWidth(300);
    layout->addWidget(slider);
    QTRY_VERIFY(slider->isVisible());
    const QImage image = slider->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    // The handle's centre sits 10 pixels in from the left end, on the groove's line.
    const QColor centre = image.pixelColor(qRound(10 * ratio), qRound(slider->height() / 2.0 * ratio));
    // rgb() sets the alpha to opaque on both sides, so only the colour itself is compared.
    QCOMPARE(centre.rgb(), theme::color(theme::kAccent).rgb());
}

// An icon button with a small icon (the soundboard's close, a member row's volume) keeps its round
// focus ring: a corner radius larger than half the button made the style draw a square instead.
void UiKitTest::smallIconButtonsStayRound()
{
    auto window = makeWindow();
    auto *layout = new QVBoxLayout(window.get());
    auto *other = new QPushButton(QStringLiteral("Other"), window.get());
    auto *button = new QToolButton(window.get());
    button->setIcon(makeIcon(Icon::Close, theme::color(theme::kText)));
    button->setIconSize({20, 20});
    layout->addWidget(other);
    // Aligned left, the button keeps its own size instead of filling the row, so the grabbed
    // picture shows the small button the test is about.
    layout->addWidget(button, 0, Qt::AlignLeft);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    button->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(button->hasFocus());
    const QImage image = button->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRgb accent = theme::color(theme::kAccent).rgb();
    // Two pixels tell a ring from a square: the middle of the top edge lies on both shapes, but
    // the pixel at (1, 1) is only painted when the corner is square.
    QCOMPARE(image.pixelColor(image.width() / 2, 0).rgb(), accent);  // the ring's top
    QVERIFY(image.pixelColor(qRound(1 * ratio), qRound(1 * ratio)).rgb() != accent);  // no square corner
}
