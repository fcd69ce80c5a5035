/*
 * Provides the microphone, processing and volume operations of a call in two forms: an in-memory
 * one that records requests and fails on demand, and one that drives LiveKit. User settings become
 * CaptureOptions, which processingOf narrows to the fields LiveKit's processing takes. The factory
 * at the end checks the room client's type before it builds the LiveKit form.
 */
#include "voice/voice_media.h"

#include "core/core_errors.h"
#include "rtc/livekit/livekit_media.h"
#include "rtc/livekit/livekit_room.h"
#include "rtc/livekit/livekit_room_client.h"

#include <QPointer>

namespace tolvane::voice {

// The single noise reduction setting drives both noise suppression and voice isolation. Fields not
// set here keep the defaults of CaptureOptions.
CaptureOptions captureOptionsFor(const AudioSettings& settings)
{
    CaptureOptions options;
    options.noiseSuppression = settings.noiseReduction();
    options.voiceIsolation = settings.noiseReduction();
    options.echoCancellation = settings.echoCancellation();
    options.autoGainControl = settings.autoGain();
    return options;
}

QCoro::Task<> MemoryVoiceMedia::setMicrophoneEnabled(bool enabled, CaptureOptions options)
{
    // Faults are thrown before any state changes, so a failed request leaves the previous record
    // intact. The exception reaches the caller when it awaits the task.
    if (failMicrophone)
        throw core::Error(QStringLiteral("microphone unavailable"));
    m_microphone = enabled;
    if (enabled)
        liveOptions = options;
    co_return;
}

QCoro::Task<> MemoryVoiceMedia::applyProcessing(CaptureOptions options)
{
    // The countdown is used up before the permanent flag is looked at: with a count of 2 and the
    // flag off, two calls throw and the third succeeds.
    if (failProcessingTimes > 0) {
        --failProcessingTimes;
        throw core::Error(QStringLiteral("processing refused once"));
    }
    if (failProcessing)
        throw core::Error(QStringLiteral("processing refused"));
    liveOptions = options;
    ++processingApplied;
    co_return;
}

QCoro::Task<> MemoryVoiceMedia::setTrackVolume(QString identity, QString trackSid, double gain)
{
    if (failVolumeTimes > 0) {
        --failVolumeTimes;
        throw core::Error(QStringLiteral("volume refused once"));
    }
    if (failVolume)
        throw core::Error(QStringLiteral("volume refused"));
    volumes.insert(trackSid, gain);
    owners.insert(trackSid, identity);
    co_return;
}

namespace {

// Voice isolation, the high-pass filter and typing-noise detection are not passed on, so changing
// them has no effect on the LiveKit track.
rtc::livekit::AudioProcessingOptions processingOf(const CaptureOptions& options)
{
    rtc::livekit::AudioProcessingOptions processing;
    processing.echoCancellation = options.echoCancellation;
    processing.noiseSuppression = options.noiseSuppression;
    processing.autoGain = options.autoGainControl;
    return processing;
}

class LiveKitVoiceMedia final : public VoiceMedia {
public:
    LiveKitVoiceMedia(rtc::livekit::LiveKitRoomClient& client, rtc::media::MediaEngine& engine)
        : m_room(client.room()), m_media(std::make_unique<rtc::livekit::LiveKitMedia>(client.room(), engine))
    {
    }

    QCoro::Task<> setMicrophoneEnabled(bool enabled, CaptureOptions options) override
    {
        // An empty sid means no track has been published yet. Later unmutes reuse the track and
        // set its processing before sound flows again. Switching off before any publish only
        // records the state, and a failed publish leaves m_enabled as it was. This object must
        // stay alive until the publish completes.
        if (enabled && m_media->microphoneSid().isEmpty()) {
            const auto processing = processingOf(options);
            co_await m_media->publishMicrophone(processing);
        } else if (enabled) {
            m_media->setProcessing(processingOf(options));
        }
        if (!m_media->microphoneSid().isEmpty())
            m_media->setMuted(!enabled);
        m_enabled = enabled;
    }
    [[nodiscard]] bool microphoneEnabled() const override { return m_enabled; }
    // The options of the next unmute come with setMicrophoneEnabled; nothing to keep here.
    void setCaptureOptions(CaptureOptions) override {}
    QCoro::Task<> applyProcessing(CaptureOptions options) override
    {
        m_media->setProcessing(processingOf(options));
        co_return;
    }
    QCoro::Task<> setTrackVolume(QString identity, QString trackSid, double gain) override
    {
        m_media->setTrackVolume(identity, trackSid, static_cast<float>(gain));
        co_return;
    }
    // The server's active-speaker list; the room announces each change as an event.
    [[nodiscard]] bool isSpeaking(const QString& identity) const override
    {
        return m_room.activeSpeakers().contains(identity);
    }

private:
    rtc::livekit::LiveKitRoom& m_room;
    std::unique_ptr<rtc::livekit::LiveKitMedia> m_media;
    bool m_enabled = false;
};

}  // namespace

VoiceMediaFactory liveKitVoiceMedia(rtc::media::MediaEngine& engine)
{
    // The factory may be kept longer than the engine; the guard then makes it throw instead of
    // using a destroyed engine. It is consulted only on creation, as the media object itself gets
    // a plain reference.
    QPointer<rtc::media::MediaEngine> guard(&engine);
    return [guard](rtc::RoomClient& room) -> std::unique_ptr<VoiceMedia> {
        auto* client = dynamic_cast<rtc::livekit::LiveKitRoomClient*>(&room);
        if (!client || !guard)
            throw core::Error(QStringLiteral("voice media needs a LiveKit room client and the media engine"));
        return std::make_unique<LiveKitVoiceMedia>(*client, *guard);
    };
}

}  // namespace tolvane::voice
