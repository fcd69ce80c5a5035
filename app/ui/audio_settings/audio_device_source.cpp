/*
 * Adapts the media engine to the interface the audio screens use for listing, choosing and
 * watching devices. Calls are forwarded to the engine, which is held by reference and must outlive
 * this object.
 */
#include "ui/audio_settings/audio_device_source.h"

#include "rtc/livekit/livekit_ffi_client.h"
#include "rtc/media/media_engine.h"

namespace tolvane::ui {

MediaEngineDeviceSource::MediaEngineDeviceSource(rtc::media::MediaEngine &engine,
                                                 std::function<void()> initialiseLibrary)
    : m_engine(engine), m_initialiseLibrary(std::move(initialiseLibrary))
{
}

// Without an initialiser this completes with nothing done.
QCoro::Task<> MediaEngineDeviceSource::initialise()
{
    if (m_initialiseLibrary)
        m_initialiseLibrary();
    co_return;
}

QCoro::Task<QList<AudioDevice>> MediaEngineDeviceSource::inputDevices()
{
    co_return m_engine.inputDevices();
}

QCoro::Task<QList<AudioDevice>> MediaEngineDeviceSource::outputDevices()
{
    co_return m_engine.outputDevices();
}

QString MediaEngineDeviceSource::currentInputId() const
{
    return m_engine.currentInputId();
}

QString MediaEngineDeviceSource::currentOutputId() const
{
    return m_engine.currentOutputId();
}

QCoro::Task<> MediaEngineDeviceSource::selectInput(QString id)
{
    return m_engine.selectInput(std::move(id));
}

QCoro::Task<> MediaEngineDeviceSource::selectOutput(QString id)
{
    return m_engine.selectOutput(std::move(id));
}

QMetaObject::Connection MediaEngineDeviceSource::watchDevices(QObject *context, std::function<void()> onChange)
{
    // The context bounds the connection: Qt drops it when that object is destroyed, so the
    // callback cannot run afterwards.
    return QObject::connect(&m_engine, &rtc::media::MediaEngine::devicesChanged, context, std::move(onChange));
}

std::function<void()> liveKitLibraryInitialiser(QString extraCaFile)
{
    rtc::livekit::FfiClientOptions options;
    options.extraCaFile = std::move(extraCaFile);
    // Captures its own copy of the options, and the library is not touched until the returned
    // function is called.
    return [options] { rtc::livekit::FfiClient::instance(options); };
}

} // namespace tolvane::ui
