#include "soundboard/soundboard_clip_decoder.h"

#include "core/core_errors.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace tolvane::soundboard {

namespace {

constexpr int kMinRate = 1'000;
constexpr int kMaxRate = 192'000;
constexpr int kMaxChannels = 8;
constexpr sf_count_t kChunkFrames = 4'096;

bool isWav(const QByteArray& data)
{
    return data.size() >= 12 && (data.startsWith("RIFF") || data.startsWith("RIFX") || data.startsWith("RF64"))
           && data.mid(8, 4) == "WAVE";
}

// A tag, or the sync word of an MPEG audio frame of layer I to III.
bool isMp3(const QByteArray& data)
{
    if (data.startsWith("ID3"))
        return true;
    if (data.size() < 4)
        return false;
    const auto b0 = static_cast<unsigned char>(data[0]);
    const auto b1 = static_cast<unsigned char>(data[1]);
    return b0 == 0xFF && (b1 & 0xE0) == 0xE0 && (b1 & 0x06) != 0;
}

// The format families a clip may be: the sniffing above picks the parser, this checks the library
// agreed.
bool allowedFormat(int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 || major == SF_FORMAT_MPEG;
}

// Read-only virtual file over the clip's bytes.
struct Reader {
    const QByteArray* data;
    sf_count_t position = 0;
};

sf_count_t readerLength(void* user)
{
    return static_cast<Reader*>(user)->data->size();
}

sf_count_t readerSeek(sf_count_t offset, int whence, void* user)
{
    auto& reader = *static_cast<Reader*>(user);
    const sf_count_t size = reader.data->size();
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = reader.position;
    else if (whence == SEEK_END)
        base = size;
    else if (whence != SEEK_SET)
        return -1;
    // Offsets come from the clip's own header (64-bit in RF64): a sum that overflows is refused.
    if (offset > 0 && base > std::numeric_limits<sf_count_t>::max() - offset)
        return -1;
    const sf_count_t target = base + offset;
    if (target < 0)
        return -1;
    reader.position = target;
    return target;
}

sf_count_t readerRead(void* buffer, sf_count_t count, void* user)
{
    auto& reader = *static_cast<Reader*>(user);
    const sf_count_t size = reader.data->size();
    if (count <= 0 || reader.position >= size)
        return 0;
    const sf_count_t n = std::min(count, size - reader.position);
    std::memcpy(buffer, reader.data->constData() + reader.position, static_cast<size_t>(n));
    reader.position += n;
    return n;
}

sf_count_t readerWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t readerTell(void* user)
{
    return static_cast<Reader*>(user)->position;
}

struct CloseFile {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

std::int16_t toSample(float value)
{
    if (!std::isfinite(value))
        return 0;
    return static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0F, 1.0F) * 32767.0F));
}

}  // namespace

std::chrono::microseconds DecodedClip::duration() const
{
    if (sampleRate <= 0 || channels <= 0)
        return {};
    const qint64 frames = pcm.size() / (format().bytesPerSample() * channels);
    return std::chrono::microseconds(frames * 1'000'000 / sampleRate);
}

QAudioFormat DecodedClip::format() const
{
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(sampleFormat);
    return format;
}

DecodedClip decodeClip(const QByteArray& data, std::chrono::microseconds limit,
                       std::chrono::steady_clock::time_point deadline)
{
    if (!isWav(data) && !isMp3(data))
        throw core::Error(QStringLiteral("The sound is neither WAV nor MP3"));
    Reader reader{&data};
    SF_VIRTUAL_IO io{readerLength, readerSeek, readerRead, readerWrite, readerTell};
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, CloseFile> file(sf_open_virtual(&io, SFM_READ, &info, &reader));
    if (!file)
        throw core::Error(QStringLiteral("The sound cannot be read: %1").arg(QString::fromUtf8(sf_strerror(nullptr))));
    if (!allowedFormat(info.format) || info.samplerate < kMinRate || info.samplerate > kMaxRate || info.channels < 1
        || info.channels > kMaxChannels)
        throw core::Error(QStringLiteral("The sound's format is not supported"));

    DecodedClip clip;
    clip.sampleRate = info.samplerate;
    clip.channels = std::min(info.channels, 2);  // beyond front left and right: dropped
    const sf_count_t maxFrames = limit.count() * info.samplerate / 1'000'000 + 1;
    clip.pcm.reserve(static_cast<qsizetype>(std::min<sf_count_t>(maxFrames, 10 * info.samplerate) * 2 * clip.channels));
    std::vector<float> chunk(static_cast<size_t>(kChunkFrames * info.channels));
    sf_count_t frames = 0;
    while (frames < maxFrames) {
        if (std::chrono::steady_clock::now() > deadline)
            throw core::Error(QStringLiteral("The sound took too long to decode"));
        const sf_count_t read = sf_readf_float(file.get(), chunk.data(), std::min(kChunkFrames, maxFrames - frames));
        if (read <= 0)
            break;
        const qsizetype at = clip.pcm.size();
        clip.pcm.resize(at + static_cast<qsizetype>(read * 2 * clip.channels));
        auto* out = reinterpret_cast<std::int16_t*>(clip.pcm.data() + at);
        for (sf_count_t f = 0; f < read; ++f)
            for (int c = 0; c < clip.channels; ++c)
                *out++ = toSample(chunk[static_cast<size_t>(f * info.channels + c)]);
        frames += read;
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw core::Error(QStringLiteral("The sound is damaged: %1").arg(QString::fromUtf8(sf_strerror(file.get()))));
    return clip;
}

DecodedClip convertClip(const DecodedClip& clip, const QAudioFormat& format)
{
    DecodedClip out;
    out.sampleRate = std::clamp(format.sampleRate(), kMinRate, kMaxRate);
    out.channels = std::clamp(format.channelCount(), 1, kMaxChannels);
    out.sampleFormat = format.sampleFormat() == QAudioFormat::Float ? QAudioFormat::Float : QAudioFormat::Int16;
    if (clip.sampleRate <= 0 || clip.channels <= 0 || clip.sampleFormat != QAudioFormat::Int16)
        return out;
    const auto* in = reinterpret_cast<const std::int16_t*>(clip.pcm.constData());
    const qint64 inFrames = clip.pcm.size() / (2 * clip.channels);
    const qint64 outFrames = inFrames * out.sampleRate / clip.sampleRate;
    out.pcm.resize(static_cast<qsizetype>(outFrames * out.format().bytesPerSample() * out.channels));
    auto* samples = reinterpret_cast<std::int16_t*>(out.pcm.data());
    auto* floats = reinterpret_cast<float*>(out.pcm.data());
    const auto sampleAt = [&](qint64 frame, int channel) {
        frame = std::min(frame, inFrames - 1);
        // Mono feeds every channel; a stereo clip feeds left and right and leaves the rest silent.
        if (clip.channels == 1)
            return static_cast<double>(in[frame]);
        if (out.channels == 1)
            return (in[frame * 2] + in[frame * 2 + 1]) / 2.0;
        return channel < 2 ? static_cast<double>(in[frame * 2 + channel]) : 0.0;
    };
    for (qint64 f = 0; f < outFrames; ++f) {
        const double position = static_cast<double>(f) * clip.sampleRate / out.sampleRate;
        const auto index = static_cast<qint64>(position);
        const double t = position - static_cast<double>(index);
        for (int c = 0; c < out.channels; ++c) {
            const double value = sampleAt(index, c) * (1.0 - t) + sampleAt(index + 1, c) * t;
            if (out.sampleFormat == QAudioFormat::Float)
                *floats++ = static_cast<float>(value / 32768.0);
            else
                *samples++ = static_cast<std::int16_t>(std::lround(value));
        }
    }
    return out;
}

}  // namespace tolvane::soundboard
