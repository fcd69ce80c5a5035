/*
 * Runs the call bar of one room, switching between joining, controlling the call here and leaving
 * a call elsewhere. The constructor creates every widget once; refresh() then derives from the
 * controller's phase and room which of them are visible, enabled and how they read. It runs at
 * construction, from the VoiceLink callback and when the bar is enabled or disabled. Clicks only
 * start an operation on the controller and change no widget themselves. arrange() separately picks
 * a row or a stack for the call buttons, after a resize and at the end of a refresh.
 */
#include "ui/voice/voice_controls.h"

#include "core/core_task.h"
#include "ui/kit/page_stack.h"
#include "ui/theme.h"
#include "ui/voice/voice_call_dock.h"
#include "ui/voice/voice_icons.h"
#include "ui/voice/voice_link.h"
#include "voice/voice_controller.h"
#include "voice/voice_shortcuts.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

namespace tolvane::ui {

namespace {

constexpr int kGap = 10;
constexpr int kIconSize = 18;
constexpr int kMicrophoneShare = 3;
constexpr int kLeaveShare = 2;

QPushButton *button(const QString &name, theme::ButtonKind kind)
{
    auto *b = new QPushButton;
    b->setObjectName(name);
    theme::setButtonKind(b, kind);
    b->setIconSize({kIconSize, kIconSize});
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

void setIcon(QPushButton *b, VoiceIcon icon, QRgb color, const char *name)
{
    b->setIcon(makeVoiceIcon(icon, theme::color(color)));
    b->setProperty("voiceIcon", QString::fromLatin1(name));
}

} // namespace

VoiceControls::VoiceControls(domain::SavedRoom room, QWidget *parent) : QWidget(parent), m_room(std::move(room))
{
    setObjectName(QStringLiteral("voice-controls"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);

    m_elsewhere = new QLabel;
    m_elsewhere->setObjectName(QStringLiteral("voice-elsewhere"));
    m_elsewhere->setWordWrap(true);
    theme::styleLabel(m_elsewhere, theme::kBody, theme::kText);
    column->addWidget(m_elsewhere);

    m_buttons = new QWidget;
    m_buttons->setObjectName(QStringLiteral("voice-call-buttons"));
    m_buttonsLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_buttons);
    m_buttonsLayout->setContentsMargins(0, 0, 0, 0);
    m_buttonsLayout->setSpacing(kGap);
    m_microphone = button(QStringLiteral("voice-microphone"), theme::ButtonKind::Filled);
    connect(m_microphone, &QPushButton::clicked, this, [this] {
        if (auto *c = controller())
            core::detach(c->toggleMicrophone());
    });
    // With push to talk the key decides the microphone, so the bar says how instead of a button.
    m_pushToTalk = new QLabel;
    m_pushToTalk->setObjectName(QStringLiteral("voice-push-to-talk"));
    m_pushToTalk->setWordWrap(true);
    m_pushToTalk->setAlignment(Qt::AlignCenter);
    theme::styleLabel(m_pushToTalk, theme::kBodyStrong, theme::kAccent);
    m_leave = button(QStringLiteral("voice-leave"), theme::ButtonKind::Destructive);
    setIcon(m_leave, VoiceIcon::CallEnd, theme::kOnError, "call-end");
    connect(m_leave, &QPushButton::clicked, this, [this] {
        if (auto *c = controller())
            core::detach(c->leave());
    });
    // The row starts left to right with these stretches because arrange() sets stretches only when
    // the direction changes. The microphone button and the push-to-talk line have equal shares but
    // are never visible together, and the layout skips hidden widgets, so the split with the leave
    // button stays 3 : 2. arrange() addresses the three by index, so their order here matters.
    m_buttonsLayout->addWidget(m_microphone, kMicrophoneShare);
    m_buttonsLayout->addWidget(m_pushToTalk, kMicrophoneShare);
    m_buttonsLayout->addWidget(m_leave, kLeaveShare);
    column->addWidget(m_buttons);

    m_join = button(QStringLiteral("voice-join"), theme::ButtonKind::Filled);
    m_join->setText(QStringLiteral("Join voice"));
    setIcon(m_join, VoiceIcon::Headphones, theme::kBackground, "headphones");
    connect(m_join, &QPushButton::clicked, this, [this] {
        if (auto *c = controller())
            core::detach(c->join(m_room));
    });
    column->addWidget(m_join);

    m_audioSettings = button(QStringLiteral("voice-audio-settings"), theme::ButtonKind::Text);
    m_audioSettings->setText(QStringLiteral("Audio settings"));
    setIcon(m_audioSettings, VoiceIcon::Tune, theme::kAccent, "tune");
    connect(m_audioSettings, &QPushButton::clicked, this, &VoiceControls::openAudioSettings);
    column->addWidget(m_audioSettings, 0, Qt::AlignHCenter);

    m_footnote = new QLabel;
    m_footnote->setObjectName(QStringLiteral("voice-footnote"));
    m_footnote->setWordWrap(true);
    m_footnote->setAlignment(Qt::AlignHCenter);
    theme::styleLabel(m_footnote, theme::kSubtitle, theme::kMutedText);
    column->addWidget(m_footnote);

    m_dock = new CallDock(content);
    outer->addWidget(m_dock);

    // Created once all widgets exist, as its callback writes to them, and before refresh(), which
    // reaches the controller through m_link.
    m_link = new VoiceLink(this, [this] { refresh(); });
    refresh();
}

VoiceControls::~VoiceControls() = default;

voice::VoiceController *VoiceControls::controller() const
{
    return m_link->controller();
}

void VoiceControls::setAudioSettingsPage(std::function<QWidget *()> factory)
{
    m_audioSettingsPage = std::move(factory);
}

void VoiceControls::openAudioSettings()
{
    if (!m_audioSettingsPage)
        return;
    // The stack is looked up before the factory runs, so no page is created that nothing would
    // take over. The factory itself may return null, and then nothing is pushed.
    PageStack *stack = PageStack::of(this);
    if (!stack)
        return;
    if (QWidget *page = m_audioSettingsPage())
        stack->push(page);
}

bool VoiceControls::isSideBySide() const
{
    return m_buttonsLayout->direction() == QBoxLayout::LeftToRight;
}

void VoiceControls::arrange()
{
    // Both conditions must hold. The text limit of 19 over a base of 14 allows a factor up to
    // about 1.36: 1.3 gives 18.2 and stays side by side, 1.4 gives 19.6 and stacks. The width is
    // that of the whole bar, so at 340 the dock's side margins leave 308 for the buttons.
    const bool roomy = width() >= kSideBySideMinWidth
        && theme::kBaseTextPixelSize * theme::textScale() <= kSideBySideMaxScaledText;
    const auto direction = roomy ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_buttonsLayout->direction() != direction) {
        m_buttonsLayout->setDirection(direction);
        // Stacked, both buttons take the full width; side by side they share it 3 : 2.
        m_buttonsLayout->setStretch(0, roomy ? kMicrophoneShare : 0);
        m_buttonsLayout->setStretch(1, roomy ? kMicrophoneShare : 0);
        m_buttonsLayout->setStretch(2, roomy ? kLeaveShare : 0);
    }
}

void VoiceControls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void VoiceControls::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // refresh() disables buttons explicitly while the bar is disabled, and Qt does not undo that
    // when the parent is enabled again, so they must be worked out anew here. Doing so cannot
    // loop, as it changes the enabled state of the children only.
    if (event->type() == QEvent::EnabledChange)
        refresh();
}

void VoiceControls::refresh()
{
    voice::VoiceController *c = controller();
    if (!c || !c->voiceEnabled()) {
        m_dock->hide();
        return;
    }
    m_dock->show();
    const bool enabled = isEnabled();
    const voice::CallPhase phase = c->phase();
    // Rooms are matched by id, so the call still counts as here if other fields of the two records
    // differ. Any phase but idle without that match counts as a call elsewhere.
    const bool here = c->room() && c->room()->roomId == m_room.roomId;
    const bool elsewhere = phase != voice::CallPhase::idle && !here;
    const bool leaving = phase == voice::CallPhase::leaving;
    const bool connecting = phase == voice::CallPhase::connecting;

    const bool muted = c->muted();
    m_microphone->setText(muted ? QStringLiteral("Unmute microphone") : QStringLiteral("Mute microphone"));
    if (muted)
        setIcon(m_microphone, VoiceIcon::MicrophoneOff, theme::kBackground, "microphone-off");
    else
        setIcon(m_microphone, VoiceIcon::Microphone, theme::kBackground, "microphone");
    // The button can be visible yet disabled, for example while reconnecting in this room, or
    // while a microphone change or an audio save is still running.
    m_microphone->setEnabled(here && phase == voice::CallPhase::connected && !c->changingMicrophone()
                             && !c->savingAudio() && enabled);

    // Connecting is tested first, so a call still being joined in another room also reads "Cancel
    // joining".
    m_leave->setText(connecting  ? QStringLiteral("Cancel joining")
                     : elsewhere ? QStringLiteral("Leave current call")
                                 : QStringLiteral("Leave call"));
    m_leave->setEnabled(!leaving && enabled);

    m_elsewhere->setVisible(elsewhere);
    if (elsewhere)
        m_elsewhere->setText(QStringLiteral("You’re in ") + (c->room() ? c->room()->name : QString())
                             + QStringLiteral(". Leave that call to join here."));

    // The row holding the leave button shows whenever joining is not on offer; this flag decides
    // whether a microphone control stands beside it. While connecting here, or with a call
    // elsewhere, only the leave button remains. In this room's connected call both stand there and
    // "Join voice" is hidden.
    const bool bothButtons = here && !connecting && !leaving;
    const bool joinButton = !here && !elsewhere;
    m_buttons->setVisible(!joinButton);
    const voice::VoiceShortcuts *shortcuts = c->shortcuts();
    const bool pushToTalk = shortcuts && shortcuts->pushToTalkOn();
    if (pushToTalk) {
        const QString key = c->audioSettings().shortcuts().talkKey;
        // The wording follows the actual mute state: muted tells the user to hold the key, unmuted
        // to release it. The key is read on each refresh, so a changed one appears with the next.
        m_pushToTalk->setText(muted ? QStringLiteral("Push to talk · hold %1 to talk").arg(key)
                                    : QStringLiteral("Mic on · release %1 to mute").arg(key));
    }
    m_microphone->setVisible(bothButtons && !pushToTalk);
    m_pushToTalk->setVisible(bothButtons && pushToTalk);
    m_join->setVisible(joinButton);
    m_join->setEnabled(enabled);

    m_audioSettings->setVisible(here && !leaving);
    m_footnote->setText(here ? kFootnoteHere : elsewhere ? kFootnoteElsewhere : kFootnoteIdle);
    // Needed here too, so that the arrangement is settled during construction, before any resize
    // event.
    arrange();
}

} // namespace tolvane::ui
