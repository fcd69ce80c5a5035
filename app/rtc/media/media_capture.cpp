/*
 * Turns the byte chunks an audio source writes into mono Int16 frames of 480 samples and hands
 * each to the monitor, then the sink. writeData rejoins device frames split between writes and
 * converts in blocks; after each block, deliverFrames drains the ring until less than one engine
 * frame is left. Frames are delivered on the writing thread, while the receivers can be swapped
 * from another thread through atomics and a gate.
 */
#include "rtc/media/media_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvane::rtc::media {

namespace {

// Brings each sample type to Int16 scale: UInt8 192, Int32 1073741824 and Float 0.5 all give
// 16384. memcpy is used because `bytes` need not be aligned for the type.
float sampleAt(const char* bytes, QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return (static_cast<float>(static_cast<unsigned char>(*bytes)) - 128.0f) * 256.0f;
    case QAudioFormat::Int16: {
        std::int16_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    case QAudioFormat::Int32: {
        std::int32_t value;
        std::memcpy(&value, bytes, sizeof value);
        return static_cast<float>(value) / 65536.0f;
    }
    case QAudioFormat::Float: {
        float value;
        std::memcpy(&value, bytes, sizeof value);
        return value * 32768.0f;
    }
    default:
        return 0.0f;
    }
}

std::int16_t toInt16(float value)
{
    // Float input of 1.0 scales to 32768, one above the Int16 maximum, so clamping has to come
    // before the cast.
    return static_cast<std::int16_t>(std::lrintf(std::clamp(value, -32768.0f, 32767.0f)));
}

}  // namespace

std::int16_t deviceFrameToMono(const char* bytes, const QAudioFormat& format)
{
    const int channels = std::max(1, format.channelCount());
    const int step = format.bytesPerSample();
    // Summing in float leaves headroom: stereo 30000 and 20000 add up to 50000, beyond Int16, and
    // average to 25000.
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c)
        sum += sampleAt(bytes + c * step, format.sampleFormat());
    return toInt16(sum / static_cast<float>(channels));
}

void monoToDeviceFrame(std::int16_t sample, char* bytes, const QAudioFormat& format)
{
    const int channels = std::max(1, format.channelCount());
    const int step = format.bytesPerSample();
    for (int c = 0; c < channels; ++c) {
        char* out = bytes + c * step;
        switch (format.sampleFormat()) {
        // Unsigned 8-bit silence is 128: -32768 maps to 0, 0 to 128 and 32767 to 255.
        case QAudioFormat::UInt8:
            *out = static_cast<char>(static_cast<unsigned char>((sample >> 8) + 128));
            break;
        case QAudioFormat::Int16:
            std::memcpy(out, &sample, sizeof sample);
            break;
        case QAudioFormat::Int32: {
            const std::int32_t value = static_cast<std::int32_t>(sample) * 65536;
            std::memcpy(out, &value, sizeof value);
            break;
        }
        case QAudioFormat::Float: {
            const float value = static_cast<float>(sample) / 32768.0f;
            std::memcpy(out, &value, sizeof value);
            break;
        }
        default:
            std::memset(out, 0, step);
        }
    }
}

CaptureDevice::CaptureDevice(QObject* parent) : QIODevice(parent)
{
    setDeviceFormat(engineFormat());
}

void CaptureDevice::setDeviceFormat(const QAudioFormat& format)
{
    m_format = format;
    // The lower bound keeps the division in writeData away from zero; the upper bound keeps an
    // incomplete frame within m_partial.
    m_bytesPerFrame = std::clamp(format.bytesPerFrame(), 1, static_cast<int>(m_partial.size()));
    m_partialSize = 0;
    m_ring.reset();
}

void CaptureDevice::setSink(CaptureSink* sink)
{
    // Store first, then wait: a pass that starts after the store sees the new pointer, and the
    // wait covers one that may still hold the old.
    m_sink.store(sink);
    m_gate.waitIdle();
}

void CaptureDevice::setMonitor(CaptureSink* monitor)
{
    m_monitor.store(monitor);
    m_gate.waitIdle();
}

qint64 CaptureDevice::readData(char*, qint64)
{
    return -1;
}

// Reports the whole chunk as consumed, keeping any tail for the next call. With 4-byte stereo
// frames, a 10-byte write converts two frames and keeps 2 bytes; the next write's first 2 bytes
// complete the third.
qint64 CaptureDevice::writeData(const char* data, qint64 size)
{
    const bool native = m_format.sampleFormat() == QAudioFormat::Int16 && m_format.channelCount() == 1;
    std::array<std::int16_t, kFrameSamples> converted;
    qint64 offset = 0;
    // Complete the device frame that the previous write cut in two.
    if (m_partialSize > 0) {
        const int take = static_cast<int>(std::min<qint64>(m_bytesPerFrame - m_partialSize, size));
        std::memcpy(m_partial.data() + m_partialSize, data, take);
        m_partialSize += take;
        offset += take;
        if (m_partialSize < m_bytesPerFrame)
            return size;
        converted[0] = deviceFrameToMono(m_partial.data(), m_format);
        m_ring.write(std::span<const std::int16_t>(converted.data(), 1));
        m_partialSize = 0;
        deliverFrames();
    }
    while (size - offset >= m_bytesPerFrame) {
        // Capped at the size of `converted`. As deliverFrames leaves at most 479 samples behind,
        // the ring never has to hold more than 959.
        const int frames = static_cast<int>(std::min<qint64>((size - offset) / m_bytesPerFrame, kFrameSamples));
        if (native) {
            std::memcpy(converted.data(), data + offset, frames * sizeof(std::int16_t));
        } else {
            for (int i = 0; i < frames; ++i)
                converted[i] = deviceFrameToMono(data + offset + i * m_bytesPerFrame, m_format);
        }
        offset += static_cast<qint64>(frames) * m_bytesPerFrame;
        m_ring.write(std::span<const std::int16_t>(converted.data(), frames));
        deliverFrames();
    }
    m_partialSize = static_cast<int>(size - offset);
    std::memcpy(m_partial.data(), data + offset, m_partialSize);
    return size;
}

void CaptureDevice::deliverFrames()
{
    while (m_ring.available() >= static_cast<std::size_t>(kFrameSamples)) {
        m_ring.read(m_frame);
        m_frames.fetch_add(1, std::memory_order_relaxed);
        // Both pointers are loaded inside the gate, which is what setSink and setMonitor rely on
        // when they wait for it to become idle.
        m_gate.enter();
        if (CaptureSink* monitor = m_monitor.load())
            monitor->onCaptureFrame(m_frame);
        if (CaptureSink* sink = m_sink.load())
            sink->onCaptureFrame(m_frame);
        m_gate.leave();
    }
}

}  // namespace tolvane::rtc::media
