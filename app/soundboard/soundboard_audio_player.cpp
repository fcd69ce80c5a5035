#include "soundboard/soundboard_audio_player.h"

#include "core/core_errors.h"
#include "domain/domain_sound_clip.h"
#include "soundboard/soundboard_clip_decoder.h"

#include <QAudioSink>
#include <QFile>
#include <QMediaDevices>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <optional>

namespace tolvane::soundboard {

namespace {

// A file that does not decode in this time is as good as unplayable.
constexpr std::chrono::milliseconds kLoadTimeout{5'000};
// Enough to tell a clip that is too long from one that is not.
constexpr std::chrono::microseconds kDecodeLimit{10'000'000};

struct Decoded {
    std::optional<DecodedClip> clip;
    QString error;
};

// On a worker thread; never throws, so the awaiting side always resumes.
Decoded decodeFile(const QString& path, const QAudioDevice& device)
{
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw core::Error(QStringLiteral("Could not open %1: %2").arg(path, file.errorString()));
        const QByteArray data = file.read(domain::kMaxClipBytes + 1);
        if (data.size() > domain::kMaxClipBytes)
            throw core::Error(QStringLiteral("The sound is too large"));
        DecodedClip clip = decodeClip(data, kDecodeLimit, std::chrono::steady_clock::now() + kLoadTimeout);
        if (!device.isNull() && !device.isFormatSupported(clip.format()))
            clip = convertClip(clip, device.preferredFormat());
        return {std::move(clip), {}};
    } catch (const std::exception& error) {
        return {std::nullopt, QString::fromUtf8(error.what())};
    } catch (...) {
        return {std::nullopt, QStringLiteral("The sound could not be decoded")};
    }
}

}  // namespace

QtAudioPlayer::QtAudioPlayer(const QAudioDevice& device)
    : m_device(device.isNull() ? QMediaDevices::defaultAudioOutput() : device)
{
}

QtAudioPlayer::~QtAudioPlayer()
{
    stop();
}

QCoro::Task<std::chrono::microseconds> QtAudioPlayer::load(QString path)
{
    stop();
    const int generation = *m_generation;
    const std::weak_ptr<int> alive = m_generation;
    auto decoding = QtConcurrent::run(decodeFile, path, m_device);
    Decoded decoded = co_await decoding;
    const auto current = alive.lock();
    if (!current)
        throw core::Error(QStringLiteral("The player went away"));
    if (*current != generation)
        throw core::Error(QStringLiteral("The player was stopped while loading"));
    if (!decoded.clip)
        throw core::Error(QStringLiteral("The player cannot play the sound: %1").arg(decoded.error));
    const QAudioFormat format = decoded.clip->format();
    const auto duration = decoded.clip->duration();
    if (!m_sink || m_sink->format() != format) {
        m_sink = std::make_unique<QAudioSink>(m_device, format);
        m_sink->setVolume(m_volume);
    }
    m_buffer.setData(decoded.clip->pcm);
    co_return duration;
}

void QtAudioPlayer::play()
{
    if (!m_sink || m_buffer.data().isEmpty())
        return;
    m_sink->stop();
    m_buffer.close();
    m_buffer.open(QIODevice::ReadOnly);
    m_sink->start(&m_buffer);
}

void QtAudioPlayer::stop()
{
    ++*m_generation;
    if (m_sink)
        m_sink->stop();
    m_buffer.close();
    m_buffer.setData(QByteArray());
}

void QtAudioPlayer::setVolume(double volume)
{
    m_volume = static_cast<float>(std::clamp(volume, 0.0, 1.0));
    if (m_sink)
        m_sink->setVolume(m_volume);
}

}  // namespace tolvane::soundboard
