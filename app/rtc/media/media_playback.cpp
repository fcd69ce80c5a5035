/*
 * Cuts the mixer's fixed frames of kFrameSamples mono samples into reads of whatever size the
 * caller asks for. m_position marks how far the current frame has been played, so a read may stop
 * inside a frame and the next one carries on from there. Setting a format discards the rest of
 * that frame, and the next read mixes a new one.
 */
#include "rtc/media/media_playback.h"

#include "rtc/media/media_capture.h"

#include <cstring>

namespace tolvane::rtc::media {

PlaybackDevice::PlaybackDevice(Mixer& mixer, QObject* parent) : QIODevice(parent), m_mixer(mixer)
{
    setDeviceFormat(engineFormat());
}

void PlaybackDevice::setDeviceFormat(const QAudioFormat& format)
{
    m_format = format;
    // At least 1, because readData divides by it.
    m_bytesPerFrame = std::max(1, format.bytesPerFrame());
    m_position = kFrameSamples;
}

qint64 PlaybackDevice::bytesAvailable() const
{
    // Always a full frame ahead: the mixer makes the next one on demand.
    return static_cast<qint64>(kFrameSamples) * m_bytesPerFrame + QIODevice::bytesAvailable();
}

qint64 PlaybackDevice::readData(char* data, qint64 maxSize)
{
    const bool native = m_format.sampleFormat() == QAudioFormat::Int16 && m_format.channelCount() == 1;
    qint64 written = 0;
    // Only whole device frames go out: with 4-byte frames and room for 10 bytes, 2 frames are
    // written and 8 is returned.
    while (maxSize - written >= m_bytesPerFrame) {
        if (m_position == kFrameSamples) {
            m_mixer.mixFrame(m_frame);
            m_position = 0;
        }
        const int frames = static_cast<int>(std::min<qint64>((maxSize - written) / m_bytesPerFrame,
                                                             kFrameSamples - m_position));
        if (native) {
            std::memcpy(data + written, m_frame.data() + m_position, frames * sizeof(std::int16_t));
        } else {
            for (int i = 0; i < frames; ++i)
                monoToDeviceFrame(m_frame[m_position + i], data + written + i * m_bytesPerFrame, m_format);
        }
        m_position += frames;
        written += static_cast<qint64>(frames) * m_bytesPerFrame;
    }
    return written;
}

qint64 PlaybackDevice::writeData(const char*, qint64)
{
    return -1;
}

}  // namespace tolvane::rtc::media
