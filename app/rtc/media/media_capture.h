#pragma once

// Microphone side of the media engine: the device's samples, converted to 48 kHz mono Int16,
// are cut into 10 ms frames through a lock-free ring and handed to the capture sink.

#include "rtc/media/media_audio_format.h"
#include "rtc/media/media_sample_ring.h"

#include <QAudioFormat>
#include <QIODevice>

#include <array>
#include <atomic>
#include <cstdint>

namespace tolvane::rtc::media {

// Receives every captured 10 ms frame, on the audio thread, in order. Must return quickly and
// must not block (copy the frame into the sink's own queue if it needs to wait for anything).
class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    virtual void onCaptureFrame(AudioFrameView frame) = 0;
};

// The QIODevice a QAudioSource writes into (push mode). Lives on the audio thread.
class CaptureDevice final : public QIODevice {
    Q_OBJECT
public:
    explicit CaptureDevice(QObject* parent = nullptr);

    // Format of the bytes the source writes; 48 kHz, any channel count and sample type.
    // Audio thread, while stopped.
    void setDeviceFormat(const QAudioFormat& format);
    // Any thread. After it returns the previous sink is no longer called.
    void setSink(CaptureSink* sink);
    // Any thread. A read-only observer for diagnostics and benchmarks: it sees every frame right
    // before the sink does, whether or not a sink is set. After it returns the previous monitor is
    // no longer called.
    void setMonitor(CaptureSink* monitor);
    // Frames delivered since the engine started (for diagnostics and tests).
    [[nodiscard]] quint64 frameCount() const { return m_frames.load(std::memory_order_relaxed); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    void deliverFrames();

    QAudioFormat m_format;
    int m_bytesPerFrame = 2;
    std::array<char, 256> m_partial{};  // an incomplete device frame left from the last write
    int m_partialSize = 0;
    SampleRing m_ring{4096};
    std::array<std::int16_t, kFrameSamples> m_frame{};
    std::atomic<CaptureSink*> m_sink{nullptr};
    std::atomic<CaptureSink*> m_monitor{nullptr};
    std::atomic<quint64> m_frames{0};
    PassGate m_gate;
};

// One device frame (all channels) at `bytes` in `format`, as a mono Int16 sample (the average).
[[nodiscard]] std::int16_t deviceFrameToMono(const char* bytes, const QAudioFormat& format);
// Writes `sample` to every channel of one device frame at `bytes` in `format`.
void monoToDeviceFrame(std::int16_t sample, char* bytes, const QAudioFormat& format);

}  // namespace tolvane::rtc::media
