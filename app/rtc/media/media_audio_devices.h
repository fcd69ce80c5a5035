#pragma once

// The platform's audio devices as the device picker sees them: an id that selects the device and
// a label to show. Enumeration may be asynchronous on some platforms (PulseAudio): right after
// start-up the lists can be empty; QMediaDevices::audioInputsChanged/audioOutputsChanged (and
// MediaEngine::devicesChanged) tell when they fill.

#include <QAudioDevice>
#include <QList>
#include <QString>

#include <optional>

namespace tolvane::rtc::media {

enum class AudioDirection { Input, Output };

struct AudioDevice {
    QString id;
    QString label;  // may be empty; the picker then shows its own name
    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// UI thread.
[[nodiscard]] QList<AudioDevice> listAudioDevices(AudioDirection direction);
[[nodiscard]] std::optional<QAudioDevice> findAudioDevice(AudioDirection direction, const QString& id);
// The system's default device of that direction; none when there is no device.
[[nodiscard]] std::optional<QAudioDevice> defaultAudioDevice(AudioDirection direction);
[[nodiscard]] QString audioDeviceId(const QAudioDevice& device);

}  // namespace tolvane::rtc::media
