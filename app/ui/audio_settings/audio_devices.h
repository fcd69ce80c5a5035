#pragma once

// The device picker: a microphone field and a playback field filled from an AudioDeviceSource.
// On creation and on "Refresh devices" it lists both kinds; a choice goes straight to the source
// and lasts while the application runs (nothing is stored). Busy while listing or switching: the
// fields and the refresh button wait, a second request is refused. A failure shows its own sentence.
// Devices that appear or disappear while the picker is open are listed again at once (after the
// work under way); each field keeps showing the engine's current choice while that device exists.

#include "ui/audio_settings/audio_device_source.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvane::ui {

inline const QString kDevicesIntro =
    QStringLiteral("Choose your microphone and headphones separately. Device choices apply while the app is open.");
inline const QString kListDevicesFailed =
    QStringLiteral("Could not list audio devices. Connect your headset and retry.");
inline const QString kSwitchDeviceFailed =
    QStringLiteral("Could not switch devices. Check the connection and retry.");
inline const QString kMicrophoneField = QStringLiteral("Microphone");
inline const QString kPlaybackField = QStringLiteral("Headphones / speakers");

class DesktopAudioDevices : public QWidget {
    Q_OBJECT
public:
    // `source` must outlive the picker. Lists the devices at once.
    explicit DesktopAudioDevices(AudioDeviceSource *source, QWidget *parent = nullptr);

    // Whether a device may be chosen now (the page's "can change"); refreshing stays possible.
    void setChoicesEnabled(bool enabled);

    // Lists both kinds again; does nothing while busy.
    QCoro::Task<> refresh();
    // Selects a device of that kind; does nothing while busy or when choices are disabled.
    QCoro::Task<> chooseInput(QString id);
    QCoro::Task<> chooseOutput(QString id);

    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] const QList<AudioDevice> &inputs() const { return m_inputs; }
    [[nodiscard]] const QList<AudioDevice> &outputs() const { return m_outputs; }
    [[nodiscard]] QComboBox *inputField() const { return m_inputField; }
    [[nodiscard]] QComboBox *outputField() const { return m_outputField; }

signals:
    // Busy ended (a listing or a choice finished), for whoever waits on the picker.
    void settled();

private:
    QCoro::Task<> choose(bool input, QString id);
    void setBusy(bool busy);
    void setError(std::optional<QString> error);
    void fill(QComboBox *field, const QString &name, const QList<AudioDevice> &devices, const QString &currentId);
    void updateControls();
    void devicesChanged();

    AudioDeviceSource *m_source;
    QList<AudioDevice> m_inputs;
    QList<AudioDevice> m_outputs;
    bool m_busy = false;
    bool m_choicesEnabled = true;
    bool m_relist = false;  // the devices changed while busy
    std::optional<QString> m_error;

    QProgressBar *m_progress;
    QComboBox *m_inputField;
    QComboBox *m_outputField;
    QLabel *m_errorLabel;
    QPushButton *m_refresh;
};

} // namespace tolvane::ui
