#pragma once

// The test's own ends of the PulseAudio fixture: a tone played into a sink for as long as the
// player lives (pacat), and a recording of a source (parec) read back as samples or as the
// amplitude of a tone. Both speak 48 kHz mono s16le.

#include "audio_probe.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tolvane::test {

inline QStringList pulseRawArgs(const QString& device)
{
    return {QStringLiteral("--raw"), QStringLiteral("--device=") + device, QStringLiteral("--format=s16le"),
            QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")};
}

// How loud TonePlayer's default tone is at a Recorder once it has crossed a call (codec and
// mixing on the way): above kToneHeard it is heard, below kToneSilent it is not.
inline constexpr double kToneHeard = 1500;
inline constexpr double kToneSilent = 100;

// Plays a steady tone into a sink; pacat's pipe paces the writes, and the buffer is topped up as
// it drains so the tone never runs out however long the test takes.
class TonePlayer {
public:
    explicit TonePlayer(const QString& sink, double frequency = 440.0, double amplitude = 8000)
        : m_generator(frequency, amplitude)
    {
        QObject::connect(&m_process, &QProcess::bytesWritten, &m_process, [this] { topUp(); });
        m_process.start(QStringLiteral("pacat"), QStringList{QStringLiteral("--playback")} + pulseRawArgs(sink));
    }
    ~TonePlayer()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    [[nodiscard]] bool started()
    {
        if (!m_process.waitForStarted())
            return false;
        topUp();
        return true;
    }

private:
    void topUp()
    {
        constexpr qint64 kSecond = 48'000 * 2;
        while (m_process.state() == QProcess::Running && m_process.bytesToWrite() < 2 * kSecond) {
            const auto samples = m_generator.next(48'000);
            m_process.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * 2));
        }
    }

    QProcess m_process;
    ToneGenerator m_generator;
};

// Records a source of the daemon for as long as it lives. Tone levels are read in windows of
// 100 ms (10 Hz bins, so every test tone sits on a bin).
class Recorder {
public:
    static constexpr int kWindow = 4'800;

    explicit Recorder(const QString& source, double tone = 440.0) : m_tone(tone)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_bytes += m_process.readAllStandardOutput(); });
        m_process.start(QStringLiteral("parec"), pulseRawArgs(source));
    }
    ~Recorder()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    [[nodiscard]] bool started() { return m_process.waitForStarted(); }

    // The last `count` samples recorded (empty before there are that many).
    [[nodiscard]] std::vector<std::int16_t> tail(std::size_t count) const
    {
        const auto bytes = static_cast<qsizetype>(count * 2);
        const qsizetype whole = m_bytes.size() - m_bytes.size() % 2;
        if (whole < bytes)
            return {};
        std::vector<std::int16_t> samples(count);
        std::memcpy(samples.data(), m_bytes.constData() + whole - bytes, bytes);
        return samples;
    }
    // Whole windows recorded so far.
    [[nodiscard]] qsizetype windows() const { return m_bytes.size() / (kWindow * 2); }
    // Marks the present: loudestSinceMark() looks only at what is recorded from now on.
    void mark() { m_mark = windows(); }
    [[nodiscard]] qsizetype windowsSinceMark() const { return windows() - m_mark; }
    // The tone's amplitude in the last whole window (-1 before there is one).
    [[nodiscard]] double toneLevel() const { return windows() == 0 ? -1 : levelOf(windows() - 1); }
    // The loudest tone in any window recorded since mark() (-1 when none is complete yet).
    [[nodiscard]] double loudestSinceMark() const
    {
        double loudest = -1;
        for (qsizetype i = m_mark; i < windows(); ++i)
            loudest = std::max(loudest, levelOf(i));
        return loudest;
    }

private:
    [[nodiscard]] double levelOf(qsizetype window) const
    {
        std::vector<std::int16_t> samples(kWindow);
        std::memcpy(samples.data(), m_bytes.constData() + window * kWindow * 2, kWindow * 2);
        return toneAmplitude(samples, m_tone);
    }

    double m_tone;
    QProcess m_process;
    QByteArray m_bytes;
    qsizetype m_mark = 0;
};

}  // namespace tolvane::test
