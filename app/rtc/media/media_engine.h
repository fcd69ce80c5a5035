#pragma once

// The media engine's audio side: capture from the chosen microphone into a CaptureSink, playback
// of the Mixer to the chosen speakers, and device choice while running. Samples move only on the
// engine's own audio thread (and the producers' threads for mixer inputs), never on the UI thread.
//
// Seams for the room client: setCaptureSink receives 10 ms mono frames for the audio processing
// and the published track; mixer().addInput() gives each remote track its PCM input and gain;
// mixer().setPlaybackTap() sees what is played (the reverse stream for echo cancellation).
// setCaptureMonitor and mixer().setPlaybackMonitor observe the same frames without taking them.
//
// Threading: every member except setCaptureSink, setCaptureMonitor and mixer() is for the UI thread.

#include "core/core_errors.h"
#include "rtc/media/media_audio_devices.h"
#include "rtc/media/media_capture.h"
#include "rtc/media/media_mixer.h"

#include <QMediaDevices>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <utility>

namespace tolvane::rtc::media {

// A device is unknown, missing or could not be opened.
class MediaError : public core::Error {
public:
    using core::Error::Error;
};

class AudioWorker;

class MediaEngine : public QObject {
    Q_OBJECT
public:
    explicit MediaEngine(QObject* parent = nullptr);
    ~MediaEngine() override;

    [[nodiscard]] QList<AudioDevice> inputDevices() const { return listAudioDevices(AudioDirection::Input); }
    [[nodiscard]] QList<AudioDevice> outputDevices() const { return listAudioDevices(AudioDirection::Output); }
    // The selected device's id, else the system default's; empty when there is neither.
    [[nodiscard]] QString currentInputId() const;
    [[nodiscard]] QString currentOutputId() const;

    // Selects a device for the rest of the process' life; a running capture or playback moves to
    // it at once. Throws MediaError when the id is not listed or the device cannot be opened (the
    // previous device then stays selected and keeps running).
    QCoro::Task<> selectInput(QString id);
    QCoro::Task<> selectOutput(QString id);

    // Throws MediaError when there is no device or it cannot be opened. Starting what runs
    // already, or stopping what does not run, does nothing.
    QCoro::Task<> startCapture();
    QCoro::Task<> stopCapture();
    QCoro::Task<> startPlayback();
    QCoro::Task<> stopPlayback();
    [[nodiscard]] bool isCapturing() const;
    [[nodiscard]] bool isPlaying() const;
    // Holds the microphone still without closing it: no frame is captured or delivered and the
    // stream costs nothing until it is resumed. Kept across device changes; stopCapture clears
    // it. Requests are applied in the order made.
    QCoro::Task<> setCapturePaused(bool paused);
    [[nodiscard]] bool isCapturePaused() const;

    // Any thread. After it returns the previous sink is no longer called.
    void setCaptureSink(CaptureSink* sink);
    // Any thread. A read-only observer of the captured frames for diagnostics and benchmarks,
    // beside the sink (see CaptureDevice::setMonitor); the mixer has the same for what is played.
    void setCaptureMonitor(CaptureSink* monitor);
    // 10 ms frames captured so far.
    [[nodiscard]] quint64 capturedFrames() const;

    // Any thread (see media_mixer.h for who may call what).
    [[nodiscard]] Mixer& mixer() { return m_mixer; }

signals:
    // A device was added or removed, or a default changed.
    void devicesChanged();
    // Capture or playback stopped by itself (device lost, platform error).
    void audioStopped(QString detail);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    void pollDeviceLists();
    QCoro::Task<> onAudioThread(std::function<void(AudioWorker&)> work);
    [[nodiscard]] std::optional<QAudioDevice> inputDevice() const;
    [[nodiscard]] std::optional<QAudioDevice> outputDevice() const;

    Mixer m_mixer;
    QThread m_thread;
    std::unique_ptr<AudioWorker> m_worker;
    QMediaDevices m_mediaDevices;
    std::optional<QAudioDevice> m_selectedInput;
    std::optional<QAudioDevice> m_selectedOutput;
    QTimer* m_devicePoll = nullptr;
    std::pair<QList<AudioDevice>, QList<AudioDevice>> m_lastDevices;
};

}  // namespace tolvane::rtc::media
