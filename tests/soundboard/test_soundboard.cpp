// The Soundboard over a real voice controller on the in-memory room: which picked files it adds
// and with which sentence, what it loads from the library file, that nothing saved is lost to an
// unreadable file or a crash between write and rename, and sending, cool-down and playback on
// both sides of a call (time on the manual clock, playback through Qt's player).

#include "sound_files.h"
#include "voice_fixture.h"

#include "core/core_task.h"
#include "crypto/crypto_json.h"
#include "../media/pulse_io.h"
#include "soundboard/soundboard_basic_sounds.h"
#include "soundboard/soundboard_cue_player.h"
#include "soundboard/soundboard_service.h"
#include "ui/kit/pending_result.h"
#include "ui/shell/shell_scopes.h"
#include "ui/soundboard/soundboard_button.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tolvane;
using namespace tolvane::test;
using domain::SoundClip;
using soundboard::Soundboard;
using namespace std::chrono_literals;

namespace {

struct Board {
    std::shared_ptr<QueuedPicker> picker = std::make_shared<QueuedPicker>();
    std::unique_ptr<Soundboard> soundboard;
    Soundboard* operator->() const { return soundboard.get(); }
};

Board makeBoard(VoiceParty& party, const QString& folder, core::Clock& clock)
{
    Board board;
    soundboard::SoundboardSetup setup;
    setup.voice = party.controller.get();
    setup.preferences = party.preferences.get();
    setup.folder = folder;
    setup.playbackFolder = QDir::tempPath()
                           + QStringLiteral("/tolvane-test-play-%1-%2").arg(QCoreApplication::applicationPid()).arg(party.uid);
    QDir().mkpath(setup.playbackFolder);
    setup.picker = board.picker;
    setup.clock = &clock;
    board.soundboard = std::make_unique<Soundboard>(std::move(setup));
    wait(board->load());
    return board;
}

QByteArray libraryJson(const QList<SoundClip>& clips, const QList<QByteArray>& extra = {})
{
    QByteArrayList items;
    for (const auto& clip : clips)
        items << clip.toJson();
    items << extra;
    return "[" + items.join(',') + "]";
}

SoundClip smallClip(int n)
{
    return {QStringLiteral("Clip %1").arg(n), QStringLiteral("wav"), QByteArray(10 + n, 'a')};
}

QStringList names(const QList<SoundClip>& clips)
{
    QStringList out;
    for (const auto& clip : clips)
        out << clip.name;
    return out;
}

QString errorOf(const Board& board)
{
    return board->error().value_or(QString());
}

// Sends `clip` from `board`, moving the manual clock on in 25 ms steps (the chunk gap) only until
// the clip has left, then waits in real time for the local playback to start and the send to end.
void sendFrom(const Board& board, const SoundClip& clip, VoiceWorld& world)
{
    bool done = false;
    QObject context;
    core::whenDone(board->send(clip), &context, [&](std::exception_ptr) { done = true; });
    for (int i = 0; i < 400 && !done && board->cooldown() == 0; ++i) {
        world.clock.advance(25ms);
        VoiceWorld::spin();
    }
    QTRY_VERIFY(done);
}

// A file chooser that stays open until the test closes it without a choice.
class HeldPicker final : public soundboard::FilePicker {
public:
    QCoro::Task<std::optional<QString>> pickAudioFile() override
    {
        const ui::PendingResult<bool> closed = m_closed;
        co_await closed;
        co_return std::nullopt;
    }
    void close() { m_closed.resolve(true); }

private:
    ui::PendingResult<bool> m_closed;
};

}  // namespace

class SoundboardTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("needs the PulseAudio fixture (PULSE_SERVER)");
        QVERIFY(m_files.isValid());
    }

    void addPickedFiles_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("sentence");  // empty: added
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");

        const QByteArray second = toneWav(1.0);
        const QByteArray mp3 = mp3Of(toneWav(1.0, 22'050), QDir(m_files.path()));
        QVERIFY2(!mp3.isEmpty(), "the lame encoder is needed (scripts/setup-apt.sh installs it)");
        QTest::newRow("MP3 in capitals") << "Air Horn.MP3" << mp3 << QString() << "Air Horn" << "mp3";
        QTest::newRow("only an extension") << ".wav" << second << QString() << "Custom sound" << "wav";
        QTest::newRow("long name cut to 40")
            << QString(45, QLatin1Char('n')) + ".wav" << second << QString() << QString(40, QLatin1Char('n')) << "wav";
        QTest::newRow("no dot") << "airhorn" << second << soundboard::kNotAudio << "" << "";
        QTest::newRow("other type") << "notes.ogg" << second << soundboard::kNotAudio << "" << "";
        QTest::newRow("empty file") << "empty.wav" << QByteArray() << soundboard::kNotAudio << "" << "";
        QTest::newRow("262,144 bytes of 8.0 s") << "full.wav" << toneWav(8.0, 16'000, 440, 262'144) << QString()
                                                << "full" << "wav";
        QTest::newRow("262,145 bytes") << "over.wav" << toneWav(8.0, 16'000, 440, 262'144) + QByteArray(1, '\0')
                                       << soundboard::kTooLarge << "" << "";
        QTest::newRow("0 s") << "silent.wav" << toneWav(0.0) << soundboard::kTooLong << "" << "";
        QTest::newRow("over 8 s") << "long.wav" << toneWav(8.5, 4'000) << soundboard::kTooLong << "" << "";
        QTest::newRow("not audio inside") << "fake.mp3" << QByteArray(4'000, 'x') << soundboard::kAddFailed << "" << "";
    }

    void addPickedFiles()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, sentence);
        QFETCH(QString, name);
        QFETCH(QString, ext);
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        QTemporaryDir picked;
        const QString folder = world.dir.filePath(QStringLiteral("sounds"));
        auto board = makeBoard(alice, folder, world.clock);
        const QList<SoundClip> before{smallClip(1)};
        if (!sentence.isEmpty()) {
            // A refused file leaves what was there.
            board.picker->paths << writeFile(QDir(picked.path()), QStringLiteral("first.wav"), toneWav(0.5));
            wait(board->add());
            QCOMPARE(errorOf(board), QString());
        }
        const QList<SoundClip> kept = board->library();
        board.picker->paths << writeFile(QDir(picked.path()), fileName, bytes);
        wait(board->add());
        QCOMPARE(errorOf(board), sentence);
        QVERIFY(!board->busy() && !board->adding());
        if (!sentence.isEmpty()) {
            QCOMPARE(board->library(), kept);
            return;
        }
        QCOMPARE(board->library().size(), 1);
        QCOMPARE(board->library().first(), (SoundClip{name, ext, bytes}));
        // Still there after a restart.
        auto again = makeBoard(alice, folder, world.clock);
        QCOMPARE(again->library(), board->library());
    }

    void twentyClipsAtMostAndInOrder()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        QTemporaryDir picked;
        const QString folder = world.dir.filePath(QStringLiteral("sounds"));
        auto board = makeBoard(alice, folder, world.clock);
        QStringList expected;
        for (int i = 1; i <= soundboard::kMaxLibraryClips; ++i) {
            const QString name = QStringLiteral("Sound %1").arg(i);
            board.picker->paths << writeFile(QDir(picked.path()), name + ".wav", toneWav(0.2 + i / 100.0));
            wait(board->add());
            QCOMPARE(errorOf(board), QString());
            expected << name;
        }
        QCOMPARE(names(board->library()), expected);
        // The 21st is not even asked for.
        board.picker->paths << writeFile(QDir(picked.path()), QStringLiteral("21.wav"), toneWav(0.5));
        const int asked = board.picker->asked;
        wait(board->add());
        QCOMPARE(board.picker->asked, asked);
        QCOMPARE(board->library().size(), soundboard::kMaxLibraryClips);

        // Removing one frees a place; the order of the rest stays, also after a restart.
        wait(board->remove(board->library().at(4)));
        expected.removeAt(4);
        QCOMPARE(names(board->library()), expected);
        QCOMPARE(names(makeBoard(alice, folder, world.clock)->library()), expected);
        wait(board->add());
        QCOMPARE(board->library().size(), soundboard::kMaxLibraryClips);
        QCOMPARE(board->library().last().name, QStringLiteral("21"));
    }

    void loadLibraryFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<QString>("sentence");

        QList<SoundClip> many;
        QStringList first20;
        for (int i = 1; i <= 25; ++i) {
            many << smallClip(i);
            if (i <= 20)
                first20 << smallClip(i).name;
        }
        QTest::newRow("25 entries") << libraryJson(many) << first20 << QString();
        const QByteArray ogg = SoundClip{QStringLiteral("Ogg"), QStringLiteral("wav"), "x"}.toJson().replace(
            "\"wav\"", "\"ogg\"");
        QTest::newRow("ogg entry skipped") << libraryJson({smallClip(1), smallClip(2)}, {ogg, R"({"name":3})", "7"})
                                           << QStringList{"Clip 1", "Clip 2"} << QString();
        QByteArray huge = libraryJson({smallClip(1)});
        huge.append(QByteArray(soundboard::kMaxLibraryFileBytes, ' '));
        QTest::newRow("over 8 MiB") << huge << QStringList() << soundboard::kLoadFailed;
        QTest::newRow("corrupt JSON") << libraryJson({smallClip(1)}).chopped(1) << QStringList() << soundboard::kLoadFailed;
        QTest::newRow("not an array") << smallClip(1).toJson() << QStringList() << soundboard::kLoadFailed;
    }

    void loadLibraryFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, loaded);
        QFETCH(QString, sentence);
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        const QDir folder(world.dir.filePath(QStringLiteral("sounds")));
        QVERIFY(folder.mkpath(QStringLiteral(".")));
        QVERIFY(!writeFile(folder, QStringLiteral("library.json"), file).isEmpty());
        auto board = makeBoard(alice, folder.path(), world.clock);
        QCOMPARE(names(board->library()), loaded);
        QCOMPARE(errorOf(board), sentence);
    }

    // An unreadable library is kept under a new name before anything is written over it.
    void unreadableLibraryIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("corrupt JSON") << QByteArray(R"([{"name":"Mine","ext":"wav","data":"AAAA"},)");
        QTest::newRow("over 8 MiB") << libraryJson({smallClip(1)}) + QByteArray(soundboard::kMaxLibraryFileBytes, ' ');
    }

    void unreadableLibraryIsKeptAside()
    {
        QFETCH(QByteArray, file);
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        QTemporaryDir picked;
        const QDir folder(world.dir.filePath(QStringLiteral("sounds")));
        QVERIFY(folder.mkpath(QStringLiteral(".")));
        writeFile(folder, QStringLiteral("library.json"), file);
        auto board = makeBoard(alice, folder.path(), world.clock);
        QCOMPARE(errorOf(board), soundboard::kLoadFailed);

        board.picker->paths << writeFile(QDir(picked.path()), QStringLiteral("New.wav"), toneWav(0.5));
        wait(board->add());
        QCOMPARE(errorOf(board), QString());
        QCOMPARE(names(makeBoard(alice, folder.path(), world.clock)->library()), QStringList{"New"});
        const QString aside = board->setAsideLibrary();
        QVERIFY2(!aside.isEmpty() && aside != folder.filePath(QStringLiteral("library.json")), qPrintable(aside));
        QFile kept(aside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll() == file);
    }

    // What a crash between writing "library.tmp" and the rename leaves behind still loads.
    void leftoverTemporaryFile_data()
    {
        QTest::addColumn<bool>("withLibrary");
        QTest::addColumn<QByteArray>("temporary");
        QTest::addColumn<QStringList>("loaded");
        const QByteArray next = libraryJson({smallClip(1), smallClip(2), smallClip(3)});
        QTest::newRow("old library and torn next") << true << next.left(next.size() / 2) << QStringList{"Clip 1", "Clip 2"};
        QTest::newRow("old library and whole next") << true << next << QStringList{"Clip 1", "Clip 2"};
        QTest::newRow("only the whole next") << false << next << QStringList{"Clip 1", "Clip 2", "Clip 3"};
        QTest::newRow("only a torn first") << false << next.left(10) << QStringList();
    }

    void leftoverTemporaryFile()
    {
        QFETCH(bool, withLibrary);
        QFETCH(QByteArray, temporary);
        QFETCH(QStringList, loaded);
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        QTemporaryDir picked;
        const QDir folder(world.dir.filePath(QStringLiteral("sounds")));
        QVERIFY(folder.mkpath(QStringLiteral(".")));
        if (withLibrary)
            writeFile(folder, QStringLiteral("library.json"), libraryJson({smallClip(1), smallClip(2)}));
        writeFile(folder, QStringLiteral("library.tmp"), temporary);
        auto board = makeBoard(alice, folder.path(), world.clock);
        QCOMPARE(names(board->library()), loaded);
        QCOMPARE(errorOf(board), QString());

        // The next save goes through and loads back.
        board.picker->paths << writeFile(QDir(picked.path()), QStringLiteral("Next.wav"), toneWav(0.5));
        wait(board->add());
        QCOMPARE(errorOf(board), QString());
        QCOMPARE(names(makeBoard(alice, folder.path(), world.clock)->library()), loaded + QStringList{"Next"});
    }

    void noStorageFolder()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        QTemporaryDir picked;
        // A file where the folder should be: it cannot be created.
        const QString blocked = world.dir.filePath(QStringLiteral("blocked"));
        writeFile(QDir(world.dir.path()), QStringLiteral("blocked"), "x");
        auto board = makeBoard(alice, blocked + QStringLiteral("/sounds"), world.clock);
        QCOMPARE(errorOf(board), soundboard::kLoadFailed);
        board.picker->paths << writeFile(QDir(picked.path()), QStringLiteral("New.wav"), toneWav(0.5));
        wait(board->add());
        QCOMPARE(errorOf(board), soundboard::kNoStorage);
        QVERIFY(board->library().isEmpty());
    }

    void preferencesPersist()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        const QString folder = world.dir.filePath(QStringLiteral("sounds"));
        auto board = makeBoard(alice, folder, world.clock);
        QCOMPARE(board->volume(), soundboard::kDefaultVolume);
        QCOMPARE(board->muted(), false);
        wait(board->setVolume(1.7));
        QCOMPARE(board->volume(), 1.0);
        wait(board->setVolume(0.35));
        wait(board->setMuted(true));
        auto again = makeBoard(alice, folder, world.clock);
        QCOMPARE(again->volume(), 0.35);
        QCOMPARE(again->muted(), true);
        wait(alice.preferences->write(soundboard::kVolumeKey, QStringLiteral("-3")));
        QCOMPARE(makeBoard(alice, folder, world.clock)->volume(), 0.0);
    }

    // Alice sends the chime: both play it, her play controls wait out the 8-second cool-down, and
    // Bob with "Hear soundboard" off plays nothing and queues nothing.
    void sendCoolDownAndPlayback()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        auto& bob = world.add(QStringLiteral("bob"));
        auto aliceBoard = makeBoard(alice, world.dir.filePath(QStringLiteral("a")), world.clock);
        auto bobBoard = makeBoard(bob, world.dir.filePath(QStringLiteral("b")), world.clock);
        const SoundClip chime = soundboard::basicSound(0);

        // Outside a call nothing is sent.
        wait(aliceBoard->send(chime));
        QCOMPARE(aliceBoard->cooldown(), 0);
        QVERIFY(!aliceBoard->nowPlaying());

        wait(alice.controller->join(voiceRoom()));
        wait(bob.controller->join(voiceRoom()));
        QTRY_VERIFY(alice.controller->encrypted() && bob.controller->encrypted()
                    && alice.controller->people().size() == 2 && bob.controller->people().size() == 2);
        QTRY_VERIFY(!alice.connection()->room()->keyProvider().exportKey(QStringLiteral("alice")).value_or(QByteArray()).isEmpty());
        QTRY_VERIFY(alice.connection()->room()->keyProvider().exportKey(QStringLiteral("alice"))
                    == bob.connection()->room()->keyProvider().exportKey(QStringLiteral("alice")));

        sendFrom(aliceBoard, chime, world);
        QCOMPARE(errorOf(aliceBoard), QString());
        QCOMPARE(aliceBoard->cooldown(), soundboard::kCooldownSeconds);
        QTRY_COMPARE(aliceBoard->nowPlaying().value_or(QString()), QStringLiteral("Chime"));
        QTRY_COMPARE(bobBoard->nowPlaying().value_or(QString()), QStringLiteral("Chime"));

        // A second send during the cool-down is refused at once.
        wait(aliceBoard->send(soundboard::basicSound(1)));
        QVERIFY(!aliceBoard->busy());
        QCOMPARE(aliceBoard->nowPlaying().value_or(QString()), QStringLiteral("Chime"));

        // The cool-down counts down each second; the chime ends after its 0.8 s.
        QList<int> counted;
        for (int i = 0; i < soundboard::kCooldownSeconds; ++i) {
            world.clock.advance(1s);
            VoiceWorld::spin();
            counted << aliceBoard->cooldown();
            if (i == 0)
                QVERIFY(!aliceBoard->nowPlaying() && !bobBoard->nowPlaying());
        }
        QCOMPARE(counted, (QList<int>{7, 6, 5, 4, 3, 2, 1, 0}));

        // Bob stops hearing the soundboard: nothing received is played, nor played later.
        wait(bobBoard->setMuted(true));
        QList<SoundClip> bobGot;
        auto listening = bob.controller->soundEvents().listen([&](const SoundClip& clip) { bobGot << clip; });
        sendFrom(aliceBoard, soundboard::basicSound(2), world);
        QCOMPARE(errorOf(aliceBoard), QString());
        QTRY_COMPARE(bobGot.size(), 1);
        QTRY_COMPARE(aliceBoard->nowPlaying().value_or(QString()), QStringLiteral("Victory"));
        VoiceWorld::spin();
        QVERIFY(!bobBoard->nowPlaying());
        wait(bobBoard->setMuted(false));
        VoiceWorld::spin();
        QVERIFY(!bobBoard->nowPlaying());

        // A clip that arrives while Bob picks a file is not played, then or later.
        world.clock.advance(8s);
        auto held = std::make_shared<HeldPicker>();
        soundboard::SoundboardSetup pickingSetup;
        pickingSetup.voice = bob.controller.get();
        pickingSetup.folder = world.dir.filePath(QStringLiteral("b2"));
        pickingSetup.picker = held;
        pickingSetup.clock = &world.clock;
        Soundboard picking(std::move(pickingSetup));
        wait(picking.load());
        QObject context;
        bool added = false;
        core::whenDone(picking.add(), &context, [&](std::exception_ptr) { added = true; });
        QVERIFY(picking.adding());
        sendFrom(aliceBoard, soundboard::basicSound(3), world);
        QTRY_COMPARE(bobGot.size(), 2);
        QTRY_COMPARE(bobBoard->nowPlaying().value_or(QString()), QStringLiteral("Robot"));
        QVERIFY(!picking.nowPlaying());
        held->close();
        QTRY_VERIFY(added);
        VoiceWorld::spin();
        QVERIFY(!picking.nowPlaying() && !picking.busy() && !picking.error());

        // Stopped while a received clip still loads: no failure is reported, and the next clip
        // plays without waiting out the abandoned load.
        world.clock.advance(8s);
        VoiceWorld::spin();
        QVERIFY(!bobBoard->nowPlaying() && !bobBoard->error());
        bool stopped = false;
        auto stopping = bob.controller->soundEvents().listen([&](const SoundClip&) {
            if (!std::exchange(stopped, true))
                core::detach(bobBoard->stop());  // bob's board has just begun loading it
        });
        sendFrom(aliceBoard, soundboard::basicSound(0), world);
        QTRY_VERIFY(stopped);
        world.clock.advance(8s);
        const SoundClip next = soundboard::basicSound(1);
        sendFrom(aliceBoard, next, world);
        QTRY_COMPARE_WITH_TIMEOUT(bobBoard->nowPlaying().value_or(QString()), next.name, 15'000);
        QCOMPARE(errorOf(bobBoard), QString());

        // Leaving the call stops what plays.
        wait(alice.controller->leave());
        QVERIFY(!aliceBoard->nowPlaying());
        wait(bob.controller->leave());
    }

    // The call panel's button draws nothing until a soundboard is in scope, then opens the sheet.
    // The call shortcuts' confirmation sounds: two short notes, played on this device's speaker.
    void cueSoundsPlayOnTheSpeaker()
    {
        const QByteArray open = soundboard::cueSound(true);
        QCOMPARE(open.left(44), soundboard::wavHeader((open.size() - 44) / 2, soundboard::kBasicSampleRate));
        QVERIFY(open != soundboard::cueSound(false));

        test::Recorder speaker(QStringLiteral("speaker.monitor"), 990.0);
        QVERIFY(speaker.started());
        QTRY_VERIFY_WITH_TIMEOUT(speaker.windows() >= 3, 15'000);
        QVERIFY(speaker.loudestSinceMark() < 100);
        speaker.mark();
        soundboard::CuePlayer cues;
        cues.play(true);
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.loudestSinceMark() > 500,
                                  qPrintable(QString::number(speaker.loudestSinceMark())), 15'000);
    }

    void buttonFollowsTheScope()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        auto board = makeBoard(alice, world.dir.filePath(QStringLiteral("sounds")), world.clock);
        QWidget window;
        window.resize(480, 800);
        auto* scopes = new ui::ScopeHost(&window);
        auto* button = new ui::SoundboardButton;
        (new QVBoxLayout(&window))->addWidget(button);
        window.show();
        QVERIFY(!button->button()->isVisible());
        scopes->setServices(ui::ScopeServices{nullptr, nullptr, nullptr, board.soundboard.get(), alice.controller.get()});
        QTRY_VERIFY(button->button()->isVisible());
        QTest::mouseClick(button->button(), Qt::LeftButton);
        QTRY_VERIFY(window.findChild<QWidget*>(QStringLiteral("soundboard-sheet")));
    }
};

QTEST_MAIN(SoundboardTest)
#include "test_soundboard.moc"
