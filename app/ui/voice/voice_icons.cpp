/*
 * Paints the call icons as line drawings and hands each out as a QIcon. makeVoiceIcon gives
 * makeVectorIcon a callback that holds the chosen icon, and the callback passes painter, icon and
 * colour on to draw. That function sets pen and brush first and then picks the shape, so the
 * helpers microphone and speaker add geometry only and rely on the pen being set.
 */
#include "ui/voice/voice_icons.h"

#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvane::ui {

namespace {

constexpr qreal kStroke = 2.0;

void microphone(QPainter &p)
{
    p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
    QPainterPath cup;
    cup.moveTo(5.5, 11);
    // The curve bottoms out at y = (11 + 3 x 19 + 3 x 19 + 11) / 8 = 17, so the stem starting at
    // 17.3 joins it inside the stroke, which covers 16 to 18.
    cup.cubicTo(5.5, 19, 18.5, 19, 18.5, 11);
    p.drawPath(cup);
    p.drawLine(QPointF(12, 17.3), QPointF(12, 21));
    p.drawLine(QPointF(8.5, 21), QPointF(15.5, 21));
}

void speaker(QPainter &p)
{
    QPainterPath body;
    body.moveTo(3.5, 9.5);
    body.lineTo(7, 9.5);
    body.lineTo(11.5, 5.5);
    body.lineTo(11.5, 18.5);
    body.lineTo(7, 14.5);
    body.lineTo(3.5, 14.5);
    body.closeSubpath();
    p.drawPath(body);
}

void draw(QPainter &p, VoiceIcon icon, const QColor &color)
{
    p.setPen(QPen(color, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case VoiceIcon::Microphone:
        microphone(p);
        return;
    case VoiceIcon::MicrophoneOff:
        microphone(p);
        p.drawLine(QPointF(4, 3.5), QPointF(20, 20.5));
        return;
    case VoiceIcon::CallEnd: {
        // A handset lying on its back: the ends bend down, as on a phone's hang-up button.
        QPainterPath handset;
        handset.moveTo(3, 14.5);
        handset.lineTo(3, 12.5);
        handset.cubicTo(7, 8, 17, 8, 21, 12.5);
        handset.lineTo(21, 14.5);
        handset.lineTo(17, 15.5);
        handset.lineTo(16.2, 12.6);
        handset.cubicTo(13.5, 11.6, 10.5, 11.6, 7.8, 12.6);
        handset.lineTo(7, 15.5);
        handset.closeSubpath();
        // The one filled shape: draw starts without a brush, which leaves the others as outlines.
        p.setBrush(color);
        p.drawPath(handset);
        return;
    }
    case VoiceIcon::Headphones: {
        QPainterPath band;
        band.moveTo(4, 15);
        band.lineTo(4, 12);
        band.cubicTo(4, 1.5, 20, 1.5, 20, 12);
        band.lineTo(20, 15);
        p.drawPath(band);
        p.drawRoundedRect(QRectF(3.5, 13.5, 4.5, 7), 1.8, 1.8);
        p.drawRoundedRect(QRectF(16, 13.5, 4.5, 7), 1.8, 1.8);
        return;
    }
    case VoiceIcon::SoundWave: {
        const qreal xs[] = {4, 8, 12, 16, 20};
        // Half lengths around the middle line y = 12, so the tallest bar runs from 4 to 20.
        const qreal half[] = {2, 5, 8, 5, 2};
        for (int i = 0; i < 5; ++i)
            p.drawLine(QPointF(xs[i], 12 - half[i]), QPointF(xs[i], 12 + half[i]));
        return;
    }
    case VoiceIcon::Tune: {
        const qreal ys[] = {6, 12, 18};
        const qreal knobs[] = {15, 8, 13};
        for (int i = 0; i < 3; ++i) {
            // The track is split at the knob's radius of 2.2 to keep the hollow circle clear: with
            // the knob at 15, the pieces run from 3.5 to 12.8 and from 17.2 to 20.5.
            p.drawLine(QPointF(3.5, ys[i]), QPointF(knobs[i] - 2.2, ys[i]));
            p.drawLine(QPointF(knobs[i] + 2.2, ys[i]), QPointF(20.5, ys[i]));
            p.drawEllipse(QPointF(knobs[i], ys[i]), 2.2, 2.2);
        }
        return;
    }
    case VoiceIcon::VolumeOff:
        speaker(p);
        p.drawLine(QPointF(15, 9.5), QPointF(20, 14.5));
        p.drawLine(QPointF(20, 9.5), QPointF(15, 14.5));
        return;
    }
}

} // namespace

QIcon makeVoiceIcon(VoiceIcon icon, const QColor &color, const QColor &disabledColor)
{
    return makeVectorIcon([icon](QPainter &p, const QColor &c) { draw(p, icon, c); }, color, disabledColor);
}

} // namespace tolvane::ui
