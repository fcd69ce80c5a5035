#include "soundboard/soundboard_basic_sounds.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

namespace tolvane::soundboard {

namespace {

struct Recipe {
    const char* name;
    double duration;
};

constexpr Recipe kRecipes[kBasicSoundCount] = {
    {"Chime", 0.8}, {"Boing", 0.7}, {"Victory", 1.2}, {"Robot", 0.8}, {"Drum roll", 1.3},
};

constexpr double kTwoPi = 2.0 * std::numbers::pi;

void put16(QByteArray& out, std::uint16_t value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

}  // namespace

QByteArray wavHeader(int samples, int rate)
{
    QByteArray header;
    header.reserve(44);
    header.append("RIFF");
    put32(header, static_cast<std::uint32_t>(2 * samples + 36));
    header.append("WAVE");
    header.append("fmt ");
    put32(header, 16);
    put16(header, 1);  // PCM
    put16(header, 1);  // mono
    put32(header, static_cast<std::uint32_t>(rate));
    put32(header, static_cast<std::uint32_t>(rate) * 2);
    put16(header, 2);
    put16(header, 16);
    header.append("data");
    put32(header, static_cast<std::uint32_t>(2 * samples));
    return header;
}

namespace {

double victoryNote(double t)
{
    if (t < 0.25)
        return 523.25;
    if (t < 0.5)
        return 659.25;
    if (t < 0.75)
        return 783.99;
    return 1046.5;
}

}  // namespace

domain::SoundClip basicSound(int index)
{
    if (index < 0 || index >= kBasicSoundCount)
        throw std::out_of_range("basicSound index");
    const Recipe& recipe = kRecipes[index];
    const double d = recipe.duration;
    const int samples = static_cast<int>(std::lround(d * kBasicSampleRate));
    // The drum roll's noise: mt19937 is specified bit for bit by the standard, and the draw is
    // scaled by hand because the standard distributions differ between libraries.
    std::mt19937 random(421);

    QByteArray data = wavHeader(samples, kBasicSampleRate);
    data.reserve(44 + 2 * samples);
    for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / kBasicSampleRate;
        const double envelope = std::min(1.0, 80.0 * t) * std::min(1.0, 40.0 * (d - t));
        double wave = 0.0;
        switch (index) {
        case 0:
            wave = (std::sin(kTwoPi * 880.0 * t) + 0.4 * std::sin(kTwoPi * 1320.0 * t)) * std::exp(-5.0 * t);
            break;
        case 1:
            wave = std::sin(kTwoPi * (180.0 * t + 100.0 * (1.0 - std::exp(-8.0 * t)))) * std::exp(-4.0 * t);
            break;
        case 2:
            wave = 0.7 * std::sin(kTwoPi * victoryNote(t) * t);
            break;
        case 3:
            wave = 0.6 * std::sin(kTwoPi * (440.0 + 120.0 * std::sin(kTwoPi * 12.0 * t)) * t);
            break;
        case 4: {
            const double u = static_cast<double>(random()) / 4294967296.0;
            wave = (2.0 * u - 1.0) * std::exp(-35.0 * std::fmod(t, 0.09)) * 0.8;
            break;
        }
        }
        const double value = std::clamp(envelope * wave * 13000.0, -30000.0, 30000.0);
        put16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::round(value))));
    }
    return domain::SoundClip{QString::fromLatin1(recipe.name), QStringLiteral("wav"), data};
}

QByteArray cueSound(bool open)
{
    // Two quick notes, rising when the microphone opens and falling when it closes.
    constexpr double kDuration = 0.12;
    const int samples = static_cast<int>(std::lround(kDuration * kBasicSampleRate));
    const double first = open ? 660.0 : 990.0;
    const double second = open ? 990.0 : 660.0;
    QByteArray data = wavHeader(samples, kBasicSampleRate);
    data.reserve(44 + 2 * samples);
    for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / kBasicSampleRate;
        const double envelope = std::min(1.0, 200.0 * t) * std::min(1.0, 200.0 * (kDuration - t));
        const double wave = std::sin(kTwoPi * (t < kDuration / 2 ? first : second) * t);
        const double value = std::clamp(envelope * wave * 6000.0, -30000.0, 30000.0);
        put16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::round(value))));
    }
    return data;
}

}  // namespace tolvane::soundboard
