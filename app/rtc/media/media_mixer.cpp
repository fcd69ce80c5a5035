/*
 * Sums the active inputs' queues into 10 ms frames, and hands out and reclaims queues while the
 * audio thread keeps mixing. A producer fills a slot's ring through its MixerInput, and mixFrame
 * drains it. A slot goes from free through retiring to active, and back through retiring to free.
 * Control calls change a state or pointer first, then wait on m_gate for a pass that may still use
 * the old one.
 */
#include "rtc/media/media_mixer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tolvane::rtc::media {

MixerInput::MixerInput(MixerInput&& other) noexcept
    : m_mixer(std::exchange(other.m_mixer, nullptr)), m_slot(std::exchange(other.m_slot, -1))
{
}

MixerInput& MixerInput::operator=(MixerInput&& other) noexcept
{
    // Without this check a self-move would release its own slot.
    if (this != &other) {
        reset();
        m_mixer = std::exchange(other.m_mixer, nullptr);
        m_slot = std::exchange(other.m_slot, -1);
    }
    return *this;
}

MixerInput::~MixerInput()
{
    reset();
}

void MixerInput::reset()
{
    // Both fields are cleared as the slot is released, so a second reset, or the destructor
    // afterwards, does nothing.
    if (m_mixer)
        std::exchange(m_mixer, nullptr)->release(std::exchange(m_slot, -1));
}

std::size_t MixerInput::write(std::span<const std::int16_t> samples)
{
    return m_mixer ? (*m_mixer->m_slots)[m_slot].ring.write(samples) : 0;
}

void MixerInput::setGain(float gain)
{
    if (!m_mixer)
        return;
    // std::clamp lets NaN through, which would spoil the whole sum, so a non-finite gain becomes
    // 1.0; 3.5 becomes 2.0.
    const float safe = std::isfinite(gain) ? std::clamp(gain, 0.0f, Mixer::kMaxGain) : 1.0f;
    (*m_mixer->m_slots)[m_slot].gain.store(safe, std::memory_order_relaxed);
}

float MixerInput::gain() const
{
    return m_mixer ? (*m_mixer->m_slots)[m_slot].gain.load(std::memory_order_relaxed) : 0.0f;
}

std::size_t MixerInput::queuedSamples() const
{
    return m_mixer ? (*m_mixer->m_slots)[m_slot].ring.available() : 0;
}

Mixer::Mixer() : m_slots(std::make_unique<std::array<Slot, kMaxInputs>>()) {}

Mixer::~Mixer() = default;

MixerInput Mixer::addInput()
{
    for (int i = 0; i < kMaxInputs; ++i) {
        Slot& slot = (*m_slots)[i];
        // Reserve the slot (mixing skips it), prepare it, then publish it.
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kRetiring))
            continue;
        slot.ring.reset();
        slot.gain.store(1.0f);
        slot.lowestQueued = SIZE_MAX;
        slot.windowFrames = 0;
        slot.state.store(kActive);
        return MixerInput(this, i);
    }
    throw MixerFullError();
}

int Mixer::inputCount() const
{
    int count = 0;
    for (const Slot& slot : *m_slots)
        count += slot.state.load(std::memory_order_relaxed) == kActive ? 1 : 0;
    return count;
}

void Mixer::release(int index)
{
    Slot& slot = (*m_slots)[index];
    // Later passes skip a retiring slot, and the wait covers a pass that already saw it active.
    // Freed sooner, the slot could be taken by addInput and its ring reset while that pass reads
    // it.
    slot.state.store(kRetiring);
    m_gate.waitIdle();
    slot.state.store(kFree);
}

void Mixer::setPlaybackTap(PlaybackTap* tap)
{
    m_tap.store(tap);
    m_gate.waitIdle();
}

void Mixer::setPlaybackMonitor(PlaybackTap* monitor)
{
    m_monitor.store(monitor);
    m_gate.waitIdle();
}

void Mixer::mixFrame(std::span<std::int16_t, kFrameSamples> out)
{
    std::array<float, kFrameSamples> sum{};
    std::array<std::int16_t, kFrameSamples> input;
    m_gate.enter();
    for (Slot& slot : *m_slots) {
        if (slot.state.load(std::memory_order_acquire) != kActive)
            continue;
        std::size_t queued = slot.ring.available();
        // With 10,000 samples waiting, 8,080 are skipped and 1,920 stay.
        if (queued > kMaxQueuedSamples) {
            slot.ring.skip(queued - kTrimmedQueuedSamples);
            queued = kTrimmedQueuedSamples;
        }
        slot.lowestQueued = std::min(slot.lowestQueued, queued);
        if (++slot.windowFrames >= kStandingWindowFrames) {
            // lowestQueued is at most queued here, so the subtraction cannot wrap. A low of 1,500
            // skips 540.
            if (slot.lowestQueued > kStandingTargetSamples) {
                slot.ring.skip(slot.lowestQueued - kStandingTargetSamples);
                queued -= slot.lowestQueued - kStandingTargetSamples;
            }
            slot.lowestQueued = SIZE_MAX;
            slot.windowFrames = 0;
        }
        if (queued < static_cast<std::size_t>(kFrameSamples)) {
            m_shortFrames.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        slot.ring.read(input);
        const float gain = slot.gain.load(std::memory_order_relaxed);
        // Tested after the read, so a silenced input keeps draining and does not return with old
        // sound.
        if (gain == 0.0f)
            continue;
        for (int i = 0; i < kFrameSamples; ++i)
            sum[i] += gain * static_cast<float>(input[i]);
    }
    // Clipping waits for the full sum: 30,000 + 30,000 - 40,000 still gives 20,000, while 60,000
    // ends at 32,767.
    for (int i = 0; i < kFrameSamples; ++i)
        out[i] = static_cast<std::int16_t>(std::lrintf(std::clamp(sum[i], -32768.0f, 32767.0f)));
    const AudioFrameView mixed(out.data(), kFrameSamples);
    if (PlaybackTap* monitor = m_monitor.load())
        monitor->onPlaybackFrame(mixed);
    if (PlaybackTap* tap = m_tap.load())
        tap->onPlaybackFrame(mixed);
    m_gate.leave();
}

}  // namespace tolvane::rtc::media
