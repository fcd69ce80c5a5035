// The audio settings page, the device picker and the personal volume sheet. The page and the sheet
// run on a real VoiceController over the in-memory room (voice_fixture.h); the device picker runs
// on the real media engine against the private PulseAudio daemon of the "pulse" fixture (inputs
// "Microphone" and "Headset", outputs "Speaker" and "Headphones"). Only the faults that daemon
// cannot show (a failing device listing, a device without a name) use a scripted device source.

#include "core/core_task.h"
#include "rtc/media/media_engine.h"
#include "ui/audio_settings/audio_device_source.h"
#include "ui/audio_settings/audio_devices.h"
#include "ui/audio_settings/audio_participant_volume.h"
#include "ui/audio_settings/audio_percent_slider.h"
#include "ui/audio_settings/audio_settings_page.h"
#include "ui/audio_settings/audio_shortcuts.h"
#include "ui/audio_settings/audio_switch.h"
#include "ui/kit/announce.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/page_stack.h"
#include "ui/theme.h"

#include "system_keys.h"
#include "test_wait.h"
#include "voice/voice_shortcuts.h"
#include "voice_fixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

using namespace tolvane;
using namespace tolvane::test;
using namespace tolvane::ui;
using voice::AudioSettings;
using voice::AudioSettingsChange;
using voice::CallPhase;

namespace {

// PulseAudio reports devices asynchronously, so waits for a device to appear get 15 seconds
// instead of the 5 that QTRY_VERIFY allows by default.
constexpr int kDeviceTimeoutMs = 15'000;

// Searches the whole tree below root by object name. The result is null when the name is missing
// or the widget has another type, so tests also use it to show that a control doesn't exist.
template <typename T>
T *named(const QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

// A window with a page stack, sized like the app, shown offscreen.
struct Window {
    // Owns the stack and, through it, the pushed pages. Tests declare the Window after the world
    // or device source its pages point to; C++ destroys locals in reverse order, so the pages go
    // first.
    QWidget widget;
    PageStack *stack;

    Window()
    {
        auto *layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        stack = new PageStack(&widget);
        layout->addWidget(stack);
        widget.resize(720, 1100);
        widget.show();
    }
};

// --- slider input, as a mouse does it

QRect handleAt(QSlider *slider, int position)
{
    // Asks the style where the handle would be at the given position, without moving the slider.
    // The option is filled in by hand because QSlider's own initStyleOption() is protected.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = position;
    option.sliderValue = position;
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.upsideDown = false;
    option.subControls = QStyle::SC_All;
    if (slider->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

// Grabs the handle and moves it one step at a time to `target`, still held.
void grabAndDrag(QSlider *slider, int target)
{
    // The press must land on the handle itself. A press on the groove would make the slider page
    // or jump instead of starting a drag, which the next check would show.
    QTest::mousePress(slider, Qt::LeftButton, {}, handleAt(slider, slider->value()).center());
    QVERIFY(slider->isSliderDown());
    // The loop stops one step past the target so that the target itself is visited: from 20 to 8
    // the direction is -1, the mouse moves to 19, 18 and so on down to 8, and 7 ends it. If the
    // slider is already at the target, the mouse doesn't move at all.
    const int direction = target < slider->value() ? -1 : 1;
    for (int position = slider->value() + direction; position != target + direction; position += direction)
        QTest::mouseMove(slider, handleAt(slider, position).center());
    QCOMPARE(slider->value(), target);
}

// Releases at the handle's present position, so letting go adds no movement of its own. That also
// holds when the page has already taken the drag back and moved the handle.
void letGo(QSlider *slider)
{
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handleAt(slider, slider->sliderPosition()).center());
}

// --- what the page lets the user touch

QStringList pageControls(bool withDevices)
{
    // The two device fields are only expected when the page was given a device source; the other
    // controls belong to any audio settings page.
    QStringList names{QStringLiteral("output-volume-slider"), QStringLiteral("noise-reduction-switch"),
                      QStringLiteral("echo-cancellation-switch"), QStringLiteral("auto-gain-switch"),
                      QStringLiteral("audio-reset")};
    if (withDevices)
        names << QStringLiteral("audio-input-device") << QStringLiteral("audio-output-device");
    return names;
}

// Names of the controls whose enabled state is not `enabled`.
QStringList controlsNot(const QWidget *page, bool enabled, bool withDevices)
{
    // A control that can't be found counts as wrong too, so an empty result means that the listed
    // controls exist and have the expected state. The names end up in the failure message.
    QStringList wrong;
    for (const QString &name : pageControls(withDevices)) {
        auto *control = named<QWidget>(page, name);
        if (!control || control->isEnabled() != enabled)
            wrong << name;
    }
    return wrong;
}

// Counts the audio changes the controller starts (each one sets savingAudio).
struct AudioChanges {
    // Number of saves begun since this object was built. Changes made earlier, such as a test's
    // starting settings, aren't included.
    int started = 0;
    bool saving = false;

    // The connection captures this, so the object has to stay where it was built; a copy or move
    // would leave the counting with the old one.
    explicit AudioChanges(voice::VoiceController *controller)
    {
        QObject::connect(controller, &core::Notifier::changed, controller, [this, controller] {
            // Counts the step from not saving to saving. The controller may emit changed several
            // times during one save: readings of false, true, true, false add up to 1.
            if (controller->savingAudio() && !saving)
                ++started;
            saving = controller->savingAudio();
        });
    }
};

// --- device sources

// The real media engine once the daemon's devices are listed.
bool hasDevice(const QList<AudioDevice> &devices, const QString &label)
{
    // Compares the whole label, so "Headset" doesn't match a longer name that contains it.
    return std::any_of(devices.begin(), devices.end(), [&](const AudioDevice &d) { return d.label == label; });
}

// Gives the id of the first device with this label, or an empty string when there is none. Callers
// that need a real device check for the empty result.
QString idOf(const QList<AudioDevice> &devices, const QString &label)
{
    for (const AudioDevice &device : devices)
        if (device.label == label)
            return device.id;
    return {};
}

// Runs pactl against the fixture's daemon; its output, trimmed (a module index for load-module).
QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    // A program that can't be started, takes over 10 seconds or exits with an error gives an empty
    // string. Loading a module prints its index, so callers can take an empty result there as
    // failure.
    if (!process.waitForFinished(10'000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Scripted answers for what the daemon cannot show.
class ScriptedDeviceSource final : public AudioDeviceSource {
public:
    // Makes inputDevices() fail while outputDevices() goes on answering, so a listing that fails
    // halfway can be shown. Tests set these fields directly and may change them between two
    // listings.
    bool failListing = false;
    QList<AudioDevice> inputs;
    QList<AudioDevice> outputs;

    QCoro::Task<> initialise() override { co_return; }
    QCoro::Task<QList<AudioDevice>> inputDevices() override
    {
        // Thrown inside a coroutine, the error is kept in the task and comes out where the picker
        // awaits the list, not where it calls this function.
        if (failListing)
            throw rtc::media::MediaError(QStringLiteral("listing failed"));
        co_return QList<AudioDevice>(inputs);  // a copy: co_return of a member moves out of it
    }
    QCoro::Task<QList<AudioDevice>> outputDevices() override { co_return QList<AudioDevice>(outputs); }
    // An empty id stands for no current device, and the select functions below do nothing, so the
    // picker never sees a selection from this source.
    [[nodiscard]] QString currentInputId() const override { return {}; }
    [[nodiscard]] QString currentOutputId() const override { return {}; }
    QCoro::Task<> selectInput(QString) override { co_return; }
    QCoro::Task<> selectOutput(QString) override { co_return; }
};

// The field's entries in display order, for comparing the whole list at once.
QStringList entries(const QComboBox *field)
{
    QStringList texts;
    for (int i = 0; i < field->count(); ++i)
        texts << field->itemText(i);
    return texts;
}

// The call situations a data row can ask for. The switch in pageFollowsTheCallPhase() turns each
// into real calls on the controller.
enum class Phase { Idle, Connecting, Connected, Reconnecting };

bool inCall(const voice::VoiceController &controller, const QString &identity)
{
    // Kept in a local so that begin() and end() belong to the same list.
    const QList<domain::VoicePerson> people = controller.people();
    return std::any_of(people.begin(), people.end(),
                       [&](const domain::VoicePerson &p) { return p.identity == identity; });
}

} // namespace

// Lets the type be used as a test data column; the macro has to stand at global scope, outside the
// namespaces.
Q_DECLARE_METATYPE(Phase)
Q_DECLARE_METATYPE(tolvane::voice::AudioSettings)

class AudioSettingsTest : public QObject {
    Q_OBJECT

private slots:
    // Builds one media engine for the whole run and waits until the daemon's devices are listed,
    // so the picker tests can rely on them. If this fails, Qt Test doesn't run the tests that
    // follow.
    void initTestCase()
    {
        theme::setAnimationsEnabled(false);
        m_engine = std::make_unique<rtc::media::MediaEngine>();
        // The room client library is made ready the way the application does it.
        m_devices = std::make_unique<MediaEngineDeviceSource>(*m_engine, liveKitLibraryInitialiser());
        // PulseAudio devices are listed asynchronously after start-up.
        QTRY_VERIFY_WITH_TIMEOUT(hasDevice(m_engine->inputDevices(), QStringLiteral("Headset"))
                                     && hasDevice(m_engine->outputDevices(), QStringLiteral("Headphones")),
                                 kDeviceTimeoutMs);
    }

    void cleanupTestCase()
    {
        // The device source holds a reference to the engine, so it has to go first.
        m_devices.reset();
        m_engine.reset();
    }

    // --- the page

    void pageFollowsTheCallPhase_data()
    {
        // The controls are usable without a call and in a connected one, but locked while the call
        // is connecting or reconnecting. The title and text depend only on whether there is a
        // call, so three rows share the same wording.
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString idle =
            QStringLiteral("Preferences are saved on this device. Every call starts with your microphone muted.");
        const QString inCall = QStringLiteral("Changes apply to this call and are saved on this device.");
        QTest::newRow("no call") << Phase::Idle << true << QStringLiteral("Ready for your next call") << idle;
        QTest::newRow("connecting") << Phase::Connecting << false << QStringLiteral("Your mic is muted") << inCall;
        QTest::newRow("connected") << Phase::Connected << true << QStringLiteral("Your mic is muted") << inCall;
        QTest::newRow("reconnecting") << Phase::Reconnecting << false << QStringLiteral("Your mic is muted")
                                      << inCall;
    }

    // Brings the controller into the row's phase with the page already open, then compares the
    // title, the text and the state of the controls. Reconnecting is checked inside its own case
    // because it is over before the common checks would run.
    void pageFollowsTheCallPhase()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, enabled);
        QFETCH(QString, title);
        QFETCH(QString, text);

        VoiceWorld world;
        auto &alice = world.add(QStringLiteral("alice"));
        Window window;
        auto *page = new AudioSettingsPage(alice.controller.get(), m_devices.get());
        window.stack->push(page);
        // The picker lists its devices asynchronously, and its two fields are among the controls
        // checked below, so the listing has to be finished first.
        QTRY_VERIFY(!page->devicePicker()->isBusy());

        QStringList wrong;
        QString shownTitle;
        // Holds the unfinished join of the connecting row. It can't be awaited before the checks,
        // since it only completes once the test releases the token answer.
        std::optional<QCoro::Task<>> joining;
        switch (phase) {
        case Phase::Idle: break;
        case Phase::Connecting:
            alice.http.setAnswer({});  // the token request waits for the test
            joining.emplace(alice.controller->join(voiceRoom()));
            // Checked without waiting: join() runs up to its first suspension as soon as it is
            // called, and by then the phase has already changed.
            QCOMPARE(alice.controller->phase(), CallPhase::connecting);
            break;
        case Phase::Connected: wait(alice.controller->join(voiceRoom())); break;
        case Phase::Reconnecting: {
            wait(alice.controller->join(voiceRoom()));
            // Looked at while the controller says reconnecting (the page was told first).
            bool seen = false;
            auto *controller = alice.controller.get();
            // The phase passes by during simulateReconnect(), so it has to be caught from the
            // signal. The page connected when it was built, and Qt calls slots in the order they
            // were connected, so the page has already updated when this runs. The results are
            // stored and compared outside because a failing QCOMPARE in here would only leave the
            // lambda.
            auto link = QObject::connect(controller, &core::Notifier::changed, controller, [&] {
                if (controller->phase() == CallPhase::reconnecting && !seen) {
                    seen = true;
                    wrong = controlsNot(page, enabled, true);
                    shownTitle = named<QLabel>(page, QStringLiteral("audio-status-title"))->text();
                }
            });
            world.server.simulateReconnect(QStringLiteral("alice"));
            QVERIFY(seen);
            QObject::disconnect(link);
            QCOMPARE(shownTitle, title);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u' ')));
            // The reconnect ends by itself; the controls must then be usable again without the
            // page being rebuilt.
            QTRY_COMPARE(controller->phase(), CallPhase::connected);
            QVERIFY(controlsNot(page, true, true).isEmpty());
            wait(alice.controller->leave());
            // The common checks below expect the row's phase to be still in force, and here the
            // call has already been left.
            return;
        }
        }
        QCOMPARE(named<QLabel>(page, QStringLiteral("audio-settings-title"))->text(), QStringLiteral("Audio settings"));
        QCOMPARE(named<QLabel>(page, QStringLiteral("audio-status-title"))->text(), title);
        QCOMPARE(named<QLabel>(page, QStringLiteral("audio-status-text"))->text(), text);
        QCOMPARE(page->canChange(), enabled);
        wrong = controlsNot(page, enabled, true);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u' ')));
        // The microphone volume is never offered in this build.
        QVERIFY(!named<QWidget>(page, QStringLiteral("input-volume")));
        if (joining) {
            // Lets the held token request succeed, so the join can finish and the page is seen
            // going from locked to usable.
            alice.http.release(tokenAnswer(QStringLiteral("alice")));
            wait(std::move(*joining));
            QVERIFY(controlsNot(page, true, true).isEmpty());
        }
        wait(alice.controller->leave());
    }

    // Follows a drag from press to release. While the handle is held only the percentage label
    // moves; the controller hears of the new level once, at the release, and saves it.
    void playbackDragSendsOneChangeAtRelease()
    {
        VoiceWorld world;
        auto &alice = world.add(QStringLiteral("alice"));
        Window window;
        auto *page = new AudioSettingsPage(alice.controller.get());
        window.stack->push(page);
        AudioChanges changes(alice.controller.get());
        auto *slider = named<PercentSlider>(page, QStringLiteral("output-volume-slider"));
        auto *percent = named<QLabel>(page, QStringLiteral("output-volume-percent"));
        QVERIFY(slider && percent);
        // 20 steps cover 0% to 100%, so one step is 5% and step 8 is 40%.
        QCOMPARE(slider->steps(), 20);
        QCOMPARE(percent->text(), QStringLiteral("100%"));

        grabAndDrag(slider, 8);  // 100% -> 40% in 5% steps
        QCOMPARE(percent->text(), QStringLiteral("40%"));
        // A change for each step of the drag would show here as 12 saves.
        QCOMPARE(changes.started, 0);
        QCOMPARE(alice.controller->audioSettings().outputVolume(), 1.0);
        // A rebuild during the drag keeps the dragged level.
        emit alice.controller->changed();
        QCOMPARE(percent->text(), QStringLiteral("40%"));

        letGo(slider);
        QTRY_COMPARE(alice.controller->audioSettings().outputVolume(), 0.4);
        QTRY_VERIFY(!alice.controller->savingAudio());
        QCOMPARE(changes.started, 1);
        QCOMPARE(percent->text(), QStringLiteral("40%"));
        // Reads the settings back from storage, which shows that the level was saved and not just
        // kept in the controller's memory.
        QCOMPARE(wait(alice.audio->load()).outputVolume(), 0.4);

        auto *accessible = QAccessible::queryAccessibleInterface(slider);
        QVERIFY(accessible);
        // The slider counts in steps, but a screen reader must hear the percentage: 40, not 8.
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("40 percent"));
    }

    // When the media layer refuses a new level, the page must not go on showing it. The label and
    // the slider return to the 100% still in force, the controller's sentence appears, and the
    // call and the controls carry on.
    void rejectedPlaybackChangeShowsTheLevelInForce()
    {
        VoiceWorld world;
        auto &alice = world.add(QStringLiteral("alice"));
        auto &bob = world.add(QStringLiteral("bob"));
        wait(alice.controller->join(voiceRoom()));
        wait(bob.controller->join(voiceRoom()));
        // The playback level is applied to the tracks of other people. Without a track that alice
        // receives there would be no gain to set, and the scripted failure would never happen.
        bob.room->publishAudioTrack();
        QTRY_VERIFY(world.server.isSubscribed(QStringLiteral("alice"), QStringLiteral("bob")));
        Window window;
        auto *page = new AudioSettingsPage(alice.controller.get());
        window.stack->push(page);
        auto *slider = named<PercentSlider>(page, QStringLiteral("output-volume-slider"));
        auto *percent = named<QLabel>(page, QStringLiteral("output-volume-percent"));
        auto *message = named<QLabel>(page, QStringLiteral("audio-message"));

        alice.media->failVolumeTimes = 1;  // the new gain fails; putting the old one back works
        grabAndDrag(slider, 8);
        letGo(slider);
        QTRY_VERIFY(alice.controller->audioMessage().has_value());
        QTRY_VERIFY(!alice.controller->savingAudio());
        QCOMPARE(alice.controller->phase(), CallPhase::connected);
        QCOMPARE(alice.controller->audioSettings().outputVolume(), 1.0);
        QCOMPARE(percent->text(), QStringLiteral("100%"));
        // The handle has to go back as well, not only the label; otherwise the next drag would
        // start from a level that was never applied.
        QCOMPARE(slider->level(), 1.0);
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), *alice.controller->audioMessage());
        QVERIFY(page->canChange());
        wait(bob.controller->leave());
        wait(alice.controller->leave());
    }

    // A reconnect locks the controls in the middle of a drag. The drag ends there, the page
    // returns to the level in force, and the mouse release that comes later must not send
    // anything.
    void reconnectDuringDragDropsTheDraggedLevel()
    {
        VoiceWorld world;
        auto &alice = world.add(QStringLiteral("alice"));
        wait(alice.controller->join(voiceRoom()));
        Window window;
        auto *page = new AudioSettingsPage(alice.controller.get());
        window.stack->push(page);
        AudioChanges changes(alice.controller.get());
        auto *slider = named<PercentSlider>(page, QStringLiteral("output-volume-slider"));
        auto *percent = named<QLabel>(page, QStringLiteral("output-volume-percent"));

        grabAndDrag(slider, 8);
        QCOMPARE(percent->text(), QStringLiteral("40%"));
        world.server.simulateReconnect(QStringLiteral("alice"));
        QTRY_COMPARE(alice.controller->phase(), CallPhase::connected);
        // The slider is usable again after the reconnect but no longer held, which shows that the
        // old drag wasn't resumed.
        QVERIFY(slider->isEnabled());
        QVERIFY(!slider->isSliderDown());
        QCOMPARE(percent->text(), QStringLiteral("100%"));
        // The user's hand is still on the button at this point, so the release reaches a slider
        // that has already given up the drag.
        letGo(slider);
        QCOMPARE(changes.started, 0);
        QCOMPARE(alice.controller->audioSettings().outputVolume(), 1.0);
        wait(alice.controller->leave());
    }

    void switchesAndResetChangeTheirFields_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<AudioSettings>("before");
        QTest::addColumn<AudioSettings>("after");
        const AudioSettings defaults;
        // Builds settings that differ from the base in one field. The field is passed as a pointer
        // to a member, so change.*field sets just that one and copyWith() keeps the rest.
        const auto with = [](const AudioSettings &base, auto field, auto value) {
            AudioSettingsChange change;
            change.*field = value;
            return base.copyWith(change);
        };
        QTest::newRow("noise reduction") << QStringLiteral("noise-reduction-switch") << defaults
                                         << with(defaults, &AudioSettingsChange::noiseReduction, false);
        QTest::newRow("echo cancellation") << QStringLiteral("echo-cancellation-switch") << defaults
                                           << with(defaults, &AudioSettingsChange::echoCancellation, false);
        // Starts with the switch off, so this row covers turning a switch on; the two rows above
        // cover turning one off.
        const AudioSettings gainOff = with(defaults, &AudioSettingsChange::autoGain, false);
        QTest::newRow("automatic mic level on") << QStringLiteral("auto-gain-switch") << gainOff << defaults;
        // All three switches start off here, so reset has to restore several fields together.
        const AudioSettings tuned(1.0, 0.25, false, false, false, voice::AudioRoute::automatic);
        QTest::newRow("reset") << QStringLiteral("audio-reset") << tuned << defaults;
    }

    // One click must produce one saved change and touch nothing else. The settings are compared as
    // a whole, so a control that altered another field would fail the row.
    void switchesAndResetChangeTheirFields()
    {
        QFETCH(QString, control);
        QFETCH(AudioSettings, before);
        QFETCH(AudioSettings, after);

        VoiceWorld world;
        auto &alice = world.add(QStringLiteral("alice"));
        // Applied before the page and the counter exist, so this first save isn't counted and the
        // page opens showing the starting settings.
        wait(alice.controller->updateAudio(before));
        Window window;
        auto *page = new AudioSettingsPage(alice.controller.get());
        window.stack->push(page);
        AudioChanges changes(alice.controller.get());

        auto *button = named<QAbstractButton>(page, control);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(!alice.controller->savingAudio());
        // Also 1 for reset, which restores several fields in a single save.
        QCOMPARE(changes.started, 1);
        QVERIFY(alice.controller->audioSettings() == after);
        QVERIFY(wait(alice.audio->load()) == after);
        // The page shows what is now in force.
        const QList<std::pair<QString, bool>> shown{
            {QStringLiteral("noise-reduction"), after.noiseReduction()},
            {QStringLiteral("echo-cancellation"), after.echoCancellation()},
            {QStringLiteral("auto-gain"), after.autoGain()}};
        for (const auto &[id, value] : shown)
            QCOMPARE(named<AudioSwitch>(page, id)->value(), value);
        QCOMPARE(named<QLabel>(page, QStringLiteral("output-volume-percent"))->text(),
                 percentText(after.outputVolume()));
    }

    // When storing fails, the sentence must be both shown and spoken, and the controls must stay
    // usable for another try.
    void failedSaveShowsAndAnnouncesTheSentence()
    {
        VoiceWorld world;
        auto &alice = world.add(QStringLiteral("alice"));
        alice.failSaves = true;
        Window window;
        auto *page = new AudioSettingsPage(alice.controller.get());
        window.stack->push(page);
        // Attached before the click, so an announcement made while the save fails is not missed.
        QSignalSpy announced(Announcer::instance(), &Announcer::announced);
        auto *message = named<QLabel>(page, QStringLiteral("audio-message"));
        QVERIFY(message->isHidden());

        QTest::mouseClick(named<QAbstractButton>(page, QStringLiteral("echo-cancellation-switch")), Qt::LeftButton);
        QTRY_VERIFY(!alice.controller->savingAudio());
        QCOMPARE(message->text(), voice::kAudioNotSaved);
        QVERIFY(message->isVisible());
        // Searches all announcements instead of the last one, since the page may speak other texts
        // too; argument 1 holds the text.
        QVERIFY(std::any_of(announced.begin(), announced.end(),
                            [](const QList<QVariant> &args) { return args.at(1).toString() == voice::kAudioNotSaved; }));
        QVERIFY(page->canChange());
    }

    // Records shortcuts by pressing them, as a user does. One page goes through switching on,
    // recording, cancelling and three refusals, each building on the keys stored before it; a
    // second page shows the case without global keys.
    void shortcutsAreRecordedByPressingThem()
    {
        VoiceWorld world;
        auto &alice = world.add(QStringLiteral("alice"));
        SystemKeys keys;
        // Stands for a combination that another program has already taken; recording it later must
        // be refused.
        keys.heldByOthers.insert(QStringLiteral("Ctrl+Alt+T"));
        // Connects the controller to the simulated system keys. It is built before the page, so
        // the page finds shortcut support in place when it opens.
        voice::VoiceShortcuts shortcuts(*alice.controller, &keys, world.clock);
        Window window;
        auto *page = new AudioSettingsPage(alice.controller.get());
        window.stack->push(page);
        auto *toggle = named<ShortcutField>(page, QStringLiteral("shortcut-toggle"));
        auto *talk = named<ShortcutField>(page, QStringLiteral("shortcut-talk"));
        auto *message = named<QLabel>(page, QStringLiteral("shortcut-message"));
        // Loads from storage at each call, so the checks see what was really saved and not what
        // the page displays.
        const auto stored = [&] { return wait(alice.audio->load()).shortcuts(); };

        // Off by default: only the switch shows.
        QVERIFY(!toggle->isVisible());
        QTest::mouseClick(named<QAbstractButton>(page, QStringLiteral("shortcuts-enabled-switch")), Qt::LeftButton);
        QTRY_VERIFY(stored().enabled);
        QVERIFY(toggle->isVisible());
        QCOMPARE(toggle->text(), kShortcutNotSet);

        // Modifiers alone wait for the key that completes the combination.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(toggle->text(), kShortcutRecording);
        QTest::keyClick(toggle, Qt::Key_Control, Qt::ControlModifier);
        // Ctrl alone can't be a shortcut, so the field is still listening and takes the next key
        // together with the modifiers held.
        QVERIFY(toggle->recording());
        QTest::keyClick(toggle, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(stored().toggleKey, QStringLiteral("Ctrl+Shift+K"));
        QCOMPARE(toggle->text(), QStringLiteral("Ctrl+Shift+K"));
        QVERIFY(message->isHidden());

        // Esc cancels and keeps the key.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTest::keyClick(toggle, Qt::Key_Escape);
        QVERIFY(!toggle->recording());
        QCOMPARE(toggle->text(), QStringLiteral("Ctrl+Shift+K"));

        QTest::mouseClick(talk, Qt::LeftButton);
        // A single key without modifiers is accepted here. Storing F8 for push-to-talk also
        // prepares the refusal of the same key for the toggle below.
        QTest::keyClick(talk, Qt::Key_F8);
        QTRY_COMPARE(stored().talkKey, QStringLiteral("F8"));

        // Refused: the sentence shows and the previous key stays.
        const QList<std::pair<std::pair<Qt::Key, Qt::KeyboardModifiers>, QString>> refused{
            {{Qt::Key_T, Qt::ControlModifier | Qt::AltModifier},
             QStringLiteral("Another program already uses Ctrl+Alt+T as a shortcut. Choose another combination.")},
            {{Qt::Key_F8, Qt::NoModifier}, QStringLiteral("F8 is already your push-to-talk key.")},
            {{Qt::Key_CapsLock, Qt::NoModifier}, voice::kShortcutUnknownKey},
        };
        for (const auto &[key, sentence] : refused) {
            // A refusal ends the recording, so each round starts it again with a click. The three
            // rounds are a key held by another program, a key used by the other field and a key
            // that can't be used.
            QTest::mouseClick(toggle, Qt::LeftButton);
            QTest::keyClick(toggle, key.first, key.second);
            QCOMPARE(message->text(), sentence);
            QVERIFY(message->isVisible());
            QCOMPARE(toggle->text(), QStringLiteral("Ctrl+Shift+K"));
        }
        QCOMPARE(stored().toggleKey, QStringLiteral("Ctrl+Shift+K"));

        // A session without global keys says so and offers nothing to change.
        keys.hasGlobalKeys = false;
        // A new page is needed because the first one was built while global keys were available.
        auto *other = new AudioSettingsPage(alice.controller.get());
        window.stack->push(other);
        QCOMPARE(named<QLabel>(other, QStringLiteral("shortcut-message"))->text(), voice::kShortcutsUnsupported);
        QVERIFY(!named<QAbstractButton>(other, QStringLiteral("shortcuts-enabled-switch"))->isEnabled());
        // isVisibleTo() asks whether the field would show when its page does, so the answer
        // doesn't depend on the page being on screen.
        QVERIFY(!named<ShortcutField>(other, QStringLiteral("shortcut-toggle"))->isVisibleTo(other));
    }

    // --- the personal volume sheet

    void personalVolumeLevels()
    {
        // Takes one person's level through a drag, the Home key and the reset button, and checks
        // after each that the controller and the label agree. The level belongs to the listener:
        // the other person's own settings must not change.
        VoiceWorld world;
        auto &alice = world.add(QStringLiteral("alice"));
        auto &bob = world.add(QStringLiteral("bob"));
        wait(alice.controller->join(voiceRoom()));
        wait(bob.controller->join(voiceRoom()));
        const QString bobId = QStringLiteral("bob");
        QTRY_VERIFY(inCall(*alice.controller, bobId));
        Window window;
        BottomSheet *sheet = openParticipantVolume(&window.widget, alice.controller.get(),
                                                   {bobId, QStringLiteral("Bob"), false, false, false});
        auto *slider = named<PercentSlider>(sheet, QStringLiteral("participant-volume"));
        auto *level = named<QLabel>(sheet, QStringLiteral("participant-volume-level"));
        auto *reset = named<QPushButton>(sheet, QStringLiteral("participant-volume-reset"));
        QVERIFY(slider && level && reset);
        QTRY_VERIFY(slider->isVisible());
        // 40 steps of 5% reach 200%, twice the range of the playback slider, so step 30 below
        // means 150%.
        QCOMPARE(slider->steps(), 40);
        QCOMPARE(level->text(), QStringLiteral("100%"));
        QVERIFY(slider->isEnabled() && reset->isEnabled());
        QVERIFY(named<QLabel>(sheet, QStringLiteral("participant-volume-absent"))->isHidden());

        // A drag only shows the pending level; the release applies it.
        grabAndDrag(slider, 30);
        QCOMPARE(level->text(), QStringLiteral("150%"));
        // Nothing has been applied yet: the label already says 150% while the controller still
        // holds 1.0.
        QCOMPARE(alice.controller->participantVolume(bobId), 1.0);
        letGo(slider);
        QTRY_COMPARE(alice.controller->participantVolume(bobId), 1.5);
        QTRY_COMPARE(named<QPushButton>(sheet, QStringLiteral("participant-volume-done"))->text(),
                     QStringLiteral("Done"));

        // Home takes it to 0: muted for this user only.
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Home);
        QTRY_COMPARE(alice.controller->participantVolume(bobId), 0.0);
        QTRY_COMPARE(level->text(), QStringLiteral("Muted for you"));
        // Muting someone is one-sided, so bob still hears alice at the normal level.
        QCOMPARE(bob.controller->participantVolume(QStringLiteral("alice")), 1.0);

        // A click on a disabled button does nothing, so the test waits until the previous change
        // has been dealt with and reset can be used.
        QTRY_VERIFY(reset->isEnabled());
        QTest::mouseClick(reset, Qt::LeftButton);
        QTRY_COMPARE(alice.controller->participantVolume(bobId), 1.0);
        QTRY_COMPARE(level->text(), QStringLiteral("100%"));
        QCOMPARE(QAccessible::queryAccessibleInterface(slider)->text(QAccessible::Value),
                 QStringLiteral("100 percent"));
        // Levels are stored for each user under the other person's identity. The fallback of -1
        // makes a missing entry fail, so the reset must have saved 1.0 explicitly.
        QCOMPARE(wait(alice.levels->load(QStringLiteral("alice"))).value(bobId, -1), 1.0);
        wait(bob.controller->leave());
        wait(alice.controller->leave());
    }

    // The person may leave while the sheet about them is open. The sheet then stays, ends a drag
    // in progress without applying it, locks its controls and says why; Done still closes it and
    // completes the awaiting task.
    void sheetOutlivesThePersonLeaving()
    {
        VoiceWorld world;
        auto &alice = world.add(QStringLiteral("alice"));
        auto &bob = world.add(QStringLiteral("bob"));
        wait(alice.controller->join(voiceRoom()));
        wait(bob.controller->join(voiceRoom()));
        const QString bobId = QStringLiteral("bob");
        QTRY_VERIFY(inCall(*alice.controller, bobId));
        Window window;
        bool closed = false;
        // A coroutine lambda reads its captures from the lambda object, so showing has to stay
        // alive until the task is finished; calling a temporary lambda here would leave the
        // captures dangling.
        auto showing = [&]() -> QCoro::Task<> {
            co_await showParticipantVolume(&window.widget, alice.controller.get(),
                                           {bobId, QStringLiteral("Bob"), false, false, false});
            closed = true;
        };
        // Starts at once and runs until the sheet is waiting for its result, which is why the
        // sheet can be looked up on the next line.
        auto running = showing();
        auto *sheet = named<BottomSheet>(&window.widget, QStringLiteral("participant-volume-sheet"));
        QVERIFY(sheet);
        auto *slider = named<QSlider>(sheet, QStringLiteral("participant-volume"));
        auto *reset = named<QPushButton>(sheet, QStringLiteral("participant-volume-reset"));
        auto *absent = named<QLabel>(sheet, QStringLiteral("participant-volume-absent"));
        QTRY_VERIFY(slider->isEnabled() && reset->isEnabled());
        QVERIFY(!absent->isVisible());

        // Bob leaves while his level is being dragged: the drag ends, nothing is applied.
        grabAndDrag(slider, 30);
        QCOMPARE(named<QLabel>(sheet, QStringLiteral("participant-volume-level"))->text(), QStringLiteral("150%"));
        wait(bob.controller->leave());
        QTRY_VERIFY(!slider->isEnabled());
        QVERIFY(!slider->isSliderDown());
        // The pending 150% is dropped and the level in force is shown again.
        QCOMPARE(named<QLabel>(sheet, QStringLiteral("participant-volume-level"))->text(), QStringLiteral("100%"));
        // The release arrives after the slider was locked and must not apply the abandoned level.
        letGo(slider);
        QCOMPARE(alice.controller->participantVolume(bobId), 1.0);
        QVERIFY(!reset->isEnabled());
        QVERIFY(absent->isVisible());
        QCOMPARE(absent->text(), QStringLiteral("This person is no longer in your call."));
        QCOMPARE(alice.controller->phase(), CallPhase::connected);

        auto *done = named<QPushButton>(sheet, QStringLiteral("participant-volume-done"));
        // Done is the one button that stays usable, so the user isn't stuck with a sheet that has
        // nothing left to change.
        QVERIFY(done->isEnabled());
        QTest::mouseClick(done, Qt::LeftButton);
        QTRY_VERIFY(closed);
        // The flag is set by the coroutine's last statement; awaiting the task also brings out an
        // error it might have ended with.
        wait(std::move(running));
        wait(alice.controller->leave());
    }

    // --- the device picker

    void pickerListsAndSelectsPulseDevices_data()
    {
        QTest::addColumn<bool>("input");
        QTest::newRow("microphone") << true;
        QTest::newRow("playback") << false;
    }

    // Chooses a device through the real drop-down list and checks that the choice reaches the
    // engine. The same steps run for the microphone and the playback field, and an id that doesn't
    // exist must then leave the choice as it was.
    void pickerListsAndSelectsPulseDevices()
    {
        QFETCH(bool, input);
        Window window;
        auto *picker = new DesktopAudioDevices(m_devices.get());
        window.stack->push(picker);
        QTRY_VERIFY(!picker->isBusy());
        QVERIFY(!picker->error());
        QComboBox *field = input ? picker->inputField() : picker->outputField();
        const QStringList expected = input ? QStringList{QStringLiteral("Microphone"), QStringLiteral("Headset")}
                                           : QStringList{QStringLiteral("Speaker"), QStringLiteral("Headphones")};
        for (const QString &label : expected)
            QVERIFY2(entries(field).contains(label), qPrintable(entries(field).join(u',')));

        // Asks the engine and not the picker, so the checks show which device is really in use.
        const auto current = [&] { return input ? m_engine->currentInputId() : m_engine->currentOutputId(); };
        const QList<AudioDevice> devices = input ? m_engine->inputDevices() : m_engine->outputDevices();
        // Whatever is selected now, pick the other daemon device.
        const QString target = idOf(devices, expected.at(0)) == current() ? expected.at(1) : expected.at(0);
        const QString targetId = idOf(devices, target);
        QVERIFY(!targetId.isEmpty());

        // Remembered to notice if a progress or error line pushes the fields down while the choice
        // is being applied.
        const int fieldTop = field->y();
        field->showPopup();
        QAbstractItemView *view = field->view();
        const QModelIndex index = field->model()->index(field->findText(target), 0);
        QTRY_VERIFY(view->isVisible());
        // Every entry is whole inside the list, with room around its label.
        for (int row = 0; row < field->count(); ++row) {
            const QRect entry = view->visualRect(field->model()->index(row, 0));
            // At least 8 pixels more than the line height, so that labels aren't squeezed
            // together.
            QVERIFY(entry.height() >= view->fontMetrics().height() + 8);
            QVERIFY(view->viewport()->rect().contains(entry));
        }
        // Both the click and visualRect() use the coordinates of the view's viewport, so the event
        // is sent there and not to the view.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        // The fields stay where they are while the choice is applied and after it.
        picker->layout()->activate();
        QCOMPARE(field->y(), fieldTop);
        QTRY_COMPARE(current(), targetId);
        QTRY_VERIFY(!picker->isBusy());
        // Forces a pending layout to be carried out now; without it y() could still hold the old
        // position and hide a shift.
        picker->layout()->activate();
        QCOMPARE(field->y(), fieldTop);
        QVERIFY(!picker->error());
        QCOMPARE(field->currentText(), target);

        // A device that went away between listing and choosing keeps the old choice.
        wait(input ? picker->chooseInput(QStringLiteral("gone")) : picker->chooseOutput(QStringLiteral("gone")));
        // The picker turns the engine's failure into its own sentence, and the checks below show
        // that the previous device remains both in use and selected.
        QCOMPARE(picker->error().value_or(QString()),
                 QStringLiteral("Could not switch devices. Check the connection and retry."));
        QCOMPARE(current(), targetId);
        QCOMPARE(field->currentText(), target);
        QCOMPARE(named<QLabel>(picker, QStringLiteral("audio-devices-error"))->text(), *picker->error());
    }

    // Adds and removes real devices while the picker is open. The lists must follow by themselves,
    // without a press on refresh, and the chosen devices must stay chosen through both changes.
    void pickerFollowsDevicesThatComeAndGo()
    {
        Window window;
        auto *picker = new DesktopAudioDevices(m_devices.get());
        window.stack->push(picker);
        QTRY_VERIFY(!picker->isBusy());
        // The user's choices: the second device of each kind.
        wait(picker->chooseInput(idOf(m_engine->inputDevices(), QStringLiteral("Headset"))));
        wait(picker->chooseOutput(idOf(m_engine->outputDevices(), QStringLiteral("Headphones"))));
        QCOMPARE(picker->inputField()->currentText(), QStringLiteral("Headset"));
        QCOMPARE(picker->outputField()->currentText(), QStringLiteral("Headphones"));

        // A dock is plugged in: a playback device and a microphone appear while the picker is open.
        const QString sink = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                    QStringLiteral("sink_name=dock"), QStringLiteral("sink_properties=device.description=Dock")});
        // This microphone is fed from the monitor of the sink loaded just before, so the sink has
        // to exist first. For the same reason the modules are unloaded the other way round.
        const QString source = pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                      QStringLiteral("master=dock.monitor"), QStringLiteral("source_name=dockmic"),
                                      QStringLiteral("source_properties=device.description=DockMic")});
        // An empty index means that the module wasn't loaded; stopping here is clearer than a
        // timeout in the wait below.
        QVERIFY(!sink.isEmpty() && !source.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(entries(picker->outputField()).contains(QStringLiteral("Dock"))
                                     && entries(picker->inputField()).contains(QStringLiteral("DockMic")),
                                 kDeviceTimeoutMs);
        // The new entries can be visible before the picker has finished refreshing, so the
        // selection is read only after that.
        QTRY_VERIFY(!picker->isBusy());
        QCOMPARE(picker->inputField()->currentText(), QStringLiteral("Headset"));
        QCOMPARE(picker->outputField()->currentText(), QStringLiteral("Headphones"));

        // Unplugged again: both disappear, the choices stay.
        pactl({QStringLiteral("unload-module"), source});
        pactl({QStringLiteral("unload-module"), sink});
        QTRY_VERIFY_WITH_TIMEOUT(!entries(picker->outputField()).contains(QStringLiteral("Dock"))
                                     && !entries(picker->inputField()).contains(QStringLiteral("DockMic")),
                                 kDeviceTimeoutMs);
        QTRY_VERIFY(!picker->isBusy());
        QCOMPARE(picker->inputField()->currentText(), QStringLiteral("Headset"));
        QCOMPARE(picker->outputField()->currentText(), QStringLiteral("Headphones"));
        QVERIFY(!picker->error());
    }

    void pickerShowsWhatTheDaemonCannot_data()
    {
        QTest::addColumn<bool>("failListing");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<QString>("error");
        // Only the microphone listing throws, yet both fields are expected to be empty: a failure
        // in one listing leaves no half-filled picker.
        QTest::newRow("listing fails") << true << QStringList{} << QStringList{}
                                       << QStringLiteral("Could not list audio devices. Connect your headset and retry.");
        // A device without a name gets a general one for its kind, so no entry in the list is
        // blank. Named devices such as USB keep theirs.
        QTest::newRow("unnamed devices") << false << QStringList{QStringLiteral("Microphone"), QStringLiteral("USB")}
                                         << QStringList{QStringLiteral("Headphones / speakers")} << QString();
    }

    // Feeds the picker from scripted lists, compares entries, sentence and selection with the row,
    // then clears the fault and presses refresh.
    void pickerShowsWhatTheDaemonCannot()
    {
        QFETCH(bool, failListing);
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, outputs);
        QFETCH(QString, error);

        // Declared before the Window because the picker keeps a pointer to it and has to be
        // destroyed first.
        ScriptedDeviceSource source;
        source.failListing = failListing;
        source.inputs = {{QStringLiteral("in-1"), QString()}, {QStringLiteral("in-2"), QStringLiteral("USB")}};
        // A label of blanks counts as no name, just like the empty one above.
        source.outputs = {{QStringLiteral("out-1"), QStringLiteral("  ")}};
        Window window;
        auto *picker = new DesktopAudioDevices(&source);
        window.stack->push(picker);
        QTRY_VERIFY(!picker->isBusy());
        QCOMPARE(entries(picker->inputField()), inputs);
        QCOMPARE(entries(picker->outputField()), outputs);
        QCOMPARE(picker->error().value_or(QString()), error);
        auto *errorLabel = named<QLabel>(picker, QStringLiteral("audio-devices-error"));
        QCOMPARE(errorLabel->isVisible(), !error.isEmpty());
        QCOMPARE(picker->inputField()->currentIndex(), -1);  // no current device: nothing selected
        // Refresh must work after a failure too, since it is how the user recovers.
        QVERIFY(named<QPushButton>(picker, QStringLiteral("audio-devices-refresh"))->isEnabled());

        // Refresh after the fault is gone fills the fields and clears the sentence.
        source.failListing = false;
        QTest::mouseClick(named<QPushButton>(picker, QStringLiteral("audio-devices-refresh")), Qt::LeftButton);
        QTRY_VERIFY(!picker->isBusy());
        // Two entries in both rows, because the scripted microphones are the same and only the
        // fault differs.
        QCOMPARE(entries(picker->inputField()).size(), 2);
        QVERIFY(!picker->error());
    }

private:
    // Declared before the device source that refers to it, so that destruction in reverse order is
    // also right if cleanupTestCase() didn't reset them.
    std::unique_ptr<rtc::media::MediaEngine> m_engine;
    std::unique_ptr<MediaEngineDeviceSource> m_devices;
};

// Provides main() with a QApplication. The .moc file is included because the test class is
// declared in this .cpp file and its meta-object code has to be compiled along with it.
QTEST_MAIN(AudioSettingsTest)
#include "test_audio_settings.moc"
