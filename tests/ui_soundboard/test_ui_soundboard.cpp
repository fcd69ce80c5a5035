// Two real people in a real call on the local stack, each with the soundboard as start-up builds
// it, driven through the sheet that the call panel's button opens: Alice's chime reaches Bob's
// playback device (the chime's 880 Hz dominates the recording), Bob's sheet offers to stop it, the
// play controls wait out the cool-down while it counts down, with "Hear soundboard" off nothing
// reaches Bob, an MP3 Alice adds plays at Bob's side, and the sheet follows the end of the call.
// Alice's clips play on the fixture's second device so that Bob's device carries only his.
// Adding through the real file dialog: every way out of it ends the busy state, a chosen file
// becomes a sound or its sentence, and a board that goes away while the dialog is open is let go.

#include "../media/pulse_io.h"
#include "sound_files.h"
#include "stack_caller.h"

#include "core/core_task.h"
#include "soundboard/soundboard_service.h"
#include "ui/audio_settings/audio_switch.h"
#include "ui/audio_settings/audio_percent_slider.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/shell/shell_scopes.h"
#include "ui/soundboard/soundboard_button.h"
#include "ui/soundboard/soundboard_sheet.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace tolvane;
using namespace tolvane::test;
using soundboard::Soundboard;

namespace {

constexpr int kWaitMs = 30'000;
constexpr double kHeard = 1500;
constexpr double kSilent = 150;

// A soundboard and a window with the soundboard button under the scopes the root screen would
// place; without a picker of its own, the board asks through the real file dialog.
struct BoardWindow {
    std::unique_ptr<Soundboard> soundboard;
    std::unique_ptr<QWidget> window;
    ui::SoundboardButton* button = nullptr;

    void build(StackCaller& caller, const QString& folder, const QAudioDevice& device,
               std::shared_ptr<soundboard::FilePicker> picker)
    {
        soundboard::SoundboardSetup setup;
        setup.voice = caller.voice.get();
        setup.preferences = caller.preferences.get();
        setup.folder = folder + QStringLiteral("/sounds");
        setup.playbackFolder = folder;
        setup.picker = std::move(picker);
        setup.makePlayer = [device] { return std::make_unique<soundboard::QtAudioPlayer>(device); };
        soundboard = std::make_unique<Soundboard>(std::move(setup));
        wait(soundboard->load());

        window = std::make_unique<QWidget>();
        window->resize(520, 900);
        new ui::ScopeHost(window.get(), ui::ScopeServices{nullptr, nullptr, nullptr, soundboard.get(), caller.voice.get()});
        auto* layout = new QVBoxLayout(window.get());
        button = new ui::SoundboardButton;
        layout->addWidget(button);
        layout->addStretch(1);
        window->show();
    }

    // Opens the sheet with a click on the call panel's button.
    ui::SoundboardSheet* openSheet() const
    {
        if (!button->button()->isVisible())
            return nullptr;
        QTest::mouseClick(button->button(), Qt::LeftButton);
        return window->findChild<ui::SoundboardSheet*>();
    }
};

// One person: a caller on the stack and their soundboard, whose file choices the test hands in.
struct Person {
    StackCaller caller;
    std::shared_ptr<QueuedPicker> picker = std::make_shared<QueuedPicker>();
    BoardWindow board;

    void build(const QString& folder, const QAudioDevice& device) { board.build(caller, folder, device, picker); }
};

template <typename T = QWidget>
T* part(const ui::SoundboardSheet* sheet, const QString& name)
{
    return sheet->findChild<T*>(name);
}

bool shown(const ui::SoundboardSheet* sheet, const QString& name)
{
    const auto* widget = part(sheet, name);
    return widget && !widget->isHidden();
}

QString textOf(const ui::SoundboardSheet* sheet, const QString& name)
{
    if (const auto* label = part<QLabel>(sheet, name))
        return label->text();
    if (const auto* button = part<QAbstractButton>(sheet, name))
        return button->text();
    return {};
}

bool playControlsEnabled(const ui::SoundboardSheet* sheet, bool enabled)
{
    for (const auto* button : sheet->basicButtons())
        if (button->isEnabled() != enabled)
            return false;
    for (const auto* button : sheet->playButtons())
        if (button->isEnabled() != enabled)
            return false;
    return true;
}

// The loudest 100 ms window of `samples` at `frequency`, and in that window the strongest of the
// other test frequencies.
struct Dominance {
    double tone = 0;
    double other = 0;
};
Dominance dominanceOf(const std::vector<std::int16_t>& samples, double frequency)
{
    Dominance best;
    for (std::size_t at = 0; at + Recorder::kWindow <= samples.size(); at += Recorder::kWindow) {
        const std::span<const std::int16_t> window(samples.data() + at, Recorder::kWindow);
        const double tone = toneAmplitude(window, frequency);
        if (tone <= best.tone)
            continue;
        best.tone = tone;
        best.other = 0;
        for (const double other : {220.0, 440.0, 660.0, 1320.0, 1760.0})
            if (other != frequency)
                best.other = std::max(best.other, toneAmplitude(window, other));
    }
    return best;
}

// The file dialog on screen, if any; with `anyState`, also one that is closed but not yet deleted.
QFileDialog* fileDialog(bool anyState = false)
{
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && (anyState || dialog->isVisible()))
            return dialog;
    return nullptr;
}

// How the person leaves the file dialog.
enum class Answer { choose, cancel, escape, closeWindow };

void answer(QFileDialog* dialog, Answer how, const QString& path)
{
    switch (how) {
    case Answer::choose: {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
        break;
    }
    case Answer::cancel:
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        break;
    case Answer::escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    case Answer::closeWindow:
        dialog->close();
        break;
    }
}

QAudioDevice outputNamed(const QString& description)
{
    for (const auto& device : QMediaDevices::audioOutputs())
        if (device.description() == description)
            return device;
    return {};
}

}  // namespace

class SoundboardSheetCallTest : public QObject {
    Q_OBJECT

    std::optional<StackEnv> m_env;
    std::optional<StackPeople> m_people;
    QTemporaryDir m_dir;
    std::unique_ptr<rtc::media::MediaEngine> m_aliceEngine;
    std::unique_ptr<rtc::media::MediaEngine> m_bobEngine;
    Person m_alice;
    Person m_bob;

private slots:
    void initTestCase()
    {
        m_env = useStack();
        if (const char* missing = missingStackOrPulse(m_env))
            QSKIP(missing);
        QVERIFY(m_dir.isValid());
        m_people.emplace(*m_env);
        m_aliceEngine = std::make_unique<rtc::media::MediaEngine>();
        m_bobEngine = std::make_unique<rtc::media::MediaEngine>();
        QTRY_VERIFY_WITH_TIMEOUT(!outputNamed(QStringLiteral("Headphones")).isNull()
                                     && !m_bobEngine->outputDevices().isEmpty(),
                                 kWaitMs);
        const QDir folder(m_dir.path());
        QVERIFY(folder.mkpath(QStringLiteral("alice")) && folder.mkpath(QStringLiteral("bob")));
        m_alice.caller.start(*m_people, *m_env, folder, *m_aliceEngine, QStringLiteral("Alice"));
        m_bob.caller.start(*m_people, *m_env, folder, *m_bobEngine, QStringLiteral("Bob"));
        m_alice.build(folder.filePath(QStringLiteral("alice")), outputNamed(QStringLiteral("Headphones")));
        m_bob.build(folder.filePath(QStringLiteral("bob")), QMediaDevices::defaultAudioOutput());
    }

    void cleanupTestCase()
    {
        for (auto* person : {&m_alice, &m_bob})
            if (person->caller.voice && person->caller.voice->connection())
                wait(person->caller.voice->leave());
    }

    void addsThroughTheFileDialog_data()
    {
        QTest::addColumn<Answer>("how");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("error");
        QTest::newRow("MP3 chosen") << Answer::choose << QStringLiteral("Low Horn.mp3") << QStringLiteral("Low Horn") << QString();
        QTest::newRow("too large") << Answer::choose << QStringLiteral("Long Horn.wav") << QString() << soundboard::kTooLarge;
        QTest::newRow("not audio") << Answer::choose << QStringLiteral("Notes.txt") << QString() << soundboard::kNotAudio;
        QTest::newRow("Cancel") << Answer::cancel << QString() << QString() << QString();
        QTest::newRow("Escape") << Answer::escape << QString() << QString() << QString();
        QTest::newRow("window closed") << Answer::closeWindow << QString() << QString() << QString();
    }

    void addsThroughTheFileDialog()
    {
        QFETCH(Answer, how);
        QFETCH(QString, file);
        QFETCH(QString, added);
        QFETCH(QString, error);
        QTemporaryDir folder;
        const QDir files(folder.path());
        QString path;
        if (file.endsWith(QLatin1String(".mp3")))
            path = writeFile(files, file, mp3Of(toneWav(1.0, 22'050, 660.0), files));
        else if (file.endsWith(QLatin1String(".wav")))
            path = writeFile(files, file, toneWav(8.0, 22'050));  // over 256 KB
        else if (!file.isEmpty())
            path = writeFile(files, file, "not a sound");
        BoardWindow board;
        board.build(m_alice.caller, folder.path(), outputNamed(QStringLiteral("Headphones")), nullptr);
        auto* sheet = board.openSheet();
        QVERIFY(sheet);

        QTest::mouseClick(part<QPushButton>(sheet, QStringLiteral("soundboard-add")), Qt::LeftButton);
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = fileDialog()));
        QVERIFY(dialog->nameFilters().value(0).startsWith(QLatin1String("Short audio (")));
        QVERIFY(shown(sheet, QStringLiteral("soundboard-busy")) && !part(sheet, QStringLiteral("soundboard-add"))->isEnabled());
        answer(dialog, how, path);

        QTRY_VERIFY_WITH_TIMEOUT(!board.soundboard->busy(), kWaitMs);
        QTRY_VERIFY(!shown(sheet, QStringLiteral("soundboard-busy")) && part(sheet, QStringLiteral("soundboard-add"))->isEnabled());
        QCOMPARE(sheet->playButtons().size(), added.isEmpty() ? 0 : 1);
        if (!added.isEmpty())
            QCOMPARE(textOf(sheet, QStringLiteral("soundboard-own-name-0")), added);
        QCOMPARE(shown(sheet, QStringLiteral("soundboard-error")), !error.isEmpty());
        if (!error.isEmpty())
            QCOMPARE(textOf(sheet, QStringLiteral("soundboard-error")), error);
        QTRY_VERIFY(!fileDialog(true));  // the closed dialog is deleted
    }

    // The board and its window go while the dialog is open: the add still ends once the dialog
    // is answered or goes with its parent, and nothing is left on screen.
    void boardGoneWhileTheDialogIsOpen()
    {
        QTemporaryDir folder;
        BoardWindow board;
        board.build(m_alice.caller, folder.path(), outputNamed(QStringLiteral("Headphones")), nullptr);
        bool ended = false;
        QObject context;
        core::whenDone(board.soundboard->add(), &context, [&](std::exception_ptr) { ended = true; });
        QTRY_VERIFY(fileDialog());
        board.window.reset();
        board.soundboard.reset();
        if (auto* dialog = fileDialog())
            answer(dialog, Answer::escape, {});
        QTRY_VERIFY(ended);
        QTRY_VERIFY(!fileDialog(true));
    }

    void soundsThroughTheSheet()
    {
        auto& alice = m_alice;
        auto& bob = m_bob;
        auto* aliceSheet = alice.board.openSheet();
        auto* bobSheet = bob.board.openSheet();
        QVERIFY(aliceSheet && bobSheet);

        // --- Outside a call: the play controls wait for the call, adding works.
        QVERIFY(shown(aliceSheet, QStringLiteral("soundboard-join-voice")));
        QCOMPARE(textOf(aliceSheet, QStringLiteral("soundboard-join-voice")), QStringLiteral("Join voice to send sounds."));
        QVERIFY(playControlsEnabled(aliceSheet, false));
        QVERIFY(part(aliceSheet, QStringLiteral("soundboard-add"))->isEnabled());
        QTemporaryDir files;
        const QByteArray mp3 = mp3Of(toneWav(1.5, 22'050, 660.0), QDir(files.path()));
        QVERIFY2(!mp3.isEmpty(), "the lame encoder is needed (scripts/setup-apt.sh installs it)");
        alice.picker->paths << writeFile(QDir(files.path()), QStringLiteral("Low Horn.mp3"), mp3);
        QTest::mouseClick(part<QPushButton>(aliceSheet, QStringLiteral("soundboard-add")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(aliceSheet->playButtons().size(), 1, kWaitMs);
        QCOMPARE(textOf(aliceSheet, QStringLiteral("soundboard-own-name-0")), QStringLiteral("Low Horn"));
        QVERIFY(!shown(aliceSheet, QStringLiteral("soundboard-error")));

        // --- Both join the same room's call.
        const auto room = wait(alice.caller.person.rooms->createRoom(QStringLiteral("Sound night")));
        const auto bobsRoom = wait(bob.caller.person.rooms->joinRoom(room.inviteCode));
        wait(alice.caller.voice->join(room));
        wait(bob.caller.voice->join(bobsRoom));
        const auto keysHeld = [&] {
            for (const auto* person : {&alice, &bob}) {
                auto* live = dynamic_cast<voice::LiveKitVoiceConnection*>(person->caller.voice->connection());
                if (!live || !live->room() || person->caller.voice->people().size() != 2)
                    return false;
            }
            auto* aliceLive = dynamic_cast<voice::LiveKitVoiceConnection*>(alice.caller.voice->connection());
            auto* bobLive = dynamic_cast<voice::LiveKitVoiceConnection*>(bob.caller.voice->connection());
            const auto own = aliceLive->room()->keyProvider().exportKey(alice.caller.id());
            return own && !own->isEmpty() && bobLive->room()->keyProvider().exportKey(alice.caller.id()) == own;
        };
        QTRY_VERIFY_WITH_TIMEOUT(keysHeld(), kWaitMs);
        QTRY_VERIFY(!shown(aliceSheet, QStringLiteral("soundboard-join-voice")) && playControlsEnabled(aliceSheet, true));

        // --- Alice plays "Chime": Bob's device carries it, his sheet offers to stop it, and
        // Alice's play controls wait out the count-down from 8s to 1s.
        Recorder speaker(QStringLiteral("speaker.monitor"), 880.0);
        QVERIFY(speaker.started());
        QTRY_VERIFY_WITH_TIMEOUT(speaker.windows() >= 3, kWaitMs);
        speaker.mark();
        QStringList countdown;
        connect(alice.board.soundboard.get(), &core::Notifier::changed, this, [&] {
            const QString line = textOf(aliceSheet, QStringLiteral("soundboard-cooldown"));
            if (shown(aliceSheet, QStringLiteral("soundboard-cooldown")) && (countdown.isEmpty() || countdown.last() != line))
                countdown << line;
        });
        QTest::mouseClick(aliceSheet->basicButtons().at(0), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(bobSheet, QStringLiteral("soundboard-stop")), QStringLiteral("Stop Chime for me"),
                                  kWaitMs);
        QVERIFY(shown(bobSheet, QStringLiteral("soundboard-stop")));
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.loudestSinceMark() > kHeard,
                                  qPrintable(QStringLiteral("the chime did not reach Bob's device: 880 Hz at %1")
                                                 .arg(speaker.loudestSinceMark())),
                                  kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(speaker.windowsSinceMark() >= 20, kWaitMs);  // the whole 0.8 s chime and more
        const auto chime = dominanceOf(speaker.tail(static_cast<std::size_t>(speaker.windowsSinceMark()) * Recorder::kWindow), 880.0);
        QVERIFY2(chime.tone > 2 * chime.other,
                 qPrintable(QStringLiteral("880 Hz at %1 should dominate, the strongest other tone is at %2")
                                .arg(chime.tone).arg(chime.other)));
        QVERIFY(shown(aliceSheet, QStringLiteral("soundboard-cooldown")));
        QVERIFY(playControlsEnabled(aliceSheet, false));
        QVERIFY(aliceSheet->removeButtons().first()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!shown(aliceSheet, QStringLiteral("soundboard-cooldown")), 15'000);
        QTRY_VERIFY(playControlsEnabled(aliceSheet, true));
        QStringList expected;
        for (int s = 8; s >= 1; --s)
            expected << QStringLiteral("Next sound in %1s").arg(s);
        QCOMPARE(countdown, expected);
        QTRY_VERIFY(!shown(bobSheet, QStringLiteral("soundboard-stop")));

        // --- Bob switches "Hear soundboard" off: the next chime arrives but nothing reaches his device.
        QTest::mouseClick(part<ui::AudioSwitch>(bobSheet, QStringLiteral("soundboard-hear"))->button(), Qt::LeftButton);
        QVERIFY(bob.board.soundboard->muted());
        QList<domain::SoundClip> arrived;
        auto arrivals = bob.caller.voice->soundEvents().listen([&](const domain::SoundClip& clip) { arrived << clip; });
        speaker.mark();
        QTest::mouseClick(aliceSheet->basicButtons().at(0), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 1, kWaitMs);
        const qsizetype arrivedAt = speaker.windowsSinceMark();
        QTRY_VERIFY_WITH_TIMEOUT(speaker.windowsSinceMark() >= arrivedAt + 15, kWaitMs);
        QVERIFY2(speaker.loudestSinceMark() < kSilent,
                 qPrintable(QStringLiteral("Bob heard the chime with the soundboard off: %1").arg(speaker.loudestSinceMark())));
        QVERIFY(!shown(bobSheet, QStringLiteral("soundboard-stop")));
        QTest::mouseClick(part<ui::AudioSwitch>(bobSheet, QStringLiteral("soundboard-hear"))->button(), Qt::LeftButton);
        QVERIFY(!bob.board.soundboard->muted());

        // --- Alice's own MP3 plays at Bob's side.
        QTRY_VERIFY_WITH_TIMEOUT(playControlsEnabled(aliceSheet, true), 15'000);
        Recorder low(QStringLiteral("speaker.monitor"), 660.0);
        QVERIFY(low.started());
        QTRY_VERIFY_WITH_TIMEOUT(low.windows() >= 3, kWaitMs);
        low.mark();
        QTest::mouseClick(aliceSheet->playButtons().at(0), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(bobSheet, QStringLiteral("soundboard-stop")),
                                  QStringLiteral("Stop Low Horn for me"), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(low.loudestSinceMark() > kHeard,
                                  qPrintable(QStringLiteral("the MP3 did not reach Bob's device: 660 Hz at %1")
                                                 .arg(low.loudestSinceMark())),
                                  kWaitMs);
        QVERIFY(!shown(aliceSheet, QStringLiteral("soundboard-error")) && !shown(bobSheet, QStringLiteral("soundboard-error")));

        // --- The call ends while the sheets are open: only the play controls stop working.
        wait(bob.caller.voice->leave());
        QTRY_VERIFY(shown(bobSheet, QStringLiteral("soundboard-join-voice")));
        QVERIFY(!shown(bobSheet, QStringLiteral("soundboard-stop")));
        QVERIFY(playControlsEnabled(bobSheet, false));
        QVERIFY(part(bobSheet, QStringLiteral("soundboard-add"))->isEnabled());
        QVERIFY(part<ui::AudioSwitch>(bobSheet, QStringLiteral("soundboard-hear"))->button()->isEnabled());
        QVERIFY(part(bobSheet, QStringLiteral("soundboard-volume"))->isEnabled());
        wait(alice.caller.voice->leave());
        QTRY_VERIFY(shown(aliceSheet, QStringLiteral("soundboard-join-voice")));
        QVERIFY(aliceSheet->removeButtons().first()->isEnabled());
        QTest::mouseClick(aliceSheet->removeButtons().first(), Qt::LeftButton);
        QTRY_COMPARE(aliceSheet->playButtons().size(), 0);
        QVERIFY(alice.board.soundboard->library().isEmpty());
    }
};

QTEST_MAIN(SoundboardSheetCallTest)
#include "test_ui_soundboard.moc"
