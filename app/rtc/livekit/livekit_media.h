#pragma once

// Glue between the media engine and a LiveKit room: the microphone's 10 ms frames go from the
// engine's audio thread through the library's audio processing module into the published
// (frame-encrypted) track; every subscribed remote audio track gets its own stream and its own
// mixer input with a settable gain. Samples never pass through the UI thread.
//
// Threading: every member is for the UI thread; the engine calls the sink and the tap on its
// audio thread, the library calls the remote streams' sinks on its own threads.

#include "rtc/livekit/livekit_audio.h"
#include "rtc/livekit/livekit_owned_handle.h"
#include "rtc/media/media_engine.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <map>
#include <atomic>
#include <memory>
#include <span>
#include <utility>

namespace tolvane::rtc::livekit {

class FfiClient;
class LiveKitRoom;

// What the microphone's processing does; the high-pass filter is always off.
struct AudioProcessingOptions {
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGain = true;

    [[nodiscard]] bool any() const { return echoCancellation || noiseSuppression || autoGain; }
    friend bool operator==(const AudioProcessingOptions&, const AudioProcessingOptions&) = default;
};

// The library's audio processing module (echo cancellation against a reverse stream, noise
// suppression, automatic gain) on 10 ms frames of 48 kHz mono, in place. The library locks it,
// so capture and reverse stream may come from different threads.
class LiveKitAudioProcessing {
public:
    // Throws FfiError when the library refuses.
    LiveKitAudioProcessing(FfiClient& ffi, AudioProcessingOptions options);
    LiveKitAudioProcessing(const LiveKitAudioProcessing&) = delete;
    LiveKitAudioProcessing& operator=(const LiveKitAudioProcessing&) = delete;

    [[nodiscard]] const AudioProcessingOptions& options() const { return m_options; }
    // Any thread. False when the library refused the frame (it is then left as it was).
    bool processCapture(std::span<std::int16_t, media::kFrameSamples> frame) noexcept;
    bool processReverse(std::span<std::int16_t, media::kFrameSamples> frame) noexcept;

private:
    bool process(std::span<std::int16_t, media::kFrameSamples> frame, bool reverse) noexcept;

    FfiClient& m_ffi;
    AudioProcessingOptions m_options;
    OwnedHandle m_apm;
};

class LiveKitMedia final : public QObject, private media::CaptureSink, private media::PlaybackTap {
    Q_OBJECT

public:
    // Hooks the engine's capture sink and playback tap and starts the speakers; remote audio
    // tracks are followed from now on.
    LiveKitMedia(LiveKitRoom& room, media::MediaEngine& engine, QObject* parent = nullptr);
    // Unhooks the engine, drops every stream and mixer input, and stops the speakers and the
    // microphone (the engine outlives calls; its devices are open only during one).
    ~LiveKitMedia() override;

    // Publishes the microphone track (DTX and RED on), muted, and starts the engine's capture
    // (held still while muted). Returns the publication sid. Fails with FfiError or
    // media::MediaError.
    QCoro::Task<QString> publishMicrophone(AudioProcessingOptions processing);
    [[nodiscard]] QString microphoneSid() const { return m_microphoneSid; }
    // Mutes or unmutes the local track; while muted the microphone is held still (nothing is
    // captured, processed or sent). Throws FfiError when the library refuses.
    void setMuted(bool muted);
    [[nodiscard]] bool isMuted() const { return m_muted.load(); }
    // Replaces the processing of the live microphone (all off: none at all). Throws FfiError.
    void setProcessing(AudioProcessingOptions processing);
    [[nodiscard]] AudioProcessingOptions processing() const { return m_processingOptions; }
    // Frames handed to the library so far.
    [[nodiscard]] quint64 sentFrames() const { return m_sentFrames.load(std::memory_order_relaxed); }

    // The gain (0.0 to 2.0, 1.0 unchanged) of one remote audio track; kept for a track that is
    // not subscribed yet. Throws FfiError when the room lists no such audio publication.
    void setTrackVolume(const QString& identity, const QString& trackSid, float gain);
    [[nodiscard]] float trackVolume(const QString& identity, const QString& trackSid) const;
    // Remote tracks currently streaming into the mixer.
    [[nodiscard]] int playingTracks() const { return static_cast<int>(m_remote.size()); }

private:
    struct Remote {
        media::MixerInput input;
        std::unique_ptr<LiveKitAudioStream> stream;
    };
    using TrackKey = std::pair<QString, QString>;  // identity, publication sid

    void onCaptureFrame(media::AudioFrameView frame) override;
    void onPlaybackFrame(media::AudioFrameView frame) override;
    void holdCapture();
    void onTrackSubscribed(const QString& identity, const QString& sid);
    void dropTrack(const QString& identity, const QString& sid);
    void dropParticipant(const QString& identity);
    void dropAll();

    LiveKitRoom& m_room;
    media::MediaEngine& m_engine;
    std::unique_ptr<LiveKitAudioSource> m_source;
    QString m_microphoneSid;
    AudioProcessingOptions m_processingOptions{false, false, false};
    std::unique_ptr<LiveKitAudioProcessing> m_processing;
    std::atomic<LiveKitAudioProcessing*> m_activeProcessing{nullptr};
    std::atomic<LiveKitAudioSource*> m_activeSource{nullptr};
    media::PassGate m_gate;  // the audio thread inside the sink or the tap
    std::atomic<bool> m_muted{true};
    std::atomic<quint64> m_sentFrames{0};
    std::array<std::int16_t, media::kFrameSamples> m_captureFrame{};  // audio thread only
    std::array<std::int16_t, media::kFrameSamples> m_reverseFrame{};  // audio thread only
    QHash<TrackKey, float> m_gains;
    std::map<TrackKey, std::unique_ptr<Remote>> m_remote;
};

}  // namespace tolvane::rtc::livekit
