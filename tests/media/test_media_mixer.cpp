// The lock-free ring, the mixer and the device-edge conversions, without any audio device.

#include "rtc/media/media_capture.h"
#include "rtc/media/media_mixer.h"
#include "rtc/media/media_playback.h"
#include "rtc/media/media_sample_ring.h"

#include "audio_probe.h"

#include <QtTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace tolvane::rtc::media;

namespace {

std::vector<std::int16_t> constant(std::size_t count, std::int16_t value)
{
    return std::vector<std::int16_t>(count, value);
}

// Takes frames from either side, a mixer's tap or monitor and a capture device's sink or monitor,
// and appends them to one vector for comparison after the run. It has no lock, so it fits tests
// that call mixFrame() and write() on the test's own thread. A frame arrives as a view, which is
// why the samples are copied.
struct FrameRecorder final : PlaybackTap, CaptureSink {
    std::vector<std::int16_t> samples;
    int frames = 0;
    void onPlaybackFrame(AudioFrameView frame) override { take(frame); }
    void onCaptureFrame(AudioFrameView frame) override { take(frame); }
    void take(AudioFrameView frame)
    {
        ++frames;
        samples.insert(samples.end(), frame.begin(), frame.end());
    }
};

}  // namespace

class TestMediaMixer : public QObject {
    Q_OBJECT

private slots:
    // Five samples go in and five come out per round, so the start position modulo 8 runs 0, 5, 2,
    // 7, 4, 1, 6, 3 and a transfer straddles the end at many different offsets. After 20 rounds
    // the ring is empty again, which the capacity check that follows relies on.
    void ringKeepsOrderAcrossTheWrap()
    {
        SampleRing ring(8);
        QCOMPARE(ring.capacity(), std::size_t(8));
        std::array<std::int16_t, 8> out{};
        std::int16_t next = 0;
        std::int16_t expected = 0;
        for (int round = 0; round < 20; ++round) {
            std::array<std::int16_t, 5> in;
            for (auto& s : in)
                s = next++;
            QCOMPARE(ring.write(in), std::size_t(5));
            QCOMPARE(ring.read(std::span(out.data(), 5)), std::size_t(5));
            for (int i = 0; i < 5; ++i)
                QCOMPARE(out[i], expected++);
        }
        // Full: the rest is refused, not overwritten.
        QCOMPARE(ring.write(constant(11, 7)), std::size_t(8));
        QCOMPARE(ring.space(), std::size_t(0));
        // Of the 8 samples held, skip() discards 3, so a read into an 8-slot buffer comes back
        // short with 5, and the next one returns 0 instead of waiting.
        QCOMPARE(ring.skip(3), std::size_t(3));
        QCOMPARE(ring.read(out), std::size_t(5));
        QCOMPARE(ring.read(out), std::size_t(0));
    }

    // One producer and one consumer push two million samples through 1024 slots. The chunk sizes,
    // 97 and 61, differ and do not divide the capacity, so the two sides keep meeting at new
    // offsets. Each value is its own index modulo 32768, so a lost, repeated or swapped sample
    // breaks the sequence.
    void ringHandsOverBetweenThreads()
    {
        SampleRing ring(1024);
        constexpr int kTotal = 2'000'000;
        // Declared after the ring, so the thread is joined before the ring it refers to is
        // destroyed.
        std::jthread producer([&] {
            std::array<std::int16_t, 97> chunk;
            int sent = 0;
            while (sent < kTotal) {
                const int count = std::min<int>(chunk.size(), kTotal - sent);
                for (int i = 0; i < count; ++i)
                    chunk[i] = static_cast<std::int16_t>((sent + i) & 0x7fff);
                // write() may accept fewer samples than offered. Counting what it accepted makes
                // the next pass build its chunk again from the first refused sample: if 40 of 97
                // fit, the next chunk starts at sent + 40.
                sent += static_cast<int>(ring.write(std::span(chunk.data(), count)));
                if (ring.space() == 0)
                    std::this_thread::yield();
            }
        });
        std::array<std::int16_t, 61> chunk;
        int received = 0;
        // The result is gathered in a flag and checked after the loop. A QVERIFY inside the loop
        // would return at the first mismatch, and the producer's join would then wait for a thread
        // that can no longer empty its samples into a full ring.
        bool inOrder = true;
        while (received < kTotal) {
            const auto count = ring.read(chunk);
            for (std::size_t i = 0; i < count; ++i)
                inOrder = inOrder && chunk[i] == static_cast<std::int16_t>((received + i) & 0x7fff);
            received += static_cast<int>(count);
            if (count == 0)
                std::this_thread::yield();
        }
        QVERIFY(inOrder);
    }

    // Each row's expected value is a * gainA + b * gainB, limited to 16 bits. The weighted sum is
    // 500 + 750 = 1250; "clipped high" would be 90000 and stops at 32767. The last three rows pin
    // how a gain outside 0 to 2 is taken: 9 counts as 2, -1 as 0 and NaN as 1.
    void mixesInputsWithTheirGains_data()
    {
        QTest::addColumn<int>("a");
        QTest::addColumn<float>("gainA");
        QTest::addColumn<int>("b");
        QTest::addColumn<float>("gainB");
        QTest::addColumn<int>("expected");
        QTest::newRow("weighted sum") << 1000 << 0.5f << 3000 << 0.25f << 1250;
        QTest::newRow("unity") << 1000 << 1.0f << -400 << 1.0f << 600;
        QTest::newRow("boost") << 1000 << 2.0f << 0 << 1.0f << 2000;
        QTest::newRow("clipped high") << 30000 << 2.0f << 30000 << 1.0f << 32767;
        QTest::newRow("clipped low") << -30000 << 1.0f << -30000 << 1.0f << -32768;
        QTest::newRow("one silenced") << 12000 << 0.0f << 100 << 1.0f << 100;
        QTest::newRow("both silenced") << 12000 << 0.0f << -12000 << 0.0f << 0;
        QTest::newRow("gain above range is two") << 1000 << 9.0f << 0 << 1.0f << 2000;
        QTest::newRow("negative gain is zero") << 1000 << -1.0f << 0 << 1.0f << 0;
        QTest::newRow("nan gain is one") << 1000 << std::numeric_limits<float>::quiet_NaN() << 0 << 1.0f << 1000;
    }
    void mixesInputsWithTheirGains()
    {
        QFETCH(int, a);
        QFETCH(float, gainA);
        QFETCH(int, b);
        QFETCH(float, gainB);
        QFETCH(int, expected);
        Mixer mixer;
        MixerInput first = mixer.addInput();
        MixerInput second = mixer.addInput();
        first.setGain(gainA);
        second.setGain(gainB);
        // Two frames are queued on each input, so both passes below find a whole frame and the
        // queues end at exactly zero. Comparing the first and last sample of each output frame
        // shows that the gain holds from one end to the other.
        first.write(constant(kFrameSamples * 2, static_cast<std::int16_t>(a)));
        second.write(constant(kFrameSamples * 2, static_cast<std::int16_t>(b)));
        std::array<std::int16_t, kFrameSamples> out{};
        for (int frame = 0; frame < 2; ++frame) {
            mixer.mixFrame(out);
            QCOMPARE(out.front(), static_cast<std::int16_t>(expected));
            QCOMPARE(out.back(), static_cast<std::int16_t>(expected));
        }
        // A silenced input is still consumed, so it does not build up delay.
        QCOMPARE(first.queuedSamples(), std::size_t(0));
        QCOMPARE(second.queuedSamples(), std::size_t(0));
    }

    // An input with less than a frame contributes nothing and keeps what it has. 300 samples are
    // too few, so the first pass is silent and leaves them queued; 180 more make 480, and the
    // second pass plays a full frame with the early samples still in it.
    void starvedInputWaitsForAWholeFrame()
    {
        Mixer mixer;
        MixerInput input = mixer.addInput();
        input.write(constant(300, 5000));
        std::array<std::int16_t, kFrameSamples> out{};
        mixer.mixFrame(out);
        QCOMPARE(out[0], std::int16_t(0));
        QCOMPARE(input.queuedSamples(), std::size_t(300));
        QCOMPARE(mixer.shortFrames(), std::uint64_t(1));  // the gap is counted
        input.write(constant(180, 5000));
        mixer.mixFrame(out);
        QCOMPARE(out[0], std::int16_t(5000));
        QCOMPARE(out[kFrameSamples - 1], std::int16_t(5000));
        QCOMPARE(mixer.shortFrames(), std::uint64_t(1));
    }

    // A queue above the maximum is cut within a single mixFrame() call. The cut comes before the
    // frame is read, so what remains is the trimmed length less that one frame.
    void longBacklogIsCutBack()
    {
        Mixer mixer;
        MixerInput input = mixer.addInput();
        input.write(constant(Mixer::kMaxQueuedSamples + 2400, 1));
        std::array<std::int16_t, kFrameSamples> out{};
        mixer.mixFrame(out);
        QCOMPARE(input.queuedSamples(), Mixer::kTrimmedQueuedSamples - kFrameSamples);
    }

    // A queue that never drains (the sender a little ahead, or one burst long ago) is cut down to
    // the target once it has stood for a whole window; a queue that dips below it is left alone.
    void standingQueueIsDropped_data()
    {
        // 4800 samples stand for 100 ms and get cut to the target, from which the same pass then
        // reads a frame. The short backlog stays as it is: 240 + one frame in - one frame out =
        // 240.
        QTest::addColumn<std::size_t>("backlog");
        QTest::addColumn<std::size_t>("expected");
        // What is left after the last frame was read.
        QTest::newRow("standing 100 ms") << std::size_t(4800) << Mixer::kStandingTargetSamples - kFrameSamples;
        QTest::newRow("under the target") << std::size_t(240) << std::size_t(240);
    }
    void standingQueueIsDropped()
    {
        QFETCH(std::size_t, backlog);
        QFETCH(std::size_t, expected);
        Mixer mixer;
        MixerInput input = mixer.addInput();
        input.write(constant(backlog, 7));
        std::array<std::int16_t, kFrameSamples> out{};
        // The sender keeps pace: one frame in for every frame out.
        for (int i = 0; i < Mixer::kStandingWindowFrames; ++i) {
            input.write(constant(kFrameSamples, 7));
            mixer.mixFrame(out);
            // Checked on each pass, including the one that drops the excess: the cut must not
            // leave a silent frame behind.
            QCOMPARE(out[0], std::int16_t(7));
        }
        QCOMPARE(input.queuedSamples(), expected);
    }

    void tapSeesExactlyWhatIsPlayed()
    {
        Mixer mixer;
        FrameRecorder tap;
        mixer.setPlaybackTap(&tap);
        MixerInput input = mixer.addInput();
        input.setGain(0.5f);
        tolvane::test::ToneGenerator tone(1000, 20000);
        input.write(tone.next(kFrameSamples * 3));
        std::vector<std::int16_t> played;
        std::array<std::int16_t, kFrameSamples> out{};
        for (int i = 0; i < 3; ++i) {
            mixer.mixFrame(out);
            played.insert(played.end(), out.begin(), out.end());
        }
        QCOMPARE(tap.frames, 3);
        QVERIFY(tap.samples == played);
        // The generator's 20000 at gain 0.5 gives 10000. One period of 1000 Hz is 48 samples, so
        // the three frames hold whole periods and the measured amplitude is close to exact; 50
        // leaves room for rounding.
        QVERIFY(std::abs(tolvane::test::toneAmplitude(played, 1000) - 10000) < 50);
        mixer.setPlaybackTap(nullptr);
        mixer.mixFrame(out);
        QCOMPARE(tap.frames, 3);
    }

    // The monitors observe exactly what the sink and the tap get, with or without them.
    void monitorsSeeTheSameFrames()
    {
        // The tap joins at frame 2, so the monitor runs two frames alone and two beside it. It
        // must receive the same samples in both halves, and the tap must start exactly at the
        // third frame.
        Mixer mixer;
        FrameRecorder tap;
        FrameRecorder playbackMonitor;
        mixer.setPlaybackMonitor(&playbackMonitor);
        MixerInput input = mixer.addInput();
        tolvane::test::ToneGenerator tone(1000, 20000);
        input.write(tone.next(kFrameSamples * 4));
        std::array<std::int16_t, kFrameSamples> out{};
        std::vector<std::int16_t> played;
        for (int i = 0; i < 4; ++i) {
            if (i == 2)
                mixer.setPlaybackTap(&tap);
            mixer.mixFrame(out);
            played.insert(played.end(), out.begin(), out.end());
        }
        QCOMPARE(playbackMonitor.frames, 4);
        QVERIFY(playbackMonitor.samples == played);
        QCOMPARE(tap.frames, 2);
        // std::equal takes its length from the tap's samples. The frame count checked just before
        // keeps that at two frames, which is what is left of the played samples from this offset.
        QVERIFY(std::equal(tap.samples.begin(), tap.samples.end(), played.begin() + kFrameSamples * 2));

        CaptureDevice device;
        // QIODevice refuses writes until it is opened. No device format is set here, and the bytes
        // written below are already mono 16-bit, so they are expected to come out unchanged.
        device.open(QIODevice::WriteOnly);
        FrameRecorder captureMonitor;
        FrameRecorder sink;
        device.setMonitor(&captureMonitor);
        const auto captured = tone.next(kFrameSamples * 3);
        const auto write = [&](int frame) {
            device.write(reinterpret_cast<const char*>(captured.data() + frame * kFrameSamples), kFrameSamples * 2);
        };
        // Written before a sink exists, so this frame reaches the monitor alone; the sink then
        // gets frames 1 and 2.
        write(0);
        device.setSink(&sink);
        write(1);
        write(2);
        QCOMPARE(captureMonitor.frames, 3);
        QVERIFY(captureMonitor.samples == captured);
        QCOMPARE(sink.frames, 2);
        QVERIFY(std::equal(sink.samples.begin(), sink.samples.end(), captured.begin() + kFrameSamples));
    }

    // Detaching while the audio thread runs: once setMonitor/setPlaybackMonitor returns, the old
    // monitor is never called again, so it may be destroyed at once. Each call lingers a little so
    // that a detach which did not wait for a running pass would be seen.
    void detachingAMonitorIsSafeWhileAudioRuns()
    {
        // Counts its calls and, separately, those that end after the detach was reported complete.
        // The call is counted before the pause and the flag is read after it, so the test thread
        // can start detaching in the middle of a call, which is the case of interest.
        struct Guarded final : PlaybackTap, CaptureSink {
            std::atomic<bool> detached{false};
            std::atomic<int> lateCalls{0};
            std::atomic<int> calls{0};
            void onPlaybackFrame(AudioFrameView) override { note(); }
            void onCaptureFrame(AudioFrameView) override { note(); }
            void note()
            {
                calls.fetch_add(1);
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
                while (std::chrono::steady_clock::now() < until) {
                }
                if (detached.load())
                    lateCalls.fetch_add(1);
            }
        };
        Mixer mixer;
        CaptureDevice device;
        device.open(QIODevice::WriteOnly);
        // Keeps each monitor alive until the audio thread has been joined. A call that came too
        // late then lands on a living object and is counted, where a destroyed one would give
        // undefined behaviour.
        std::vector<std::unique_ptr<Guarded>> monitors;
        {
            // The thread ends on this flag, not on a stop token, so it has to be cleared before
            // the scope closes or the join would wait forever. The inner scope also means the late
            // calls are added up after the thread is gone.
            std::atomic<bool> running{true};
            std::jthread audio([&] {
                std::array<std::int16_t, kFrameSamples> out{};
                const std::vector<char> bytes(kFrameSamples * 2, 1);
                while (running.load()) {
                    mixer.mixFrame(out);
                    device.write(bytes.data(), static_cast<qint64>(bytes.size()));
                }
            });
            for (int round = 0; round < 300; ++round) {
                Guarded& played = *monitors.emplace_back(std::make_unique<Guarded>());
                mixer.setPlaybackMonitor(&played);
                // Two calls prove that the monitor is attached and the audio loop is passing
                // through it, so the detach meets a running thread and not an idle one.
                while (played.calls.load() < 2)
                    std::this_thread::yield();
                mixer.setPlaybackMonitor(nullptr);
                // Set after setPlaybackMonitor() has returned. A call that still sees it true was
                // running, or began, past the point where the detach promised there would be none.
                // The capture half below follows the same order.
                played.detached.store(true);

                Guarded& captured = *monitors.emplace_back(std::make_unique<Guarded>());
                device.setMonitor(&captured);
                while (captured.calls.load() < 2)
                    std::this_thread::yield();
                device.setMonitor(nullptr);
                captured.detached.store(true);
            }
            running.store(false);
        }
        int late = 0;
        for (const auto& monitor : monitors)
            late += monitor->lateCalls.load();
        QCOMPARE(late, 0);
    }

    void inputsAreLimitedAndReleased()
    {
        Mixer mixer;
        std::vector<MixerInput> inputs;
        for (int i = 0; i < Mixer::kMaxInputs; ++i)
            inputs.push_back(mixer.addInput());
        QCOMPARE(mixer.inputCount(), Mixer::kMaxInputs);
        QVERIFY_THROWS_EXCEPTION(MixerFullError, [[maybe_unused]] auto extra = mixer.addInput());

        // A released slot comes back empty and at unity gain.
        inputs[3].write(constant(kFrameSamples, 9000));
        inputs[3].setGain(0.0f);
        // The slot is given up with a frame still queued and its gain at zero, so leftovers of
        // either kind would show in the next input.
        inputs[3].reset();
        QVERIFY(!inputs[3].isValid());
        QCOMPARE(inputs[3].write(constant(10, 1)), std::size_t(0));
        // The other slots are still taken, so this input can only get the one just released.
        MixerInput again = mixer.addInput();
        QCOMPARE(again.queuedSamples(), std::size_t(0));
        QCOMPARE(again.gain(), 1.0f);

        // Moving keeps the input; the moved-from handle releases nothing.
        MixerInput moved = std::move(again);
        QVERIFY(moved.isValid());
        QVERIFY(!again.isValid());
        QCOMPARE(mixer.inputCount(), Mixer::kMaxInputs);
        // One element was reset earlier and has nothing left to release. The remaining handles
        // give back their slots, which leaves the one held by `moved`.
        inputs.clear();
        QCOMPARE(mixer.inputCount(), 1);
    }

    void captureConvertsDeviceFramesToMonoFrames()
    {
        // Stereo float as a device might deliver it, written in chunks that cut frames in two.
        QAudioFormat format;
        format.setSampleRate(kSampleRate);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Float);
        CaptureDevice device;
        device.setDeviceFormat(format);
        device.open(QIODevice::WriteOnly);
        FrameRecorder sink;
        device.setSink(&sink);

        // The 100 samples beyond three frames are too few for a fourth, so they stay undelivered
        // and the frame count must be 3.
        constexpr int kFrames = kFrameSamples * 3 + 100;
        std::vector<float> interleaved;
        for (int i = 0; i < kFrames; ++i) {
            const float value = static_cast<float>(i % 200) / 1000.0f;
            interleaved.push_back(value + 0.1f);  // left
            interleaved.push_back(value - 0.1f);  // right: the average is `value`
        }
        const char* bytes = reinterpret_cast<const char*>(interleaved.data());
        const qint64 total = static_cast<qint64>(interleaved.size() * sizeof(float));
        for (qint64 offset = 0; offset < total;) {
            // A stereo float frame is 8 bytes and 333 = 41 * 8 + 5, so the first chunk ends inside
            // a sample. write() must still report the whole chunk as taken and join the pieces on
            // the next call.
            const qint64 chunk = std::min<qint64>(333, total - offset);
            QCOMPARE(device.write(bytes + offset, chunk), chunk);
            offset += chunk;
        }
        QCOMPARE(sink.frames, 3);
        QCOMPARE(device.frameCount(), quint64(3));
        for (int i = 0; i < kFrameSamples * 3; ++i) {
            // The average of left and right, scaled to 16 bits: i = 100 gives 0.1 * 32768 =
            // 3276.8, so 3277. One unit of difference is allowed for rounding.
            const int expected = static_cast<int>(std::lround((i % 200) / 1000.0 * 32768.0));
            QVERIFY2(std::abs(sink.samples[i] - expected) <= 1, qPrintable(QString::number(i)));
        }
        device.setSink(nullptr);
    }

    void playbackFillsEveryChannelAndNeverRunsDry()
    {
        QAudioFormat format;
        format.setSampleRate(kSampleRate);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Int16);
        Mixer mixer;
        MixerInput input = mixer.addInput();
        // Each sample is its own index, so a dropped, repeated or shifted one is visible at the
        // exact place.
        std::vector<std::int16_t> ramp(kFrameSamples * 2);
        for (std::size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<std::int16_t>(i);
        input.write(ramp);
        PlaybackDevice device(mixer);
        device.setDeviceFormat(format);
        // Unbuffered keeps QIODevice from reading ahead into its own buffer, so the odd request
        // sizes below reach the device as they are.
        device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);

        // Odd request sizes: only whole device frames are handed out.
        QByteArray played;
        // A device frame is two channels of 2 bytes. The ramp fills ramp.size() * 4 bytes, and the
        // extra 400 push the reads past its end into silence. 357 = 89 * 4 + 1, so a request can
        // yield at most 356 bytes. An empty chunk has to fail at once, because the loop would
        // otherwise never finish.
        while (played.size() < static_cast<qsizetype>(ramp.size() * 4 + 400)) {
            const QByteArray chunk = device.read(357);
            QCOMPARE(chunk.size() % 4, 0);
            QVERIFY(!chunk.isEmpty());
            played += chunk;
        }
        std::vector<std::int16_t> samples(played.size() / 2);
        std::memcpy(samples.data(), played.constData(), played.size());
        for (std::size_t i = 0; i < ramp.size(); ++i) {
            QCOMPARE(samples[2 * i], ramp[i]);
            QCOMPARE(samples[2 * i + 1], ramp[i]);
        }
        // After the input ran out, silence keeps the device going.
        QCOMPARE(samples.back(), std::int16_t(0));
    }
};

// A core application is enough here, as no window system is involved. The class with Q_OBJECT
// lives in this .cpp, so its moc output has to be included below.
QTEST_GUILESS_MAIN(TestMediaMixer)
#include "test_media_mixer.moc"
