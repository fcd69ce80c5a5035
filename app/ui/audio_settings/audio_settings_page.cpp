/*
 * Lays out the audio page once, in the constructor, and from then on only pushes the controller's
 * state into those same widgets. An edit travels from a control through a callback to updateAudio
 * as a detached task, and the controller's changed signal brings the result back through
 * refresh(). canChange() gates both ends: refresh() uses it to disable the controls, and the
 * page's own callbacks ask it again when they fire.
 */
#include "ui/audio_settings/audio_settings_page.h"

#include "ui/kit/page_top_bar.h"

#include "core/core_task.h"
#include "ui/audio_settings/audio_card.h"
#include "ui/audio_settings/audio_devices.h"
#include "ui/audio_settings/audio_settings_icons.h"
#include "ui/audio_settings/audio_shortcuts.h"
#include "ui/audio_settings/audio_switch.h"
#include "ui/audio_settings/audio_volume_setting.h"
#include "ui/kit/announce.h"
#include "ui/kit/icon_view.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/section_caption.h"
#include "ui/theme.h"
#include "voice/voice_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

constexpr int kProgressHeight = 4;
constexpr int kStatusIconSize = 28;

const QString kReadyTitle = QStringLiteral("Ready for your next call");
const QString kMutedTitle = QStringLiteral("Your mic is muted");
const QString kLiveTitle = QStringLiteral("Your mic is on");
const QString kIdleText =
    QStringLiteral("Preferences are saved on this device. Every call starts with your microphone muted.");
const QString kInCallText = QStringLiteral("Changes apply to this call and are saved on this device.");
const QString kCleanupNote =
    QStringLiteral("Noise reduction depends on your device and surroundings. Headphones help prevent echo.");

// Returned without a parent, so the caller has to place it in the page.
SectionCaption *caption(const QString &text, const QString &id)
{
    auto *label = new SectionCaption(text);
    label->setObjectName(id);
    return label;
}

} // namespace

// Ends with refresh(), which uses every widget member except m_inputVolume and m_devices without a
// null check, so a new control has to be created above that call.
AudioSettingsPage::AudioSettingsPage(voice::VoiceController *controller, AudioDeviceSource *devices, QWidget *parent)
    : Page(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("audio-settings-page"));
    setAccessibleName(kAudioSettingsTitle);
    setTopBar(buildTopBar());

    addWidget(buildStatusCard());
    m_saving = new QProgressBar;
    m_saving->setObjectName(QStringLiteral("audio-saving"));
    // A range of 0 to 0 makes Qt show a busy indicator instead of a percentage, as the controller
    // only tells whether a save is running.
    m_saving->setRange(0, 0);
    m_saving->setTextVisible(false);
    m_saving->setFixedHeight(kProgressHeight);
    m_saving->setAccessibleName(QStringLiteral("Saving audio settings"));
    addWidget(m_saving);
    m_message = theme::styledLabel({}, QStringLiteral("audio-message"), theme::kBody, theme::kError);
    addWidget(m_message);

    addWidget(caption(QStringLiteral("VOLUME"), QStringLiteral("audio-volume-caption")));
    // Shared by both volume settings, which capture it by copy because this local is gone when the
    // constructor returns. The change holds just the edited level, and copyWith starts from the
    // settings the controller has at that moment, so moving one slider does not bring back an
    // older value of the other.
    const auto apply = [this](voice::AudioSettingsChange change) {
        if (m_controller && canChange())
            core::detach(m_controller->updateAudio(m_controller->audioSettings().copyWith(change)));
    };
    // Asked once, while the page is built. When it is false, or there is no controller,
    // m_inputVolume stays null and refresh() skips it.
    if (controller && controller->microphoneVolumeEnabled()) {
        m_inputVolume = new VolumeSetting(
            QStringLiteral("input-volume"), makeAudioIcon(AudioIcon::Microphone, theme::color(theme::kAccent)),
            QStringLiteral("Microphone volume"),
            QStringLiteral("How loud others hear you. Above 100% boosts a quiet mic."),
            voice::AudioSettings::kMaxInputVolume, [apply](double level) {
                voice::AudioSettingsChange change;
                change.inputVolume = level;
                apply(change);
            });
        addWidget(m_inputVolume);
    }
    // Built even without a controller; refresh() then shows the level of a default AudioSettings
    // with changes disabled.
    m_outputVolume = new VolumeSetting(
        QStringLiteral("output-volume"), makeAudioIcon(AudioIcon::Speaker, theme::color(theme::kAccent)),
        QStringLiteral("Playback volume"),
        QStringLiteral("How loud you hear the call. Your device’s volume controls also affect loudness."),
        voice::AudioSettings::kMaxOutputVolume, [apply](double level) {
            voice::AudioSettingsChange change;
            change.outputVolume = level;
            apply(change);
        });
    addWidget(m_outputVolume);

    // Without a source m_devices stays null, so devicePicker() returns null and callers have to
    // check it.
    if (devices) {
        addWidget(caption(QStringLiteral("MICROPHONE & SPEAKER"), QStringLiteral("audio-devices-caption")));
        auto *card = new AudioCard;
        m_devices = new DesktopAudioDevices(devices, card);
        card->column()->addWidget(m_devices);
        addWidget(card);
    }

    addWidget(caption(QStringLiteral("VOICE CLEANUP"), QStringLiteral("audio-cleanup-caption")));
    auto *cleanup = new AudioCard;
    // The three switches start without a callback. refresh() gives each one its value and its
    // callback together.
    m_noiseReduction = new AudioSwitch(QStringLiteral("noise-reduction"), QStringLiteral("Noise reduction"),
                                       QStringLiteral("Reduce steady background sounds such as fans."), cleanup);
    m_echoCancellation = new AudioSwitch(QStringLiteral("echo-cancellation"), QStringLiteral("Echo cancellation"),
                                         QStringLiteral("Help stop other people hearing themselves back."), cleanup);
    m_autoGain = new AudioSwitch(QStringLiteral("auto-gain"), QStringLiteral("Automatic mic level"),
                                 QStringLiteral("Help balance quiet and loud speech before your volume adjustment."),
                                 cleanup);
    cleanup->column()->addWidget(m_noiseReduction);
    cleanup->column()->addWidget(m_echoCancellation);
    cleanup->column()->addWidget(m_autoGain);
    addWidget(cleanup);
    addWidget(theme::styledLabel(kCleanupNote, QStringLiteral("audio-note"), theme::kSubtitle, theme::kMutedText));

    addWidget(caption(QStringLiteral("KEYBOARD SHORTCUTS"), QStringLiteral("audio-shortcuts-caption")));
    auto *keys = new AudioCard;
    m_shortcuts = new AudioShortcuts(controller, keys);
    keys->column()->addWidget(m_shortcuts);
    addWidget(keys);

    m_reset = new QPushButton(makeAudioIcon(AudioIcon::Restart, theme::color(theme::kAccent)),
                              QStringLiteral("Reset audio preferences"));
    m_reset->setObjectName(QStringLiteral("audio-reset"));
    theme::setButtonKind(m_reset, theme::ButtonKind::Outlined);
    // Sends the complete default settings rather than a copyWith of the current ones, so the
    // volumes, the cleanup switches and the shortcut settings are all replaced in one save.
    connect(m_reset, &QPushButton::clicked, this, [this] {
        if (m_controller && canChange())
            core::detach(m_controller->updateAudio(voice::kDefaultAudioSettings));
    });
    addWidget(m_reset, 0, Qt::AlignLeft);

    // The page is the receiver, so Qt drops the connection when either side is destroyed. With no
    // controller, the single refresh() below shows default settings with the controls disabled.
    if (controller)
        connect(controller, &core::Notifier::changed, this, &AudioSettingsPage::refresh);
    refresh();
}

QWidget *AudioSettingsPage::buildTopBar()
{
    const PageTopBar top = makePageTopBar(QStringLiteral("audio-settings"), kAudioSettingsTitle);
    connect(top.back, &QToolButton::clicked, this, &AudioSettingsPage::closePage);
    return top.bar;
}

QWidget *AudioSettingsPage::buildStatusCard()
{
    auto *card = new AudioCard;
    card->setObjectName(QStringLiteral("audio-status"));
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    // The icon here and the empty labels below are only starting values; the constructor's
    // refresh() fills them in before it returns.
    m_statusIcon = new IconView(makeAudioIcon(AudioIcon::MicrophoneOff, theme::color(theme::kAccent)),
                                kStatusIconSize, theme::color(theme::kAccent), card);
    m_statusIcon->setObjectName(QStringLiteral("audio-status-icon"));
    row->addWidget(m_statusIcon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_statusTitle = theme::styledLabel({}, QStringLiteral("audio-status-title"), theme::kCardTitle, theme::kText);
    m_statusText = theme::styledLabel({}, QStringLiteral("audio-status-text"), theme::kSubtitle, theme::kMutedText);
    texts->addWidget(m_statusTitle);
    texts->addWidget(m_statusText);
    row->addLayout(texts, 1);
    card->column()->addLayout(row);
    return card;
}

// False without a controller, also once it has been destroyed, because the QPointer then reads as
// null. Both the phase and the two busy flags must agree: in a connected call with a save still
// running, the result is false.
bool AudioSettingsPage::canChange() const
{
    if (!m_controller)
        return false;
    const voice::CallPhase phase = m_controller->phase();
    return !m_controller->savingAudio() && !m_controller->changingMicrophone()
        && (phase == voice::CallPhase::idle || phase == voice::CallPhase::connected);
}

// Reads the whole state anew on each call and keeps only two things between calls, m_announced and
// m_wasSaving, to notice what has changed since the last one.
void AudioSettingsPage::refresh()
{
    const voice::VoiceController *controller = m_controller;
    const bool can = canChange();
    // No controller counts as idle, so the page shows the ready title instead of a call state.
    const bool idle = !controller || controller->phase() == voice::CallPhase::idle;
    const bool muted = controller && controller->muted();
    const voice::AudioSettings settings = controller ? controller->audioSettings() : voice::AudioSettings();
    const bool saving = controller && controller->savingAudio();

    // Idle wins over muted: while idle the icon is struck through and the title is the ready one,
    // whatever muted() says. In a call, muted gives the struck-through icon with kMutedTitle, and
    // unmuted gives the plain microphone with kLiveTitle.
    m_statusIcon->setIcon(makeAudioIcon(idle || muted ? AudioIcon::MicrophoneOff : AudioIcon::Microphone,
                                        theme::color(theme::kAccent)));
    m_statusTitle->setText(idle ? kReadyTitle : (muted ? kMutedTitle : kLiveTitle));
    m_statusText->setText(idle ? kIdleText : kInCallText);
    m_saving->setVisible(saving);

    const std::optional<QString> message = controller ? controller->audioMessage() : std::nullopt;
    m_message->setText(message.value_or(QString()));
    m_message->setVisible(message.has_value());
    // refresh() runs on every controller change, so a message that is still showing must not be
    // announced again. Storing an empty message as well lets the same text be announced once more
    // after it has gone: A, A, none, A is announced twice.
    if (message && message != m_announced)
        announce(m_message, *message);
    m_announced = message;

    // When a save ends the sliders show what is in force, also after a failed change.
    const bool saveEnded = m_wasSaving && !saving;
    // Stored only after saveEnded has been worked out from the old value. If four refreshes in a
    // row see saving as false, true, true, false, saveEnded is true in the fourth alone.
    m_wasSaving = saving;
    if (m_inputVolume) {
        m_inputVolume->setValue(settings.inputVolume(), saveEnded);
        m_inputVolume->setChangesEnabled(can);
    }
    m_outputVolume->setValue(settings.outputVolume(), saveEnded);
    m_outputVolume->setChangesEnabled(can);

    if (m_devices)
        m_devices->setChoicesEnabled(can);

    // Builds the callback for one switch from a pointer to the matching AudioSettingsChange
    // member. The empty function returned when changes are not possible is what disables the
    // switch, see AudioSwitch::setState.
    const auto switchTo = [this, can](auto field) -> std::function<void(bool)> {
        if (!can)
            return {};
        return [this, field](bool value) {
            // Checked again at the click, because the controller may have gone or become busy
            // since the refresh that created this callback.
            if (!m_controller || !canChange())
                return;
            voice::AudioSettingsChange change;
            // With &AudioSettingsChange::noiseReduction and a switch turned off, this sets
            // noiseReduction to false and leaves the other fields of the change untouched.
            change.*field = value;
            core::detach(m_controller->updateAudio(m_controller->audioSettings().copyWith(change)));
        };
    };
    m_noiseReduction->setState(settings.noiseReduction(), switchTo(&voice::AudioSettingsChange::noiseReduction));
    m_echoCancellation->setState(settings.echoCancellation(),
                                 switchTo(&voice::AudioSettingsChange::echoCancellation));
    m_autoGain->setState(settings.autoGain(), switchTo(&voice::AudioSettingsChange::autoGain));
    // AudioShortcuts keeps this value and drops its edits while it is false, which is also its
    // starting value, so the shortcut controls depend on this call.
    m_shortcuts->refresh(can);
    m_reset->setEnabled(can);
}

void AudioSettingsPage::closePage()
{
    // Pops only while this page is on top, so a back click that comes when another page lies above
    // it does not remove that other page. Outside a stack nothing happens.
    if (PageStack *stack = PageStack::of(this); stack && stack->isTop(this))
        stack->pop();
}

} // namespace tolvane::ui
