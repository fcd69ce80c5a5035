// The call screens on a real voice controller (in-memory room, scripted token endpoint): what the
// bar, the panel and the library's call card show in each call state, avatars and listening levels,
// the microphone lock while preferences save, the narrow bar, the call message's lifetime and the
// encryption sheet following the codes while open.

#include "voice_fixture.h"

#include "ui/encryption_info/encryption_info.h"
#include "voice/voice_encrypted_call.h"
#include "voice/voice_peer_crypto.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/pending_result.h"
#include "ui/room/room_member_row.h"
#include "ui/room/room_page.h"
#include "ui/rooms/rooms_library.h"
#include "ui/shell/shell_account_navigation.h"
#include "ui/encryption_info/encryption_info_sheet.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/modal_overlay.h"
#include "ui/shell/shell_scopes.h"
#include "ui/theme.h"
#include "ui/voice/voice_active_call_card.h"
#include "ui/voice/voice_avatar.h"
#include "ui/voice/voice_controls.h"
#include "ui/voice/voice_panel.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <coroutine>
#include <vector>

using namespace tolvane;
using namespace tolvane::test;
using voice::CallPhase;

namespace {

// The two titles the panel can carry. kHere is expected while the controller's call is in the
// panel's own room, from connecting until it has left; kLounge is expected for no call, a call in
// another room, and voice that is switched off.
const QString kHere = QStringLiteral("In this call");
const QString kLounge = QStringLiteral("Voice lounge");

// A room with another id than the one the screens are built for, so a call in it counts as
// elsewhere. Its name is part of an expected sentence in the state table, so the two have to
// change together.
domain::SavedRoom otherRoom()
{
    domain::SavedRoom room;
    room.roomId = QStringLiteral("Ab3Cd4Ef5Gh6Jk7Lm8Np");
    room.name = QStringLiteral("Saturday");
    room.ownerId = QStringLiteral("alice");
    return room;
}

// The three call screens for the room "Friday" in one window under a voice scope.
struct Screens {
    // The window owns everything built below through Qt's parent links, and the raw pointers only
    // borrow. The hooks and the card's callback capture `this`, so a Screens has to stay where it
    // was constructed and must not be moved.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ui::VoicePanel* panel = nullptr;
    ui::VoiceControls* controls = nullptr;
    ui::ActiveCallCard* card = nullptr;
    QList<domain::SavedRoom> opened;
    QList<QString> volumeFor;

    // The controller may be null, which gives screens without voice. It has to outlive the
    // Screens, so the tests declare the world or the controller first and let the window go before
    // it.
    explicit Screens(voice::VoiceController* controller, int width = 600)
    {
        ui::ScopeServices services;
        services.voice = controller;
        new ui::ScopeHost(window.get(), services);
        auto* column = new QVBoxLayout(window.get());
        panel = new ui::VoicePanel(voiceRoom());
        ui::VoicePanelHooks hooks;
        // Stands in for the real presence view: a label with a name of its own, so a test can tell
        // whether the panel asked for presence and shows it. The table expects it in the states
        // where the user is not in this room's call.
        hooks.presence = [](const QString& roomId) {
            auto* presence = new QLabel(QStringLiteral("presence of ") + roomId);
            presence->setObjectName(QStringLiteral("presence-stand-in"));
            return presence;
        };
        // Only records whose volume was asked for and opens nothing, so a click on a volume button
        // can be checked by the identity it passes on.
        hooks.personVolume = [this](QWidget*, const domain::VoicePerson& person) { volumeFor << person.identity; };
        panel->setHooks(hooks);
        column->addWidget(panel);
        controls = new ui::VoiceControls(voiceRoom());
        column->addWidget(controls);
        card = new ui::ActiveCallCard([this](const domain::SavedRoom& room) { opened << room; });
        column->addWidget(card);
        window->resize(width, 1400);
        window->show();
    }

    // Searches the whole tree below the window and gives null when no child has both the name and
    // the type. A test can thus tell a widget that is gone from one that is only hidden, which
    // shown() does not separate.
    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        return window->findChild<T*>(name);
    }
    // isVisibleTo() asks whether the widget would be visible with the window on screen. A hidden
    // parent in between makes it false, while a window that the platform has not mapped yet does
    // not disturb the answer.
    [[nodiscard]] bool shown(const QString& name) const
    {
        auto* w = find(name);
        return w && w->isVisibleTo(window.get());
    }
    // The text of a shown label or button; empty when it is hidden or missing.
    [[nodiscard]] QString text(const QString& name) const
    {
        // Hidden and missing both read as empty, so one empty string in a test table means that
        // nothing is shown there. A shown widget that is neither a label nor a button also reads
        // as empty.
        if (!shown(name))
            return {};
        if (auto* label = find<QLabel>(name))
            return label->text();
        if (auto* button = find<QAbstractButton>(name))
            return button->text();
        return {};
    }
    // isEnabled() takes disabled parents into account, so disabling the whole bar makes this false
    // for its buttons. It does not look at visibility: a hidden button can still count as enabled.
    [[nodiscard]] bool enabled(const QString& name) const { return find(name) && find(name)->isEnabled(); }
};

// A save of audio preferences that waits until the test opens the gate.
struct Gate {
    // Stays true once released, so a save that starts later does not suspend at all: await_ready()
    // answers true and the coroutine runs straight on.
    bool open = false;
    // Handles of the suspended coroutines. They are borrowed and not destroyed here, so a gate
    // that is never released leaves its saves unfinished.
    std::vector<std::coroutine_handle<>> waiting;
    struct Awaiter {
        Gate* gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiting.push_back(h); }
        void await_resume() const noexcept {}
    };
    void release()
    {
        // Opened before anything is resumed, so a coroutine that awaits the gate again during
        // release() passes through and does not queue up anew.
        open = true;
        // The list is moved out before the loop, so a second release() finds it empty. Resuming a
        // handle twice, after its coroutine has finished, would be undefined behaviour.
        auto handles = std::move(waiting);
        for (auto h : handles)
            h.resume();
    }
};

// A free coroutine with the gate as a pointer parameter. Parameters are copied into the coroutine
// frame, whereas the captures of a coroutine lambda would die with the lambda object while the
// save is still suspended.
QCoro::Task<> gatedSave(Gate* gate)
{
    co_await Gate::Awaiter{gate};
}

// The saved rooms of the signed-in user: one room; leaving it waits on a gate the test opens.
class GatedRooms final : public domain::RoomsGateway {
public:
    ui::PendingResult<bool> gate;
    QList<QString> left;
    // Whether the call was already idle at the moment leaveRoom() was entered. It stays false
    // without a controller, so a test that reads it has to set `controller` first.
    bool callEndedFirst = false;
    voice::VoiceController* controller = nullptr;

    // The stream carries one list and no later update, so a room that was left does not vanish
    // from it. Tests look at `left` to see that leaving went through.
    core::Stream<QList<domain::SavedRoom>> watchRooms(QString) override
    {
        return core::Stream<QList<domain::SavedRoom>>::single({voiceRoom()});
    }
    QCoro::Task<domain::SavedRoom> createRoom(QString) override { co_return domain::SavedRoom{}; }
    QCoro::Task<domain::SavedRoom> joinRoom(QString) override { co_return domain::SavedRoom{}; }
    QCoro::Task<> leaveRoom(domain::SavedRoom room) override
    {
        // Taken before the first suspension. Read after the gate, it would also be true if the
        // call had ended while the room was still being left, and the order would no longer be
        // proved.
        callEndedFirst = controller && controller->phase() == CallPhase::idle;
        co_await gate;
        // Filled only once the gate is resolved, so an entry here means that the leave has run to
        // its end.
        left << room.roomId;
    }
    QCoro::Task<> deleteRoom(domain::SavedRoom) override { co_return; }
    core::Stream<QList<domain::RoomMember>> watchMembers(QString) override
    {
        // The list is copied when the page subscribes and is not sent again. A test has to fill
        // `members` before the room page opens.
        return core::Stream<QList<domain::RoomMember>>::single(members);
    }
    QList<domain::RoomMember> members;
};

// Gives new settings that differ from the passed ones in the playback volume. The tests use it as
// a harmless change that makes the controller save.
voice::AudioSettings withPlayback(const voice::AudioSettings& settings, double volume)
{
    voice::AudioSettingsChange change;
    change.outputVolume = volume;
    return settings.copyWith(change);
}

// The user's situation as seen from the panel's room. Elsewhere is a finished join into
// otherRoom(), and Disabled is a caller added to the world without voice.
enum class Setup { Idle, Connecting, Connected, Leaving, Elsewhere, Disabled };

}  // namespace

// Lets a Setup be stored in a QVariant, which is how the test table carries its columns. The macro
// specialises a Qt template, so it stands at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Setup)

class UiVoiceTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each table row. The text scale is global and
    // narrowBarStacksTheButtons() leaves it changed, so without this reset later tests would lay
    // out with larger text.
    void init() { ui::theme::setTextScale(1.0); }

    // One row per Setup with everything the three screens should show. Empty strings stand for
    // parts that must be absent, because Screens::text() returns empty for hidden widgets.
    void screensFollowTheCallState_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("leave");      // empty: no leave button
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("join");
        QTest::addColumn<bool>("audioSettings");
        QTest::addColumn<QString>("footnote");
        QTest::addColumn<QString>("elsewhere");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");     // empty: no status line
        QTest::addColumn<QString>("emptyTitle"); // empty: no placeholder
        QTest::addColumn<QString>("emptyText");
        QTest::addColumn<bool>("presence");

        const QString here = ui::kFootnoteHere;
        const QString lounge = ui::kLoungeInvite;
        QTest::newRow("idle") << Setup::Idle << QString() << false << true << false << ui::kFootnoteIdle << QString()
                              << kLounge << QString() << QStringLiteral("Come hang out") << lounge << true;
        // While connecting, the leave button is already there under another label, and the audio
        // settings are offered although the microphone is not.
        QTest::newRow("connecting here") << Setup::Connecting << QStringLiteral("Cancel joining") << false << false << true
                                         << here << QString() << kHere << QStringLiteral("Connecting…")
                                         << QStringLiteral("Getting your place ready") << ui::kAppearWhenConnected
                                         << false;
        QTest::newRow("connected here") << Setup::Connected << QStringLiteral("Leave call") << true << false << true << here
                                        << QString() << kHere << QStringLiteral("Connected") << QString() << QString()
                                        << false;
        // Leaving still counts as being here: the title and footnote stay, but the microphone and
        // the audio settings are gone. The placeholder is the same as while connecting, since no
        // people are listed in either state.
        QTest::newRow("leaving here") << Setup::Leaving << QStringLiteral("Leave call") << false << false << false << here
                                      << QString() << kHere << QStringLiteral("Leaving call…")
                                      << QStringLiteral("Getting your place ready") << ui::kAppearWhenConnected << false;
        // The leave button here ends the call in the other room, and there is no join button
        // beside it. The panel itself looks as it does when idle.
        QTest::newRow("elsewhere") << Setup::Elsewhere << QStringLiteral("Leave current call") << false << false << false
                                   << ui::kFootnoteElsewhere
                                   << QStringLiteral("You’re in Saturday. Leave that call to join here.") << kLounge
                                   << QString() << QStringLiteral("Come hang out") << lounge << true;
        // Differs from the idle row in three points: no join button, no footnote, and a
        // placeholder text that says voice is not ready.
        QTest::newRow("voice disabled") << Setup::Disabled << QString() << false << false << false << QString()
                                        << QString() << kLounge << QString() << QStringLiteral("Come hang out")
                                        << ui::kVoiceNotReady << true;
    }

    void screensFollowTheCallState()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, leave);
        QFETCH(bool, microphone);
        QFETCH(bool, join);
        QFETCH(bool, audioSettings);
        QFETCH(QString, footnote);
        QFETCH(QString, elsewhere);
        QFETCH(QString, title);
        QFETCH(QString, status);
        QFETCH(QString, emptyTitle);
        QFETCH(QString, emptyText);
        QFETCH(bool, presence);

        // Locals are destroyed in reverse order, so the window with its screens goes before the
        // world that holds the controller they follow.
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"), setup != Setup::Disabled);
        auto* controller = alice.controller.get();
        Screens screens(controller);
        // Keeps the joins and leaves that are held half-way, so that the end of the test can open
        // their gates and wait for each of them.
        std::vector<QCoro::Task<>> running;
        if (setup == Setup::Connecting) {
            alice.http.setAnswer({});  // the token request waits: the join stays in `connecting`
            running.push_back(controller->join(voiceRoom()));
        } else if (setup == Setup::Leaving) {
            // Left while the room connects, and the room is slow to let go.
            alice.rooms.connects.next = 1;
            alice.rooms.disconnects.next = 1;
            running.push_back(controller->join(voiceRoom()));
            // leave() has to come while the room is connecting. Waiting until the connect is
            // really held makes sure of that; called earlier, it might meet a join that has no
            // room yet.
            QTRY_COMPARE(alice.rooms.connects.waiting(), 1);
            running.push_back(controller->leave());
        } else if (setup == Setup::Connected) {
            wait(controller->join(voiceRoom()));
        } else if (setup == Setup::Elsewhere) {
            wait(controller->join(otherRoom()));
        }

        // Plain comparisons without a retry: the screens have to be up to date as soon as the
        // calls above return. A screen that updated itself in a later turn of the event loop would
        // fail in the held states.
        QCOMPARE(screens.text("voice-leave"), leave);
        QCOMPARE(screens.shown("voice-microphone"), microphone);
        QCOMPARE(screens.shown("voice-join"), join);
        QCOMPARE(screens.shown("voice-audio-settings"), audioSettings);
        QCOMPARE(screens.text("voice-footnote"), footnote);
        QCOMPARE(screens.text("voice-elsewhere"), elsewhere);
        QCOMPARE(screens.text("voice-panel-title"), title);
        QCOMPARE(screens.text("voice-status"), status);
        // The encryption line and the people count go with the status line, so they show while
        // connecting, connected and leaving. The list of people shows only when connected.
        QCOMPARE(screens.shown("encryption-info"), !status.isEmpty());
        QCOMPARE(screens.text("voice-empty-title"), emptyTitle);
        QCOMPARE(screens.text("voice-empty-text"), emptyText);
        QCOMPARE(screens.shown("presence-stand-in"), presence);
        QCOMPARE(screens.shown("voice-people"), setup == Setup::Connected);
        QCOMPARE(screens.shown("voice-people-count"), !status.isEmpty());
        // Leaving cannot be pressed again; everything else that is shown can.
        if (!leave.isEmpty())
            QCOMPARE(screens.enabled("voice-leave"), setup != Setup::Leaving);
        // With voice disabled the whole dock is hidden, not just the buttons in it, so no empty
        // frame is left at the bottom.
        if (setup == Setup::Disabled)
            QVERIFY(!screens.controls->findChild<QWidget*>("call-dock")->isVisibleTo(screens.window.get()));

        // The held steps have to be released before anything waits on their tasks; otherwise the
        // wait below could not end.
        if (setup == Setup::Leaving) {
            alice.rooms.connects.releaseOne();
            alice.rooms.disconnects.releaseOne();
        }
        // Apart from Leaving, only Connecting puts a task into `running`, and that one hangs on
        // the token request. The answer lets its join finish normally.
        if (setup != Setup::Leaving && !running.empty())
            alice.http.release(tokenAnswer(QStringLiteral("alice")));
        if (!running.empty()) {
            for (auto& task : running)
                wait(std::move(task));
        }
        // Runs for every row, so leave() also has to complete when there is no call, as in Idle
        // and Disabled, or when the call has been left already.
        wait(controller->leave());
    }

    void buttonsCallTheController()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        Screens screens(alice.controller.get());
        QSignalSpy changes(alice.controller.get(), &core::Notifier::changed);
        QTest::mouseClick(screens.find<QPushButton>("voice-join"), Qt::LeftButton);
        QTRY_COMPARE(alice.controller->phase(), CallPhase::connected);
        QCOMPARE(alice.controller->room()->roomId, kVoiceRoomId);
        // A fresh join starts muted. The text names what a press will do while the icon shows the
        // present state, so "Unmute" goes together with the crossed-out microphone.
        QCOMPARE(screens.text("voice-microphone"), QStringLiteral("Unmute microphone"));
        QCOMPARE(screens.find("voice-microphone")->property("voiceIcon").toString(), QStringLiteral("microphone-off"));
        QTest::mouseClick(screens.find<QPushButton>("voice-microphone"), Qt::LeftButton);
        QTRY_VERIFY(!alice.controller->muted());
        QTRY_COMPARE(screens.text("voice-microphone"), QStringLiteral("Mute microphone"));
        QCOMPARE(screens.find("voice-microphone")->property("voiceIcon").toString(), QStringLiteral("microphone"));
        QCOMPARE(screens.text("call-card-status"), QStringLiteral("Mic on · In voice"));

        // The page disables the whole bar while it is busy.
        screens.controls->setEnabled(false);
        QVERIFY(!screens.enabled("voice-microphone") && !screens.enabled("voice-leave"));
        // Qt gives back only those children that were not disabled on their own account, so the
        // buttons return to the state the call asks for.
        screens.controls->setEnabled(true);
        QVERIFY(screens.enabled("voice-microphone") && screens.enabled("voice-leave"));

        QTest::mouseClick(screens.find<QPushButton>("voice-leave"), Qt::LeftButton);
        QTRY_COMPARE(alice.controller->phase(), CallPhase::idle);
        QVERIFY(screens.shown("voice-join"));
        QVERIFY(!screens.shown("call-card-status"));
        // A lower bound on purpose: how many notices one step sends is left open, but the join,
        // the unmute and the leave must not pass in silence.
        QVERIFY(changes.size() >= 4);
    }

    void avatarsShowPeopleAndListeningLevels_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("icon");
        QTest::newRow("silenced") << 0.0 << QStringLiteral("0%") << QStringLiteral("volume-off");
        QTest::newRow("louder") << 1.25 << QStringLiteral("125%") << QStringLiteral("tune");
        QTest::newRow("rounded") << 0.333 << QStringLiteral("33%") << QStringLiteral("tune");
        // 0.004 is 0.4 %, which rounds to the same "0%" as the silenced row. Only the icon
        // differs, so it has to be chosen from the exact level and not from the rounded text.
        QTest::newRow("shown as 0% but not silent") << 0.004 << QStringLiteral("0%") << QStringLiteral("tune");
    }

    void avatarsShowPeopleAndListeningLevels()
    {
        QFETCH(double, level);
        QFETCH(QString, shown);
        QFETCH(QString, icon);
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        auto& bob = world.add(QStringLiteral("bob"));
        Screens screens(alice.controller.get());
        wait(alice.controller->join(voiceRoom()));
        // Alone in the call: the hint for a lone caller, one avatar without a volume button.
        QVERIFY(screens.shown("voice-alone"));
        QCOMPARE(screens.text("voice-people-count"), QStringLiteral("1"));
        QVERIFY(!screens.shown("person-volume-alice"));

        wait(bob.controller->join(voiceRoom()));
        // Joining alone publishes no microphone. The track is what the "Mic on" status below rests
        // on, and its name is kept so that it can be muted later.
        const QString bobTrack = bob.room->publishAudioTrack();
        QTRY_COMPARE(screens.text("voice-people-count"), QStringLiteral("2"));
        QVERIFY(!screens.shown("voice-alone"));
        // Both pointers are used through several changes of the call, which works only because the
        // panel updates an avatar in place while its person stays.
        auto* own = screens.panel->avatarFor(QStringLiteral("alice"));
        auto* other = screens.panel->avatarFor(QStringLiteral("bob"));
        QVERIFY(own && other);
        QVERIFY(!screens.shown("person-volume-alice"));
        QCOMPARE(own->findChild<QLabel*>("voice-avatar-name")->text(), QStringLiteral("ALICE (you)"));
        QCOMPARE(other->findChild<QLabel*>("voice-avatar-name")->text(), QStringLiteral("BOB"));
        QCOMPARE(screens.text("person-volume-bob"), QStringLiteral("100%"));
        QVERIFY(screens.enabled("person-volume-bob"));

        // The avatar kept for bob follows his microphone and speaking state.
        QCOMPARE(other->findChild<QLabel*>("voice-avatar-status")->text(), QStringLiteral("Mic on"));
        alice.media->speaking.insert(QStringLiteral("bob"));
        world.server.announceSpeakers({QStringLiteral("bob")});
        QTRY_COMPARE(other->findChild<QLabel*>("voice-avatar-status")->text(), QStringLiteral("Speaking"));
        // The same widget as before, so speaking did not rebuild the avatar. A rebuild would leave
        // `other` dangling and lose focus or a press in progress.
        QCOMPARE(screens.panel->avatarFor(QStringLiteral("bob")), other);
        QCOMPARE(other->findChild<QWidget*>("voice-avatar-badge")->property("voiceIcon").toString(), QStringLiteral("sound-wave"));
        QCOMPARE(other->findChild<QWidget*>("voice-avatar-picture")->accessibleName(), QStringLiteral("Speaking"));
        bob.room->setTrackMuted(bobTrack, true);
        QTRY_COMPARE(other->findChild<QLabel*>("voice-avatar-status")->text(), QStringLiteral("Mic off"));
        // The picture's accessible name has wording of its own: the visible status says "Mic off"
        // where a screen reader is told "Muted".
        QCOMPARE(other->findChild<QWidget*>("voice-avatar-picture")->accessibleName(), QStringLiteral("Muted"));

        wait(alice.controller->setParticipantVolume(QStringLiteral("bob"), level));
        QCOMPARE(screens.text("person-volume-bob"), shown);
        QCOMPARE(screens.find("person-volume-bob")->property("voiceIcon").toString(), icon);
        QTest::mouseClick(screens.find<QPushButton>("person-volume-bob"), Qt::LeftButton);
        QCOMPARE(screens.volumeFor, QList<QString>{QStringLiteral("bob")});

        wait(bob.controller->leave());
        QTRY_COMPARE(screens.text("voice-people-count"), QStringLiteral("1"));
        // Asks find() and not shown(): the button has to be gone from the window, not merely
        // hidden. From here on `other` may point to a deleted avatar.
        QVERIFY(!screens.find("person-volume-bob"));
        wait(alice.controller->leave());
    }

    void microphoneWaitsForAudioPreferences()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        Gate gate;
        // A controller of its own, because the save function is handed over at construction. It
        // borrows alice's sign-in and connection, and the gate is declared before it so that it
        // outlives the controller.
        voice::VoiceControllerSetup setup;
        setup.auth = &alice.auth;
        setup.connectionFactory = [&] { return world.makeConnection(alice); };
        setup.saveAudioSettings = [&gate](voice::AudioSettings) { return gatedSave(&gate); };
        voice::VoiceController controller(std::move(setup));
        Screens screens(&controller);
        wait(controller.join(voiceRoom()));
        QVERIFY(screens.enabled("voice-microphone"));
        // The task runs at once up to the closed gate and comes back suspended, so the checks that
        // follow see the controller in the middle of a save.
        auto saving = controller.updateAudio(withPlayback(controller.audioSettings(), 0.5));
        QVERIFY(controller.savingAudio());
        QVERIFY(screens.shown("voice-microphone"));
        // The lock disables the button and does not hide it, so the bar keeps its layout, and
        // leaving the call stays possible throughout the save.
        QVERIFY(!screens.enabled("voice-microphone"));
        QVERIFY(screens.enabled("voice-leave"));
        gate.release();
        wait(std::move(saving));
        QVERIFY(screens.enabled("voice-microphone"));
        wait(controller.leave());
    }

    void narrowBarStacksTheButtons_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("wide") << 600 << 1.0 << true;
        QTest::newRow("exactly 340") << 340 << 1.0 << true;
        QTest::newRow("339") << 339 << 1.0 << false;
        // The scales are taken over a text size of 14: 19/14 gives exactly 19, which still fits
        // side by side, while 1.4 gives 19.6 and stacks the buttons even at a width of 600.
        QTest::newRow("text to 19") << 600 << 19.0 / 14.0 << true;
        QTest::newRow("text past 19") << 600 << 1.4 << false;
    }

    void narrowBarStacksTheButtons()
    {
        QFETCH(int, width);
        QFETCH(double, scale);
        QFETCH(bool, sideBySide);
        ui::theme::setTextScale(scale);
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        Screens screens(alice.controller.get());
        wait(alice.controller->join(voiceRoom()));
        // Taken out of the window so that no layout decides its width and 339 can be told from
        // 340. Without a parent the bar is a hidden top-level widget, so it needs its own show().
        screens.controls->setParent(nullptr);
        screens.controls->resize(width, 300);
        screens.controls->show();
        QTRY_COMPARE(screens.controls->width(), width);
        QCOMPARE(screens.controls->isSideBySide(), sideBySide);
        auto* microphone = screens.controls->findChild<QWidget*>("voice-microphone");
        auto* leave = screens.controls->findChild<QWidget*>("voice-leave");
        QTRY_VERIFY(microphone->isVisible() && leave->isVisible());
        if (sideBySide) {
            QCOMPARE(microphone->y(), leave->y());
            QVERIFY(microphone->width() > leave->width());  // 3 : 2
        } else {
            QVERIFY(leave->y() >= microphone->y() + microphone->height() + 10);  // microphone above leave
        }
        // No parent owns the bar any more, so the window would not delete it. It has to go while
        // the controller still exists, and screens.controls must not be used afterwards.
        delete screens.controls;
        wait(alice.controller->leave());
    }

    void callMessageStaysUntilTheNextJoin()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        Screens screens(alice.controller.get());
        wait(alice.controller->join(voiceRoom()));
        alice.access.publish(false);  // the user lost access: the call ends by itself
        QTRY_COMPARE(alice.controller->phase(), CallPhase::idle);
        const QString ended = QStringLiteral("The call ended. Your room is still saved.");
        QCOMPARE(screens.text("voice-call-message"), ended);
        // Later notifications (preferences saved meanwhile) keep it.
        wait(alice.controller->updateAudio(withPlayback(alice.controller->audioSettings(), 0.7)));
        QCOMPARE(screens.text("voice-call-message"), ended);
        QCOMPARE(screens.text("voice-panel-title"), kLounge);
        QVERIFY(!screens.shown("call-card-status"));

        // The token request is held so that the message can be checked in the middle of the join.
        // It has to vanish when the new attempt starts, not when that attempt succeeds.
        alice.http.setAnswer({});
        auto joining = alice.controller->join(voiceRoom());
        QCOMPARE(screens.text("voice-call-message"), QString());
        alice.http.release(tokenAnswer(QStringLiteral("alice")));
        wait(std::move(joining));
        QCOMPARE(screens.text("voice-call-message"), QString());
        wait(alice.controller->leave());
    }

    void encryptionSheetFollowsCodesWhileOpen()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        auto& bob = world.add(QStringLiteral("bob"));
        Screens screens(alice.controller.get());
        // Holding the token request keeps the call in its first phase long enough to see the line
        // before encryption is ready.
        alice.http.setAnswer({});
        auto joining = alice.controller->join(voiceRoom());
        QCOMPARE(screens.text("encryption-info"), QStringLiteral("Securing voice…"));
        QCOMPARE(screens.find("encryption-info")->property("encryptionIcon").toString(), QStringLiteral("hourglass"));
        alice.http.release(tokenAnswer(QStringLiteral("alice")));
        wait(std::move(joining));
        QTRY_COMPARE(screens.text("encryption-info"), QStringLiteral("Voice is end-to-end encrypted"));
        QCOMPARE(screens.find("encryption-info")->property("encryptionIcon").toString(), QStringLiteral("lock"));

        QTest::mouseClick(screens.find<QPushButton>("encryption-info"), Qt::LeftButton);
        auto* sheet = screens.window->findChild<ui::EncryptionSheet*>();
        QVERIFY(sheet);
        // Alone in the call there is nobody to compare a code with, so the sheet opens with its
        // empty text. The rest of the test keeps this one sheet open.
        QVERIFY(sheet->findChild<QLabel*>("safety-codes-empty")->isVisibleTo(sheet));
        QVERIFY(sheet->shownCodes().isEmpty());

        wait(bob.controller->join(voiceRoom()));
        QTRY_VERIFY(!alice.controller->safetyCodes().isEmpty());
        const QString code = alice.controller->safetyCodes().value(QStringLiteral("bob"));
        QVERIFY(!code.isEmpty());
        // The controller has the code first and the open sheet follows, hence the separate waits.
        // The expected code is read from the controller, so both places have to agree.
        QTRY_COMPARE(sheet->shownCodes().size(), 1);
        QCOMPARE(sheet->shownCodes().first(), std::make_pair(QStringLiteral("bob"), code));
        QVERIFY(!sheet->findChild<QLabel*>("safety-codes-empty")->isVisibleTo(sheet));
        auto* entry = sheet->findChild<QWidget*>("safety-code-bob");
        QVERIFY(entry);
        QCOMPARE(entry->findChild<QLabel*>("safety-code-name")->text(), QStringLiteral("Room member"));
        auto* value = entry->findChild<QLabel*>("safety-code-value");
        QCOMPARE(value->text(), code);
        QVERIFY(value->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Drawn in the face the set-up installs, whatever the machine's "monospace" alias points at,
        // and every glyph of a code takes the same advance.
        QCOMPARE(QFontInfo(value->font()).family(), QStringLiteral("DejaVu Sans Mono"));
        const QFontMetricsF metrics(value->font());
        // Narrow and wide characters and a space, each measured against "8". In a proportional
        // font "i" and "W" would already differ, and the groups of two codes would not line up.
        for (const QChar c : QStringLiteral("1iW0 m"))
            QCOMPARE(metrics.horizontalAdvance(c), metrics.horizontalAdvance(QLatin1Char('8')));

        // Bob's device offers a second key in the same session: the call goes on with the first,
        // and the sheet says that Bob's key could not be confirmed.
        QVERIFY(!entry->findChild<QLabel*>("safety-code-unconfirmed"));
        const auto impostor = voice::PeerCrypto::create(voiceRoom().roomId);
        const QString bobSid = bob.room->sid();
        // The new key comes with bob's current session id, so it cannot pass for a fresh session
        // after a reconnect. The arg() with several values fills %1 to %3 in one pass, so a
        // percent sign inside a value is not replaced again.
        const QByteArray secondHello = QStringLiteral(R"({"v":1,"room":"%1","type":"hello","sid":"%2","public":"%3"})")
                                           .arg(voiceRoom().roomId, bobSid, impostor->publicText())
                                           .toUtf8();
        // Has to be set before the packet goes in. Qt Test also fails the test if the announced
        // warning does not come, so this checks that something was dropped as well as keeping the
        // log quiet.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^dropped a ")));
        world.server.injectPacket(QStringLiteral("alice"),
                                  {rtc::DataSender{QStringLiteral("bob"), bobSid}, secondHello, voice::kKeysTopic});
        QTRY_VERIFY(sheet->findChild<QLabel*>("safety-code-unconfirmed"));
        auto* warning = sheet->findChild<QLabel*>("safety-code-unconfirmed");
        QCOMPARE(warning->text(), ui::kKeyNotConfirmed);
        // The code is still the one from the first key. If it changed to the second, a comparison
        // people had already made would silently stop holding.
        QCOMPARE(sheet->shownCodes().first(), std::make_pair(QStringLiteral("bob"), code));
        QCOMPARE(alice.controller->phase(), CallPhase::connected);
        QVERIFY(alice.controller->encrypted());
        QVERIFY(!alice.controller->callMessage());

        wait(bob.controller->leave());
        QTRY_VERIFY(sheet->shownCodes().isEmpty());
        QVERIFY(sheet->findChild<QLabel*>("safety-codes-empty")->isVisibleTo(sheet));
        QVERIFY(ui::BottomSheet::of(sheet));  // the same sheet stayed open throughout
        wait(alice.controller->leave());
    }

    void activeCallCardPerPhase()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        // Narrow enough that the long room name below cannot fit on the card and has to be
        // shortened.
        Screens screens(alice.controller.get(), 360);
        QVERIFY(!screens.shown("call-card-status"));  // no call: nothing

        domain::SavedRoom longRoom = otherRoom();
        longRoom.name = QStringLiteral("The very long name of the room where the usual crew meets every Friday night");
        alice.http.setAnswer({});
        auto joining = alice.controller->join(longRoom);
        QCOMPARE(screens.text("call-card-status"), QStringLiteral("Connecting…"));
        const QString shownName = screens.card->shownRoomName();
        // U+2026 is the ellipsis character. The shorter length matters too, since a name with an
        // ellipsis merely added would pass the first half.
        QVERIFY(shownName.endsWith(QChar(0x2026)) && shownName.size() < longRoom.name.size());
        alice.http.release(tokenAnswer(QStringLiteral("alice")));
        wait(std::move(joining));
        QCOMPARE(screens.text("call-card-status"), QStringLiteral("Mic off · In voice"));

        QStringList seen;
        auto* controller = alice.controller.get();
        // Reconnecting and leaving can pass between two polls, so every notice is recorded. The
        // slot is connected after the card is already following the call, because it reads what
        // the card has drawn for the new phase.
        QObject::connect(controller, &core::Notifier::changed, screens.card, [&] {
            seen << screens.text("call-card-status");
            if (controller->phase() == CallPhase::leaving)
                QVERIFY(!screens.enabled("call-card-leave"));
        });
        world.server.simulateReconnect(QStringLiteral("alice"));
        QTRY_COMPARE(controller->phase(), CallPhase::connected);
        QVERIFY(seen.contains(QStringLiteral("Reconnecting…")));

        // "Return" only hands the room to the callback; opening its page is up to whoever built
        // the card.
        QTest::mouseClick(screens.find<QPushButton>("call-card-return"), Qt::LeftButton);
        QCOMPARE(screens.opened.size(), 1);
        QCOMPARE(screens.opened.first().roomId, longRoom.roomId);

        QTest::mouseClick(screens.find<QPushButton>("call-card-leave"), Qt::LeftButton);
        QTRY_COMPARE(controller->phase(), CallPhase::idle);
        QVERIFY(seen.contains(QStringLiteral("Leaving call…")));
        QVERIFY(!screens.shown("call-card-status"));
    }

    void navigationWiresTheCallScreens()
    {
        VoiceWorld world;
        auto& bob = world.add(QStringLiteral("bob"));
        auto* controller = bob.controller.get();
        // Declared before the window, so the pages that use this gateway are destroyed first.
        GatedRooms rooms;
        rooms.controller = controller;
        QWidget window;
        ui::ScopeServices scopes;
        scopes.voice = controller;
        new ui::ScopeHost(&window, scopes);
        auto* layout = new QVBoxLayout(&window);
        auto* navigation = new ui::AccountNavigation(account(QStringLiteral("bob")),
                                                     ui::AppServices{&bob.auth, &rooms, controller});
        layout->addWidget(navigation);
        window.resize(700, 1200);
        window.show();
        auto* stack = navigation->pages();
        auto* library = qobject_cast<ui::RoomLibrary*>(stack->top());
        QVERIFY(library);
        auto* card = library->findChild<ui::ActiveCallCard*>();
        QVERIFY(card);
        auto* cardStatus = card->findChild<QLabel*>("call-card-status");
        // The card does not have its controller the moment it is built, so this waits for it.
        // Without the wait, the hidden status below could merely mean that the card was not
        // connected yet.
        QTRY_VERIFY(card->controller());
        QVERIFY(!cardStatus->isVisibleTo(&window));

        // A call anywhere shows on the library; "Return to call" opens its room's page.
        wait(controller->join(voiceRoom()));
        QTRY_VERIFY(cardStatus->isVisibleTo(&window));
        QTest::mouseClick(card->findChild<QPushButton*>("call-card-return"), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<ui::RoomPage*>(stack->top()));
        auto* page = qobject_cast<ui::RoomPage*>(stack->top());
        auto* panel = page->findChild<ui::VoicePanel*>();
        auto* controls = page->findChild<ui::VoiceControls*>();
        QVERIFY(panel && controls);
        QTRY_COMPARE(panel->findChild<QLabel*>("voice-panel-title")->text(), kHere);
        QVERIFY(controls->findChild<QPushButton*>("voice-microphone")->isVisibleTo(&window));

        // Leaving the room ends its call first; the bar is disabled while the page is busy.
        page->leave();
        auto* overlay = ui::ModalOverlay::topmost(&window);
        // The question can appear in a later turn of the event loop, so it is looked up again
        // until it is there. The extra brackets keep the assignment a single condition inside the
        // macro.
        QTRY_VERIFY((overlay = ui::ModalOverlay::topmost(&window)));
        QTest::mouseClick(overlay->findChild<QAbstractButton*>("confirm-accept"), Qt::LeftButton);
        QTRY_VERIFY(page->isBusy());
        QTRY_VERIFY(rooms.callEndedFirst);
        // With the call over the bar is back to its join button, but the page is still busy at the
        // gate. A join now would start a call in a room that is being left.
        QVERIFY(!controls->findChild<QPushButton*>("voice-join")->isEnabled());
        rooms.gate.resolve(true);
        QTRY_COMPARE(rooms.left, QList<QString>{kVoiceRoomId});
        // Leaving goes back to the very library page the test started on, not to a new one. The
        // cast gives both sides of the comparison the same type.
        QTRY_COMPARE(stack->top(), static_cast<QWidget*>(library));
    }

    // The owner's row for a member follows the call in place: a removal question left open while
    // people come and go in the call still has its row (and its control) when it is answered.
    void memberRowsFollowTheCallInPlace()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        auto& bob = world.add(QStringLiteral("bob"));
        GatedRooms rooms;
        const QDateTime joined = QDateTime::currentDateTimeUtc();
        // Set before the page opens, because the gateway sends the list once. The times are a
        // minute apart, so the two members do not tie on when they joined.
        rooms.members = {{QStringLiteral("alice"), joined}, {QStringLiteral("bob"), joined.addSecs(60)}};
        QWidget window;
        ui::ScopeServices scopes;
        scopes.voice = alice.controller.get();
        new ui::ScopeHost(&window, scopes);
        auto* layout = new QVBoxLayout(&window);
        auto* navigation = new ui::AccountNavigation(account(QStringLiteral("alice")),
                                                     ui::AppServices{&alice.auth, &rooms, alice.controller.get()});
        layout->addWidget(navigation);
        window.resize(700, 1200);
        window.show();
        auto* stack = navigation->pages();

        wait(alice.controller->join(voiceRoom()));
        auto* card = stack->top()->findChild<ui::ActiveCallCard*>();
        QVERIFY(card);
        QTRY_VERIFY(card->findChild<QPushButton*>("call-card-return")->isVisibleTo(&window));
        QTest::mouseClick(card->findChild<QPushButton*>("call-card-return"), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<ui::RoomPage*>(stack->top()));
        // A QPointer turns null when its object is deleted. If the page rebuilt its rows on a call
        // change, that would show here as a failed check and not as a read of freed memory.
        QPointer<ui::RoomMemberRow> row;
        QTRY_VERIFY((row = stack->top()->findChild<ui::RoomMemberRow*>(QStringLiteral("member-bob"))));
        QPointer<QWidget> removal = row->findChild<QWidget*>(QStringLiteral("remove-member"));
        QVERIFY(removal);
        QTRY_COMPARE(row->statusText(), QStringLiteral("Not in this call"));
        auto* volume = row->findChild<QWidget*>(QStringLiteral("member-volume"));
        QVERIFY(volume && !volume->isVisibleTo(&window));

        wait(bob.controller->join(voiceRoom()));
        // The expression is evaluated again and again while waiting, so it has to survive a row
        // that disappears in between; a missing row reads as empty and fails the comparison.
        QTRY_COMPARE(row ? row->statusText() : QString(), QStringLiteral("In voice"));
        // The same removal control as before bob joined. A question opened from it would still
        // have its owner when it is answered.
        QVERIFY(removal);
        QVERIFY(volume->isVisibleTo(&window));

        wait(bob.controller->leave());
        QTRY_COMPARE(row ? row->statusText() : QString(), QStringLiteral("Not in this call"));
        QVERIFY(removal);
        QVERIFY(!volume->isVisibleTo(&window));
    }

    void noControllerShowsTheLounge()
    {
        // Without a scope the panel keeps its not-here layout and the bar and card stay empty.
        Screens screens(nullptr);
        QCOMPARE(screens.text("voice-panel-title"), kLounge);
        QCOMPARE(screens.text("voice-empty-text"), ui::kVoiceNotReady);
        QVERIFY(!screens.shown("voice-join") && !screens.shown("voice-leave") && !screens.shown("voice-footnote"));
        QVERIFY(!screens.shown("call-card-status"));
    }
};

QTEST_MAIN(UiVoiceTest)
#include "test_ui_voice.moc"
