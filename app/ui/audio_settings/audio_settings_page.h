#pragma once

// The audio settings page: what the user sends and hears. Shows the controller's audio
// preferences and rebuilds from it on every change; every edit goes through updateAudio. Changes
// are possible only while no audio change is being saved, the microphone is not being changed and
// there is no call or the call is connected; otherwise every control waits. Device choices go
// through the device picker (left out when no device source is given).

#include "ui/kit/page.h"

#include <QPointer>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

class AudioDeviceSource;
class AudioShortcuts;
class AudioSwitch;
class DesktopAudioDevices;
class IconView;
class VolumeSetting;

inline const QString kAudioSettingsTitle = QStringLiteral("Audio settings");

class AudioSettingsPage : public Page {
    Q_OBJECT
public:
    // `controller` and `devices` (may be null) must outlive the page or be QObjects that the page
    // stops using when they go.
    explicit AudioSettingsPage(voice::VoiceController *controller, AudioDeviceSource *devices = nullptr,
                               QWidget *parent = nullptr);

    // True when the controls take changes now.
    [[nodiscard]] bool canChange() const;
    [[nodiscard]] DesktopAudioDevices *devicePicker() const { return m_devices; }
    [[nodiscard]] AudioShortcuts *shortcuts() const { return m_shortcuts; }

private:
    QWidget *buildTopBar();
    QWidget *buildStatusCard();
    void refresh();
    void closePage();

    QPointer<voice::VoiceController> m_controller;
    IconView *m_statusIcon = nullptr;
    QLabel *m_statusTitle = nullptr;
    QLabel *m_statusText = nullptr;
    QProgressBar *m_saving = nullptr;
    QLabel *m_message = nullptr;
    std::optional<QString> m_announced;
    VolumeSetting *m_inputVolume = nullptr;
    VolumeSetting *m_outputVolume = nullptr;
    DesktopAudioDevices *m_devices = nullptr;
    AudioSwitch *m_noiseReduction = nullptr;
    AudioSwitch *m_echoCancellation = nullptr;
    AudioSwitch *m_autoGain = nullptr;
    AudioShortcuts *m_shortcuts = nullptr;
    QPushButton *m_reset = nullptr;
    bool m_wasSaving = false;
};

} // namespace tolvane::ui
