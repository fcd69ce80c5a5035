// Someone else's soundboard clip: any bytes reach the clip decoder, which must refuse what is not
// WAV or MP3 and never hand back more than the limit and one frame of mono or stereo sound.

#include "core/core_errors.h"
#include "soundboard/soundboard_clip_decoder.h"

#include <cstdint>
#include <cstdlib>

using namespace tolvane;
using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 262'144)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    soundboard::DecodedClip clip;
    try {
        clip = soundboard::decodeClip(bytes, 2s, std::chrono::steady_clock::now() + 5s);
    } catch (const core::Error&) {
        return 0;
    }
    const qsizetype frameBytes = 2 * clip.channels;
    if (clip.channels < 1 || clip.channels > 2 || clip.pcm.size() % frameBytes != 0
        || clip.pcm.size() / frameBytes > 2 * clip.sampleRate + 1)
        std::abort();
    QAudioFormat output;
    output.setSampleRate(48'000);
    output.setChannelCount(2);
    output.setSampleFormat(QAudioFormat::Float);
    const auto converted = soundboard::convertClip(clip, output);
    if (converted.pcm.size() % 8 != 0 || converted.duration() > clip.duration() + 1ms)
        std::abort();
    return 0;
}
