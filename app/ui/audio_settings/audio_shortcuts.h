#pragma once

// The "Keyboard shortcuts" part of the audio settings page: turning the shortcuts on, the
// microphone toggle key, push to talk with its key, and the confirmation sound. A key is recorded
// by pressing it in its field (Esc cancels); a key the system or the other shortcut already holds
// is refused with a sentence and the previous key stays. Every change goes through updateAudio.

#include "platform/platform_global_shortcuts.h"
#include "voice/voice_shortcuts.h"

#include <QPointer>
#include <QPushButton>

#include <optional>

class QLabel;

namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

class AudioSwitch;

inline const QString kShortcutNotSet = QStringLiteral("Not set");
inline const QString kShortcutRecording = QStringLiteral("Press the keys… (Esc cancels)");

// A button that shows a key combination; pressed, it records the next combination typed.
class ShortcutField : public QPushButton {
    Q_OBJECT
public:
    ShortcutField(const QString &id, const QString &name, QWidget *parent = nullptr);

    void setCombination(const QString &text);
    void startRecording();
    void stopRecording();
    [[nodiscard]] bool recording() const { return m_recording; }

signals:
    // A combination was typed; `combination` is none for a key that cannot be a shortcut.
    void recorded(std::optional<tolvane::platform::KeyCombination> combination);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void showText();

    QString m_text;
    bool m_recording = false;
};

class AudioShortcuts : public QWidget {
    Q_OBJECT
public:
    explicit AudioShortcuts(voice::VoiceController *controller, QWidget *parent = nullptr);

    // Shows the controller's preferences; `canChange` false disables every control.
    void refresh(bool canChange);
    // Checks and stores a recorded combination for `slot` (what the field does after a key press).
    void record(voice::ShortcutSlot slot, const std::optional<platform::KeyCombination> &combination);

    [[nodiscard]] ShortcutField *field(voice::ShortcutSlot slot) const
    {
        return slot == voice::ShortcutSlot::toggle ? m_toggleField : m_talkField;
    }

private:
    void change(const voice::ShortcutSettings &settings);
    [[nodiscard]] voice::VoiceShortcuts *shortcuts() const;

    QPointer<voice::VoiceController> m_controller;
    AudioSwitch *m_enabled = nullptr;
    QWidget *m_details = nullptr;
    ShortcutField *m_toggleField = nullptr;
    QPushButton *m_toggleClear = nullptr;
    AudioSwitch *m_pushToTalk = nullptr;
    ShortcutField *m_talkField = nullptr;
    QPushButton *m_talkClear = nullptr;
    AudioSwitch *m_sound = nullptr;
    QLabel *m_message = nullptr;
    std::optional<QString> m_refusal;
    bool m_canChange = false;
};

} // namespace tolvane::ui
