#pragma once

// Signal helpers for the audio tests: tones and the amplitude of one frequency (Goertzel).

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace tolvane::test {

// Amplitude (peak, in sample units) of the `frequency` component of `samples`.
inline double toneAmplitude(std::span<const std::int16_t> samples, double frequency, int sampleRate = 48'000)
{
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (const std::int16_t sample : samples) {
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

inline double rms(std::span<const std::int16_t> samples)
{
    double sum = 0.0;
    for (const std::int16_t sample : samples)
        sum += static_cast<double>(sample) * sample;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// A continuous sine; next() goes on where the last call stopped.
class ToneGenerator {
public:
    ToneGenerator(double frequency, double amplitude, int sampleRate = 48'000)
        : m_step(2.0 * std::numbers::pi * frequency / sampleRate), m_amplitude(amplitude)
    {
    }
    void fill(std::span<std::int16_t> out)
    {
        for (auto& sample : out) {
            sample = static_cast<std::int16_t>(std::lround(m_amplitude * std::sin(m_phase)));
            m_phase = std::fmod(m_phase + m_step, 2.0 * std::numbers::pi);
        }
    }
    std::vector<std::int16_t> next(std::size_t count)
    {
        std::vector<std::int16_t> out(count);
        fill(out);
        return out;
    }

private:
    double m_step;
    double m_amplitude;
    double m_phase = 0.0;
};

}  // namespace tolvane::test
