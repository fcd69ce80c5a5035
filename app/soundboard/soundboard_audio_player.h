#pragma once

// The one player of soundboard clips on this device: a file is loaded (the player reports its
// duration), then played from the start until stopped or given the next file.
//
// Threading: UI thread only.

#include <QAudioDevice>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace tolvane::soundboard {

class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;

    // Gives the player the file at `path` and completes once the player knows it, with the
    // duration it reports (zero when it reports none). Throws core::Error when it cannot be played.
    virtual QCoro::Task<std::chrono::microseconds> load(QString path) = 0;
    virtual void play() = 0;
    // Stops playback and lets go of the file, so it can be rewritten.
    virtual void stop() = 0;
    // 0.0 to 1.0.
    virtual void setVolume(double volume) = 0;
};

// Qt Multimedia's media player and audio output; the default playback device unless told otherwise.
class QtAudioPlayer final : public AudioPlayer {
public:
    explicit QtAudioPlayer(const QAudioDevice& device = {});
    ~QtAudioPlayer() override;

    QCoro::Task<std::chrono::microseconds> load(QString path) override;
    void play() override;
    void stop() override;
    void setVolume(double volume) override;

private:
    std::unique_ptr<QAudioOutput> m_output;
    std::unique_ptr<QMediaPlayer> m_player;
};

}  // namespace tolvane::soundboard
