// Cost of mixing one 10 ms frame of eight remote voices (the playback hot path), with and without
// the producers' writes, and of the device-edge conversion to stereo float.

#include "rtc/media/media_capture.h"
#include "rtc/media/media_mixer.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace tolvane::rtc::media;
using Clock = std::chrono::steady_clock;

namespace {

// A frame lasts 10 ms, or 10,000 us, so 50 us per frame is shown as 0.5% of real time. The 100
// warm-up runs are not timed.
template <typename Operation>
void measure(const char* name, int iterations, Operation&& operation)
{
    for (int i = 0; i < 100; ++i)
        operation();  // warm-up
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i)
        operation();
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations;
    std::printf("%-52s %8.2f us/frame  (%.3f%% of real time, %d frames)\n", name, micros,
                micros / 10'000.0 * 100.0, iterations);
}

}  // namespace

int main()
{
    constexpr int kInputs = 8;
    constexpr int kIterations = 200'000;
    Mixer mixer;
    std::vector<MixerInput> inputs;
    std::vector<std::array<std::int16_t, kFrameSamples>> voices(kInputs);
    for (int i = 0; i < kInputs; ++i) {
        inputs.push_back(mixer.addInput());
        inputs.back().setGain(0.25f + 0.2f * static_cast<float>(i));
        // Voice i is a sine of 200 + 100 * i Hz, from 200 to 900 Hz, with a peak of 8,000. The
        // gains run from 0.25 to 1.65 and add up to 7.6, so coinciding peaks would total 60,800,
        // more than the 32,767 a 16-bit sample can hold.
        for (int s = 0; s < kFrameSamples; ++s)
            voices[i][s] = static_cast<std::int16_t>(
                8000 * std::sin(2 * std::numbers::pi * (200 + 100 * i) * s / static_cast<double>(kSampleRate)));
    }
    std::array<std::int16_t, kFrameSamples> out{};

    // Each input gets exactly one frame for each frame mixed, as in steady playback.
    measure("write 8 inputs + mix one frame", kIterations, [&] {
        for (int i = 0; i < kInputs; ++i)
            inputs[i].write(voices[i]);
        mixer.mixFrame(out);
    });
    // Nothing is written to the inputs from here on. The conversion below works on whatever the
    // last of these mixes leaves in out.
    measure("mix one frame, 8 inputs starved (silence)", kIterations, [&] { mixer.mixFrame(out); });

    QAudioFormat stereoFloat;
    stereoFloat.setSampleRate(kSampleRate);
    stereoFloat.setChannelCount(2);
    stereoFloat.setSampleFormat(QAudioFormat::Float);
    // A stereo float frame takes 2 * 4 = 8 bytes, so sample 3 is written at byte 24.
    std::vector<char> device(static_cast<std::size_t>(kFrameSamples) * stereoFloat.bytesPerFrame());
    measure("convert one frame to stereo float", kIterations, [&] {
        for (int s = 0; s < kFrameSamples; ++s)
            monoToDeviceFrame(out[s], device.data() + s * stereoFloat.bytesPerFrame(), stereoFloat);
    });
    // Printing values from both buffers keeps the mixing and the conversion from being optimised
    // away.
    std::printf("checksum %d\n", out[17] + device[5]);
    return 0;
}
