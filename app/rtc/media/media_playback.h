#pragma once

// Speaker side of the media engine: the QIODevice the engine reads the speakers' audio from (and
// pushes into the QAudioSink). Each read is served from 10 ms frames of the mixer, converted to
// the device's channel count and sample type.

#include "rtc/media/media_mixer.h"

#include <QAudioFormat>
#include <QIODevice>

#include <array>
#include <cstdint>

namespace tolvane::rtc::media {

// Lives on the audio thread; never runs dry (starved inputs are mixed as silence), so the sink
// keeps a steady clock.
class PlaybackDevice final : public QIODevice {
    Q_OBJECT
public:
    explicit PlaybackDevice(Mixer& mixer, QObject* parent = nullptr);

    // Audio thread, while stopped.
    void setDeviceFormat(const QAudioFormat& format);
    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    Mixer& m_mixer;
    QAudioFormat m_format;
    int m_bytesPerFrame = 2;
    std::array<std::int16_t, kFrameSamples> m_frame{};
    int m_position = kFrameSamples;  // next unplayed sample of m_frame
};

}  // namespace tolvane::rtc::media
