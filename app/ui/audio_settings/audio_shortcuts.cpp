/*
 * Records key combinations in a button-like field and keeps the shortcut controls in step with the
 * controller's settings. A field grabs the keyboard while it records and emits recorded();
 * AudioShortcuts::record() then either keeps a refusal text or passes new settings to change(),
 * which starts updateAudio as a detached task. The new combination is not written into the field
 * directly: refresh() shows what the controller has stored. The permission last given to refresh()
 * stays in m_canChange, and change() drops edits while it is false.
 */
#include "ui/audio_settings/audio_shortcuts.h"

#include "core/core_task.h"
#include "ui/audio_settings/audio_switch.h"
#include "ui/kit/announce.h"
#include "ui/theme.h"
#include "voice/voice_controller.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

using voice::ShortcutSlot;

constexpr int kFieldMinWidth = 180;

QPushButton *clearButton(const QString &id, const QString &name)
{
    auto *button = new QPushButton(QStringLiteral("Clear"));
    button->setObjectName(id);
    // Both buttons read "Clear" on screen, so the accessible name says which key is meant, for
    // example "Clear Push-to-talk key".
    button->setAccessibleName(QStringLiteral("Clear ") + name);
    theme::setButtonKind(button, theme::ButtonKind::Text);
    return button;
}

// The field and the button arrive without a parent; adding them to the layout makes them children
// of the row, which then owns them.
QWidget *keyRow(const QString &title, ShortcutField *field, QPushButton *clear)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    auto *label = theme::styledLabel(title, {}, theme::TextStyle{15, 500}, theme::kText);
    layout->addWidget(label, 1);
    layout->addWidget(field);
    layout->addWidget(clear);
    return row;
}

} // namespace

ShortcutField::ShortcutField(const QString &id, const QString &name, QWidget *parent) : QPushButton(parent)
{
    setObjectName(id);
    setAccessibleName(name);
    setMinimumWidth(kFieldMinWidth);
    setCursor(Qt::PointingHandCursor);
    theme::setButtonKind(this, theme::ButtonKind::Outlined);
    // A click during a recording is ignored, so it does not grab the keyboard a second time.
    connect(this, &QPushButton::clicked, this, [this] {
        if (!m_recording)
            startRecording();
    });
    showText();
}

// During a recording the text is stored but the prompt stays visible, so a refresh in the middle
// does not disturb it. The stored text appears when stopRecording() runs.
void ShortcutField::setCombination(const QString &text)
{
    m_text = text;
    showText();
}

void ShortcutField::startRecording()
{
    m_recording = true;
    // The field needs the focus as well as the keyboard, because losing the focus is one of the
    // ways a recording ends.
    setFocus(Qt::OtherFocusReason);
    // Every key goes to the field while it records, also Tab and the page's own shortcuts.
    grabKeyboard();
    showText();
}

// Returns early when nothing is being recorded, so refresh() and focusOutEvent() can call it at
// any time and the keyboard is released only after a grab.
void ShortcutField::stopRecording()
{
    if (!m_recording)
        return;
    m_recording = false;
    releaseKeyboard();
    showText();
}

void ShortcutField::showText()
{
    setText(m_recording ? kShortcutRecording : (m_text.isEmpty() ? kShortcutNotSet : m_text));
}

void ShortcutField::keyPressEvent(QKeyEvent *event)
{
    // Outside a recording the field is an ordinary button, so Space still clicks it and thereby
    // starts one.
    if (!m_recording) {
        QPushButton::keyPressEvent(event);
        return;
    }
    event->accept();
    const int key = event->key();
    // Leaves without emitting recorded(), so the stored combination stays. Modifiers are not
    // looked at, so Ctrl+Esc cancels too and Esc cannot become part of a shortcut.
    if (key == Qt::Key_Escape) {
        stopRecording();
        return;
    }
    if (key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr || key == Qt::Key_unknown || event->isAutoRepeat())
        return;  // wait for the key that completes the combination
    // Shift+1 arrives as "!"; where the system reports the unshifted key (Windows' virtual keys)
    // the combination names that key, else a shifted symbol is refused as a shortcut key.
    int plain = key;
    // Qt's codes for 0 to 9 and A to Z equal their ASCII values, so a native code in those ranges
    // can stand in for the Qt key. Shift+1 with native code 49 gives 49, which is Qt::Key_1. A
    // lowercase code is moved to uppercase first: 98 becomes 98 - 97 + 65 = 66, Qt::Key_B. A
    // native code of 0 means none was reported, and the key stays as it came.
    if (event->modifiers().testFlag(Qt::ShiftModifier) && event->nativeVirtualKey() != 0) {
        const quint32 native = event->nativeVirtualKey();
        if ((native >= '0' && native <= '9') || (native >= 'A' && native <= 'Z'))
            plain = static_cast<int>(native);
        else if (native >= 'a' && native <= 'z')
            plain = static_cast<int>(native - 'a' + 'A');
    }
    const auto combination = platform::KeyCombination::fromKeyEvent(plain, event->modifiers());
    // The recording ends before the signal goes out, so the keyboard is already released while the
    // receiver checks the combination. An empty result is emitted too, which lets record() explain
    // the refusal.
    stopRecording();
    emit recorded(combination);
}

// Moving to another control or window cancels the recording; otherwise the field would go on
// holding the keyboard.
void ShortcutField::focusOutEvent(QFocusEvent *event)
{
    QPushButton::focusOutEvent(event);
    stopRecording();
}

// Builds the controls without showing any settings. The owner has to call refresh() afterwards,
// which supplies the values, the switch callbacks and the permission to change.
AudioShortcuts::AudioShortcuts(voice::VoiceController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("audio-shortcuts"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    m_enabled = new AudioSwitch(QStringLiteral("shortcuts-enabled"), QStringLiteral("Use keyboard shortcuts"),
                                QStringLiteral("Use these keys anywhere on your desktop during a call, also while "
                                               "a game has the focus."));
    column->addWidget(m_enabled);

    // One container for everything below the main switch, so that refresh() can hide it in a
    // single step.
    m_details = new QWidget;
    auto *details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(4);
    m_toggleField = new ShortcutField(QStringLiteral("shortcut-toggle"), QStringLiteral("Toggle microphone"));
    m_toggleClear = clearButton(QStringLiteral("shortcut-toggle-clear"), QStringLiteral("Toggle microphone"));
    details->addWidget(keyRow(QStringLiteral("Toggle microphone"), m_toggleField, m_toggleClear));
    m_pushToTalk = new AudioSwitch(QStringLiteral("push-to-talk"), QStringLiteral("Push to talk"),
                                   QStringLiteral("Your mic is open only while you hold the key and closes a moment "
                                                  "after you let go. The toggle key rests meanwhile."));
    details->addWidget(m_pushToTalk);
    m_talkField = new ShortcutField(QStringLiteral("shortcut-talk"), QStringLiteral("Push-to-talk key"));
    m_talkClear = clearButton(QStringLiteral("shortcut-talk-clear"), QStringLiteral("Push-to-talk key"));
    details->addWidget(keyRow(QStringLiteral("Push-to-talk key"), m_talkField, m_talkClear));
    m_sound = new AudioSwitch(QStringLiteral("shortcut-sound"), QStringLiteral("Confirmation sound"),
                              QStringLiteral("A short sound when a shortcut opens or closes your mic. Only you hear it."));
    details->addWidget(m_sound);
    column->addWidget(m_details);

    m_message = theme::styledLabel({}, QStringLiteral("shortcut-message"), theme::kBody, theme::kError);
    column->addWidget(m_message);

    connect(m_toggleField, &ShortcutField::recorded, this,
            [this](std::optional<platform::KeyCombination> c) { record(ShortcutSlot::toggle, c); });
    connect(m_talkField, &ShortcutField::recorded, this,
            [this](std::optional<platform::KeyCombination> c) { record(ShortcutSlot::talk, c); });
    connect(m_toggleClear, &QPushButton::clicked, this, [this] {
        if (!m_controller)
            return;
        // Starts from a copy of the stored settings, so clearing this key keeps the other key and
        // the switches.
        auto settings = m_controller->audioSettings().shortcuts();
        settings.toggleKey.clear();
        change(settings);
    });
    connect(m_talkClear, &QPushButton::clicked, this, [this] {
        if (!m_controller)
            return;
        auto settings = m_controller->audioSettings().shortcuts();
        settings.talkKey.clear();
        change(settings);
    });
    // The shortcuts object reports its own changes, such as a new problem() text. They carry no
    // permission, so the last one received is used again.
    if (auto *keys = shortcuts())
        connect(keys, &core::Notifier::changed, this, [this] { refresh(m_canChange); });
}

// Looked up on each use, as the controller may be gone by then. Null means either no controller or
// a controller without shortcuts.
voice::VoiceShortcuts *AudioShortcuts::shortcuts() const
{
    return m_controller ? m_controller->shortcuts() : nullptr;
}

// The shortcut settings are replaced as a whole, so callers pass a copy of the stored ones with
// one field altered.
void AudioShortcuts::change(const voice::ShortcutSettings &settings)
{
    if (!m_controller || !m_canChange)
        return;
    voice::AudioSettingsChange change;
    change.shortcuts = settings;
    core::detach(m_controller->updateAudio(m_controller->audioSettings().copyWith(change)));
}

// The checks run from general to specific, and the combination is dereferenced only in the last
// branch, where it is known to exist. Each call overwrites m_refusal, so an accepted key also
// removes the refusal left by an earlier one.
void AudioShortcuts::record(ShortcutSlot slot, const std::optional<platform::KeyCombination> &combination)
{
    if (!m_controller)
        return;
    voice::VoiceShortcuts *keys = shortcuts();
    if (!keys || !keys->supported())
        m_refusal = voice::kShortcutsUnsupported;
    else if (!combination)
        m_refusal = voice::kShortcutUnknownKey;
    else
        m_refusal = keys->refusal(*combination, slot);
    // No refusal means that the last branch ran, so the combination has a value here.
    if (!m_refusal && m_canChange) {
        auto settings = m_controller->audioSettings().shortcuts();
        (slot == ShortcutSlot::toggle ? settings.toggleKey : settings.talkKey) = combination->toText();
        change(settings);
    }
    // Runs after a refusal too: it puts the message on screen and the stored key back in the
    // field. The announcement follows it, when m_message already has its text.
    refresh(m_canChange);
    if (m_refusal)
        announce(m_message, *m_refusal);
}

void AudioShortcuts::refresh(bool canChange)
{
    m_canChange = canChange;
    const voice::ShortcutSettings settings =
        m_controller ? m_controller->audioSettings().shortcuts() : voice::ShortcutSettings{};
    const voice::VoiceShortcuts *keys = shortcuts();
    const bool supported = keys && keys->supported();
    const bool can = canChange && supported;

    // The callback itself does not test the permission, since change() does. Passing nullptr
    // instead of it below is what disables a switch.
    const auto set = [this](bool (voice::ShortcutSettings::*field)) -> std::function<void(bool)> {
        return [this, field](bool value) {
            if (!m_controller)
                return;
            auto next = m_controller->audioSettings().shortcuts();
            next.*field = value;
            change(next);
        };
    };
    // Without system support the switch shows off even if the stored setting is on; the setting
    // itself is not altered.
    m_enabled->setState(settings.enabled && supported, can ? set(&voice::ShortcutSettings::enabled) : nullptr);
    m_details->setVisible(settings.enabled && supported);
    m_toggleField->setCombination(settings.toggleKey);
    // Push to talk makes the toggle key rest, so it cannot be recorded meanwhile, though its Clear
    // button still works.
    m_toggleField->setEnabled(can && !settings.pushToTalk);
    m_toggleClear->setVisible(!settings.toggleKey.isEmpty());
    m_toggleClear->setEnabled(can);
    m_pushToTalk->setState(settings.pushToTalk, can ? set(&voice::ShortcutSettings::pushToTalk) : nullptr);
    m_talkField->setCombination(settings.talkKey);
    m_talkField->setEnabled(can);
    m_talkClear->setVisible(!settings.talkKey.isEmpty());
    m_talkClear->setEnabled(can);
    m_sound->setState(settings.sound, can ? set(&voice::ShortcutSettings::sound) : nullptr);
    // A recording under way is ended, so that the keyboard is not held for a key that change()
    // would drop.
    if (!can) {
        m_toggleField->stopRecording();
        m_talkField->stopRecording();
    }

    // One line serves three sources: missing support comes first, then the refusal of the last
    // recorded key, then the problem the shortcuts object reports. A refusal therefore hides a
    // problem() text until a later record() clears it.
    std::optional<QString> message = m_refusal;
    if (!supported)
        message = voice::kShortcutsUnsupported;
    else if (!message && keys)
        message = keys->problem();
    m_message->setText(message.value_or(QString()));
    m_message->setVisible(message.has_value());
    // Missing support is shown in the muted colour, as a state rather than an error of the user's.
    if (!supported)
        theme::styleLabel(m_message, theme::kBody, theme::kMutedText);
    else
        theme::styleLabel(m_message, theme::kBody, theme::kError);
}

} // namespace tolvane::ui
