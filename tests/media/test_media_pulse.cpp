// The media engine on a real sound server: the private PulseAudio daemon of the "pulse" fixture
// (tests/media/pulse_fixture.sh) with null devices. Test signals are played into the "mic" sinks
// with pacat; what the engine plays is recorded from the speakers' monitors with parec.

#include "rtc/media/media_engine.h"

#include "audio_probe.h"
#include "pulse_io.h"
#include "test_wait.h"

#include <QProcess>
#include <QtTest>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace tolvane::rtc::media;
using tolvane::test::toneAmplitude;
using tolvane::test::ToneGenerator;

namespace {

constexpr int kWindow = 4'800;  // 100 ms: 10 Hz bins, so every test tone sits on a bin
// The upper limit for one polled condition; the QTRY macros go on as soon as it holds.
constexpr int kTimeoutMs = 15'000;

// Collects frames delivered on the audio thread; remembers whether any came on the UI thread.
class FrameCollector final : public CaptureSink, public PlaybackTap {
public:
    // Takes the id of the thread that runs the test; take() compares each delivering thread with
    // it.
    explicit FrameCollector(std::thread::id uiThread) : m_uiThread(uiThread) {}
    void onCaptureFrame(AudioFrameView frame) override { take(frame); }
    void onPlaybackFrame(AudioFrameView frame) override { take(frame); }

    // Returns a copy made under the lock, so the test can analyse it while the audio thread goes
    // on appending. It is empty until `count` samples have arrived.
    [[nodiscard]] std::vector<std::int16_t> tail(std::size_t count) const
    {
        std::lock_guard lock(m_mutex);
        if (m_samples.size() < count)
            return {};
        return {m_samples.end() - static_cast<std::ptrdiff_t>(count), m_samples.end()};
    }
    [[nodiscard]] std::size_t frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    [[nodiscard]] bool sawUiThread() const { return m_sawUiThread.load(); }

private:
    void take(AudioFrameView frame)
    {
        if (std::this_thread::get_id() == m_uiThread)
            m_sawUiThread.store(true);
        std::lock_guard lock(m_mutex);
        ++m_frames;
        // Past 20 s of samples the oldest 10 s go at once, so the costly move to the front happens
        // about once in 10 s and not per frame. What stays is far longer than the 100 ms windows
        // read by the tests. m_frames is not reduced and keeps counting deliveries.
        if (m_samples.size() > 48'000 * 20)
            m_samples.erase(m_samples.begin(), m_samples.begin() + 48'000 * 10);
        m_samples.insert(m_samples.end(), frame.begin(), frame.end());
    }

    std::thread::id m_uiThread;
    mutable std::mutex m_mutex;
    std::vector<std::int16_t> m_samples;
    std::size_t m_frames = 0;
    std::atomic<bool> m_sawUiThread{false};
};

// Plays `seconds` of a tone into a sink of the daemon.
std::unique_ptr<QProcess> playTone(const QString& sink, double frequency, double amplitude, int seconds)
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("pacat"), QStringList{QStringLiteral("--playback")} + tolvane::test::pulseRawArgs(sink));
    if (!process->waitForStarted())
        return nullptr;
    ToneGenerator tone(frequency, amplitude);
    // The whole signal is made up front: 4 s are 192,000 samples or 384,000 bytes, which QProcess
    // buffers and passes to pacat as the pipe takes them.
    const auto samples = tone.next(static_cast<std::size_t>(48'000) * seconds);
    process->write(reinterpret_cast<const char*>(samples.data()), static_cast<qint64>(samples.size() * 2));
    // The channel closes after the buffered data is written; pacat then sees the end of its input
    // and can finish by itself. The caller must hold on to the returned process, because
    // destroying a running QProcess kills it.
    process->closeWriteChannel();
    return process;
}

// The tolerance is a share of the expected value: 12,000 at 0.1 accepts 10,800 to 13,200. An empty
// recording makes toneAmplitude() return NaN, for which the comparison is false, so polling simply
// continues until there are samples.
bool near(double measured, double expected, double tolerance)
{
    return std::abs(measured - expected) <= tolerance * expected;
}

// Text for a failed check: the amplitude at each frequency asked for, or -1 if nothing was
// recorded, and the overall rms, which reveals sound at frequencies that were not asked for.
QString levels(const std::vector<std::int16_t>& samples, std::initializer_list<double> frequencies)
{
    QStringList parts;
    for (const double f : frequencies)
        parts << QStringLiteral("%1 Hz: %2").arg(f).arg(samples.empty() ? -1.0 : toneAmplitude(samples, f), 0, 'f', 0);
    parts << QStringLiteral("rms: %1").arg(tolvane::test::rms(samples), 0, 'f', 1);
    return parts.join(QStringLiteral(", "));
}

bool hasDevice(const QList<AudioDevice>& devices, const QString& id, const QString& label)
{
    return std::any_of(devices.begin(), devices.end(),
                       [&](const AudioDevice& d) { return d.id == id && d.label == label; });
}

// Keeps each mixer input a little ahead of playback with its own tone, from one producer thread.
class Feeder {
public:
    // The thread keeps its own copy of the list but works through the pointers in it, so the
    // inputs must outlive the Feeder. Declaring it after them does that, since it is then
    // destroyed, and its thread joined, first.
    Feeder(std::vector<std::pair<MixerInput*, double>> inputs)
    {
        m_thread = std::jthread([inputs](std::stop_token stop) {
            std::vector<ToneGenerator> tones;
            for (const auto& [input, frequency] : inputs)
                tones.emplace_back(frequency, 10'000);
            std::array<std::int16_t, kFrameSamples> frame;
            while (!stop.stop_requested()) {
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    // 2,400 samples are 50 ms of sound, while the thread looks again after about 2
                    // ms, so playback does not catch up in normal running. Filling goes by whole
                    // frames, and each tone keeps its phase between them, so there are no clicks
                    // at the joins.
                    while (inputs[i].first->queuedSamples() < 2'400) {
                        tones[i].fill(frame);
                        inputs[i].first->write(frame);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }

private:
    // Its destructor requests a stop and joins, which ends the loop after the current round.
    std::jthread m_thread;
};

}  // namespace

class TestMediaPulse : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips the test functions as well. Without the variable a client
        // would turn to the default sound server, which need not have the devices named here.
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("needs the PulseAudio fixture (run through ctest)");
    }

    void listsTheServersDevices()
    {
        MediaEngine engine;
        // PulseAudio devices are enumerated asynchronously; the lists fill after start-up.
        QTRY_VERIFY_WITH_TIMEOUT(hasDevice(engine.inputDevices(), "microphone", "Microphone")
                                     && hasDevice(engine.inputDevices(), "microphone2", "Headset"),
                                 kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(hasDevice(engine.outputDevices(), "speaker", "Speaker")
                                     && hasDevice(engine.outputDevices(), "speaker2", "Headphones"),
                                 kTimeoutMs);
        // Nothing has been selected yet, so these are the devices the engine settled on by itself.
        QTRY_COMPARE_WITH_TIMEOUT(engine.currentInputId(), QStringLiteral("microphone"), kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(engine.currentOutputId(), QStringLiteral("speaker"), kTimeoutMs);

        QVERIFY_THROWS_EXCEPTION(MediaError, tolvane::test::wait(engine.selectInput(QStringLiteral("no-such-mic"))));
        // A sink's monitor is a source in PulseAudio, so it exists on the server but is no valid
        // output. The refused input choice above must also leave the current microphone in place,
        // as checked next.
        QVERIFY_THROWS_EXCEPTION(MediaError, tolvane::test::wait(engine.selectOutput(QStringLiteral("speaker.monitor"))));
        QCOMPARE(engine.currentInputId(), QStringLiteral("microphone"));

        // Selecting while stopped only changes the choice.
        tolvane::test::wait(engine.selectOutput(QStringLiteral("speaker2")));
        QCOMPARE(engine.currentOutputId(), QStringLiteral("speaker2"));
        QVERIFY(!engine.isPlaying());
    }

    void captureDeliversTheMicrophonesToneInFrames()
    {
        FrameCollector sink(std::this_thread::get_id());  // outlives the engine's audio thread
        MediaEngine engine;
        QTRY_VERIFY_WITH_TIMEOUT(hasDevice(engine.inputDevices(), "microphone2", "Headset"), kTimeoutMs);
        engine.setCaptureSink(&sink);
        tolvane::test::wait(engine.selectInput(QStringLiteral("microphone")));
        tolvane::test::wait(engine.startCapture());
        QVERIFY(engine.isCapturing());

        auto tone = playTone(QStringLiteral("mic"), 1000, 12'000, 4);
        QVERIFY(tone);
        // The amplitude comes within 10 % only when practically the whole 100 ms window holds the
        // tone, so a window that catches its start fails and is polled again.
        QTRY_VERIFY2_WITH_TIMEOUT(near(toneAmplitude(sink.tail(kWindow), 1000), 12'000, 0.1),
                                  qPrintable(levels(sink.tail(kWindow), {1000, 1500})), kTimeoutMs);
        // One snapshot serves both checks. 700 and 1500 Hz lie on other bins than the tone, so a
        // noticeable level there would mean distortion or foreign sound.
        const auto heard = sink.tail(kWindow);
        QVERIFY(toneAmplitude(heard, 1500) < 200);
        QVERIFY(toneAmplitude(heard, 700) < 200);

        // Switching the microphone while capturing: frames keep coming, now from the other one.
        tolvane::test::wait(engine.selectInput(QStringLiteral("microphone2")));
        QCOMPARE(engine.currentInputId(), QStringLiteral("microphone2"));
        QVERIFY(engine.isCapturing());
        auto other = playTone(QStringLiteral("mic2"), 2000, 8'000, 4);
        QVERIFY(other);
        // The first tone may still be playing into the other microphone, so the low level at 1000
        // Hz shows that the old device was really left and not mixed in.
        QTRY_VERIFY2_WITH_TIMEOUT(near(toneAmplitude(sink.tail(kWindow), 2000), 8'000, 0.1)
                                      && toneAmplitude(sink.tail(kWindow), 1000) < 200,
                                  qPrintable(levels(sink.tail(kWindow), {1000, 2000})), kTimeoutMs);

        // Paused (a muted call): the device stays chosen and open but delivers nothing, also
        // across a device switch, until it is resumed.
        tolvane::test::wait(engine.setCapturePaused(true));
        QVERIFY(engine.isCapturing() && engine.isCapturePaused());
        // Read after the pause has completed, so one more frame from here on is a failure. The
        // device switch in between must not restart delivery; 300 ms would be time for about 30
        // frames.
        const auto heldAt = sink.frames();
        tolvane::test::wait(engine.selectInput(QStringLiteral("microphone")));
        QVERIFY(engine.isCapturePaused());
        QTest::qWait(300);  // time for frames that must not come
        QCOMPARE(sink.frames(), heldAt);
        tolvane::test::wait(engine.setCapturePaused(false));
        // A frequency not used before in this test, so samples collected before the pause cannot
        // satisfy the check.
        auto again = playTone(QStringLiteral("mic"), 1500, 10'000, 4);
        QVERIFY(again);
        QTRY_VERIFY2_WITH_TIMEOUT(near(toneAmplitude(sink.tail(kWindow), 1500), 10'000, 0.1),
                                  qPrintable(levels(sink.tail(kWindow), {1500, 2000})), kTimeoutMs);

        QVERIFY(!sink.sawUiThread());
        tolvane::test::wait(engine.stopCapture());
        QVERIFY(!engine.isCapturing());
        // Stopping also clears the pause, so a later start does not inherit it.
        QVERIFY(!engine.isCapturePaused());
        const auto frames = sink.frames();
        QVERIFY(frames > 0);
        engine.setCaptureSink(nullptr);
    }

    void mixerPlaysEachInputAtItsGain()
    {
        FrameCollector tap(std::this_thread::get_id());  // outlives the engine's audio thread
        MediaEngine engine;
        QTRY_VERIFY_WITH_TIMEOUT(hasDevice(engine.outputDevices(), "speaker2", "Headphones"), kTimeoutMs);
        engine.mixer().setPlaybackTap(&tap);
        MixerInput low = engine.mixer().addInput();
        MixerInput high = engine.mixer().addInput();
        low.setGain(0.5f);
        high.setGain(0.25f);
        Feeder feeder({{&low, 440.0}, {&high, 1000.0}});

        tolvane::test::Recorder speaker(QStringLiteral("speaker.monitor"));
        QVERIFY(speaker.started());
        tolvane::test::wait(engine.selectOutput(QStringLiteral("speaker")));
        tolvane::test::wait(engine.startPlayback());
        QVERIFY(engine.isPlaying());

        // The Feeder's tones have amplitude 10,000, so gains of 0.5 and 0.25 give 5,000 and 2,500
        // at the speaker.
        QTRY_VERIFY2_WITH_TIMEOUT(near(toneAmplitude(speaker.tail(kWindow), 440), 5'000, 0.1)
                                      && near(toneAmplitude(speaker.tail(kWindow), 1000), 2'500, 0.1),
                                  qPrintable(levels(speaker.tail(kWindow), {440, 1000})), kTimeoutMs);
        // The reverse stream is what was played.
        QVERIFY(near(toneAmplitude(tap.tail(kWindow), 440), 5'000, 0.05));

        // A person at zero is silent; the other goes on.
        low.setGain(0.0f);
        QTRY_VERIFY2_WITH_TIMEOUT(toneAmplitude(speaker.tail(kWindow), 440) < 20
                                      && near(toneAmplitude(speaker.tail(kWindow), 1000), 2'500, 0.1),
                                  qPrintable(levels(speaker.tail(kWindow), {440, 1000})), kTimeoutMs);
        high.setGain(0.0f);
        // rms covers every frequency at once, so this asks for silence as such and not just for
        // the absence of the two tones.
        QTRY_VERIFY2_WITH_TIMEOUT(tolvane::test::rms(speaker.tail(kWindow)) < 2.0,
                                  qPrintable(levels(speaker.tail(kWindow), {440, 1000})), kTimeoutMs);

        // Switching the speakers while playing: the call moves to the other device.
        low.setGain(1.0f);
        tolvane::test::Recorder headphones(QStringLiteral("speaker2.monitor"));
        QVERIFY(headphones.started());
        tolvane::test::wait(engine.selectOutput(QStringLiteral("speaker2")));
        QVERIFY(engine.isPlaying());
        // The first input is back at full gain, hence 10,000; the second is still at zero.
        QTRY_VERIFY2_WITH_TIMEOUT(near(toneAmplitude(headphones.tail(kWindow), 440), 10'000, 0.1),
                                  qPrintable(levels(headphones.tail(kWindow), {440, 1000})), kTimeoutMs);
        // The input is audible again by now, so silence here comes from the switch and not from a
        // gain.
        QTRY_VERIFY2_WITH_TIMEOUT(tolvane::test::rms(speaker.tail(kWindow)) < 2.0,
                                  qPrintable(levels(speaker.tail(kWindow), {440})), kTimeoutMs);

        QVERIFY(!tap.sawUiThread());
        tolvane::test::wait(engine.stopPlayback());
        QVERIFY(!engine.isPlaying());
        engine.mixer().setPlaybackTap(nullptr);
    }
};

// The QTRY macros run the application's event loop while they wait, and the tone and recording
// processes need it to move their data.
QTEST_MAIN(TestMediaPulse)
#include "test_media_pulse.moc"
