#pragma once

// Audio through the LiveKit library: a source we push 16-bit PCM into and publish as the local
// microphone track, and a stream that hands a subscribed remote track's decoded (and decrypted)
// PCM to a sink on the library's thread.

#include "rtc/livekit/livekit_owned_handle.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <span>

namespace tolvane::rtc::livekit {

class FfiClient;
class LiveKitRoom;

// Threading: UI thread, except pushFrame (any thread).
class LiveKitAudioSource final : public QObject {
    Q_OBJECT

public:
    LiveKitAudioSource(FfiClient& ffi, int sampleRate, int channels, QObject* parent = nullptr);
    ~LiveKitAudioSource() override;

    [[nodiscard]] int sampleRate() const { return m_sampleRate; }
    [[nodiscard]] int channels() const { return m_channels; }

    // Any thread (the audio thread of the media engine): hands one 10 ms frame of interleaved
    // samples to the encoder without waiting for it (the library copies them during the call;
    // it keeps no queue, so frames must come in real time and nothing is sent between them).
    // Allocates nothing on this side once warm. False when the frame is not 10 ms or the library
    // refused it or is unusable.
    bool pushFrame(std::span<const std::int16_t> samples) noexcept;

    // Publishes the source as `room`'s microphone track (DTX and RED on). Returns the
    // publication sid; the room lists the publication from then on.
    QCoro::Task<QString> publish(LiveKitRoom& room, QString trackName);
    // Mutes or unmutes the published track (its frames stop being sent while muted).
    void setMuted(bool muted);

private:
    FfiClient& m_ffi;
    int m_sampleRate;
    int m_channels;
    OwnedHandle m_source;
    OwnedHandle m_track;
};

// Threading: create and destroy on the UI thread; the sink runs on the library's thread and must
// not block. After destruction the sink is never called again.
class LiveKitAudioStream {
public:
    // Interleaved samples, samplesPerChannel frames of `channels` at `sampleRate`; valid during the call.
    using Sink = std::function<void(std::span<const std::int16_t> samples, int samplesPerChannel, int channels,
                                    int sampleRate)>;

    // Receives the remote track `trackHandle` (LiveKitRoom::remoteTrackHandle) resampled to
    // `sampleRate`/`channels`. Throws FfiError when the library refuses.
    LiveKitAudioStream(FfiClient& ffi, std::uint64_t trackHandle, int sampleRate, int channels, Sink sink);
    ~LiveKitAudioStream();
    LiveKitAudioStream(const LiveKitAudioStream&) = delete;
    LiveKitAudioStream& operator=(const LiveKitAudioStream&) = delete;

private:
    OwnedHandle m_stream;
};

}  // namespace tolvane::rtc::livekit
