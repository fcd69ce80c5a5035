// The room page, members panel, invitation sheet and avatar in the states the local stack cannot
// show on demand: a deletion that is still running, a failure that is not a user sentence, a
// clipboard that refuses, long member lists, and every avatar frame.

#include "room_harness.h"

#include "core/core_stream.h"
#include "domain/domain_failure.h"
#include "ui/kit/busy.h"
#include "ui/kit/notice.h"
#include "ui/kit/pending_result.h"
#include "ui/kit/snack.h"
#include "ui/profile/profile_avatar.h"
#include "ui/profile/profile_builder.h"
#include "ui/room/room_clipboard.h"
#include "ui/room/room_invite_sheet.h"
#include "ui/room/room_member_row.h"
#include "ui/room/room_members_panel.h"
#include "ui/theme.h"

#include <QBuffer>
#include <QPushButton>
#include <QtTest>

#include <stdexcept>

using namespace tolvane;

namespace {

// The page is opened with this account and room() uses the same uid as owner, so these tests see
// the page as its owner does.
const domain::Account kOwner{QStringLiteral("owner-uid"), QStringLiteral("o@example.test"), QStringLiteral("Ana"), true};

// Passing true gives a room already marked as deleted, without any call to deleteRoom.
domain::SavedRoom room(bool deleted = false)
{
    return {QStringLiteral("AbCdEfGhIjKlMnOpQrSt"), QStringLiteral("Friday crew"), kOwner.uid,
            QStringLiteral("ABCDEFGHJKLMNPQR"), QDateTime::currentDateTimeUtc(), deleted};
}

// Deletion waits on a gate the test opens; members are a fixed list.
class ScriptedRooms final : public domain::RoomsGateway {
public:
    // deleteRoom suspends here, so a test can inspect the running deletion for as long as it likes
    // before calling resolve().
    ui::PendingResult<bool> gate;
    // Runs after the gate opens, so a failure can only surface once the busy state has been
    // checked. Left empty, the deletion succeeds.
    std::function<void()> failWith;  // throws when set
    QList<domain::RoomMember> members;
    int deletes = 0;

    core::Stream<QList<domain::SavedRoom>> watchRooms(QString) override { return {}; }
    QCoro::Task<domain::SavedRoom> createRoom(QString) override { co_return domain::SavedRoom{}; }
    QCoro::Task<domain::SavedRoom> joinRoom(QString) override { co_return domain::SavedRoom{}; }
    QCoro::Task<> leaveRoom(domain::SavedRoom) override { co_return; }
    QCoro::Task<> deleteRoom(domain::SavedRoom) override
    {
        // Counted before the wait, so a deletion that has started but not finished shows up too. A
        // count of 0 therefore means that nothing was even attempted.
        ++deletes;
        co_await gate;
        if (failWith)
            failWith();
    }
    core::Stream<QList<domain::RoomMember>> watchMembers(QString) override
    {
        // The list is copied when the stream is requested and sent once. Set members before
        // building the harness, because later changes to the field do not reach a stream already
        // handed out.
        auto list = members;
        return core::Stream<QList<domain::RoomMember>>([list](core::Sink<QList<domain::RoomMember>> sink) {
            sink.add(list);
            return std::function<void()>{};
        });
    }
};

class RefusingClipboard final : public ui::Clipboard {
public:
    bool setText(const QString&) override { return false; }
};

// The count includes the owner: people(3) gives user-2, user-1 and the owner, joined 2, 1 and 500
// seconds after the start. With the small counts used here the owner has the latest date, so a
// first place in the panel must come from owning the room and not from the join time.
QList<domain::RoomMember> people(int count)
{
    QList<domain::RoomMember> list;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // Listed newest first, so the panel's ordering is what puts them right.
    for (int i = count - 1; i >= 1; --i)
        list << domain::RoomMember{QStringLiteral("user-%1").arg(i), start.addSecs(i)};
    list << domain::RoomMember{kOwner.uid, start.addSecs(500)};
    return list;
}

}  // namespace

class RoomPageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui::theme::setAnimationsEnabled(false); }

    // The gate cuts this test in two: up to resolve() it checks the running deletion, afterwards
    // the failed one.
    void pendingDeletionIsBusyThenAFailureKeepsRetry()
    {
        ScriptedRooms rooms;
        // A plain runtime_error carries technical text, so "socket closed" must not reach the
        // screen.
        rooms.failWith = [] { throw std::runtime_error("socket closed"); };
        test::RoomHarness screen(room(), kOwner, &rooms);
        auto* button = screen.find<QPushButton>(QStringLiteral("delete-room"));
        QCOMPARE(button->text(), QStringLiteral("Delete room"));

        QTest::mouseClick(button, Qt::LeftButton);
        // QTRY_VERIFY keeps the event loop running until the dialog appears or the timeout passes,
        // so it need not exist as soon as the click returns.
        QTRY_VERIFY(screen.dialog());
        QVERIFY(screen.dialogText(QStringLiteral("Permanently")).startsWith(QStringLiteral("Permanently delete \"Friday crew\"?")));
        QVERIFY(screen.answer(true));
        QTRY_VERIFY(screen.page->isBusy());
        QVERIFY(!button->isEnabled());
        QVERIFY(button->findChild<ui::Busy*>()->isVisible());
        QCOMPARE(button->findChild<ui::Busy*>()->label(), QStringLiteral("Deleting room"));
        // Both ways out, the page's own button and the stack's back action, are closed while the
        // deletion runs.
        QVERIFY(!screen.find(QStringLiteral("room-back"))->isEnabled());
        QVERIFY(!screen.stack->backAction()->isEnabled());
        QVERIFY(screen.find(QStringLiteral("room-deleting"))->isVisible());

        rooms.gate.resolve(true);
        // Not a user sentence: the fallback, in the notice and as a snack; the page stays deleting.
        QTRY_VERIFY(!screen.page->isBusy());
        QCOMPARE(screen.page->errorMessage(), domain::kSomethingWentWrong);
        QCOMPARE(screen.find<ui::Notice>(QStringLiteral("room-error"))->message(), domain::kSomethingWentWrong);
        QCOMPARE(ui::Snack::current(screen.window.get())->text(), domain::kSomethingWentWrong);
        QCOMPARE(button->text(), QStringLiteral("Retry deletion"));
        QVERIFY(button->isEnabled());
        // A failed deletion does not restore the room: members stay hidden and the invitation
        // stays disabled, and only the retry is offered.
        QVERIFY(!screen.page->membersPanel()->isVisible());
        QVERIFY(!screen.find(QStringLiteral("invite-card"))->isEnabled());
        // Going back is allowed again, but the failure itself must not close the page, so the
        // library label and the room page still make a depth of 2.
        QVERIFY(screen.stack->backAction()->isEnabled());
        QCOMPARE(screen.stack->depth(), 2);
    }

    void dismissingTheQuestionChangesNothing()
    {
        ScriptedRooms rooms;
        test::RoomHarness screen(room(), kOwner, &rooms);
        QTest::mouseClick(screen.find<QPushButton>(QStringLiteral("delete-room")), Qt::LeftButton);
        QTRY_VERIFY(screen.dialog());
        screen.dialog()->dismiss();
        QTRY_VERIFY(!screen.dialog());
        // Lets work queued by the closing dialog run first. Without this, the negative checks
        // below could pass before a wrongly started deletion had its turn.
        QCoreApplication::processEvents();
        QVERIFY(!screen.page->isBusy());
        QVERIFY(!screen.page->isDeleting());
        QCOMPARE(rooms.deletes, 0);
    }

    // The deleted flag alone must produce the state that a failed deletion leaves behind, here
    // with no deletion attempted in this session.
    void aDeletedRoomOpensInTheDeletingState()
    {
        ScriptedRooms rooms;
        test::RoomHarness screen(room(true), kOwner, &rooms);
        QCOMPARE(screen.find<QPushButton>(QStringLiteral("delete-room"))->text(), QStringLiteral("Retry deletion"));
        QVERIFY(screen.find(QStringLiteral("room-deleting"))->isVisible());
        QVERIFY(!screen.page->membersPanel()->isVisible());
        QVERIFY(!screen.find(QStringLiteral("invite-card"))->isEnabled());
        QVERIFY(!screen.find(QStringLiteral("room-invite-button"))->isEnabled());
        QVERIFY(!screen.find(QStringLiteral("room-call-controls-slot"))->isEnabled());
    }

    void aRefusingClipboardLeavesTheLinkSelectable()
    {
        RefusingClipboard clipboard;
        ui::RoomInviteSheet sheet(QStringLiteral("Friday crew"), QStringLiteral("ABCDEFGHJKLMNPQR"),
                                  QStringLiteral("https://invite.tolvane.test/join/ABCDEFGHJKLMNPQR"), clipboard);
        // Called directly, so the sheet needs neither a window nor a click. After the refusal the
        // button must keep its normal text, since "Copied" would claim a success that did not
        // happen.
        sheet.copyLink();
        QVERIFY(!sheet.linkCopied());
        QCOMPARE(sheet.errorMessage(), ui::kCopyFailed);
        QCOMPARE(sheet.findChild<QPushButton*>(QStringLiteral("copy-invite-link"))->text(), QStringLiteral("Copy invite link"));
    }

    void showMoreRaisesTheLimitByTwelve_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("steps");  // rows shown after each state, then the button's number
        // Six rows are shown at first and the button reads "(1)"; one click shows the seventh and
        // hides the button.
        QTest::newRow("7") << 7 << QList<int>{6, 7};
        // The limit goes from 6 to 18 to 30. With 20 people the button reads "(14)", then "(2)",
        // and the last step stops at the 20 that exist.
        QTest::newRow("20") << 20 << QList<int>{6, 18, 20};
    }
    void showMoreRaisesTheLimitByTwelve()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, steps);
        ScriptedRooms rooms;
        rooms.members = people(count);
        test::RoomHarness screen(room(), kOwner, &rooms);
        auto* panel = screen.page->membersPanel();
        QTRY_COMPARE(panel->state(), ui::RoomMembersPanel::State::List);
        // The input lists the owner last and user-1 just before, so this order proves that the
        // panel sorts: the owner first, then the earliest to join.
        QCOMPARE(panel->ordered().first().userId, kOwner.uid);
        QCOMPARE(panel->ordered().at(1).userId, QStringLiteral("user-1"));
        auto* more = screen.find<QPushButton>(QStringLiteral("members-more"));
        for (int i = 0; i < steps.size(); ++i) {
            QCOMPARE(panel->shown().size(), steps[i]);
            const bool last = i == steps.size() - 1;
            // The button must vanish exactly when no rows are left to reveal, so the final step
            // checks only the row count and does not click.
            QCOMPARE(more->isVisible(), !last);
            if (!last) {
                QCOMPARE(more->text(), QStringLiteral("Show more members (%1)").arg(count - steps[i]));
                QTest::mouseClick(more, Qt::LeftButton);
            }
        }
    }

    // No profiles gateway is passed, so the other member can only get placeholder text, while the
    // viewer's own name is still known from the account.
    void rowsUsePlaceholdersAndTheOwnName()
    {
        ScriptedRooms rooms;
        rooms.members = people(2);
        test::RoomHarness screen(room(), kOwner, &rooms);
        QTRY_COMPARE(screen.page->membersPanel()->state(), ui::RoomMembersPanel::State::List);
        QTRY_VERIFY(screen.find<ui::RoomMemberRow>(QStringLiteral("member-user-1")));
        // Rows are named "member-" followed by the user id, which makes the owner's row
        // "member-owner-uid".
        auto* own = screen.find<ui::RoomMemberRow>(QStringLiteral("member-") + kOwner.uid);
        auto* other = screen.find<ui::RoomMemberRow>(QStringLiteral("member-user-1"));
        QCOMPARE(own->nameText(), QStringLiteral("Ana (you)"));
        QCOMPARE(own->statusText(), QStringLiteral("Owner · Has access"));
        QCOMPARE(other->nameText(), QStringLiteral("Room member"));
        QCOMPARE(other->statusText(), QStringLiteral("Has access"));
        // The initials come from the placeholder "Room member", so the avatar and the name agree.
        QCOMPARE(other->findChild<ui::ProfileAvatar*>()->initials(), QStringLiteral("RM"));
        // The viewer's own row offers no volume control.
        QVERIFY(!own->findChild<QWidget*>(QStringLiteral("member-volume")));
    }

    // Outside a call the line speaks of access; inside one it tells whether the person is in
    // voice. "Owner" is a prefix to either, as the first two rows show.
    void memberStatusLine_data()
    {
        QTest::addColumn<bool>("owner");
        QTest::addColumn<bool>("inCall");
        QTest::addColumn<bool>("inVoice");
        QTest::addColumn<QString>("expected");
        // QTest converts these plain literals to QString as UTF-8, which the middle dot depends
        // on.
        QTest::newRow("owner outside calls") << true << false << false << "Owner · Has access";
        QTest::newRow("owner in voice") << true << true << true << "Owner · In voice";
        QTest::newRow("member missing from my call") << false << true << false << "Not in this call";
        QTest::newRow("member in voice") << false << true << true << "In voice";
    }
    void memberStatusLine()
    {
        QFETCH(bool, owner);
        QFETCH(bool, inCall);
        QFETCH(bool, inVoice);
        QFETCH(QString, expected);
        ui::MemberRowState state;
        state.isRoomOwner = owner;
        state.inThisCall = inCall;
        // Left unset otherwise: being in voice is expressed by having a person here, separately
        // from inThisCall.
        if (inVoice)
            state.person = domain::VoicePerson{QStringLiteral("x"), QStringLiteral("X")};
        QCOMPARE(ui::memberStatusLine(state), expected);
    }

    // Only "none" gets the thin ring of 3. The row "unknown" passes "sparkle", a frame that does
    // not exist, and expects the same 5 as the named frames.
    void avatarFramesAndPictures_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<qreal>("ring");
        QTest::newRow("none") << "none" << 3.0;
        QTest::newRow("orbit") << "orbit" << 5.0;
        QTest::newRow("aurora") << "aurora" << 5.0;
        QTest::newRow("ember") << "ember" << 5.0;
        QTest::newRow("crown") << "crown" << 5.0;
        QTest::newRow("unknown") << "sparkle" << 5.0;
    }
    void avatarFramesAndPictures()
    {
        QFETCH(QString, frame);
        QFETCH(qreal, ring);
        // A name of blanks only must yield "#" as initials, and bytes that do not decode must
        // leave the avatar without a picture.
        domain::UserProfile profile{QStringLiteral("abc"), QStringLiteral("  "), frame, QByteArray("not a picture")};
        ui::ProfileAvatar avatar(profile, 46);
        QCOMPARE(avatar.ringThickness(), ring);
        QCOMPARE(avatar.initials(), QStringLiteral("#"));
        QVERIFY(!avatar.showsPicture());
        // A tinted "none" ring uses the user's palette colour: "abc" is sky.
        const QImage drawn = avatar.grab().toImage();
        // A point just inside the right edge at mid height. Only its opacity is checked, not its
        // colour. Widget coordinates match image pixels as long as the device pixel ratio is 1.
        const QPoint right(int(avatar.avatarRect().right()) - 1, int(avatar.avatarRect().center().y()));
        QVERIFY(qAlpha(drawn.pixel(right)) > 0);

        QImage picture(64, 64, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        // The buffer is not opened beforehand because QImageWriter opens a closed device for
        // writing itself.
        picture.save(&buffer, "JPEG");
        profile.photo = jpeg;
        avatar.setProfile(profile);
        // Waits, so the picture may be decoded after setProfile() has returned.
        QTRY_VERIFY(avatar.showsPicture());
        const QColor centre = avatar.grab().toImage().pixelColor(avatar.avatarRect().center().toPoint());
        // JPEG is lossy, so pure red may come back slightly changed; the limits leave room for
        // that.
        QVERIFY(centre.red() > 200 && centre.green() < 60);
    }

    // Nothing around the builder supplies profiles, so it must hand its callback a placeholder.
    // The callback joins name and frame with a slash, hence "Room member/none".
    void builderPlaceholderWithoutProfiles()
    {
        QString built;
        ui::ProfileBuilder builder(QStringLiteral("u1"), QString(), [&built](const domain::UserProfile& p) {
            built = p.name + QLatin1Char('/') + p.frame;
            return new QWidget;
        });
        builder.show();
        QCOMPARE(built, QStringLiteral("Room member/none"));
        QVERIFY(builder.isPlaceholder());
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(RoomPageTest)
#include "test_room_page.moc"
