#pragma once

// The one audio format inside the media engine: 48 kHz, mono, signed 16-bit samples, moved in
// frames of 10 ms (480 samples). Devices that want another channel count or sample type are
// converted at the edge (media_capture, media_playback).

#include <QAudioFormat>

#include <chrono>
#include <cstdint>
#include <span>

namespace tolvane::rtc::media {

inline constexpr int kSampleRate = 48'000;
inline constexpr int kFrameSamples = 480;
inline constexpr std::chrono::milliseconds kFrameDuration{10};
// Device buffers: small enough for conversation, large enough not to starve on a busy machine.
// Together they are the delay between a frame being played and its echo being captured, which
// echo cancellation is told.
inline constexpr int kCaptureBufferMs = 20;
inline constexpr int kPlaybackBufferMs = 40;

// One 10 ms frame, valid only during the call it is passed to.
using AudioFrameView = std::span<const std::int16_t, kFrameSamples>;

// 48 kHz mono Int16.
[[nodiscard]] inline QAudioFormat engineFormat()
{
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

}  // namespace tolvane::rtc::media
