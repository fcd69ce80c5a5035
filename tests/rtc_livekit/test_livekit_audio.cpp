// Audio end to end through a real call: a 440 Hz tone played into the private PulseAudio
// daemon's "mic" is captured by Alice's media engine, published encrypted, subscribed by Bob once
// he holds Alice's key, mixed and played by Bob's engine on "speaker", and recorded from its
// monitor with parec; Bob's per-track gain, a key rotation and Alice's mute act on what he hears.
// Both engines share one daemon: Alice's only captures, Bob's only plays.

#include "livekit_call_party.h"

#include "../media/pulse_io.h"
#include "rtc/livekit/livekit_audio.h"
#include "rtc/livekit/livekit_media.h"
#include "rtc/media/media_engine.h"

#include <QTest>

#include <cstdlib>
#include <cstring>
#include <new>

using namespace tolvane;
using rtc::livekit::LiveKitMedia;
using test::CallParty;
using test::kToneHeard;
using test::kToneSilent;

namespace {
// Heap allocations made by this thread while counting.
thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;
}  // namespace

void* operator new(std::size_t size)
{
    if (t_counting)
        ++t_allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
// The nothrow forms must come from the same allocator as the others, or memory from one is freed
// by the other (a mismatch the sanitizers report).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (t_counting)
        ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

constexpr int kWaitMs = 30'000;
constexpr double kTone = 440.0;

}  // namespace

class TestLiveKitAudio : public QObject {
    Q_OBJECT

private:
    std::optional<test::StackEnv> m_env;
    rtc::livekit::FfiClient* m_ffi = nullptr;

private slots:
    void initTestCase()
    {
        m_env = test::loadStackEnv();
        if (const char* missing = test::missingStackOrPulse(m_env))
            QSKIP(missing);
        m_ffi = &rtc::livekit::FfiClient::instance({.libraryPath = {}, .extraCaFile = m_env->caFile});
    }

    void toneCrossesTheEncryptedCall()
    {
        rtc::media::MediaEngine aliceEngine;
        rtc::media::MediaEngine bobEngine;
        // Qt lists the daemon's devices asynchronously.
        QTRY_VERIFY_WITH_TIMEOUT(!aliceEngine.inputDevices().isEmpty() && !bobEngine.outputDevices().isEmpty(), kWaitMs);

        const auto room = test::uniqueLiveKitRoom();
        auto alice = CallParty::create(*m_ffi, "alice-id");
        auto bob = CallParty::create(*m_ffi, "bob-id");
        alice->connect(*m_env, room);
        bob->connect(*m_env, room);
        LiveKitMedia aliceMedia(alice->client->room(), aliceEngine);
        LiveKitMedia bobMedia(bob->client->room(), bobEngine);
        test::wait(bobEngine.startPlayback());

        // Processing off: noise suppression would fight a steady test tone.
        const QString sid = test::wait(aliceMedia.publishMicrophone({false, false, false}));
        QVERIFY(!sid.isEmpty());
        QVERIFY(aliceMedia.isMuted());
        QVERIFY(aliceEngine.isCapturing());

        alice->start();
        bob->start();
        QTRY_VERIFY_WITH_TIMEOUT(bob->holdsKeyOf(*alice) && bob->receivesAudioOf("alice-id"), kWaitMs);
        QCOMPARE(bob->subscriptions.size(), 1);
        QVERIFY2(bob->subscriptions.first().second, "Bob subscribed before he held Alice's key");
        QTRY_COMPARE_WITH_TIMEOUT(bobMedia.playingTracks(), 1, kWaitMs);

        test::TonePlayer tone(QStringLiteral("mic"), kTone);
        QVERIFY(tone.started());
        test::Recorder speaker(QStringLiteral("speaker.monitor"), kTone);
        QVERIFY(speaker.started());

        // Muted: the microphone is open but held still, so nothing is captured, sent or heard.
        QTRY_VERIFY_WITH_TIMEOUT(aliceEngine.isCapturePaused(), kWaitMs);
        QVERIFY(aliceEngine.isCapturing());
        const quint64 capturedWhileMuted = aliceEngine.capturedFrames();
        QTRY_VERIFY_WITH_TIMEOUT(speaker.toneLevel() >= 0, kWaitMs);
        QCOMPARE(aliceEngine.capturedFrames(), capturedWhileMuted);
        QCOMPARE(aliceMedia.sentFrames(), quint64(0));

        aliceMedia.setMuted(false);
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.toneLevel() > kToneHeard, qPrintable(QString::number(speaker.toneLevel())),
                                  kWaitMs);
        QVERIFY(!aliceEngine.isCapturePaused());

        // Bob's per-track gain: silenced, then back.
        bobMedia.setTrackVolume("alice-id", sid, 0.0f);
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.toneLevel() < kToneSilent, qPrintable(QString::number(speaker.toneLevel())),
                                  kWaitMs);
        bobMedia.setTrackVolume("alice-id", sid, 1.0f);
        QTRY_VERIFY_WITH_TIMEOUT(speaker.toneLevel() > kToneHeard, kWaitMs);

        // Carol comes and goes: Alice's frames are then encrypted with a new key, and Bob keeps
        // hearing her only because he was handed that key.
        auto carol = CallParty::create(*m_ffi, "carol-id");
        carol->connect(*m_env, room);
        carol->start();
        QTRY_VERIFY_WITH_TIMEOUT(carol->holdsKeyOf(*alice) && alice->holdsKeyOf(*carol), kWaitMs);
        const QByteArray aliceKeyBefore = alice->ownKey();
        carol->leave();
        QTRY_VERIFY_WITH_TIMEOUT(alice->ownKey() != aliceKeyBefore && bob->holdsKeyOf(*alice), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.toneLevel() > kToneHeard, qPrintable(QString::number(speaker.toneLevel())),
                                  kWaitMs);

        aliceMedia.setMuted(true);
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.toneLevel() < kToneSilent, qPrintable(QString::number(speaker.toneLevel())),
                                  kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(aliceEngine.isCapturePaused(), kWaitMs);
        QVERIFY(alice->failures.isEmpty() && bob->failures.isEmpty());

        test::wait(aliceEngine.stopCapture());
        test::wait(bobEngine.stopPlayback());
        alice->leave();
        bob->leave();
    }

    // The library's processing module takes 10 ms frames in both directions, and the audio
    // thread's calls (processing both ways, pushing the microphone frame) allocate nothing on
    // this side once warm.
    void framePathRunsWithoutAllocating()
    {
        rtc::livekit::LiveKitAudioProcessing processing(*m_ffi, {true, true, true});
        rtc::livekit::LiveKitAudioSource source(*m_ffi, rtc::media::kSampleRate, 1);
        test::ToneGenerator generator(kTone, 8000);
        std::array<std::int16_t, rtc::media::kFrameSamples> frame{};
        const auto oneFrame = [&] {
            generator.fill(frame);
            bool ok = processing.processReverse(frame);
            generator.fill(frame);
            ok = processing.processCapture(frame) && ok;
            return source.pushFrame(frame) && ok;
        };
        for (int i = 0; i < 20; ++i)
            QVERIFY(oneFrame());

        int failed = 0;
        t_allocations = 0;
        t_counting = true;
        for (int i = 0; i < 200; ++i)
            failed += oneFrame() ? 0 : 1;
        t_counting = false;
        QCOMPARE(failed, 0);
        QCOMPARE(t_allocations, std::size_t(0));
    }
};

QTEST_MAIN(TestLiveKitAudio)
#include "test_livekit_audio.moc"
