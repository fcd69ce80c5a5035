/*
 * Turns a stored frame identifier into ring colours and a thickness, and paints the ring and the
 * two extra marks. The catalogue is one shared list; resolveFrame() copies an entry from it or
 * builds a tinted frame from the user's colour, and paintFrameRing() takes that result. The
 * painting functions keep no state: they work from the box they are given, multiply their opacity
 * into the painter's own and restore the painter when done.
 */
#include "ui/profile/profile_frames.h"

#include "ui/room_style.h"
#include "ui/theme.h"

#include <QConicalGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace tolvane::ui {

namespace {
constexpr qreal kThinRing = 3;
constexpr qreal kRing = 5;
constexpr qreal kTintStrong = 0.35;
constexpr qreal kTintWeak = 0.12;
// Dot and badge measures are fractions of the avatar's side. At a side of 100 the dots have radius
// 4.3 and sit 48 from the centre, and the badge is 32 wide.
constexpr qreal kDotRadius = 0.043;
constexpr qreal kDotDistance = 0.48;
constexpr qreal kBadgeSize = 0.32;
constexpr qreal kBadgeRise = 0.1;
constexpr QRgb kBadgeColor = 0xFFFFDF9E;

QColor rgb(QRgb value) { return QColor::fromRgba(value); }
}  // namespace

const QList<ProfileFrame>& profileFrames()
{
    // Built on the first call and shared afterwards. "none" has no colours here because they
    // depend on the user. Aurora and crown end on their first colour, so their sweep closes
    // without a seam at 3 o'clock.
    static const QList<ProfileFrame> frames{
        {QStringLiteral("none"), QStringLiteral("Classic"), {}, kThinRing},
        {QStringLiteral("orbit"), QStringLiteral("Orbit"), {rgb(0xFF91F3CB), rgb(0xFF299C8E)}, kRing},
        {QStringLiteral("aurora"), QStringLiteral("Aurora"),
         {rgb(0xFFAB91FF), rgb(0xFFFFA3DD), rgb(0xFF88ECD6), rgb(0xFFAB91FF)}, kRing},
        {QStringLiteral("ember"), QStringLiteral("Ember"), {rgb(0xFFFFD385), rgb(0xFFFF705C), rgb(0xFFBC4F92)}, kRing},
        {QStringLiteral("crown"), QStringLiteral("Royal"), {rgb(0xFFFFE5A4), rgb(0xFFAB7840), rgb(0xFFFFE5A4)}, kRing},
    };
    return frames;
}

ProfileFrame resolveFrame(const QString& frameId, const QString& userId)
{
    for (const ProfileFrame& frame : profileFrames()) {
        // "none" must not match here: its list entry has an empty ring, which paintFrameRing()
        // skips.
        if (frame.id == frameId && frame.id != QLatin1String("none"))
            return frame;
    }
    const QColor c = roomColor(userId);
    QColor strong = c, weak = c;
    strong.setAlphaF(float(kTintStrong));
    weak.setAlphaF(float(kTintWeak));
    // An unknown identifier is not passed on. A stored "xyz" comes back as "none" with thickness
    // 5, while a stored "none" gets thickness 3.
    const bool known = frameId == QLatin1String("none");
    return {known ? frameId : QStringLiteral("none"), QStringLiteral("Classic"), {strong, weak},
            known ? kThinRing : kRing};
}

void paintFrameRing(QPainter& painter, const QRectF& box, const ProfileFrame& frame, qreal opacity)
{
    if (frame.ring.isEmpty() || opacity <= 0)
        return;
    // QConicalGradient runs counter-clockwise; the ring sweeps clockwise, so positions are mirrored.
    QConicalGradient sweep(box.center(), 0);
    const qsizetype n = frame.ring.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Three colours get at = 0, 0.5 and 1, so their stops lie at 1, 0.5 and 0. A single colour
        // is handled apart because n - 1 would divide by zero.
        const qreal at = n == 1 ? 0 : qreal(i) / qreal(n - 1);
        sweep.setColorAt(1 - at, frame.ring[i]);
    }
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(sweep);
    // Fills the whole disc and ignores the thickness; a ring remains once the caller paints over
    // the middle.
    painter.drawEllipse(box);
    painter.restore();
}

void paintOrbitDots(QPainter& painter, const QRectF& box, qreal opacity)
{
    const qreal s = box.width();
    const QPointF centre = box.center();
    const qreal r = kDotRadius * s;
    const qreal d = kDotDistance * s;
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::color(theme::kAccent));
    for (const qreal degrees : {-45.0, 135.0}) {
        // In a 100 x 100 box at the origin, the offset is 48 x 0.707 = 33.9 on both axes, which
        // puts the dots at (83.9, 16.1) and (16.1, 83.9).
        const qreal a = qDegreesToRadians(degrees);
        // Screen y grows downwards: -45 degrees is up and to the right.
        painter.drawEllipse(QPointF(centre.x() + d * qCos(a), centre.y() + d * qSin(a)), r, r);
    }
    painter.restore();
}

void paintCrownBadge(QPainter& painter, const QRectF& box, qreal opacity)
{
    const qreal s = box.width();
    const qreal size = kBadgeSize * s;
    // For a 100 x 100 box at the origin this is x 34, y -10, side 32. The badge sticks out above
    // the box, so a painter clipped to the box would cut it off.
    const QRectF badge(box.center().x() - size / 2, box.top() - kBadgeRise * s, size, size);
    const QColor gold = rgb(kBadgeColor);
    const qreal u = size / 24;  // the 24-unit icon grid
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.translate(badge.topLeft());
    // Pen widths scale too: with u = 32 / 24, the 1.2 outline below comes out 1.6 wide.
    painter.scale(u, u);
    // Ribbon: two straps meeting behind the medal.
    QPainterPath ribbon;
    ribbon.moveTo(5, 1);
    ribbon.lineTo(10, 1);
    ribbon.lineTo(13.5, 9);
    ribbon.lineTo(10, 11);
    ribbon.closeSubpath();
    ribbon.moveTo(19, 1);
    ribbon.lineTo(14, 1);
    ribbon.lineTo(10.5, 9);
    ribbon.lineTo(14, 11);
    ribbon.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(gold.darker(125));
    painter.drawPath(ribbon);
    // Medal with a star, outlined in the background colour so it reads over any ring.
    painter.setPen(QPen(theme::color(theme::kBackground), 1.2));
    painter.setBrush(gold);
    painter.drawEllipse(QPointF(12, 15.5), 7, 7);
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        // Ten points 36 degrees apart, starting straight up at (12, 11.5), alternate between the
        // tips and the inner corners of a five-pointed star.
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        const qreal radius = i % 2 == 0 ? 4.0 : 1.8;
        const QPointF p(12 + radius * qCos(a), 15.5 + radius * qSin(a));
        i == 0 ? star.moveTo(p) : star.lineTo(p);
    }
    star.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(gold.darker(140));
    painter.drawPath(star);
    painter.restore();
}

}  // namespace tolvane::ui
