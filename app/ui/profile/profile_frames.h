#pragma once

// The five avatar frames: identifier, label, ring colours in sweep order and ring thickness.
// Painting helpers for the ring and the frames' extra marks live here so the avatar stays small.

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>

class QPainter;

namespace tolvane::ui {

struct ProfileFrame {
    QString id;
    QString label;
    QList<QColor> ring;  // sweep order, clockwise from 3 o'clock
    qreal thickness;
};

// The frames in the order the editor offers them.
[[nodiscard]] const QList<ProfileFrame>& profileFrames();

// The frame to draw for a stored identifier and user: "none" is tinted with the user's palette
// colour; an unknown identifier is drawn like "none" with thickness 5.
[[nodiscard]] ProfileFrame resolveFrame(const QString& frameId, const QString& userId);

// Fills the circle `box` with the ring's sweep gradient, `opacity` 0..1.
void paintFrameRing(QPainter& painter, const QRectF& box, const ProfileFrame& frame, qreal opacity);
// Two accent dots at -45 and 135 degrees, 0.48 x side from the centre.
void paintOrbitDots(QPainter& painter, const QRectF& box, qreal opacity);
// The medal badge: 0.32 x side, centred, its top 0.1 x side above the avatar.
void paintCrownBadge(QPainter& painter, const QRectF& box, qreal opacity);

}  // namespace tolvane::ui
