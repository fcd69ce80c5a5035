#pragma once

// The two ends of the audio path through the PulseAudio fixture: a steady tone played into the
// "mic" sink (captured by the app from the "microphone" source) and a recording of what the app
// plays on "speaker", read back as the tone's amplitude.

#include "../media/audio_probe.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tolvane::test {

inline constexpr double kCallTone = 440.0;
inline constexpr int kCallRate = 48'000;

inline QStringList pulseRawArgs(const QString& device)
{
    return {QStringLiteral("--raw"), QStringLiteral("--device=") + device, QStringLiteral("--format=s16le"),
            QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")};
}

// Plays the tone into a sink for as long as it lives; pacat's pipe paces the writes, and the
// buffer is topped up as it drains so the tone never runs out however long the test takes.
class TonePlayer {
public:
    explicit TonePlayer(const QString& sink) : m_generator(kCallTone, 8000)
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
        constexpr qint64 kSecond = kCallRate * 2;
        while (m_process.state() == QProcess::Running && m_process.bytesToWrite() < 2 * kSecond) {
            const auto samples = m_generator.next(kCallRate);
            m_process.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * 2));
        }
    }

    QProcess m_process;
    ToneGenerator m_generator;
};

// Records a source of the daemon for as long as it lives.
class Recorder {
public:
    static constexpr int kWindow = 4'800;  // 100 ms: 10 Hz bins, 440 Hz sits on one

    explicit Recorder(const QString& source)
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
    // Whole windows recorded so far.
    [[nodiscard]] qsizetype windows() const { return m_bytes.size() / (kWindow * 2); }
    // Marks the present: loudestSinceMark() looks only at what is recorded from now on.
    void mark() { m_mark = windows(); }
    // The tone's amplitude in the last 100 ms recorded (-1 before there is that much).
    [[nodiscard]] double toneLevel() const { return windows() == 0 ? -1 : levelOf(windows() - 1); }
    // The loudest tone in any window recorded since mark() (-1 when none is complete yet).
    [[nodiscard]] double loudestSinceMark() const
    {
        double loudest = -1;
        for (qsizetype i = m_mark; i < windows(); ++i)
            loudest = std::max(loudest, levelOf(i));
        return loudest;
    }
    [[nodiscard]] qsizetype windowsSinceMark() const { return windows() - m_mark; }

private:
    [[nodiscard]] double levelOf(qsizetype window) const
    {
        std::vector<std::int16_t> samples(kWindow);
        std::memcpy(samples.data(), m_bytes.constData() + window * kWindow * 2, kWindow * 2);
        return toneAmplitude(samples, kCallTone);
    }

    QProcess m_process;
    QByteArray m_bytes;
    qsizetype m_mark = 0;
};

}  // namespace tolvane::test
