// The Soundboard over a real voice controller on the in-memory room: which picked files it adds
// and with which sentence, what it loads from the library file, that nothing saved is lost to an
// unreadable file or a crash between write and rename, and sending, cool-down and playback on
// both sides of a call (time on the manual clock), what clips decode to and which are refused, and
// the real player on the PulseAudio fixture under rapid clip changes.

#include "sound_files.h"
#include "voice_fixture.h"

#include "core/core_task.h"
#include "crypto/crypto_json.h"
#include "../media/pulse_io.h"
#include "soundboard/soundboard_basic_sounds.h"
#include "soundboard/soundboard_clip_decoder.h"
#include "soundboard/soundboard_cue_player.h"
#include "soundboard/soundboard_service.h"
#include "ui/kit/pending_result.h"
#include "ui/shell/shell_scopes.h"
#include "ui/soundboard/soundboard_button.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace tolvane;
using namespace tolvane::test;
using domain::SoundClip;
using soundboard::Soundboard;
using namespace std::chrono_literals;

namespace {

// The picker is shared with the Soundboard, so a test can queue paths and read the request count
// after the board is built. The arrow operator hands out a non-const Soundboard even from a const
// Board, which lets helpers such as sendFrom take the board by const reference and still send.
struct Board {
    std::shared_ptr<QueuedPicker> picker = std::make_shared<QueuedPicker>();
    std::unique_ptr<Soundboard> soundboard;
    Soundboard* operator->() const { return soundboard.get(); }
};

// Builds a Soundboard around one party and waits for its first load, so the library, preferences
// and load error are settled on return. A second call with the same party and folder stands for a
// restart, because it sees only what the first board saved. The setup holds plain pointers to the
// party's controller and preferences and to the clock, so these must outlive the board.
Board makeBoard(VoiceParty& party, const QString& folder, core::Clock& clock)
{
    Board board;
    soundboard::SoundboardSetup setup;
    setup.voice = party.controller.get();
    setup.preferences = party.preferences.get();
    setup.folder = folder;
    // The process id and the party's uid keep the playback files of parallel test runs, and of two
    // parties in one run, apart. Two boards of the same party share this folder.
    setup.playbackFolder = QDir::tempPath()
                           + QStringLiteral("/tolvane-test-play-%1-%2").arg(QCoreApplication::applicationPid()).arg(party.uid);
    QDir().mkpath(setup.playbackFolder);
    setup.picker = board.picker;
    setup.clock = &clock;
    board.soundboard = std::make_unique<Soundboard>(std::move(setup));
    wait(board->load());
    return board;
}

// Joins the clips' own JSON into one array. The `extra` items are spliced in after them as raw
// text, so a test can add entries that no SoundClip would write.
QByteArray libraryJson(const QList<SoundClip>& clips, const QList<QByteArray>& extra = {})
{
    QByteArrayList items;
    for (const auto& clip : clips)
        items << clip.toJson();
    items << extra;
    return "[" + items.join(',') + "]";
}

// Each number gives a different name and length: clip 1 holds 11 bytes and clip 2 holds 12. The
// bytes are not real audio, yet the library tests expect these clips to load, so loading must not
// depend on decoding them.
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

// Turns "no error" into an empty string, so one QCOMPARE covers both outcomes and prints the
// sentence when they differ.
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
    // At most 400 steps of 25 ms, or 10 s of manual time. Stopping as soon as the cool-down is set
    // matters: further steps would eat into it, and callers expect the full count right
    // afterwards. If a cool-down is already running, the clock does not move at all.
    for (int i = 0; i < 400 && !done && board->cooldown() == 0; ++i) {
        world.clock.advance(25ms);
        VoiceWorld::spin();
    }
    // On a timeout this macro returns from sendFrom only. The test is marked as failed, but the
    // caller goes on to its next line.
    QTRY_VERIFY(done);
}

// A file chooser that stays open until the test closes it without a choice.
class HeldPicker final : public soundboard::FilePicker {
public:
    // Awaits a copy held in the coroutine's own frame. The copy shares its state with the member,
    // which is how close() can resume a pick that is already waiting.
    QCoro::Task<std::optional<QString>> pickAudioFile() override
    {
        const ui::PendingResult<bool> closed = m_closed;
        co_await closed;
        co_return std::nullopt;
    }
    // Ends the pending pick with no path, the same answer a cancelled file chooser gives.
    void close() { m_closed.resolve(true); }

private:
    ui::PendingResult<bool> m_closed;
};

// Ends the process when the UI thread stops checking in: a frozen thread cannot fail its own test.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : m_limit(limit), m_thread([this] { watch(); }) {}
    // The flag is set under the lock so that watch() cannot miss it between testing it and going
    // to sleep. The join comes last, because the thread uses the mutex and the condition variable
    // until it returns.
    ~Watchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Called from the watched thread. Step and time change together under the lock, so the failure
    // message names the step that really was the last to start.
    void checkIn(int step)
    {
        const std::lock_guard lock(m_mutex);
        m_step = step;
        m_last = std::chrono::steady_clock::now();
    }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        // The wait returns true only once m_done is set, which ends the loop and the thread.
        // Otherwise it wakes about every 200 ms, holding the lock again, and compares the age of
        // the last check-in with the limit. With a 20 s limit, a freeze is therefore reported
        // after roughly 20.0 to 20.2 s.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_done; })) {
            if (std::chrono::steady_clock::now() - m_last < m_limit)
                continue;
            std::fprintf(stderr, "FAIL: the UI thread froze at step %d (no progress for %llds)\n", m_step,
                         static_cast<long long>(m_limit.count()));
            std::fflush(stderr);
            // Leaves without running destructors or exit handlers. A normal exit could wait for
            // the very thread that is stuck.
            std::_Exit(EXIT_FAILURE);
        }
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    int m_step = 0;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    // Declared last on purpose. Members are initialised in this order, so the mutex, flag and
    // start time already exist when the thread begins to run watch().
    std::thread m_thread;
};

// A WAV file of a 440 Hz sine at a quarter of full scale in `channels` channels, as integer PCM of
// `bits` (tag 1) or 32-bit float (tag 3); `claimedRate` overrides the header's rate.
QByteArray wavOf(int tag, int channels, int rate, int bits, int frames, int claimedRate = 0)
{
    QByteArray samples;
    for (int f = 0; f < frames; ++f) {
        // The sine follows the true `rate`, even when the header is told to claim another one.
        const double value = 0.25 * std::sin(2 * std::numbers::pi * 440 * f / rate);
        for (int c = 0; c < channels; ++c) {
            if (tag == 3) {
                const auto x = static_cast<float>(value);
                samples.append(reinterpret_cast<const char*>(&x), 4);
            } else if (bits == 8) {
                // 8-bit WAV samples are unsigned with silence at 128. A quarter of full scale is
                // 0.25 * 127, rounded to 32, so the values stay between 96 and 160.
                samples.append(static_cast<char>(128 + std::lround(value * 127)));
            } else {
                // Scales to the largest positive value of the width, then writes the low byte
                // first. For 16 bits the peak is 0.25 * 32767, rounded to 8192; for 24 bits it is
                // 0.25 * 8388607, rounded to 2097152. The shift does not work for 32-bit integers,
                // so 32 bits go with the float tag.
                const auto x = static_cast<qint32>(std::lround(value * ((1 << (bits - 1)) - 1)));
                for (int b = 0; b < bits / 8; ++b)
                    samples.append(static_cast<char>(x >> (8 * b)));
            }
        }
    }
    // Appends the lowest `bytes` bytes of the value, least significant first, whatever the byte
    // order of the machine. The value 16 in four bytes becomes 10 00 00 00 in hex.
    const auto le = [](QByteArray& out, quint32 value, int bytes) {
        for (int b = 0; b < bytes; ++b)
            out.append(static_cast<char>(value >> (8 * b)));
    };
    QByteArray file("RIFF");
    // The RIFF size leaves out its own 8 bytes: the header is 44 bytes long, so 36 of them count,
    // plus the samples.
    le(file, static_cast<quint32>(36 + samples.size()), 4);
    file += "WAVEfmt ";
    le(file, 16, 4);
    le(file, tag, 2);
    le(file, channels, 2);
    le(file, claimedRate ? claimedRate : rate, 4);
    // Bytes per second, which has to agree with the claimed rate. 48,000 Hz, two channels and 24
    // bits give 288,000; the block size below is then 6 bytes.
    le(file, (claimedRate ? claimedRate : rate) * channels * bits / 8, 4);
    le(file, channels * bits / 8, 2);
    le(file, bits, 2);
    file += "data";
    le(file, static_cast<quint32>(samples.size()), 4);
    return file + samples;
}

// The largest magnitude in one channel of decoded sound, on the 16-bit scale.
int peakOf(const soundboard::DecodedClip& clip, int channel)
{
    const bool inFloat = clip.sampleFormat == QAudioFormat::Float;
    // Counts the samples of all channels together. Anything that is not float is read as 16-bit,
    // the only other format the tests expect from the decoder and converter.
    const qsizetype count = clip.pcm.size() / (inFloat ? 4 : 2);
    int peak = 0;
    // The channels are interleaved, so one channel's samples start at its index and lie `channels`
    // apart. Sound without samples gives a peak of 0.
    for (qsizetype i = channel; i < count; i += clip.channels) {
        // Float samples are scaled by 32768 to share one range with the 16-bit ones: 0.25 becomes
        // 8192. Working in double also lets the magnitude of -32768 be taken without overflow.
        const double value = inFloat ? reinterpret_cast<const float*>(clip.pcm.constData())[i] * 32768.0
                                     : reinterpret_cast<const std::int16_t*>(clip.pcm.constData())[i];
        peak = std::max(peak, static_cast<int>(std::lround(std::abs(value))));
    }
    return peak;
}

// Runs the event loop for `ms` milliseconds: jitter between the steps of a stress loop.
void spinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The test comes after the body, so events are handled at least once even when `ms` is 0.
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    while (timer.elapsed() < ms);
}

}  // namespace

// Qt Test runs initTestCase first and then the other private slots. A slot ending in _data fills a
// table, and its namesake runs once for each row. Tests that need people in a call build their own
// VoiceWorld, so clock, folders and preferences start afresh; the member folder lasts for the
// whole run and holds the encoder's files.
class SoundboardTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;

private slots:
    void initTestCase()
    {
        // A skip raised in initTestCase skips the whole class, including tests that never touch
        // audio output.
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
        // The name keeps its capitals and loses the extension, while the stored extension is in
        // lower case.
        QTest::newRow("MP3 in capitals") << "Air Horn.MP3" << mp3 << QString() << "Air Horn" << "mp3";
        // Nothing is left once the extension is removed, so a stock name has to take its place.
        QTest::newRow("only an extension") << ".wav" << second << QString() << "Custom sound" << "wav";
        QTest::newRow("long name cut to 40")
            << QString(45, QLatin1Char('n')) + ".wav" << second << QString() << QString(40, QLatin1Char('n')) << "wav";
        QTest::newRow("no dot") << "airhorn" << second << soundboard::kNotAudio << "" << "";
        QTest::newRow("other type") << "notes.ogg" << second << soundboard::kNotAudio << "" << "";
        QTest::newRow("empty file") << "empty.wav" << QByteArray() << soundboard::kNotAudio << "" << "";
        // Sits on both limits at once, which must still be accepted. 8 s at 16,000 Hz are 128,000
        // samples or 256,000 bytes; with the 44-byte header and the 8-byte chunk header, 6,092
        // filler bytes bring the file to 262,144.
        QTest::newRow("262,144 bytes of 8.0 s") << "full.wav" << toneWav(8.0, 16'000, 440, 262'144) << QString()
                                                << "full" << "wav";
        // The accepted file of the row above plus one byte, so only the size can be the reason for
        // the refusal.
        QTest::newRow("262,145 bytes") << "over.wav" << toneWav(8.0, 16'000, 440, 262'144) + QByteArray(1, '\0')
                                       << soundboard::kTooLarge << "" << "";
        // A sound without any samples gets the same sentence as one that is too long.
        QTest::newRow("0 s") << "silent.wav" << toneWav(0.0) << soundboard::kTooLong << "" << "";
        // The low rate keeps the file small: 34,000 samples take 68,000 bytes, far below the size
        // limit, so the length alone decides.
        QTest::newRow("over 8 s") << "long.wav" << toneWav(8.5, 4'000) << soundboard::kTooLong << "" << "";
        // Extension and size are acceptable here, so the refusal has to come from the content.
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
        // Refused rows start with one good clip in the library, so that an add which wrongly
        // cleared or rewrote the list would show.
        if (!sentence.isEmpty()) {
            // A refused file leaves what was there.
            board.picker->paths << writeFile(QDir(picked.path()), QStringLiteral("first.wav"), toneWav(0.5));
            wait(board->add());
            QCOMPARE(errorOf(board), QString());
        }
        // One clip in the refused rows, none in the accepted ones.
        const QList<SoundClip> kept = board->library();
        board.picker->paths << writeFile(QDir(picked.path()), fileName, bytes);
        wait(board->add());
        QCOMPARE(errorOf(board), sentence);
        // Both flags must drop whether the file was added or refused.
        QVERIFY(!board->busy() && !board->adding());
        if (!sentence.isEmpty()) {
            QCOMPARE(board->library(), kept);
            return;
        }
        QCOMPARE(board->library().size(), 1);
        // The stored data must equal the picked file byte for byte, filler chunk included.
        QCOMPARE(board->library().first(), (SoundClip{name, ext, bytes}));
        // Still there after a restart.
        auto again = makeBoard(alice, folder, world.clock);
        // The second board reads the same folder, so a match shows that the clip reached the disk
        // and not just the first board's memory.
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
            // The lengths run from 0.21 s to 0.40 s, so no two clips have the same bytes.
            board.picker->paths << writeFile(QDir(picked.path()), name + ".wav", toneWav(0.2 + i / 100.0));
            wait(board->add());
            QCOMPARE(errorOf(board), QString());
            expected << name;
        }
        QCOMPARE(names(board->library()), expected);
        // The 21st is not even asked for.
        board.picker->paths << writeFile(QDir(picked.path()), QStringLiteral("21.wav"), toneWav(0.5));
        // A full library must be noticed before the chooser opens. The counter therefore stays the
        // same, and the path queued above remains in the picker for the add further down.
        const int asked = board.picker->asked;
        wait(board->add());
        QCOMPARE(board.picker->asked, asked);
        QCOMPARE(board->library().size(), soundboard::kMaxLibraryClips);

        // Removing one frees a place; the order of the rest stays, also after a restart.
        wait(board->remove(board->library().at(4)));
        // Index 4 is "Sound 5"; the clips after it move up by one.
        expected.removeAt(4);
        QCOMPARE(names(board->library()), expected);
        QCOMPARE(names(makeBoard(alice, folder, world.clock)->library()), expected);
        // Takes the path for 21.wav that the refused attempt left in the queue. The new clip goes
        // to the end, not into the gap.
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
        // Clips beyond the twentieth are dropped without an error.
        QTest::newRow("25 entries") << libraryJson(many) << first20 << QString();
        // Changes the extension in the finished JSON text. The name is spelled "Ogg", so only the
        // extension matches the quoted search text.
        const QByteArray ogg = SoundClip{QStringLiteral("Ogg"), QStringLiteral("wav"), "x"}.toJson().replace(
            "\"wav\"", "\"ogg\"");
        // The three extra items are an unsupported extension, an object with a number as its name,
        // and a bare number. Each is passed over without failing the whole file.
        QTest::newRow("ogg entry skipped") << libraryJson({smallClip(1), smallClip(2)}, {ogg, R"({"name":3})", "7"})
                                           << QStringList{"Clip 1", "Clip 2"} << QString();
        QByteArray huge = libraryJson({smallClip(1)});
        // Spaces after the array keep the JSON valid, so the size is the only thing that can stop
        // this file from loading.
        huge.append(QByteArray(soundboard::kMaxLibraryFileBytes, ' '));
        QTest::newRow("over 8 MiB") << huge << QStringList() << soundboard::kLoadFailed;
        // Without its last character the array is never closed.
        QTest::newRow("corrupt JSON") << libraryJson({smallClip(1)}).chopped(1) << QStringList() << soundboard::kLoadFailed;
        // A single clip is valid JSON, but an object instead of the expected list.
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
        // The file has to be in place before makeBoard, which loads the library while it builds
        // the board.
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
        // A failed load must not block later saves, and the successful add also clears the load
        // error.
        wait(board->add());
        QCOMPARE(errorOf(board), QString());
        QCOMPARE(names(makeBoard(alice, folder.path(), world.clock)->library()), QStringList{"New"});
        // Read from the first board, the one that met the unreadable file. The path must differ
        // from library.json, because that name now belongs to the new library holding only "New".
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
        // When library.json exists it wins, whether the temporary file is torn or whole, so the
        // third clip does not appear in these two rows.
        QTest::newRow("old library and torn next") << true << next.left(next.size() / 2) << QStringList{"Clip 1", "Clip 2"};
        QTest::newRow("old library and whole next") << true << next << QStringList{"Clip 1", "Clip 2"};
        // With no library.json the temporary file is the only copy, and its three clips are used.
        QTest::newRow("only the whole next") << false << next << QStringList{"Clip 1", "Clip 2", "Clip 3"};
        // The first 10 bytes cannot form a complete array. With no library beside them this counts
        // as an empty library and not as an error.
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
        // This save meets the leftover file under its own temporary name and has to get past it.
        wait(board->add());
        QCOMPARE(errorOf(board), QString());
        // Expects the clips from the first load plus the new one, so the save must neither lose
        // old clips nor bring in any from the temporary file.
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
        // The clip is refused outright and not kept in memory, where it would vanish at the next
        // start.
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
        // Values above the range are cut to 1.0 when they are set.
        QCOMPARE(board->volume(), 1.0);
        wait(board->setVolume(0.35));
        wait(board->setMuted(true));
        // Volume and mute come back through alice's preferences, which both boards share.
        auto again = makeBoard(alice, folder, world.clock);
        QCOMPARE(again->volume(), 0.35);
        QCOMPARE(again->muted(), true);
        // Writes the stored text directly, past the limits in setVolume. The range must therefore
        // hold on reading too, and -3 becomes 0.0.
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
        // Sending needs both sides encrypted and each aware of the other, and joining finishes
        // before that is certain.
        QTRY_VERIFY(alice.controller->encrypted() && bob.controller->encrypted()
                    && alice.controller->people().size() == 2 && bob.controller->people().size() == 2);
        // Checked before the comparison below, since two keys that are both still missing would
        // also compare equal.
        QTRY_VERIFY(!alice.connection()->room()->keyProvider().exportKey(QStringLiteral("alice")).value_or(QByteArray()).isEmpty());
        // Bob must hold the same key for alice as she does before she sends, or her clip could
        // reach him while he cannot open it yet.
        QTRY_VERIFY(alice.connection()->room()->keyProvider().exportKey(QStringLiteral("alice"))
                    == bob.connection()->room()->keyProvider().exportKey(QStringLiteral("alice")));

        sendFrom(aliceBoard, chime, world);
        QCOMPARE(errorOf(aliceBoard), QString());
        // The full count is still there because sendFrom stops moving the clock once the cool-down
        // begins.
        QCOMPARE(aliceBoard->cooldown(), soundboard::kCooldownSeconds);
        // Playback starts in real time after the load, so both sides are polled and not checked
        // once.
        QTRY_COMPARE(aliceBoard->nowPlaying().value_or(QString()), QStringLiteral("Chime"));
        QTRY_COMPARE(bobBoard->nowPlaying().value_or(QString()), QStringLiteral("Chime"));

        // A second send during the cool-down is refused at once.
        wait(aliceBoard->send(soundboard::basicSound(1)));
        QVERIFY(!aliceBoard->busy());
        // The chime is still playing however long the checks took, because its end is measured on
        // the manual clock, which has not moved since.
        QCOMPARE(aliceBoard->nowPlaying().value_or(QString()), QStringLiteral("Chime"));

        // The cool-down counts down each second; the chime ends after its 0.8 s.
        QList<int> counted;
        for (int i = 0; i < soundboard::kCooldownSeconds; ++i) {
            // The first step passes the chime's 0.8 s, so nothing plays on either side after it.
            // Eight steps bring the count from 8 down to 0, which also allows the next send.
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
        // Listens on the controller, beside the board. It shows that the clip did reach Bob, so
        // his silence comes from the board's setting and not from a lost message. The list goes on
        // counting in the next section.
        auto listening = bob.controller->soundEvents().listen([&](const SoundClip& clip) { bobGot << clip; });
        sendFrom(aliceBoard, soundboard::basicSound(2), world);
        QCOMPARE(errorOf(aliceBoard), QString());
        QTRY_COMPARE(bobGot.size(), 1);
        QTRY_COMPARE(aliceBoard->nowPlaying().value_or(QString()), QStringLiteral("Victory"));
        VoiceWorld::spin();
        QVERIFY(!bobBoard->nowPlaying());
        // Turning sound back on must not start the clip that arrived while it was off.
        wait(bobBoard->setMuted(false));
        VoiceWorld::spin();
        QVERIFY(!bobBoard->nowPlaying());

        // A clip that arrives while Bob picks a file is not played, then or later.
        world.clock.advance(8s);
        // A second board on Bob's controller gets the chooser that stays open. Both of his boards
        // receive the same clip, so the ordinary one playing it proves that the picking one left
        // it out.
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
        // Not waited for here, since the add stays pending until the chooser closes. It is already
        // marked as adding before the event loop runs again.
        core::whenDone(picking.add(), &context, [&](std::exception_ptr) { added = true; });
        QVERIFY(picking.adding());
        sendFrom(aliceBoard, soundboard::basicSound(3), world);
        QTRY_COMPARE(bobGot.size(), 2);
        QTRY_COMPARE(bobBoard->nowPlaying().value_or(QString()), QStringLiteral("Robot"));
        QVERIFY(!picking.nowPlaying());
        // The cancelled pick must end without an error and without playing the clip that was
        // passed over.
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
            // The listener stays subscribed for the following clip too, so the exchange makes sure
            // that only the first arrival is stopped.
            if (!std::exchange(stopped, true))
                core::detach(bobBoard->stop());  // bob's board has just begun loading it
        });
        sendFrom(aliceBoard, soundboard::basicSound(0), world);
        QTRY_VERIFY(stopped);
        world.clock.advance(8s);
        const SoundClip next = soundboard::basicSound(1);
        sendFrom(aliceBoard, next, world);
        // The longer timeout leaves room for real loading. The name must be that of the second
        // clip, which shows that the stopped one neither plays nor holds it up.
        QTRY_COMPARE_WITH_TIMEOUT(bobBoard->nowPlaying().value_or(QString()), next.name, 15'000);
        QCOMPARE(errorOf(bobBoard), QString());

        // Leaving the call stops what plays.
        wait(alice.controller->leave());
        // Checked without polling: playback has to be over by the time leave() completes.
        QVERIFY(!aliceBoard->nowPlaying());
        wait(bob.controller->leave());
    }

    // What clips decode to, and which bytes are refused (other people's clips are hostile).
    void decodeClips_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("rate");  // 0: refused
        QTest::addColumn<int>("channels");
        QTest::addColumn<qint64>("microseconds");

        const QByteArray mp3 = mp3Of(toneWav(0.4, 22'050), QDir(m_files.path()));
        QVERIFY(!mp3.isEmpty());
        QTest::newRow("16-bit mono") << toneWav(0.5) << 8'000 << 1 << qint64(500'000);
        QTest::newRow("8-bit stereo") << wavOf(1, 2, 11'025, 8, 11'025) << 11'025 << 2 << qint64(1'000'000);
        QTest::newRow("24-bit stereo") << wavOf(1, 2, 48'000, 24, 12'000) << 48'000 << 2 << qint64(250'000);
        QTest::newRow("32-bit float") << wavOf(3, 1, 44'100, 32, 4'410) << 44'100 << 1 << qint64(100'000);
        QTest::newRow("six channels to two") << wavOf(1, 6, 16'000, 16, 1'600) << 16'000 << 2 << qint64(100'000);
        // The length must be exact. 0.4 s at 22,050 Hz are 8,820 samples, not a whole number of
        // MP3 frames, so the silence the encoder adds has to be trimmed off.
        QTest::newRow("MP3") << mp3 << 22'050 << 1 << qint64(400'000);
        // An ID3v2.3 tag of 20 bytes: a title frame and one byte of padding.
        const QByteArray tag = QByteArray("ID3\x03\0\0\0\0\0\x14TIT2\0\0\0\x09\0\0", 20) + QByteArray("\0Air horn\0", 10);
        // The tag must be skipped without adding to the length, so the result equals that of the
        // plain MP3.
        QTest::newRow("MP3 after a tag") << tag + mp3 << 22'050 << 1 << qint64(400'000);
        // Decoding accepts a sound of no length; refusing to add one, as the "0 s" row above
        // expects, is left to the Soundboard.
        QTest::newRow("no samples") << toneWav(0.0) << 8'000 << 1 << qint64(0);
        // The header still announces 8,000 samples, but only 4,000 bytes follow. Those 2,000
        // samples at 8,000 Hz give 250,000 microseconds.
        QTest::newRow("data cut short") << toneWav(1.0).left(44 + 4'000) << 8'000 << 1 << qint64(250'000);
        // Decoding stops one frame past the limit (2 s here).
        QTest::newRow("past the limit") << toneWav(3.0) << 8'000 << 1 << qint64(2'000'125);

        QTest::newRow("text") << QByteArray("hello, this is not a sound at all") << 0 << 0 << qint64(0);
        QTest::newRow("empty") << QByteArray() << 0 << 0 << qint64(0);
        // 20 bytes end before the format fields, so there is no rate or channel count to read.
        QTest::newRow("header only") << toneWav(0.5).left(20) << 0 << 0 << qint64(0);
        // Offset 8 holds the form type; the rest of the file remains a good WAV.
        QTest::newRow("RIFF of another kind") << toneWav(0.5).replace(8, 4, "AVI ") << 0 << 0 << qint64(0);
        QTest::newRow("FLAC") << QByteArray("fLaC\0\0\0\x22", 8) + QByteArray(200, '\0') << 0 << 0 << qint64(0);
        QTest::newRow("AIFF") << QByteArray("FORM\0\0\0\x40" "AIFF", 12) + QByteArray(200, '\0') << 0 << 0 << qint64(0);
        // Offset 24 is the header's sample rate. A zero there must be refused before anything
        // divides by it.
        QTest::newRow("rate 0") << wavOf(1, 1, 8'000, 16, 800).replace(24, 4, QByteArray(4, '\0')) << 0 << 0
                                << qint64(0);
        QTest::newRow("rate of 10 MHz") << wavOf(1, 1, 8'000, 16, 800, 10'000'000) << 0 << 0 << qint64(0);
        QTest::newRow("sixteen channels") << wavOf(1, 16, 8'000, 16, 100) << 0 << 0 << qint64(0);
    }

    void decodeClips()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(qint64, microseconds);
        const auto later = std::chrono::steady_clock::now() + 10s;
        if (rate == 0) {
            QVERIFY_THROWS_EXCEPTION(core::Error, soundboard::decodeClip(bytes, 2s, later));
            return;
        }
        const auto clip = soundboard::decodeClip(bytes, 2s, later);
        QCOMPARE(clip.sampleRate, rate);
        QCOMPARE(clip.channels, channels);
        QCOMPARE(clip.duration().count(), microseconds);
        // The tone survives at about a quarter of full scale in every channel.
        if (microseconds >= 100'000) {
            // The sources peak at 8000 or about 8192, and the bounds leave room for MP3 loss and
            // for mixing six channels into two. Clips under 0.1 s, such as the one without
            // samples, are not measured.
            for (int c = 0; c < channels; ++c) {
                const int peak = peakOf(clip, c);
                QVERIFY2(peak > 6'500 && peak < 10'000, qPrintable(QString::number(peak)));
            }
        }
        // Past the deadline nothing is decoded.
        QVERIFY_THROWS_EXCEPTION(core::Error, soundboard::decodeClip(bytes, 2s, std::chrono::steady_clock::now() - 1ms));
    }

    // For an output that takes only its own format: the same sound at its rate and channel count.
    void convertClipsForTheOutput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("inFloat");
        QTest::newRow("mono 8 kHz to stereo 48 kHz float") << toneWav(0.5) << 48'000 << 2 << true;
        QTest::newRow("stereo 48 kHz to mono 22.05 kHz") << wavOf(1, 2, 48'000, 16, 24'000) << 22'050 << 1 << false;
        QTest::newRow("stereo to four channels float") << wavOf(1, 2, 44'100, 16, 22'050) << 44'100 << 4 << true;
    }

    void convertClipsForTheOutput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(bool, inFloat);
        const auto clip = soundboard::decodeClip(bytes, 8s, std::chrono::steady_clock::now() + 10s);
        QAudioFormat format;
        format.setSampleRate(rate);
        format.setChannelCount(channels);
        // Int32 is requested on purpose in the integer case: the converter gives float for a float
        // output and 16-bit for others, as the format check below expects.
        format.setSampleFormat(inFloat ? QAudioFormat::Float : QAudioFormat::Int32);
        const auto converted = soundboard::convertClip(clip, format);
        QCOMPARE(converted.sampleRate, rate);
        QCOMPARE(converted.channels, channels);
        QCOMPARE(converted.sampleFormat, inFloat ? QAudioFormat::Float : QAudioFormat::Int16);
        // The new rate may not fit a whole number of frames to the old length, so a difference
        // below 1 ms is allowed.
        QVERIFY(std::chrono::abs(converted.duration() - clip.duration()) < 1ms);
        // A mono clip must sound in both output channels. Two equal channels made into one must
        // keep their level: adding them without halving would peak near 16,384 and break the upper
        // bound.
        for (int c = 0; c < channels; ++c) {
            const int peak = peakOf(converted, c);
            // Channels the clip does not have stay silent.
            if (clip.channels == 1 || c < 2)
                QVERIFY2(peak > 6'500 && peak < 10'000, qPrintable(QString::number(peak)));
            else
                QCOMPARE(peak, 0);
        }
    }

    // Clips cut short, replaced and replayed in quick succession while the previous one may still
    // be loading, as rapid presses and arriving clips do: the player never freezes the UI thread,
    // and plays the next clip afterwards.
    void rapidClipChangesNeverFreeze()
    {
        QTemporaryDir dir;
        const QDir files(dir.path());
        // All three clips use 660 Hz, the pitch the recorder listens for at the end of the test.
        const QByteArray mp3 = mp3Of(toneWav(0.4, 22'050, 660), files);
        QVERIFY(!mp3.isEmpty());
        const QStringList clips{writeFile(files, QStringLiteral("a.wav"), toneWav(0.3, 8'000, 660)),
                                writeFile(files, QStringLiteral("b.mp3"), mp3),
                                writeFile(files, QStringLiteral("c.wav"), toneWav(0.5, 44'100, 660))};
        // TOLVANE_SOUND_CYCLES runs it longer when hunting.
        const int cycles = std::max(300, qEnvironmentVariableIntValue("TOLVANE_SOUND_CYCLES"));
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u, %d cycles", seed, cycles);
        QRandomGenerator random(seed);
        QObject context;
        // A load that is stopped or replaced may end with an error or without a length. Either is
        // fine here, as only a freeze counts as a failure.
        const auto ignore = [](std::optional<std::chrono::microseconds>, std::exception_ptr) {};
        {
            // Declared before the player and so destroyed after it, which keeps the player's own
            // destructor under watch as well.
            Watchdog watchdog(20s);
            soundboard::QtAudioPlayer player;
            player.setVolume(0.2);
            for (int i = 0; i < cycles; ++i) {
                watchdog.checkIn(i);
                core::whenDone(player.load(clips.at(static_cast<qsizetype>(random.bounded(3)))), &context, ignore);
                // Waits of 0 to 29 ms let the next action land before, during or after the load.
                spinFor(static_cast<int>(random.bounded(30)));
                switch (random.bounded(3)) {
                case 0:
                    player.stop();  // a stop during the load
                    break;
                case 1:
                    player.play();  // a replay, whether or not the load is done
                    break;
                default:
                    break;  // the next load replaces this one
                }
            }
            // Gives the final stop and the player's destruction a full 20 s of their own.
            watchdog.checkIn(cycles);
            player.stop();
        }

        // The next clip loads whole and is heard.
        test::Recorder speaker(QStringLiteral("speaker.monitor"), 660.0);
        QVERIFY(speaker.started());
        // Waits until the recorder has really captured something, so the start of the sound is not
        // missed.
        QTRY_VERIFY_WITH_TIMEOUT(speaker.windows() >= 3, 15'000);
        // A new player, so the check covers what the earlier rapid changes may have left behind in
        // the process or on the sound server.
        soundboard::QtAudioPlayer player;
        speaker.mark();
        std::optional<std::chrono::microseconds> duration;
        core::whenDone(player.load(clips.at(2)), &context,
                       [&](std::optional<std::chrono::microseconds> value, std::exception_ptr) { duration = value; });
        QTRY_VERIFY_WITH_TIMEOUT(duration.has_value(), 10'000);
        // The third clip lasts 0.5 s, and the length the player reports may differ from that by
        // less than 30 ms.
        QVERIFY2(std::chrono::abs(*duration - 500ms) < 30ms, qPrintable(QString::number(duration->count())));
        player.play();
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.loudestSinceMark() > 300,
                                  qPrintable(QString::number(speaker.loudestSinceMark())), 15'000);
    }

    // The call panel's button draws nothing until a soundboard is in scope, then opens the sheet.
    // The call shortcuts' confirmation sounds: two short notes, played on this device's speaker.
    void cueSoundsPlayOnTheSpeaker()
    {
        const QByteArray open = soundboard::cueSound(true);
        // Rebuilding the header from the size checks that both agree: after 44 header bytes, each
        // mono sample takes 2 bytes.
        QCOMPARE(open.left(44), soundboard::wavHeader((open.size() - 44) / 2, soundboard::kBasicSampleRate));
        QVERIFY(open != soundboard::cueSound(false));

        test::Recorder speaker(QStringLiteral("speaker.monitor"), 990.0);
        QVERIFY(speaker.started());
        QTRY_VERIFY_WITH_TIMEOUT(speaker.windows() >= 3, 15'000);
        // The speaker must be quiet at this pitch first, or sound left over from an earlier test
        // could pass for the cue.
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
        // Created after the board and so destroyed before it: the button and any open sheet are
        // gone before the Soundboard they point to.
        QWidget window;
        window.resize(480, 800);
        auto* scopes = new ui::ScopeHost(&window);
        auto* button = new ui::SoundboardButton;
        (new QVBoxLayout(&window))->addWidget(button);
        window.show();
        // The window is already shown, so this really means that the button hides itself; a child
        // of a hidden window would never count as visible.
        QVERIFY(!button->button()->isVisible());
        // Only the soundboard and the voice controller are supplied. The button must appear with
        // the other services left null.
        scopes->setServices(ui::ScopeServices{nullptr, nullptr, nullptr, board.soundboard.get(), alice.controller.get()});
        QTRY_VERIFY(button->button()->isVisible());
        QTest::mouseClick(button->button(), Qt::LeftButton);
        // The sheet is looked up by object name in the whole window, since it need not be a child
        // of the button.
        QTRY_VERIFY(window.findChild<QWidget*>(QStringLiteral("soundboard-sheet")));
    }
};

// Supplies main() with the application object that the widget test needs. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(SoundboardTest)
#include "test_soundboard.moc"
