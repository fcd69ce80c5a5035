// Call shortcuts on a real X server: the suite starts Xvfb, focuses a window of another X client
// and types with xdotool while Alice and Bob are in a real call on the local stack. Held, the
// push-to-talk key opens Alice's microphone and Bob hears her tone; released, the microphone
// closes after the release delay and Bob hears nothing; the other client's window still gets the
// key. The toggle combination mutes and unmutes as the call bar's button does.

#include "../media/pulse_io.h"
#include "voice_call_party.h"

#include "platform/platform_global_shortcuts.h"
#include "ui/shell/shell_scopes.h"
#include "ui/theme.h"
#include "ui/voice/voice_controls.h"
#include "voice/voice_shortcuts.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <xcb/xcb.h>

using namespace tolvane;
using namespace tolvane::test;
using voice::CallPhase;

namespace {

constexpr int kWaitMs = 30'000;

QString level(double value) { return QString::number(value, 'f', 0); }

// A private X server for the suite, on a display number it picks itself.
class XServer {
public:
    XServer()
    {
        // -noreset: the server would restart whenever its last client leaves.
        m_process.start(QStringLiteral(TOLVANE_XVFB),
                        QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                    QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-noreset"),
                                    QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_process.waitForStarted())
            return;
        QDeadlineTimer deadline(10'000);
        QByteArray out;
        while (!out.contains('\n') && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(200);
            out += m_process.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (ok)
            m_display = QStringLiteral(":%1").arg(number);
    }
    ~XServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5'000))
            m_process.kill();
    }
    [[nodiscard]] const QString& display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// Another program's window holding the keyboard focus (the game), counting the keys it receives.
class FocusedClient {
public:
    explicit FocusedClient(const QString& display)
    {
        m_connection = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 320, 240, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
        while (auto* event = xcb_wait_for_event(m_connection)) {
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            std::free(event);
            if (mapped)
                break;
        }
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
    }
    ~FocusedClient() { xcb_disconnect(m_connection); }

    [[nodiscard]] bool focused() const
    {
        auto* reply = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const bool ours = reply && reply->focus == m_window;
        std::free(reply);
        return ours;
    }
    // Key presses and releases received so far.
    [[nodiscard]] std::pair<int, int> keys()
    {
        while (auto* event = xcb_poll_for_event(m_connection)) {
            const auto type = event->response_type & 0x7f;
            m_presses += type == XCB_KEY_PRESS;
            m_releases += type == XCB_KEY_RELEASE;
            std::free(event);
        }
        return {m_presses, m_releases};
    }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    int m_presses = 0;
    int m_releases = 0;
};

bool seesMuted(const CallParty& viewer, const QString& identity, bool muted)
{
    for (const auto& person : viewer.voice->people())
        if (person.identity == identity)
            return person.muted == muted;
    return false;
}

voice::ShortcutSettings shortcuts(bool pushToTalk)
{
    voice::ShortcutSettings settings;
    settings.enabled = true;
    settings.toggleKey = QStringLiteral("Ctrl+Shift+M");
    settings.pushToTalk = pushToTalk;
    settings.talkKey = QStringLiteral("F8");
    return settings;
}

}  // namespace

class TestUiPushToTalk : public QObject {
    Q_OBJECT

    std::optional<StackEnv> m_env;
    std::optional<StackPeople> m_people;
    QTemporaryDir m_dir;
    std::unique_ptr<XServer> m_x;
    CallPair m_call;  // Alice speaks with processing off and push to talk, Bob listens

    void xdotool(const QStringList& arguments)
    {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_x->display());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TOLVANE_XDOTOOL), arguments);
        QVERIFY(process.waitForFinished(10'000));
        QCOMPARE(process.exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        ui::theme::setAnimationsEnabled(false);
        m_env = useStack();
        if (const char* missing = missingStackOrPulse(m_env))
            QSKIP(missing);
        if (QStringLiteral(TOLVANE_XVFB).endsWith(QLatin1String("NOTFOUND"))
            || QStringLiteral(TOLVANE_XDOTOOL).endsWith(QLatin1String("NOTFOUND")))
            QSKIP("needs Xvfb and xdotool");
        m_x = std::make_unique<XServer>();
        QVERIFY2(!m_x->display().isEmpty(), "Xvfb did not start");
        // The global keys talk to this X server; nothing here is a Wayland session.
        qputenv("DISPLAY", m_x->display().toLatin1());
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");

        QVERIFY(m_dir.isValid());
        m_people.emplace(*m_env);
        voice::AudioSettingsChange change;
        change.shortcuts = shortcuts(true);
        QVERIFY2(m_call.start(*m_people, *m_env, QDir(m_dir.path()), plainAudio().copyWith(change)),
                 "Qt did not list the PulseAudio fixture's devices");
    }

    void cleanupTestCase()
    {
        for (auto* party : {m_call.alice.get(), m_call.bob.get()})
            if (party && party->voice->connection())
                leaveFully(*party);
    }

    void aCombinationAnotherProgramHoldsIsRefused()
    {
        // Another program takes Ctrl+Alt+T for itself, as a desktop's terminal shortcut does.
        xcb_connection_t* other = xcb_connect(m_x->display().toLatin1().constData(), nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        const xcb_setup_t* setup = xcb_get_setup(other);
        xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        auto* mapping = xcb_get_keyboard_mapping_reply(
            other, xcb_get_keyboard_mapping(other, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
            nullptr);
        QVERIFY(mapping);
        const auto keycodeOf = [&](xcb_keysym_t keysym) {
            const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
            for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(mapping); ++i)
                if (keysyms[i] == keysym)
                    return static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
            return xcb_keycode_t(0);
        };
        const xcb_keycode_t t = keycodeOf('t');
        const xcb_keycode_t y = keycodeOf('y');
        std::free(mapping);
        QVERIFY(t != 0 && y != 0);
        const auto grab = [&](xcb_keycode_t keycode) {
            auto* error = xcb_request_check(other, xcb_grab_key_checked(other, 1, screen->root,
                                                                        XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, keycode,
                                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            const bool taken = !error;
            std::free(error);
            return taken;
        };
        QVERIFY(grab(t));

        const auto globalKeys = platform::makeGlobalShortcuts();
        QVERIFY(globalKeys->supported());
        voice::VoiceShortcuts keys(*m_call.alice->voice, globalKeys.get(), core::Clock::system());
        const auto held = platform::KeyCombination::fromText(QStringLiteral("Ctrl+Alt+T"));
        const auto free = platform::KeyCombination::fromText(QStringLiteral("Ctrl+Alt+Y"));
        QCOMPARE(keys.refusal(*held, voice::ShortcutSlot::toggle).value_or(QString()),
                 QStringLiteral("Another program already uses Ctrl+Alt+T as a shortcut. Choose another combination."));
        QVERIFY(!keys.refusal(*free, voice::ShortcutSlot::toggle));
        // Push to talk only watches its key, so it can share it with the other program.
        QVERIFY(!keys.refusal(*held, voice::ShortcutSlot::talk));
        // Trying a free combination leaves it free for others.
        QVERIFY(grab(y));
        xcb_disconnect(other);
    }

    void keysFromAnotherProgramDriveTheMicrophone()
    {
        auto& alice = *m_call.alice;
        auto& bob = *m_call.bob;
        const auto globalKeys = platform::makeGlobalShortcuts();
        QVERIFY2(globalKeys->supported(), "the X11 global keys did not start on Xvfb");
        voice::VoiceShortcuts keys(*alice.voice, globalKeys.get(), core::Clock::system());
        QCOMPARE(alice.voice->shortcuts(), &keys);

        const auto room = wait(alice.person.rooms->createRoom(QStringLiteral("Game night")));
        const auto bobsRoom = wait(bob.person.rooms->joinRoom(room.inviteCode));

        // Alice's call bar, as her room page shows it.
        QWidget window;
        new ui::ScopeHost(&window, ui::ScopeServices{nullptr, nullptr, nullptr, nullptr, alice.voice.get()});
        auto* layout = new QVBoxLayout(&window);
        auto* bar = new ui::VoiceControls(room);
        layout->addWidget(bar);
        window.resize(520, 300);
        window.show();

        wait(alice.voice->join(room));
        wait(bob.voice->join(bobsRoom));
        QTRY_VERIFY_WITH_TIMEOUT(alice.voice->phase() == CallPhase::connected && bob.voice->phase() == CallPhase::connected
                                     && alice.voice->encrypted() && bob.voice->encrypted()
                                     && alice.voice->people().size() == 2 && bob.voice->people().size() == 2,
                                 kWaitMs);
        QVERIFY(alice.voice->muted());
        auto* microphone = bar->findChild<QPushButton*>(QStringLiteral("voice-microphone"));
        auto* pushToTalk = bar->findChild<QLabel*>(QStringLiteral("voice-push-to-talk"));
        QVERIFY(microphone && pushToTalk);
        QVERIFY(microphone->isHidden() && !pushToTalk->isHidden());
        QCOMPARE(pushToTalk->text(), QStringLiteral("Push to talk · hold F8 to talk"));

        FocusedClient game(m_x->display());
        QVERIFY2(game.focused(), "the other client's window did not take the focus");

        // --- Nothing held: Bob hears nothing of the tone in Alice's microphone.
        TonePlayer tone(QStringLiteral("mic"));
        QVERIFY(tone.started());
        Recorder speaker(QStringLiteral("speaker.monitor"));
        QVERIFY(speaker.started());
        QTRY_VERIFY_WITH_TIMEOUT(speaker.windowsSinceMark() >= 10, kWaitMs);
        QVERIFY2(speaker.loudestSinceMark() < kToneSilent,
                 qPrintable("heard before the key: " + level(speaker.loudestSinceMark())));

        // --- Held: the microphone opens, Bob hears the tone and sees Alice's microphone on.
        xdotool({QStringLiteral("keydown"), QStringLiteral("F8")});
        QTRY_VERIFY_WITH_TIMEOUT(!alice.voice->muted(), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.toneLevel() > kToneHeard,
                                  qPrintable("Bob does not hear Alice while the key is held: " + level(speaker.toneLevel())),
                                  kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(seesMuted(bob, alice.id(), false), kWaitMs);
        QCOMPARE(pushToTalk->text(), QStringLiteral("Mic on · release F8 to mute"));
        // Still held a while later: still open (auto-repeat does not close it).
        speaker.mark();
        QTRY_VERIFY_WITH_TIMEOUT(speaker.windowsSinceMark() >= 5, kWaitMs);
        QVERIFY(!alice.voice->muted());
        QVERIFY2(speaker.loudestSinceMark() > kToneHeard, qPrintable(level(speaker.loudestSinceMark())));
        // The game got the key: push to talk only watches it.
        QTRY_VERIFY_WITH_TIMEOUT(game.keys().first >= 1, kWaitMs);

        // --- Released: the microphone closes only after the release delay, then Bob hears nothing.
        QElapsedTimer released;
        released.start();
        xdotool({QStringLiteral("keyup"), QStringLiteral("F8")});
        QTRY_VERIFY_WITH_TIMEOUT(alice.voice->muted(), kWaitMs);
        QVERIFY2(released.elapsed() >= voice::VoiceShortcuts::kReleaseDelay.count() - 20,
                 qPrintable(QStringLiteral("closed %1 ms after the release").arg(released.elapsed())));
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.toneLevel() >= 0 && speaker.toneLevel() < kToneSilent,
                                  qPrintable("still heard after the release: " + level(speaker.toneLevel())), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(seesMuted(bob, alice.id(), true), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(game.keys().second >= 1, kWaitMs);

        // --- The toggle combination: unmutes and mutes as the call bar's button.
        voice::AudioSettingsChange change;
        change.shortcuts = shortcuts(false);
        wait(alice.voice->updateAudio(alice.voice->audioSettings().copyWith(change)));
        QVERIFY2(!keys.problem(), qPrintable(keys.problem().value_or(QString())));
        QTRY_VERIFY(!microphone->isHidden() && pushToTalk->isHidden());
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+m")});
        QTRY_VERIFY_WITH_TIMEOUT(!alice.voice->muted(), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.toneLevel() > kToneHeard,
                                  qPrintable("Bob does not hear Alice after the toggle: " + level(speaker.toneLevel())),
                                  kWaitMs);
        QCOMPARE(microphone->text(), QStringLiteral("Mute microphone"));
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+m")});
        QTRY_VERIFY_WITH_TIMEOUT(alice.voice->muted(), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.toneLevel() >= 0 && speaker.toneLevel() < kToneSilent,
                                  qPrintable("still heard after the toggle: " + level(speaker.toneLevel())), kWaitMs);
        QVERIFY(!alice.voice->callMessage());

        // --- After the call the keys are the system's again: the toggle reaches the game.
        leaveFully(alice);
        const int before = game.keys().first;
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+m")});
        QTRY_VERIFY_WITH_TIMEOUT(game.keys().first > before, kWaitMs);
        leaveFully(bob);
    }
};

QTEST_MAIN(TestUiPushToTalk)
#include "test_ui_push_to_talk.moc"
