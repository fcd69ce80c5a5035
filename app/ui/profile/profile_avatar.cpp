/*
 * Paints a round avatar from back to front: glow, frame ring and highlight border, then the
 * background disc, the picture or monogram, and the frame's marks. Changing the frame or highlight
 * stores the look being left and runs m_progress from 0 to 1, while paintEvent() draws the old
 * layer at 1 - m_progress and the new one at m_progress. Pictures come from the shared
 * AvatarPictures, whose decoded signal leads back to decodePicture(). The picture and monogram
 * take no part in the fade.
 */
#include "ui/profile/profile_avatar.h"

#include "ui/kit/accessibility_hidden.h"
#include "ui/profile/profile_frames.h"
#include "ui/profile/profile_picture.h"
#include "ui/room_style.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVariantAnimation>
#include <QtMath>

namespace tolvane::ui {

namespace {
constexpr qreal kMonogramFactor = 0.28;
constexpr int kMonogramWeight = 800;
constexpr qreal kInnerInset = 2;
constexpr qreal kGlowOpacity = 0.30;
constexpr qreal kGlowBlur = 16;
constexpr qreal kGlowSpread = 3;
constexpr qreal kHighlightBorder = 2;
constexpr int kTransitionMs = 160;
}  // namespace

ProfileAvatar::ProfileAvatar(domain::UserProfile profile, qreal side, bool highlighted, QWidget* parent)
    : QWidget(parent), m_profile(std::move(profile)), m_side(side), m_highlighted(highlighted)
{
    setObjectName(QStringLiteral("profile-avatar"));
    hideFromAccessibility(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    m_initials = roomInitials(m_profile.name);
    m_previousFrame = m_profile.frame;
    m_previousHighlighted = m_highlighted;
    // The decoder is shared by the avatars, so its signal also arrives for other people's
    // pictures; the key picks out this one's.
    connect(&AvatarPictures::shared(), &AvatarPictures::decoded, this, [this](const QByteArray& key) {
        if (key == m_photoKey)
            decodePicture();
    });
    decodePicture();
}

// For a side of 40 the badge needs 4 and the glow 3 + 8 = 11, which gives 12. The badge decides
// only above a side of 110: a side of 200 needs 20, which gives 21.
int ProfileAvatar::marginFor(qreal side)
{
    // The badge rises 0.1 x side above the circle; the glow reaches spread + half its blur.
    return qCeil(qMax(0.1 * side, kGlowSpread + kGlowBlur / 2)) + 1;
}

// The side is rounded up so that a fractional circle still fits: 40.5 becomes 41, plus 12 on both
// sides, which makes 65.
QSize ProfileAvatar::sizeHint() const
{
    const int s = qCeil(m_side) + 2 * marginFor(m_side);
    return {s, s};
}

QRectF ProfileAvatar::avatarRect() const
{
    const qreal m = marginFor(m_side);
    return {m, m, m_side, m_side};
}

qreal ProfileAvatar::ringThickness() const
{
    return resolveFrame(m_profile.frame, m_profile.userId).thickness;
}

void ProfileAvatar::setProfile(const domain::UserProfile& profile)
{
    // The user id counts as a frame change too, because resolveFrame() takes both the frame and
    // the id.
    const bool frameChanged = profile.frame != m_profile.frame || profile.userId != m_profile.userId;
    const bool photoChanged = profile.photo != m_profile.photo;
    // The old frame has to be saved before m_profile is overwritten, as the fade starts from it.
    if (frameChanged)
        m_previousFrame = m_profile.frame;
    m_profile = profile;
    m_initials = roomInitials(m_profile.name);
    if (photoChanged)
        decodePicture();
    if (frameChanged)
        startTransition();
    update();
}

void ProfileAvatar::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_previousHighlighted = m_highlighted;
    // Both ends of this fade use the current frame. Otherwise the frame left by an earlier
    // setProfile() would show up again when only the highlight changes.
    m_previousFrame = m_profile.frame;
    m_highlighted = highlighted;
    startTransition();
}

void ProfileAvatar::decodePicture()
{
    // A missing photo and an empty one are treated alike. Clearing the key also means that a late
    // decode of the former photo no longer matches.
    if (!m_profile.photo || m_profile.photo->isEmpty()) {
        m_photoKey.clear();
        m_picture = QImage();
        return;
    }
    // The key is stored even when no picture is ready yet, so that the later decoded signal can be
    // matched to it.
    m_photoKey = AvatarPictures::keyOf(*m_profile.photo);
    // While a new picture decodes the old one stays; refused bytes fall back to the monogram.
    if (const auto picture = AvatarPictures::shared().picture(*m_profile.photo)) {
        m_picture = *picture;
        update();
    }
}

void ProfileAvatar::startTransition()
{
    // A progress of 1 makes paintEvent() skip the old layer and draw the new look in full.
    if (!theme::animationsEnabled()) {
        m_progress = 1;
        update();
        return;
    }
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(kTransitionMs);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_progress = value.toReal();
            update();
        });
    }
    // A change in the middle of a fade starts again from 0 with the newly stored look; the
    // unfinished blend is dropped.
    m_animation->stop();
    m_progress = 0;
    m_animation->start();
}

void ProfileAvatar::paintLayer(QPainter& p, const QString& frameId, bool highlighted, qreal opacity) const
{
    if (opacity <= 0)
        return;
    const QRectF box = avatarRect();
    const QPointF centre = box.center();
    const qreal radius = m_side / 2;
    if (highlighted) {
        // Glow: accent fading out over the blur, starting at the spread.
        QRadialGradient glow(centre, radius + kGlowSpread + kGlowBlur / 2);
        // Gradient stops are fractions of the gradient's radius. For a side of 40 the circle's
        // radius is 20 and the glow's 31, so the accent holds up to 20 / 31, about 0.65, and fades
        // over the last 11 px.
        const qreal inner = radius / (radius + kGlowSpread + kGlowBlur / 2);
        QColor accent = theme::withOpacity(theme::kAccent, kGlowOpacity * opacity);
        QColor clear = accent;
        clear.setAlpha(0);
        glow.setColorAt(0, accent);
        glow.setColorAt(inner, accent);
        glow.setColorAt(1, clear);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(centre, radius + kGlowSpread + kGlowBlur / 2, radius + kGlowSpread + kGlowBlur / 2);
    }
    paintFrameRing(p, box, resolveFrame(frameId, m_profile.userId), opacity);
    if (highlighted) {
        p.save();
        p.setOpacity(p.opacity() * opacity);
        p.setPen(QPen(theme::color(theme::kAccent), kHighlightBorder));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so moving the ellipse in by half the 2 px border keeps the
        // line inside the circle.
        const qreal half = kHighlightBorder / 2;
        p.drawEllipse(box.adjusted(half, half, -half, -half));
        p.restore();
    }
}

void ProfileAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = avatarRect();

    const bool fading = m_progress < 1;
    if (fading)
        paintLayer(p, m_previousFrame, m_previousHighlighted, 1 - m_progress);
    paintLayer(p, m_profile.frame, m_highlighted, m_progress);

    // Inner disc: the background colour inside the ring, then the picture or monogram 2 px further in.
    const ProfileFrame frame = resolveFrame(m_profile.frame, m_profile.userId);
    // With a side of 40 and a ring of 3 the disc is 34 wide and the face inside it 30. A thicker
    // ring therefore shrinks the picture, not the widget.
    const QRectF disc = box.adjusted(frame.thickness, frame.thickness, -frame.thickness, -frame.thickness);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(theme::kBackground));
    p.drawEllipse(disc);
    const QRectF face = disc.adjusted(kInnerInset, kInnerInset, -kInnerInset, -kInnerInset);
    QPainterPath clip;
    clip.addEllipse(face);
    p.save();
    p.setClipPath(clip);
    if (!m_picture.isNull()) {
        p.drawImage(face, m_picture);
    } else {
        p.fillRect(face, theme::color(theme::kRaised));
        p.setPen(roomColor(m_profile.userId));
        // The size follows the side rather than the face, so the monogram keeps its size when the
        // ring thickness changes: 0.28 x 40 = 11.2.
        p.setFont(theme::fixedFont(kMonogramFactor * m_side, kMonogramWeight));
        p.drawText(face, Qt::AlignCenter, m_initials);
    }
    // The clip has to be lifted here, or the marks drawn next would be cut off at the face.
    p.restore();

    // Frame marks stand over everything, outside the circle where they must.
    const QString marks = m_profile.frame;
    // During a fade the marks of the current frame come in with m_progress; those of the previous
    // frame are not drawn.
    if (marks == QLatin1String("orbit"))
        paintOrbitDots(p, box, fading ? m_progress : 1);
    else if (marks == QLatin1String("crown"))
        paintCrownBadge(p, box, fading ? m_progress : 1);
}

}  // namespace tolvane::ui
