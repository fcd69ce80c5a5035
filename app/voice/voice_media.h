#pragma once

// The media side of one call that the room port does not cover: the local microphone (switched
// through the local track, with its processing options), the per-person playback gain of remote
// audio, and who is speaking. The LiveKit room client supplies the real one; MemoryVoiceMedia
// records what was asked for tests and has switchable faults.
//
// Threading: UI thread only.

#include "rtc/rtc_room_client.h"
#include "voice/voice_audio_settings.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tolvane::rtc::media {
class MediaEngine;
}

namespace tolvane::voice {

// Microphone processing as the media engine applies it.
struct CaptureOptions {
    bool noiseSuppression = true;
    bool voiceIsolation = true;
    bool echoCancellation = true;
    bool autoGainControl = true;
    bool highPassFilter = false;
    bool typingNoiseDetection = true;

    friend bool operator==(const CaptureOptions&, const CaptureOptions&) = default;
};

// The capture options of `settings`: every stage in automatic mode, high-pass off, typing-noise
// detection on.
[[nodiscard]] CaptureOptions captureOptionsFor(const AudioSettings& settings);

class VoiceMedia {
public:
    virtual ~VoiceMedia() = default;

    // Switches the local microphone on (publishing, with `options`) or off. Fails with the media
    // engine's error (no device, permission refused).
    virtual QCoro::Task<> setMicrophoneEnabled(bool enabled, CaptureOptions options) = 0;
    [[nodiscard]] virtual bool microphoneEnabled() const = 0;
    // Replaces the stored capture options of the (switched off) local track for its next start.
    virtual void setCaptureOptions(CaptureOptions options) = 0;
    // Applies new processing to the live local track.
    virtual QCoro::Task<> applyProcessing(CaptureOptions options) = 0;
    // Playback gain of one remote track, 0.0 to 2.0 (1.0 unchanged, above 1.0 amplifies).
    virtual QCoro::Task<> setTrackVolume(QString identity, QString trackSid, double gain) = 0;
    [[nodiscard]] virtual bool isSpeaking(const QString& identity) const = 0;
};

// Makes the media of one room client (called once per call, after the room exists).
using VoiceMediaFactory = std::function<std::unique_ptr<VoiceMedia>(rtc::RoomClient&)>;

// In-memory media: remembers every request; each operation can be made to fail.
class MemoryVoiceMedia final : public VoiceMedia {
public:
    QCoro::Task<> setMicrophoneEnabled(bool enabled, CaptureOptions options) override;
    [[nodiscard]] bool microphoneEnabled() const override { return m_microphone; }
    void setCaptureOptions(CaptureOptions options) override { storedOptions = options; }
    QCoro::Task<> applyProcessing(CaptureOptions options) override;
    QCoro::Task<> setTrackVolume(QString identity, QString trackSid, double gain) override;
    [[nodiscard]] bool isSpeaking(const QString& identity) const override { return speaking.contains(identity); }

    // --- test controls and inspection
    bool failMicrophone = false;
    bool failProcessing = false;
    bool failVolume = false;
    // The next this many calls fail, then they succeed again.
    int failProcessingTimes = 0;
    int failVolumeTimes = 0;
    QSet<QString> speaking;
    CaptureOptions storedOptions;
    CaptureOptions liveOptions;
    int processingApplied = 0;
    QHash<QString, double> volumes;  // track sid -> gain last set
    QHash<QString, QString> owners;  // track sid -> identity

private:
    bool m_microphone = false;
};

// The media of a LiveKit room client (rtc::livekit::LiveKitRoomClient) over the process' media
// engine: the microphone track is published (muted) on the first unmute, mute and processing go
// through that track, gains through the mixer inputs. The engine must outlive every call.
[[nodiscard]] VoiceMediaFactory liveKitVoiceMedia(rtc::media::MediaEngine& engine);

}  // namespace tolvane::voice
