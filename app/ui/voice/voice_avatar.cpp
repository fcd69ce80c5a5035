/*
 * Shows one call participant as a picture with a microphone badge, a name, a status line and a
 * volume button. ProfileBuilder calls buildProfile() to make the picture and name, while the
 * status and volume button belong to the avatar itself. setPerson() stores the person, lets
 * applyTo() update the existing profile box in place, and then refreshes the rest. Both paths end
 * in applyTo(), so a box built later starts with the state of the person stored at that moment.
 */
#include "ui/voice/voice_avatar.h"

#include "ui/kit/accessibility_hidden.h"
#include "ui/profile/profile_avatar.h"
#include "ui/profile/profile_builder.h"
#include "ui/theme.h"
#include "ui/voice/voice_icons.h"
#include "voice/voice_controller.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace tolvane::ui {

namespace {

constexpr int kBadgeSide = 26;
constexpr int kBadgeIcon = 15;
constexpr int kVolumeIcon = 16;
constexpr qreal kBadgeOffset = 0.7071; // the badge sits on the circle at 45 degrees, lower right

// The round microphone badge on the picture.
class AvatarBadge final : public QWidget {
public:
    explicit AvatarBadge(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("voice-avatar-badge"));
        hideFromAccessibility(this);
        setFixedSize(kBadgeSide, kBadgeSide);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(VoiceIcon icon, bool accent)
    {
        setProperty("voiceIcon", icon == VoiceIcon::MicrophoneOff ? QStringLiteral("microphone-off")
                                 : icon == VoiceIcon::SoundWave   ? QStringLiteral("sound-wave")
                                                                  : QStringLiteral("microphone"));
        m_icon = icon;
        m_accent = accent;
        update();
    }
    [[nodiscard]] VoiceIcon icon() const { return m_icon; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The ring in the page's background colour sets the badge off from the picture. A 2 px pen
        // is drawn half outside its path, so the ellipse is inset by 1 px to keep the ring within
        // the 26 px widget.
        p.setPen(QPen(theme::color(theme::kBackground), 2));
        p.setBrush(theme::color(m_accent ? theme::kAccent : theme::kRaised));
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        const QColor ink = theme::color(m_accent ? theme::kBackground : theme::kText);
        const QIcon icon = makeVoiceIcon(m_icon, ink);
        // Integer division gives (26 - 15) / 2 = 5, so the icon has 5 px on the left and top and 6
        // px on the right and bottom.
        const QRect box((width() - kBadgeIcon) / 2, (height() - kBadgeIcon) / 2, kBadgeIcon, kBadgeIcon);
        icon.paint(&p, box);
    }

private:
    VoiceIcon m_icon = VoiceIcon::Microphone;
    bool m_accent = false;
};

QString percent(double level)
{
    // Rounds instead of truncating: 0.29 * 100 is slightly below 29 in binary floating point and
    // would otherwise show as 28%.
    return QString::number(std::lround(level * 100)) + QLatin1Char('%');
}

} // namespace

VoiceAvatar::VoiceAvatar(const domain::VoicePerson &person, QWidget *parent) : QWidget(parent), m_person(person)
{
    setObjectName(QStringLiteral("voice-avatar-") + person.identity);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    // The callback reads m_person, which the initialiser list has already set, and none of the
    // child widgets created further down, so it does not depend on when the builder calls it.
    m_profile = new ProfileBuilder(person.identity, person.name,
                                   [this](const domain::UserProfile &profile) { return buildProfile(profile); });
    column->addWidget(m_profile, 0, Qt::AlignHCenter);

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("voice-avatar-status"));
    m_status->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_status, 0, Qt::AlignHCenter);

    m_volume = new QPushButton;
    m_volume->setObjectName(QStringLiteral("person-volume-") + person.identity);
    theme::setButtonKind(m_volume, theme::ButtonKind::Text);
    m_volume->setIconSize({kVolumeIcon, kVolumeIcon});
    m_volume->setCursor(Qt::PointingHandCursor);
    connect(m_volume, &QPushButton::clicked, this, [this] {
        // The hook is set separately after construction, so a click does nothing until there is
        // one. It receives m_person as it is at the click, not the person the avatar was created
        // with.
        if (m_volumeHook)
            m_volumeHook(m_volume, m_person);
    });
    column->addWidget(m_volume, 0, Qt::AlignHCenter);

    setPerson(person, nullptr);
}

QString VoiceAvatar::pictureDescription() const
{
    if (speakingNow())
        return QStringLiteral("Speaking");
    return m_person.muted ? QStringLiteral("Muted") : QStringLiteral("Listening");
}

QWidget *VoiceAvatar::buildProfile(const domain::UserProfile &profile)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    // The picture with its badge; screen readers get the microphone state instead of the picture.
    auto *picture = new QWidget;
    picture->setObjectName(QStringLiteral("voice-avatar-picture"));
    auto *avatar = new ProfileAvatar(profile, kVoiceAvatarSide, speakingNow(), picture);
    avatar->setObjectName(QStringLiteral("voice-avatar-profile"));
    const QSize size = avatar->sizeHint();
    picture->setFixedSize(size);
    avatar->setGeometry(QRect(QPoint(0, 0), size));
    auto *badge = new AvatarBadge(picture);
    const QRectF circle = QRectF(ProfileAvatar::marginFor(kVoiceAvatarSide), ProfileAvatar::marginFor(kVoiceAvatarSide),
                                 kVoiceAvatarSide, kVoiceAvatarSide);
    const qreal r = kVoiceAvatarSide / 2;
    const QPointF at = circle.center() + QPointF(r * kBadgeOffset, r * kBadgeOffset);
    // Turns the badge's centre into its top-left corner. With the picture's margin m, the circle's
    // centre is at m + 40, the 45 degree point at m + 40 + 28.28, and the badge starts at m +
    // 55.28 before rounding, on both axes.
    badge->move(qRound(at.x() - kBadgeSide / 2.0), qRound(at.y() - kBadgeSide / 2.0));
    column->addWidget(picture, 0, Qt::AlignHCenter);

    auto *name = new QLabel;
    name->setObjectName(QStringLiteral("voice-avatar-name"));
    // Keeps the plain name apart from the label's text. applyTo() runs repeatedly on the same box
    // and builds the text from this value, so " (you)" is not appended a second time.
    name->setProperty("profileName", profile.name);
    name->setAlignment(Qt::AlignHCenter);
    theme::styleLabel(name, theme::kBodyStrong, theme::kText);
    column->addWidget(name, 0, Qt::AlignHCenter);

    applyTo(box);
    return box;
}

// Takes the box as a parameter because buildProfile() calls it before handing the new box to the
// builder, when m_profile->content() cannot be that box yet. The box may also be null, and then
// there is nothing to update.
void VoiceAvatar::applyTo(QWidget *box) const
{
    if (!box)
        return;
    const bool speaking = speakingNow();
    if (auto *avatar = box->findChild<ProfileAvatar *>(QStringLiteral("voice-avatar-profile")))
        avatar->setHighlighted(speaking);
    // AvatarBadge has no Q_OBJECT, so it is looked up as a QWidget and cast; the object name is
    // what vouches for the type, and no other widget in the box may use it. Muted is tested first
    // and speakingNow() is false for a muted person, so the crossed-out microphone never gets the
    // accent fill.
    if (auto *badge = static_cast<AvatarBadge *>(box->findChild<QWidget *>(QStringLiteral("voice-avatar-badge"))))
        badge->set(m_person.muted ? VoiceIcon::MicrophoneOff : speaking ? VoiceIcon::SoundWave : VoiceIcon::Microphone,
                   speaking);
    if (auto *picture = box->findChild<QWidget *>(QStringLiteral("voice-avatar-picture")))
        picture->setAccessibleName(pictureDescription());
    if (auto *name = box->findChild<QLabel *>(QStringLiteral("voice-avatar-name"))) {
        const QString base = name->property("profileName").toString();
        name->setText(m_person.isLocal ? base + QStringLiteral(" (you)") : base);
    }
}

void VoiceAvatar::setPerson(const domain::VoicePerson &person, voice::VoiceController *controller)
{
    // Stored first, because applyTo() and speakingNow() read m_person rather than the argument.
    m_person = person;
    applyTo(m_profile->content());

    const bool speaking = speakingNow();
    m_status->setText(person.muted ? QStringLiteral("Mic off") : speaking ? QStringLiteral("Speaking") : QStringLiteral("Mic on"));
    theme::styleLabel(m_status, theme::kSubtitle, speaking ? theme::kAccent : theme::kMutedText);

    // The constructor passes a null controller, so the button stays hidden until setPerson() is
    // called with a real one. For the local person it is hidden in either case.
    const bool withVolume = !person.isLocal && controller;
    m_volume->setVisible(withVolume);
    if (withVolume) {
        const double level = controller->participantVolume(person.identity);
        m_volume->setText(percent(level));
        const bool silent = level == 0.0;
        m_volume->setIcon(makeVoiceIcon(silent ? VoiceIcon::VolumeOff : VoiceIcon::Tune, theme::color(theme::kAccent)));
        m_volume->setProperty("voiceIcon", silent ? QStringLiteral("volume-off") : QStringLiteral("tune"));
        m_volume->setAccessibleName(QStringLiteral("Volume ") + percent(level));
        m_volume->setEnabled(controller->phase() == voice::CallPhase::connected);
    }
}

} // namespace tolvane::ui
