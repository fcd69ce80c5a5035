#pragma once

// Measuring points for the call benchmark: an onset detector that sits on a media engine's capture
// monitor or mixer monitor (audio thread, lock-free, no allocation), the test signal written into
// the audio fixture's microphone feed, and the process' own CPU time and resident memory.

#include "rtc/media/media_capture.h"
#include "rtc/media/media_mixer.h"

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <numbers>
#include <vector>

namespace tolvane::bench {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: one time line for every process

[[nodiscard]] inline std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Notes the time of every frame whose peak reaches the threshold, then ignores `hold` frames so
// one impulse (and its codec tail) counts once. Also keeps the mean level of what it sees.
class OnsetLog final : public rtc::media::CaptureSink, public rtc::media::PlaybackTap {
public:
    OnsetLog(int threshold, int holdFrames) : m_threshold(threshold), m_hold(holdFrames), m_times(8192) {}

    void arm(bool on) { m_armed.store(on); }
    void onCaptureFrame(rtc::media::AudioFrameView frame) override { see(frame); }
    void onPlaybackFrame(rtc::media::AudioFrameView frame) override { see(frame); }

    // Control thread: every onset so far (ns on Clock).
    [[nodiscard]] std::vector<std::int64_t> onsets() const
    {
        const std::size_t n = m_count.load(std::memory_order_acquire);
        return {m_times.begin(), m_times.begin() + static_cast<std::ptrdiff_t>(n)};
    }
    // Mean absolute sample value since the last call, and the frames it covers.
    std::pair<double, std::uint64_t> takeLevel()
    {
        const auto sum = m_levelSum.exchange(0);
        const auto frames = m_levelFrames.exchange(0);
        return {frames ? static_cast<double>(sum) / (frames * rtc::media::kFrameSamples) : 0.0, frames};
    }

private:
    void see(rtc::media::AudioFrameView frame)
    {
        const std::int64_t at = nowNs();
        int peak = 0;
        std::uint64_t sum = 0;
        for (const std::int16_t s : frame) {
            const int a = std::abs(static_cast<int>(s));
            peak = std::max(peak, a);
            sum += static_cast<std::uint64_t>(a);
        }
        m_levelSum.fetch_add(sum, std::memory_order_relaxed);
        m_levelFrames.fetch_add(1, std::memory_order_relaxed);
        if (m_wait > 0) {
            --m_wait;
            return;
        }
        if (peak < m_threshold || !m_armed.load(std::memory_order_relaxed))
            return;
        const std::size_t n = m_count.load(std::memory_order_relaxed);
        if (n == m_times.size())
            return;
        m_times[n] = at;
        m_count.store(n + 1, std::memory_order_release);
        m_wait = m_hold;
    }

    const int m_threshold;
    const int m_hold;
    int m_wait = 0;  // audio thread only
    std::atomic<bool> m_armed{false};
    std::vector<std::int64_t> m_times;
    std::atomic<std::size_t> m_count{0};
    std::atomic<std::uint64_t> m_levelSum{0};
    std::atomic<std::uint64_t> m_levelFrames{0};
};

// What the speaker "says", sample by sample at 48 kHz: short 1 kHz bursts every `period`, or a
// speech-like warble (gliding pitch, syllable-rate envelope) that noise suppression does not treat
// as a steady noise.
class TestSignal {
public:
    enum class Mode { silence, impulses, speech };
    static constexpr int kBurstSamples = 960;   // 20 ms
    static constexpr int kPeriodSamples = 24'000;  // 500 ms

    // Speech is made once, as a 10 s loop (whole cycles of its pitch glide and envelope), so
    // generating it costs the speaking process next to nothing while its CPU time is measured.
    void setMode(Mode mode)
    {
        m_mode = mode;
        if (mode == Mode::speech && m_speechLoop.empty())
            m_speechLoop = compute(kSpeechLoopSamples);
    }
    [[nodiscard]] std::vector<std::int16_t> next(std::size_t count)
    {
        if (m_mode != Mode::speech)
            return compute(count);
        std::vector<std::int16_t> out(count);
        for (auto& sample : out) {
            sample = m_speechLoop[m_loopAt];
            m_loopAt = (m_loopAt + 1) % m_speechLoop.size();
        }
        return out;
    }

private:
    static constexpr std::size_t kSpeechLoopSamples = 480'000;

    [[nodiscard]] std::vector<std::int16_t> compute(std::size_t count)
    {
        std::vector<std::int16_t> out(count);
        for (auto& sample : out) {
            const double t = static_cast<double>(m_position) / 48'000.0;
            double value = 0.0;
            switch (m_mode) {
            case Mode::silence:
                break;
            case Mode::impulses:
                if (m_position % kPeriodSamples < kBurstSamples)
                    value = 16'000.0 * std::sin(2 * std::numbers::pi * 1'000.0 * t);
                break;
            case Mode::speech: {
                const double pitch = 220.0 + 90.0 * std::sin(2 * std::numbers::pi * 0.7 * t);
                m_phase = std::fmod(m_phase + 2 * std::numbers::pi * pitch / 48'000.0, 2 * std::numbers::pi);
                const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 3.3 * t);
                value = 9'000.0 * envelope * (std::sin(m_phase) + 0.35 * std::sin(3 * m_phase));
                break;
            }
            }
            sample = static_cast<std::int16_t>(std::lround(value));
            ++m_position;
        }
        return out;
    }

    Mode m_mode = Mode::silence;
    std::int64_t m_position = 0;
    double m_phase = 0.0;
    std::vector<std::int16_t> m_speechLoop;
    std::size_t m_loopAt = 0;
};

// User + system CPU time of this process, in ms.
[[nodiscard]] inline double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// CPU time of this process' threads by thread name (threads of one name summed), in ms, from
// each thread's scheduler statistics (nanoseconds on a CPU). Threads that ended are missing.
[[nodiscard]] inline std::map<QString, double> threadCpuMs()
{
    std::map<QString, double> byName;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll().trimmed());
        byName[name] += stat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return byName;
}

// "name ms/s" pairs of what each thread name used between two threadCpuMs() snapshots, busiest
// first, those above `floor` ms/s only.
[[nodiscard]] inline QString threadCpuLine(const std::map<QString, double>& before, const std::map<QString, double>& after,
                                           double seconds, double floor = 0.5)
{
    std::vector<std::pair<double, QString>> rows;
    for (const auto& [name, ms] : after) {
        const auto it = before.find(name);
        const double perSecond = (ms - (it == before.end() ? 0.0 : it->second)) / seconds;
        if (perSecond >= floor)
            rows.emplace_back(perSecond, name);
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList parts;
    for (const auto& [perSecond, name] : rows)
        parts << QStringLiteral("%1=%2").arg(QString(name).replace(QLatin1Char(' '), QLatin1Char('_'))).arg(perSecond, 0, 'f', 1);
    return parts.join(QLatin1Char(' '));
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
[[nodiscard]] inline long statusKiB(const char* field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Median and 95th percentile (nearest rank) of `values`.
struct Spread {
    double median = 0, p95 = 0, min = 0, max = 0;
    std::size_t count = 0;
};

[[nodiscard]] inline Spread spreadOf(std::vector<double> values)
{
    Spread s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.p95 = values[std::min(n - 1, static_cast<std::size_t>(std::ceil(0.95 * n)) - 1)];
    s.min = values.front();
    s.max = values.back();
    return s;
}

}  // namespace tolvane::bench
