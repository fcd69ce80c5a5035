#pragma once

// Turns a clip's bytes (a WAV or MP3 file, other people's data) into 16-bit PCM to play. Bounded:
// at most the first `limit` of sound plus one frame is decoded, and decoding stops at `deadline`.
//
// Threading: any thread; no shared state.

#include <QAudioFormat>
#include <QByteArray>

#include <chrono>

namespace tolvane::soundboard {

struct DecodedClip {
    int sampleRate = 0;
    int channels = 0;  // 1 or 2 when decoded
    // Int16 when decoded; Float after a conversion for an output that takes only that.
    QAudioFormat::SampleFormat sampleFormat = QAudioFormat::Int16;
    QByteArray pcm;  // interleaved samples, native byte order
    // Of the decoded frames: more than the limit when the clip is longer than it.
    [[nodiscard]] std::chrono::microseconds duration() const;
    [[nodiscard]] QAudioFormat format() const;
};

// Throws core::Error when the bytes are neither WAV nor MP3, are damaged, or take too long.
[[nodiscard]] DecodedClip decodeClip(const QByteArray& data, std::chrono::microseconds limit,
                                     std::chrono::steady_clock::time_point deadline);

// `clip` resampled (linearly) and remapped to the rate and channel count of `format`, in 32-bit
// float when `format` is, else 16-bit: for an output that takes nothing else.
[[nodiscard]] DecodedClip convertClip(const DecodedClip& clip, const QAudioFormat& format);

}  // namespace tolvane::soundboard
