#pragma once

// The square crop preview: the picture placed by a CropFrame, clipped to the square, under a mask
// that darkens everything outside the inscribed circle. One pointer drags; two touch points or a
// trackpad pinch also scale. The side is the available width, at most 380.

#include "ui/photo/photo_crop_frame.h"

#include <QPixmap>
#include <QWidget>

class QTouchEvent;

namespace tolvane::ui {

// The darkened surround and the accent ring. It never changes, so it is drawn once per size and
// the viewport only blits it.
class CropMask {
public:
    [[nodiscard]] const QPixmap &pixmap(int side, qreal devicePixelRatio);

private:
    QPixmap m_pixmap;
};

class CropViewport : public QWidget {
    Q_OBJECT
public:
    explicit CropViewport(CropFrame *frame, QWidget *parent = nullptr);

    // The decoded preview; until it arrives only the surface and the mask are drawn.
    void setPicture(const QImage &picture);
    [[nodiscard]] bool hasPicture() const { return !m_picture.isNull(); }
    // The viewport square's side and its top-left corner in widget coordinates.
    [[nodiscard]] int side() const;
    [[nodiscard]] QPoint squareOrigin() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

signals:
    // The user moved or scaled the picture.
    void frameChanged();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool touch(QTouchEvent *event);
    void applyGesture(qreal scale, QPointF delta);

    CropFrame *m_frame;
    QPixmap m_picture;
    CropMask m_mask;
    bool m_dragging = false;
    QPointF m_lastPointer;
    // Touch: the centroid and the spread of the points at the previous update and at the start.
    int m_touchPoints = 0;
    QPointF m_lastCentroid;
    qreal m_startSpread = 0;
    qreal m_nativeScale = 1.0;
};

} // namespace tolvane::ui
