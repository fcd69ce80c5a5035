#pragma once

// The one player of soundboard clips on this device: a file is loaded (the player reports its
// duration), then played from the start until stopped or given the next file.
//
// Threading: UI thread only.

#include <QAudioDevice>
#include <QBuffer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QAudioSink;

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

// Decodes the file to PCM off the UI thread and plays it through a Qt audio sink; the default
// playback device unless told otherwise. No media pipeline is involved: Qt's GStreamer player
// can deadlock the UI thread when a new file is set while the previous one is still being set up.
// Decoding stops just past 10 seconds, so a longer file reports a duration just over that.
class QtAudioPlayer final : public AudioPlayer {
public:
    explicit QtAudioPlayer(const QAudioDevice& device = {});
    ~QtAudioPlayer() override;

    QCoro::Task<std::chrono::microseconds> load(QString path) override;
    void play() override;
    void stop() override;
    void setVolume(double volume) override;

private:
    QAudioDevice m_device;
    QBuffer m_buffer;
    std::unique_ptr<QAudioSink> m_sink;
    float m_volume = 1.0F;
    // Bumped by every load and stop, so a load overtaken meanwhile gives up; shared with the
    // loads in flight, which also learn from it that the player went away.
    std::shared_ptr<int> m_generation = std::make_shared<int>(0);
};

}  // namespace tolvane::soundboard
