#pragma once

// A lock-free ring of int16 samples for exactly one producer thread and one consumer thread.
// The storage is allocated once, in the constructor; write/read/skip never allocate or block.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

namespace tolvane::rtc::media {

class SampleRing {
public:
    // Capacity is rounded up to a power of two.
    explicit SampleRing(std::size_t capacity)
        : m_capacity(std::bit_ceil(std::max<std::size_t>(capacity, 2))),
          m_mask(m_capacity - 1),
          m_samples(std::make_unique<std::int16_t[]>(m_capacity))
    {
    }
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    [[nodiscard]] std::size_t capacity() const { return m_capacity; }

    // Samples waiting to be read (exact on the consumer side, a lower bound on the producer side).
    [[nodiscard]] std::size_t available() const
    {
        return m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire);
    }
    // Room left for writing (exact on the producer side).
    [[nodiscard]] std::size_t space() const { return m_capacity - available(); }

    // Producer: appends as many samples as fit; returns how many were taken.
    std::size_t write(std::span<const std::int16_t> samples)
    {
        const std::size_t write = m_write.load(std::memory_order_relaxed);
        const std::size_t read = m_read.load(std::memory_order_acquire);
        const std::size_t count = std::min(samples.size(), m_capacity - (write - read));
        const std::size_t start = write & m_mask;
        const std::size_t first = std::min(count, m_capacity - start);
        std::copy_n(samples.data(), first, m_samples.get() + start);
        std::copy_n(samples.data() + first, count - first, m_samples.get());
        m_write.store(write + count, std::memory_order_release);
        return count;
    }

    // Consumer: takes up to out.size() samples; returns how many were read.
    std::size_t read(std::span<std::int16_t> out)
    {
        const std::size_t read = m_read.load(std::memory_order_relaxed);
        const std::size_t write = m_write.load(std::memory_order_acquire);
        const std::size_t count = std::min(out.size(), write - read);
        const std::size_t start = read & m_mask;
        const std::size_t first = std::min(count, m_capacity - start);
        std::copy_n(m_samples.get() + start, first, out.data());
        std::copy_n(m_samples.get(), count - first, out.data() + first);
        m_read.store(read + count, std::memory_order_release);
        return count;
    }

    // Consumer: drops up to `count` of the oldest samples.
    std::size_t skip(std::size_t count)
    {
        const std::size_t read = m_read.load(std::memory_order_relaxed);
        const std::size_t write = m_write.load(std::memory_order_acquire);
        count = std::min(count, write - read);
        m_read.store(read + count, std::memory_order_release);
        return count;
    }

    // Empties the ring. Only while neither side is using it.
    void reset()
    {
        m_read.store(0, std::memory_order_relaxed);
        m_write.store(0, std::memory_order_release);
    }

private:
    const std::size_t m_capacity;
    const std::size_t m_mask;
    std::unique_ptr<std::int16_t[]> m_samples;
    alignas(64) std::atomic<std::size_t> m_write{0};
    alignas(64) std::atomic<std::size_t> m_read{0};
};

// Lets a control thread wait until no audio-thread pass that might still see an old pointer is
// running. Audio side: enter(), load the pointers, use them, leave(). Control side: store the new
// pointer, then waitIdle(); afterwards the old one is no longer in use.
class PassGate {
public:
    void enter() { m_active.fetch_add(1); }
    void leave() { m_active.fetch_sub(1); }
    void waitIdle() const
    {
        while (m_active.load() != 0)
            std::this_thread::yield();
    }

private:
    std::atomic<int> m_active{0};
};

}  // namespace tolvane::rtc::media
