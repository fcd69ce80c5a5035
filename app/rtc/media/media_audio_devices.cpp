/*
 * Wraps Qt's device enumeration behind one direction argument; each call asks QMediaDevices again,
 * so no list is kept here that could go stale.
 */
#include "rtc/media/media_audio_devices.h"

#include <QMediaDevices>

namespace tolvane::rtc::media {

namespace {

QList<QAudioDevice> devicesOf(AudioDirection direction)
{
    return direction == AudioDirection::Input ? QMediaDevices::audioInputs() : QMediaDevices::audioOutputs();
}

}  // namespace

// Listing and lookup both use this conversion, so a listed id finds its device again while that is
// still present.
QString audioDeviceId(const QAudioDevice& device)
{
    return QString::fromUtf8(device.id());
}

QList<AudioDevice> listAudioDevices(AudioDirection direction)
{
    QList<AudioDevice> devices;
    for (const QAudioDevice& device : devicesOf(direction))
        devices.append(AudioDevice{audioDeviceId(device), device.description()});
    return devices;
}

std::optional<QAudioDevice> findAudioDevice(AudioDirection direction, const QString& id)
{
    for (const QAudioDevice& device : devicesOf(direction))
        if (audioDeviceId(device) == id)
            return device;
    return std::nullopt;
}

std::optional<QAudioDevice> defaultAudioDevice(AudioDirection direction)
{
    const QAudioDevice device =
        direction == AudioDirection::Input ? QMediaDevices::defaultAudioInput() : QMediaDevices::defaultAudioOutput();
    // Qt reports a missing default as a null device; callers get nullopt instead.
    if (device.isNull())
        return std::nullopt;
    return device;
}

}  // namespace tolvane::rtc::media
