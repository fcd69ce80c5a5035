#pragma once

// Audio files the soundboard suites hand to the soundboard as if the user picked them: WAV made
// with the app's own header writer, MP3 made from it by the `lame` encoder, and a picker that
// answers with the test's files in turn.

#include "soundboard/soundboard_basic_sounds.h"
#include "soundboard/soundboard_file_picker.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace tolvane::test {

// A mono 16-bit WAV of a sine of `seconds` at `rate`. With `totalBytes`, a "JUNK" chunk before the
// samples makes the file exactly that long (it must leave room for the chunk's 8-byte header).
inline QByteArray toneWav(double seconds, int rate = 8'000, double frequency = 440.0, qsizetype totalBytes = 0)
{
    const int samples = static_cast<int>(std::lround(seconds * rate));
    const QByteArray header = soundboard::wavHeader(samples, rate);
    QByteArray pcm(2 * samples, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const auto value = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * frequency * i / rate));
        qToLittleEndian(value, pcm.data() + 2 * i);
    }
    if (totalBytes == 0)
        return header + pcm;
    const qsizetype junk = totalBytes - header.size() - pcm.size() - 8;
    Q_ASSERT(junk >= 0);
    QByteArray chunk("JUNK");
    chunk.resize(8);
    qToLittleEndian(static_cast<std::uint32_t>(junk), chunk.data() + 4);
    chunk += QByteArray(junk, '\0');
    QByteArray file = header.left(36) + chunk + header.mid(36) + pcm;
    qToLittleEndian(static_cast<std::uint32_t>(file.size() - 8), file.data() + 4);
    return file;
}

// `wav` encoded as MP3 by lame (empty when the encoder is missing or fails).
inline QByteArray mp3Of(const QByteArray& wav, const QDir& dir)
{
    const QString in = dir.filePath(QStringLiteral("mp3-source.wav"));
    const QString out = dir.filePath(QStringLiteral("mp3-result.mp3"));
    QFile source(in);
    if (!source.open(QIODevice::WriteOnly) || source.write(wav) != wav.size())
        return {};
    source.close();
    QFile::remove(out);
    QProcess lame;
    lame.start(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("64"), in, out});
    if (!lame.waitForFinished(30'000) || lame.exitCode() != 0)
        return {};
    QFile result(out);
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
}

inline QString writeFile(const QDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// Answers each request with the next queued path (none when the queue is empty: "cancelled").
class QueuedPicker final : public soundboard::FilePicker {
public:
    QCoro::Task<std::optional<QString>> pickAudioFile() override
    {
        ++asked;
        if (paths.isEmpty())
            co_return std::nullopt;
        co_return paths.takeFirst();
    }
    QStringList paths;
    int asked = 0;
};

}  // namespace tolvane::test
