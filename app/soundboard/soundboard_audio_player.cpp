#include "soundboard/soundboard_audio_player.h"

#include "core/core_errors.h"

#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorosignal.h>

namespace tolvane::soundboard {

namespace {

// A file that never finishes loading is as good as unplayable.
constexpr std::chrono::milliseconds kLoadTimeout{5'000};

bool settled(QMediaPlayer::MediaStatus status)
{
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::InvalidMedia
           || status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
}

}  // namespace

QtAudioPlayer::QtAudioPlayer(const QAudioDevice& device)
    : m_output(std::make_unique<QAudioOutput>(device.isNull() ? QMediaDevices::defaultAudioOutput() : device)),
      m_player(std::make_unique<QMediaPlayer>())
{
    m_player->setAudioOutput(m_output.get());
}

QtAudioPlayer::~QtAudioPlayer()
{
    m_player->stop();
    m_player->setAudioOutput(nullptr);
}

QCoro::Task<std::chrono::microseconds> QtAudioPlayer::load(QString path)
{
    QPointer<QMediaPlayer> player(m_player.get());
    player->stop();
    // The playback file keeps its name from clip to clip: clear the source so the same URL loads anew.
    player->setSource(QUrl());
    const QUrl source = QUrl::fromLocalFile(path);
    player->setSource(source);
    // One deadline for the whole load: a player that keeps changing status without settling
    // (loading, stalled, loading...) must not hold the play queue for ever.
    const auto deadline = std::chrono::steady_clock::now() + kLoadTimeout;
    while (player && !settled(player->mediaStatus()) && player->error() == QMediaPlayer::NoError) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw core::Error(QStringLiteral("The player did not load the sound"));
        const auto status = co_await qCoro(player.data(), &QMediaPlayer::mediaStatusChanged, left);
        if (!status)
            throw core::Error(QStringLiteral("The player did not load the sound"));
        // stop() took the file away: this load is over, do not wait out the deadline.
        if (player && player->source() != source)
            throw core::Error(QStringLiteral("The player was stopped while loading"));
    }
    if (!player)
        throw core::Error(QStringLiteral("The player went away"));
    if (player->error() != QMediaPlayer::NoError || player->mediaStatus() == QMediaPlayer::InvalidMedia)
        throw core::Error(QStringLiteral("The player cannot play the sound: %1").arg(player->errorString()));
    co_return std::chrono::microseconds(std::max<qint64>(0, player->duration()) * 1000);
}

void QtAudioPlayer::play()
{
    m_player->setPosition(0);
    m_player->play();
}

void QtAudioPlayer::stop()
{
    m_player->stop();
    m_player->setSource(QUrl());
}

void QtAudioPlayer::setVolume(double volume)
{
    m_output->setVolume(static_cast<float>(std::clamp(volume, 0.0, 1.0)));
}

}  // namespace tolvane::soundboard
