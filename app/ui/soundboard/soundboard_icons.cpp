/*
 * Paints the soundboard's glyphs as vectors: makeSoundboardIcon() gives makeVectorIcon() a
 * painting callback, which calls draw() with whatever colour it receives.
 */
#include "ui/soundboard/soundboard_icons.h"

#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvane::ui {

namespace {

void draw(QPainter &p, SoundboardIcon icon, const QColor &color)
{
    p.setRenderHint(QPainter::Antialiasing);
    switch (icon) {
    case SoundboardIcon::Play: {
        QPainterPath path;
        // The corners average x = (8 + 19 + 8) / 3, about 11.7, so the triangle looks centred on
        // 12 although its bounding box is not.
        path.moveTo(8, 5);
        path.lineTo(19, 12);
        path.lineTo(8, 19);
        path.closeSubpath();
        p.fillPath(path, color);
        break;
    }
    case SoundboardIcon::Stop: {
        QPainterPath path;
        path.addRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
        p.fillPath(path, color);
        break;
    }
    case SoundboardIcon::Delete: {
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Without this, drawPath() would fill the open bin outline with the painter's current
        // brush.
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(4, 7), QPointF(20, 7));
        p.drawLine(QPointF(9.5, 4), QPointF(14.5, 4));
        QPainterPath bin;
        bin.moveTo(6.5, 7);
        bin.lineTo(7.5, 20);
        bin.lineTo(16.5, 20);
        bin.lineTo(17.5, 7);
        p.drawPath(bin);
        p.drawLine(QPointF(10.5, 10.5), QPointF(10.5, 16.5));
        p.drawLine(QPointF(13.5, 10.5), QPointF(13.5, 16.5));
        break;
    }
    }
}

} // namespace

QIcon makeSoundboardIcon(SoundboardIcon icon, const QColor &color, const QColor &disabledColor)
{
    // The icon is captured by value, so the callback stays valid after this function returns.
    return makeVectorIcon([icon](QPainter &p, const QColor &c) { draw(p, icon, c); }, color, disabledColor);
}

} // namespace tolvane::ui
