/*
 * Turns global key events into microphone toggles on the voice controller. A change of the
 * controller runs apply, which takes or lets go of the keys, and then reconcile, which compares
 * the microphone with what push to talk wants. Push-to-talk events set m_held and m_releasing and
 * call reconcile too; it starts one toggle at a time, and the finished toggle calls it again until
 * the two agree or a failure stalls it. The plain toggle key goes straight to the controller.
 */
#include "voice/voice_shortcuts.h"

#include "core/core_task.h"
#include "voice/voice_controller.h"

#include <QPointer>

namespace tolvane::voice {

namespace {

using platform::GlobalShortcuts;
using platform::KeyCombination;

QString heldElsewhere(const KeyCombination& combination)
{
    return QStringLiteral("Another program already uses %1 as a shortcut. Choose another combination.")
        .arg(combination.toText());
}

QString sentenceFor(GlobalShortcuts::Grab grab, const KeyCombination& combination)
{
    return grab == GlobalShortcuts::Grab::unknownKey ? kShortcutUnknownKey : heldElsewhere(combination);
}

}  // namespace

VoiceShortcuts::VoiceShortcuts(VoiceController& controller, GlobalShortcuts* keys, core::Clock& clock, QObject* parent)
    : core::Notifier(parent), m_controller(controller), m_keys(keys), m_clock(clock)
{
    m_controller.setShortcuts(this);
    // apply goes first because it may clear m_held, which reconcile reads.
    connect(&m_controller, &core::Notifier::changed, this, [this] {
        apply();
        reconcile();
    });
    if (m_keys) {
        connect(m_keys, &GlobalShortcuts::togglePressed, this, &VoiceShortcuts::onToggle);
        connect(m_keys, &GlobalShortcuts::pushToTalk, this, &VoiceShortcuts::onTalk);
    }
    apply();
}

VoiceShortcuts::~VoiceShortcuts()
{
    // Another instance may have registered since; its registration is left alone.
    if (m_controller.shortcuts() == this)
        m_controller.setShortcuts(nullptr);
    if (m_keys) {
        m_keys->setToggle(std::nullopt);
        m_keys->setPushToTalk(std::nullopt);
    }
}

bool VoiceShortcuts::pushToTalkOn() const
{
    const ShortcutSettings& settings = m_controller.audioSettings().shortcuts();
    return supported() && settings.enabled && settings.pushToTalk && KeyCombination::fromText(settings.talkKey);
}

std::optional<QString> VoiceShortcuts::refusal(const KeyCombination& combination, ShortcutSlot slot) const
{
    if (!supported())
        return kShortcutsUnsupported;
    const ShortcutSettings& settings = m_controller.audioSettings().shortcuts();
    const QString text = combination.toText();
    if (slot == ShortcutSlot::toggle && text == settings.talkKey)
        return QStringLiteral("%1 is already your push-to-talk key.").arg(text);
    if (slot == ShortcutSlot::talk && text == settings.toggleKey)
        return QStringLiteral("%1 already toggles your microphone.").arg(text);
    // Push to talk only watches its key, so only the toggle can collide with another program.
    const GlobalShortcuts::Grab grab = slot == ShortcutSlot::toggle ? m_keys->probe(combination)
        : KeyCombination::fromText(text)                          ? GlobalShortcuts::Grab::taken
                                                                  : GlobalShortcuts::Grab::unknownKey;
    // Here `taken` means that this program got the key, so there is nothing to refuse. A talk key
    // counts as taken when its text can be read back, as apply has to read it from the settings.
    if (grab == GlobalShortcuts::Grab::taken)
        return std::nullopt;
    return sentenceFor(grab, combination);
}

// Takes the chosen keys while a call exists and lets go of them otherwise.
void VoiceShortcuts::apply()
{
    if (!supported())
        return;
    const ShortcutSettings& settings = m_controller.audioSettings().shortcuts();
    const CallPhase phase = m_controller.phase();
    const bool inCall = settings.enabled && phase != CallPhase::idle && phase != CallPhase::leaving;
    const auto toggle = inCall && !settings.pushToTalk ? KeyCombination::fromText(settings.toggleKey) : std::nullopt;
    const auto talk = inCall && settings.pushToTalk ? KeyCombination::fromText(settings.talkKey) : std::nullopt;

    const std::optional<QString> before = m_problem;
    if (toggle != m_toggleInstalled) {
        // Records the wanted key even when the grab fails, so that later controller changes do not
        // repeat the attempt; it is made again when the wanted key changes, as at the next call.
        m_toggleInstalled = toggle;
        const GlobalShortcuts::Grab grab = m_keys->setToggle(toggle);
        m_toggleProblem.reset();
        if (toggle && grab != GlobalShortcuts::Grab::taken)
            m_toggleProblem = sentenceFor(grab, *toggle);
    }
    if (talk != m_talkInstalled) {
        m_talkInstalled = talk;
        m_talkProblem.reset();
        if (!m_keys->setPushToTalk(talk) && talk)
            m_talkProblem = kPushToTalkUnavailable;
        // A key that is let go of cannot be released any more; the microphone closes now.
        m_held = false;
        m_releasing = false;
        m_releaseTimer.reset();
        m_stalled = false;
    }
    m_problem = m_toggleProblem ? m_toggleProblem : m_talkProblem;
    if (before != m_problem)
        notify();
}

// Brings the microphone to the state push to talk asks for, one toggle at a time.
void VoiceShortcuts::reconcile()
{
    if (!pushToTalkOn() || m_toggling || m_stalled)
        return;
    // Leaving here loses nothing: the flags keep the wish, and the next change of the controller
    // compares again.
    if (m_controller.phase() != CallPhase::connected || m_controller.changingMicrophone() || m_controller.savingAudio())
        return;
    // While talking, the microphone should be unmuted: held and muted compares true with false, so
    // a toggle is due.
    if (m_controller.muted() == !talking())
        return;
    m_toggling = true;
    core::detach(runTalkToggle());
}

QCoro::Task<> VoiceShortcuts::runTalkToggle()
{
    // This object may be destroyed during the wait; no member may be touched then.
    QPointer<VoiceShortcuts> self(this);
    co_await m_controller.toggleMicrophone();
    if (!self)
        co_return;
    m_toggling = false;
    // A failed change is not retried until the key is used again; its message stays shown.
    if (m_controller.callMessage())
        m_stalled = true;
    // The key may have moved during the change, such as a release while the microphone was
    // opening.
    reconcile();
}

void VoiceShortcuts::onTalk(bool down)
{
    if (!m_talkInstalled || !pushToTalkOn())
        return;
    if (down) {
        if (m_held)
            return;
        m_held = true;
        // Pressing again 120 ms after a release ends the delay while talking() is still true, so
        // an open microphone stays open without a toggle.
        m_releasing = false;
        m_releaseTimer.reset();
        m_stalled = false;
        cue(true);
    } else {
        if (!m_held)
            return;
        m_held = false;
        // Keeps talking() true for another 200 ms; the timer then clears it and lets reconcile
        // close the microphone.
        m_releasing = true;
        cue(false);
        m_releaseTimer = m_clock.schedule(kReleaseDelay, [this] {
            m_releasing = false;
            reconcile();
            notify();
        });
    }
    reconcile();
    notify();
}

void VoiceShortcuts::onToggle()
{
    if (!m_toggleInstalled)
        return;
    core::detach(runUserToggle());
}

QCoro::Task<> VoiceShortcuts::runUserToggle()
{
    QPointer<VoiceShortcuts> self(this);
    const bool wasMuted = m_controller.muted();
    co_await m_controller.toggleMicrophone();
    if (!self)
        co_return;
    // A toggle that changed nothing plays no sound; push to talk instead sounds at the key event
    // itself.
    if (m_controller.muted() != wasMuted)
        cue(!m_controller.muted());
}

void VoiceShortcuts::cue(bool open) const
{
    if (m_cue && m_controller.audioSettings().shortcuts().sound)
        m_cue(open);
}

}  // namespace tolvane::voice
