/*
 * Builds the sheet that sets how loud one person in the call is heard and keeps it in step with
 * the voice controller. Controller changes, slider drags and apply() all lead to refresh(), which
 * rewrites the widgets from the controller's state plus m_pending, the level not yet confirmed. A
 * released slider, a single step or the reset button goes through apply(), which checks that a
 * change is possible, sends the level and then drops m_pending so that the controller's own value
 * shows again.
 */
#include "ui/audio_settings/audio_participant_volume.h"

#include "core/core_task.h"
#include "ui/audio_settings/audio_percent_slider.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/section_caption.h"
#include "ui/profile/profile_avatar.h"
#include "ui/profile/profile_builder.h"
#include "ui/theme.h"
#include "voice/voice_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvane::ui {

namespace {

constexpr double kMaxLevel = 2.0;
constexpr qreal kAvatarSide = 64;

QWidget *header(const domain::VoicePerson &person)
{
    // Captures nothing, so it can still be called after header() has returned. Name and avatar
    // come from the profile it is given, not from person.
    auto builder = [](const domain::UserProfile &profile) -> QWidget * {
        auto *content = new QWidget;
        auto *row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(16);
        row->addWidget(new ProfileAvatar(profile, kAvatarSide, false), 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(new SectionCaption(QStringLiteral("PERSONAL VOLUME")));
        texts->addWidget(theme::styledLabel(profile.name, QStringLiteral("participant-volume-name"), theme::kDialogTitle,
                                theme::kText));
        row->addLayout(texts, 1);
        return content;
    };
    auto *profile = new ProfileBuilder(person.identity, person.name, builder);
    profile->setObjectName(QStringLiteral("participant-volume-header"));
    return profile;
}

SheetOptions sheetOptions(const domain::VoicePerson &person)
{
    SheetOptions options;
    options.objectName = QStringLiteral("participant-volume-sheet");
    options.accessibleName = QStringLiteral("Personal volume for ") + person.name;
    return options;
}

} // namespace

ParticipantVolumeSheet::ParticipantVolumeSheet(voice::VoiceController *controller, domain::VoicePerson person,
                                               QWidget *parent)
    : QWidget(parent), m_controller(controller), m_person(std::move(person))
{
    setObjectName(QStringLiteral("participant-volume-content"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    column->addWidget(header(m_person));
    column->addWidget(theme::styledLabel(QStringLiteral("Only changes what you hear. Everyone else keeps their own volume."),
                             QStringLiteral("participant-volume-intro"), theme::kBody, theme::kMutedText));

    m_level = theme::styledLabel({}, QStringLiteral("participant-volume-level"), theme::kHeadingTitle, theme::kText);
    m_level->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_level);

    // With a maximum of 2.0 and 5% steps the slider runs from step 0 to step 40, so 100% is step
    // 20, exactly in the middle.
    m_slider = new PercentSlider(kMaxLevel);
    m_slider->setObjectName(QStringLiteral("participant-volume"));
    m_slider->setAccessibleName(QStringLiteral("Personal volume"));
    column->addWidget(m_slider);
    auto *ends = new QHBoxLayout;
    ends->addWidget(theme::styledLabel(QStringLiteral("0% · Mute"), QStringLiteral("participant-volume-min"), theme::kSubtitle,
                           theme::kMutedText));
    ends->addStretch(1);
    auto *boost = theme::styledLabel(QStringLiteral("200% · Boost"), QStringLiteral("participant-volume-max"), theme::kSubtitle,
                         theme::kMutedText);
    boost->setAlignment(Qt::AlignRight);
    ends->addWidget(boost);
    column->addLayout(ends);

    m_absent = theme::styledLabel(kNotInCall, QStringLiteral("participant-volume-absent"), theme::kBody, theme::kMutedText);
    column->addWidget(m_absent);
    m_message = theme::styledLabel({}, QStringLiteral("participant-volume-message"), theme::kBody, theme::kError);
    column->addWidget(m_message);

    m_reset = new QPushButton(QStringLiteral("Reset to 100%"));
    m_reset->setObjectName(QStringLiteral("participant-volume-reset"));
    theme::setButtonKind(m_reset, theme::ButtonKind::Outlined);
    column->addWidget(m_reset);
    m_done = new QPushButton(QStringLiteral("Done"));
    m_done->setObjectName(QStringLiteral("participant-volume-done"));
    theme::setButtonKind(m_done, theme::ButtonKind::Filled);
    column->addWidget(m_done);

    // During a drag the label follows through m_pending, while showLevel() in refresh() leaves the
    // held handle alone. Without m_pending, a controller change in the middle of the drag would
    // put the stored level back in the label.
    connect(m_slider, &PercentSlider::levelMoved, this, [this](double level) {
        if (!m_slider->isDragging())
            return;  // a finished step: levelCommitted applies it
        m_pending = level;
        refresh();
    });
    connect(m_slider, &PercentSlider::levelCommitted, this, [this](double level) { core::detach(apply(level)); });
    connect(m_reset, &QPushButton::clicked, this, [this] { core::detach(apply(1.0)); });
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (auto *sheet = BottomSheet::of(this))
            sheet->finish(true);
    });
    // Without a controller, isPresent() is false and the sheet shows 100% with the slider and
    // reset button disabled.
    if (controller)
        connect(controller, &core::Notifier::changed, this, &ParticipantVolumeSheet::refresh);
    refresh();
}

bool ParticipantVolumeSheet::isPresent() const
{
    if (!m_controller || m_controller->phase() != voice::CallPhase::connected)
        return false;
    const QList<domain::VoicePerson> people = m_controller->people();
    return std::any_of(people.begin(), people.end(),
                       [this](const domain::VoicePerson &p) { return p.identity == m_person.identity; });
}

bool ParticipantVolumeSheet::isApplying() const
{
    // The person in volumeChangeFor() is not compared with this one: a change under way for
    // someone else blocks this sheet too, as does saving the audio preferences.
    return m_controller && (m_controller->volumeChangeFor().has_value() || m_controller->savingAudio());
}

double ParticipantVolumeSheet::shownLevel() const
{
    if (m_pending)
        return *m_pending;
    return m_controller ? m_controller->participantVolume(m_person.identity) : 1.0;
}

QCoro::Task<> ParticipantVolumeSheet::apply(double level)
{
    // Checked again at the moment of applying, since the person may have left or another change
    // may have started since the controls were last refreshed.
    if (!m_controller || !isPresent() || isApplying()) {
        // Refused: a dragged level must not linger as if it were applied.
        m_pending.reset();
        refresh();
        co_return;
    }
    QPointer<ParticipantVolumeSheet> self(this);
    voice::VoiceController *controller = m_controller;
    const QString identity = m_person.identity;
    // Set before the call, so refreshes triggered by the controller during the await show the new
    // level and not the one still stored.
    m_pending = level;
    refresh();
    co_await controller->setParticipantVolume(identity, level);
    // The sheet may have been destroyed while the change was under way, and then no member may be
    // touched.
    if (!self)
        co_return;
    m_pending.reset();
    refresh();
}

void ParticipantVolumeSheet::refresh()
{
    const bool present = isPresent();
    const bool applying = isApplying();
    const bool works = present && !applying;
    const double level = shownLevel();

    // The exact comparison works for slider levels because they are whole steps divided by 20, and
    // step 0 gives exactly 0.0. A stored level of 0.004 would not match and would read 0%.
    m_level->setText(level == 0.0 ? kMutedForYou : percentText(level));
    // showLevel() emits neither levelMoved nor levelCommitted, so a refresh does not start another
    // apply().
    m_slider->showLevel(level);
    m_slider->setEnabled(works);
    m_absent->setVisible(!present);
    const std::optional<QString> message = m_controller ? m_controller->volumeMessage() : std::nullopt;
    m_message->setText(message.value_or(QString()));
    m_message->setVisible(message.has_value());
    m_reset->setEnabled(works);
    m_done->setText(applying ? QStringLiteral("Applying…") : QStringLiteral("Done"));
}

BottomSheet *openParticipantVolume(QWidget *anchor, voice::VoiceController *controller, domain::VoicePerson person)
{
    // Built before person is moved from: the order in which a call's arguments are evaluated is
    // not fixed, so building the options inside the call below could read an emptied name.
    const SheetOptions options = sheetOptions(person);
    return BottomSheet::open(anchor, new ParticipantVolumeSheet(controller, std::move(person)), options);
}

QCoro::Task<> showParticipantVolume(QWidget *anchor, voice::VoiceController *controller, domain::VoicePerson person)
{
    BottomSheet *sheet = openParticipantVolume(anchor, controller, std::move(person));
    const PendingResult<QVariant> closed = sheet->result();
    co_await closed;
}

} // namespace tolvane::ui
