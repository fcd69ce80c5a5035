#pragma once

// Onsets as the sound server sees them: a recording of a device's monitor (e.g. "mic.monitor",
// what the audio fixture's microphone captures; "speaker.monitor", what the speakers play) whose
// samples are dated from the server's own latency report, so the delay of the streams' buffers at
// both ends counts. Times are on the call probe's clock (CLOCK_MONOTONIC).

#include "call_probe.h"

#include <QProcess>
#include <QRegularExpression>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::bench {

class DeviceOnsetLog {
public:
    // Records `device` of the server in PULSE_SERVER from now until destruction.
    DeviceOnsetLog(const char* device, int threshold, int holdSamples) : m_threshold(threshold), m_hold(holdSamples)
    {
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 48'000, 1};
        // Small fragments: each read returns 5 ms, so little waits on the client side.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = kChunk * 2;
        int error = 0;
        m_stream = pa_simple_new(nullptr, "tolvane-bench", PA_STREAM_RECORD, device, "onsets", &sampleFormat, nullptr, &attr, &error);
        if (!m_stream)
            throw std::runtime_error(std::string("cannot record ") + device + ": " + pa_strerror(error));
        m_thread = std::thread([this] { run(); });
    }
    ~DeviceOnsetLog()
    {
        m_stop.store(true);
        m_thread.join();
        pa_simple_free(m_stream);
    }
    DeviceOnsetLog(const DeviceOnsetLog&) = delete;
    DeviceOnsetLog& operator=(const DeviceOnsetLog&) = delete;

    void arm(bool on) { m_armed.store(on); }
    [[nodiscard]] std::vector<std::int64_t> onsets() const
    {
        std::lock_guard lock(m_mutex);
        return m_onsets;
    }
    // The recording failed on the way (the figures then stop early).
    [[nodiscard]] bool failed() const { return m_failed.load(); }

private:
    static constexpr int kChunk = 240;

    void run()
    {
        std::int16_t chunk[kChunk];
        while (!m_stop.load()) {
            int error = 0;
            if (pa_simple_read(m_stream, chunk, sizeof chunk, &error) < 0) {
                m_failed.store(true);
                return;
            }
            const std::int64_t now = nowNs();
            // The age of the next unread sample; the last sample read is one sample older.
            const pa_usec_t age = pa_simple_get_latency(m_stream, &error);
            for (int i = 0; i < kChunk; ++i) {
                if (m_wait > 0) {
                    --m_wait;
                    continue;
                }
                if (std::abs(static_cast<int>(chunk[i])) < m_threshold || !m_armed.load(std::memory_order_relaxed))
                    continue;
                const std::int64_t at =
                    now - static_cast<std::int64_t>(age) * 1'000 - static_cast<std::int64_t>(kChunk - i) * 1'000'000'000 / 48'000;
                std::lock_guard lock(m_mutex);
                m_onsets.push_back(at);
                m_wait = m_hold;
            }
        }
    }

    const int m_threshold;
    const int m_hold;
    int m_wait = 0;  // recording thread only
    pa_simple* m_stream = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_failed{false};
    mutable std::mutex m_mutex;
    std::vector<std::int64_t> m_onsets;
    std::thread m_thread;
};

// A sink of the fixture renders up to its configured latency ahead of its clock, and its monitor
// sees the samples as they are rendered: a sample leaves the device that much after the monitor
// has it. Read from pactl (ns; throws when the sink is not listed).
[[nodiscard]] inline std::int64_t sinkConfiguredLatencyNs(const QString& sink)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sinks")});
    if (!pactl.waitForFinished(10'000))
        throw std::runtime_error("pactl list sinks did not answer");
    const QString listing = QString::fromUtf8(pactl.readAllStandardOutput());
    static const QRegularExpression latency(QStringLiteral("Latency: \\d+ usec, configured (\\d+) usec"));
    for (const QString& block : listing.split(QStringLiteral("Sink #"))) {
        if (!block.contains(QStringLiteral("Name: ") + sink + QLatin1Char('\n')))
            continue;
        const auto match = latency.match(block);
        if (match.hasMatch())
            return match.captured(1).toLongLong() * 1'000;
    }
    throw std::runtime_error("no latency of the sink " + sink.toStdString());
}

}  // namespace tolvane::bench
