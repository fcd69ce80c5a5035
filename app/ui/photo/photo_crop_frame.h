#pragma once

// Where the picture sits in the square crop viewport: zoom (1..4) and focus (0..1 on each axis,
// where the visible square lies within the part of the picture that does not fit). Pure geometry,
// shared by the viewport's drawing, its gestures and the crop that is finally cut.

#include <QPointF>
#include <QRectF>
#include <QSize>

namespace tolvane::ui {

class CropFrame {
public:
    explicit CropFrame(QSize source = {}) : m_source(source) {}

    [[nodiscard]] QSize source() const { return m_source; }
    [[nodiscard]] qreal zoom() const { return m_zoom; }
    [[nodiscard]] QPointF focus() const { return m_focus; }

    // Zoom only (the slider); the focus stays.
    void setZoom(qreal zoom);
    void reset();

    // A gesture: the zoom at its start is the base that every update's scale multiplies.
    void beginGesture() { m_gestureStartZoom = m_zoom; }
    // `scale` is relative to the gesture's start, `delta` the pointer movement since the previous
    // update, in viewport pixels; the picture follows the pointer and never leaves a gap.
    void updateGesture(qreal scale, QPointF delta, qreal side);

    // The picture's drawn rectangle in a viewport of `side` pixels.
    [[nodiscard]] QRectF pictureRect(qreal side) const;

private:
    [[nodiscard]] qreal scaleFactor(qreal side) const;

    QSize m_source;
    qreal m_zoom = 1.0;
    qreal m_gestureStartZoom = 1.0;
    QPointF m_focus{0.5, 0.5};
};

} // namespace tolvane::ui
