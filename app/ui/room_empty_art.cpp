/*
 * Draws three rounded tiles, each with an icon, around the centre of a fixed-height band. A
 * constant table holds the icon, colour, tilt and offset of each tile, and paintEvent() walks it.
 * The widget may stretch sideways, but the group stays centred because offsets are measured from
 * its middle.
 */
#include "ui/room_empty_art.h"

#include "ui/icons.h"
#include "ui/kit/accessibility_hidden.h"
#include "ui/theme.h"

#include <QPainter>
#include <QtMath>

namespace tolvane::ui {

namespace {
// A tilted tile reaches about 39 px from its own centre, so the outer ones end near 52 + 39 = 91
// px sideways and 12 + 39 = 51 px down, within half of 200 and 116.
constexpr int kGroupWidth = 200;
constexpr int kBandHeight = 116;
constexpr qreal kTileSide = 74;
constexpr qreal kTileRadius = 24;
constexpr qreal kIconSide = 32;
constexpr qreal kBorderOpacity = 0.45;

struct Tile {
    Icon icon;
    QRgb color;
    qreal angleRad;
    QPointF shift;
};

// Painted in order: the centred headphones last, on top.
constexpr Tile kTiles[] = {
    {Icon::GameController, theme::kLavender, -0.16, {-52, 12}},
    {Icon::MusicNote, theme::kSky, 0.16, {52, 10}},
    {Icon::Headphones, theme::kMint, 0.0, {0, 0}},
};
} // namespace

RoomEmptyArt::RoomEmptyArt(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("room-empty-art"));
    hideFromAccessibility(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kBandHeight);
}

QSize RoomEmptyArt::sizeHint() const
{
    return {kGroupWidth, kBandHeight};
}

void RoomEmptyArt::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    for (const Tile &tile : kTiles) {
        p.save();
        // Moving the origin before rotating makes the tile turn about its own centre.
        p.translate(centre + tile.shift);
        p.rotate(qRadiansToDegrees(tile.angleRad));
        const QRectF box(-kTileSide / 2, -kTileSide / 2, kTileSide, kTileSide);
        p.setBrush(theme::color(theme::kRaised));
        p.setPen(QPen(theme::withOpacity(tile.color, kBorderOpacity), 1));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kTileRadius, kTileRadius);
        paintIcon(p, tile.icon, QRectF(-kIconSide / 2, -kIconSide / 2, kIconSide, kIconSide), theme::color(tile.color));
        p.restore();
    }
}

} // namespace tolvane::ui
