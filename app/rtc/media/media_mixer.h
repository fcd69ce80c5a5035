#pragma once

// The playback mixer: every remote track writes its PCM (48 kHz mono Int16) into its own input,
// and the playback device pulls 10 ms frames of the sum, each input scaled by its gain (the
// listening gain of that person), clipped to 16 bits. What is played is offered to a tap, the
// reverse stream of echo cancellation, and to an optional read-only monitor.
//
// Threading: addInput/setPlaybackTap/setPlaybackMonitor on any control thread; MixerInput::write
// on exactly one producer thread per input (the track's stream); mixFrame on the audio thread only.
// The hot path (write, mixFrame) takes no lock and allocates nothing: inputs live in slots made up
// front.

#include "rtc/media/media_audio_format.h"
#include "rtc/media/media_sample_ring.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

namespace tolvane::rtc::media {

// Receives each mixed 10 ms frame, on the audio thread, right before it is played. Must return
// quickly and must not block.
class PlaybackTap {
public:
    virtual ~PlaybackTap() = default;
    virtual void onPlaybackFrame(AudioFrameView frame) = 0;
};

class Mixer;

// One input of the mixer, e.g. one remote audio track. Movable; releasing it (destruction or
// reset) removes the input. The producer must have stopped writing before that.
class MixerInput {
public:
    MixerInput() = default;
    MixerInput(MixerInput&& other) noexcept;
    MixerInput& operator=(MixerInput&& other) noexcept;
    ~MixerInput();

    [[nodiscard]] bool isValid() const { return m_mixer != nullptr; }
    // Producer thread: queues samples; returns how many fitted (the rest is dropped).
    std::size_t write(std::span<const std::int16_t> samples);
    // Any thread. 0.0 silences the input, 1.0 leaves it unchanged, up to 2.0 amplifies.
    void setGain(float gain);
    [[nodiscard]] float gain() const;
    // Samples waiting to be mixed.
    [[nodiscard]] std::size_t queuedSamples() const;
    void reset();

private:
    friend class Mixer;
    MixerInput(Mixer* mixer, int slot) : m_mixer(mixer), m_slot(slot) {}

    Mixer* m_mixer = nullptr;
    int m_slot = -1;
};

class MixerFullError : public std::runtime_error {
public:
    MixerFullError() : std::runtime_error("every mixer input is in use") {}
};

class Mixer {
public:
    static constexpr int kMaxInputs = 32;
    static constexpr float kMaxGain = 2.0f;
    // Per input: room for 340 ms; more than 200 ms waiting is cut back to 40 ms so a burst after
    // a network stall does not turn into lasting delay.
    static constexpr std::size_t kInputCapacity = 16'384;
    static constexpr std::size_t kMaxQueuedSamples = kSampleRate / 5;
    static constexpr std::size_t kTrimmedQueuedSamples = kSampleRate / 25;
    // The sender's and the speakers' clocks never agree exactly and jitter leaves a queue behind:
    // what stayed queued through a whole second is delay, not jitter, and is dropped down to 20 ms.
    static constexpr int kStandingWindowFrames = 100;
    static constexpr std::size_t kStandingTargetSamples = kSampleRate / 50;

    Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;
    ~Mixer();

    // A new input with gain 1.0. Throws MixerFullError when all kMaxInputs are in use.
    [[nodiscard]] MixerInput addInput();
    [[nodiscard]] int inputCount() const;

    // The tap that sees what is played (none by default). After the call returns, the previous
    // tap is no longer called.
    void setPlaybackTap(PlaybackTap* tap);
    // A read-only observer for diagnostics and benchmarks: it sees every mixed frame right after
    // it is mixed, before the tap, whether or not a tap is set. After the call returns, the
    // previous monitor is no longer called.
    void setPlaybackMonitor(PlaybackTap* monitor);

    // Audio thread: mixes the next 10 ms into `out`. An input with less than a frame queued
    // contributes silence this time and keeps its samples for the next frame.
    void mixFrame(std::span<std::int16_t, kFrameSamples> out);
    // Any thread: how often an input had less than a frame queued when a frame was mixed (each
    // is a gap in that voice unless its sender was silent), since construction.
    [[nodiscard]] std::uint64_t shortFrames() const { return m_shortFrames.load(std::memory_order_relaxed); }

private:
    friend class MixerInput;
    enum SlotState : int { kFree, kActive, kRetiring };
    struct Slot {
        std::atomic<int> state{kFree};
        std::atomic<float> gain{1.0f};
        SampleRing ring{kInputCapacity};
        // Audio thread only: the smallest queue seen in the current window.
        std::size_t lowestQueued = SIZE_MAX;
        int windowFrames = 0;
    };

    void release(int slot);

    std::unique_ptr<std::array<Slot, kMaxInputs>> m_slots;
    std::atomic<PlaybackTap*> m_tap{nullptr};
    std::atomic<PlaybackTap*> m_monitor{nullptr};
    std::atomic<std::uint64_t> m_shortFrames{0};
    PassGate m_gate;
};

}  // namespace tolvane::rtc::media
