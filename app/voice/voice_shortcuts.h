#pragma once

// The keyboard shortcuts of a call: a key that toggles the microphone exactly as the call bar's
// button does, or push to talk (the microphone is open while the key is held and closes a short
// delay after it is released). Keys are taken from the system only while a call exists and only
// when the user turned the shortcuts on in the audio preferences. The microphone is always changed
// through the controller's toggleMicrophone, so its busy flags and messages apply unchanged.
//
// Threading: UI thread only. Lives as long as the controller.

#include "core/core_clock.h"
#include "core/core_notifier.h"
#include "platform/platform_global_shortcuts.h"
#include "voice/voice_audio_settings.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace tolvane::voice {

class VoiceController;

inline const QString kShortcutsUnsupported = QStringLiteral("This session does not allow global shortcuts.");
inline const QString kPushToTalkUnavailable = QStringLiteral("Push to talk cannot watch keys in this session.");
inline const QString kShortcutUnknownKey =
    QStringLiteral("This key cannot be a shortcut. Choose a letter, a digit or a function key.");

enum class ShortcutSlot { toggle, talk };

class VoiceShortcuts final : public core::Notifier {
    Q_OBJECT
public:
    // Long enough that the last word is not cut.
    static constexpr core::Millis kReleaseDelay{200};

    // `keys` may be null (no global keys in this build); it and the controller outlive this.
    VoiceShortcuts(VoiceController& controller, platform::GlobalShortcuts* keys, core::Clock& clock,
                   QObject* parent = nullptr);
    ~VoiceShortcuts() override;

    // Plays the short confirmation sound (true: the microphone opens).
    void setCue(std::function<void(bool open)> cue) { m_cue = std::move(cue); }

    [[nodiscard]] bool supported() const { return m_keys && m_keys->supported(); }
    // Push to talk decides the microphone: turned on with a key, on a system that has global keys.
    [[nodiscard]] bool pushToTalkOn() const;
    // The push-to-talk key is held, or was released less than the release delay ago.
    [[nodiscard]] bool talking() const { return m_held || m_releasing; }
    // A sentence when a chosen key could not be taken for the current call.
    [[nodiscard]] const std::optional<QString>& problem() const { return m_problem; }
    // Why `combination` cannot be used in `slot`, or none when it can (the system is asked).
    [[nodiscard]] std::optional<QString> refusal(const platform::KeyCombination& combination, ShortcutSlot slot) const;

private:
    void apply();
    void reconcile();
    void onToggle();
    void onTalk(bool down);
    QCoro::Task<> runTalkToggle();
    QCoro::Task<> runUserToggle();
    void cue(bool open) const;

    VoiceController& m_controller;
    QPointer<platform::GlobalShortcuts> m_keys;
    core::Clock& m_clock;
    std::function<void(bool)> m_cue;
    std::optional<platform::KeyCombination> m_toggleInstalled;
    std::optional<platform::KeyCombination> m_talkInstalled;
    std::optional<QString> m_toggleProblem;
    std::optional<QString> m_talkProblem;
    std::optional<QString> m_problem;
    bool m_held = false;
    bool m_releasing = false;
    std::unique_ptr<core::TimerHandle> m_releaseTimer;
    bool m_toggling = false;
    bool m_stalled = false;
};

}  // namespace tolvane::voice
