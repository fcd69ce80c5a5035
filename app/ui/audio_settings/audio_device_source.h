#pragma once

// What the device picker needs from the audio devices: the room client library ready, the lists
// of microphones and playback devices, the current choice of each, and selecting one.
// MediaEngineDeviceSource is the real one, over the process' media engine.
//
// Threading: UI thread only.

#include "rtc/media/media_audio_devices.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace tolvane::rtc::media {
class MediaEngine;
}

namespace tolvane::ui {

using rtc::media::AudioDevice;

class AudioDeviceSource {
public:
    virtual ~AudioDeviceSource() = default;

    // Makes the room client library ready for device work; may throw.
    virtual QCoro::Task<> initialise() = 0;
    virtual QCoro::Task<QList<AudioDevice>> inputDevices() = 0;
    virtual QCoro::Task<QList<AudioDevice>> outputDevices() = 0;
    // The selected (else the system default) device's id; empty when there is none.
    [[nodiscard]] virtual QString currentInputId() const = 0;
    [[nodiscard]] virtual QString currentOutputId() const = 0;
    // Throws when the device cannot be selected; the previous choice then stays.
    virtual QCoro::Task<> selectInput(QString id) = 0;
    virtual QCoro::Task<> selectOutput(QString id) = 0;
    // Calls `onChange` whenever a device appears or disappears or a default changes, until
    // `context` is gone. A source that cannot tell never calls it.
    virtual QMetaObject::Connection watchDevices(QObject *context, std::function<void()> onChange)
    {
        return {};
    }
};

class MediaEngineDeviceSource final : public AudioDeviceSource {
public:
    // `initialiseLibrary` loads the room client library (it throws when it cannot); without one
    // (no library configured) that step is skipped. The engine must outlive this source.
    explicit MediaEngineDeviceSource(rtc::media::MediaEngine &engine, std::function<void()> initialiseLibrary = {});

    QCoro::Task<> initialise() override;
    QCoro::Task<QList<AudioDevice>> inputDevices() override;
    QCoro::Task<QList<AudioDevice>> outputDevices() override;
    [[nodiscard]] QString currentInputId() const override;
    [[nodiscard]] QString currentOutputId() const override;
    QCoro::Task<> selectInput(QString id) override;
    QCoro::Task<> selectOutput(QString id) override;
    QMetaObject::Connection watchDevices(QObject *context, std::function<void()> onChange) override;

private:
    rtc::media::MediaEngine &m_engine;
    std::function<void()> m_initialiseLibrary;
};

// The usual `initialiseLibrary`: loads the process' LiveKit library on first use (later calls find
// it loaded), trusting `extraCaFile` as well in development builds. Throws when it cannot be loaded.
[[nodiscard]] std::function<void()> liveKitLibraryInitialiser(QString extraCaFile = {});

} // namespace tolvane::ui
