/*
 * Draws the audio icons as line shapes and wraps them in a QIcon. makeAudioIcon() hands
 * makeVectorIcon() a callback that runs draw(), which sets the pen and clears the brush before
 * picking a shape, so the helpers only add strokes.
 */
#include "ui/audio_settings/audio_settings_icons.h"

#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvane::ui {

namespace {

constexpr qreal kStroke = 2.0;

void microphone(QPainter &p)
{
    p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
    // Qt takes arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
    // Starting at 180° and spanning 180° gives the lower half, whose lowest point (12, 17.5) is
    // where the stem begins.
    p.drawArc(QRectF(5.5, 6.5, 13, 11), 180 * 16, 180 * 16);
    p.drawLine(QPointF(12, 17.5), QPointF(12, 21));
    p.drawLine(QPointF(8.5, 21), QPointF(15.5, 21));
}

// A circular arrow around the centre; `clockwise` picks the direction of the head.
void circularArrow(QPainter &p, bool clockwise)
{
    const QRectF ring(4.5, 4.5, 15, 15);
    if (clockwise) {
        // Starts at 60° and runs 300° clockwise to -240°, the same as 120°, which leaves a 60° gap
        // at the top. The head sits at the start of the arc, and the other branch is the mirror
        // image about x = 12.
        p.drawArc(ring, 60 * 16, -300 * 16);
        p.drawPolyline(QPolygonF{{15.8, 2.6}, {16.2, 6.0}, {12.8, 6.6}});
    } else {
        p.drawArc(ring, 120 * 16, 300 * 16);
        p.drawPolyline(QPolygonF{{8.2, 2.6}, {7.8, 6.0}, {11.2, 6.6}});
    }
}

void draw(QPainter &p, AudioIcon icon, const QColor &color)
{
    p.setPen(QPen(color, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case AudioIcon::Microphone:
        microphone(p);
        return;
    case AudioIcon::MicrophoneOff:
        microphone(p);
        p.drawLine(QPointF(4, 3.5), QPointF(20, 20.5));
        return;
    case AudioIcon::Speaker: {
        QPainterPath speaker;
        speaker.moveTo(3.5, 9.5);
        speaker.lineTo(7, 9.5);
        speaker.lineTo(11.5, 5.5);
        speaker.lineTo(11.5, 18.5);
        speaker.lineTo(7, 14.5);
        speaker.lineTo(3.5, 14.5);
        speaker.closeSubpath();
        p.drawPath(speaker);
        p.drawArc(QRectF(10.5, 8.5, 5, 7), -60 * 16, 120 * 16);
        p.drawArc(QRectF(10.5, 5, 9, 14), -60 * 16, 120 * 16);
        return;
    }
    case AudioIcon::Restart:
        circularArrow(p, false);
        return;
    case AudioIcon::Refresh:
        circularArrow(p, true);
        return;
    }
}

} // namespace

QIcon makeAudioIcon(AudioIcon icon, const QColor &color, const QColor &disabledColor)
{
    // The icon is captured by value, so the callback does not depend on this call's arguments
    // staying alive; the colour arrives as a parameter.
    return makeVectorIcon([icon](QPainter &p, const QColor &c) { draw(p, icon, c); }, color, disabledColor);
}

} // namespace tolvane::ui
