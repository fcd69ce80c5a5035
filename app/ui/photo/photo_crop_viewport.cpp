/*
 * Draws the picture where the shared CropFrame puts it, under a cached mask with a round opening,
 * and turns mouse drags, touches and trackpad pinches into frame changes. Each kind of input calls
 * beginGesture first, because the scale it sends later multiplies the zoom of that moment.
 * applyGesture is their common end: it updates the frame, repaints and emits frameChanged. The
 * frame is held by pointer and must outlive its use here; code that changes it elsewhere has to
 * call update itself.
 */
#include "ui/photo/photo_crop_viewport.h"

#include "ui/theme.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>

namespace tolvane::ui {

namespace {

constexpr int kMaxSide = 380;
constexpr QRgb kMaskColor = 0xFF000000;
constexpr qreal kMaskOpacity = 0.54;
constexpr qreal kRingWidth = 2;
constexpr qreal kRingInset = 1;

QPointF centroid(const QList<QEventPoint> &points)
{
    QPointF sum;
    for (const QEventPoint &point : points)
        sum += point.position();
    return points.isEmpty() ? sum : sum / qreal(points.size());
}

// Only the first two fingers set the scale, though further ones still shift the centroid. Fewer
// than two give 0, which touch reads as no scaling.
qreal spread(const QList<QEventPoint> &points)
{
    if (points.size() < 2)
        return 0;
    return QLineF(points[0].position(), points[1].position()).length();
}

} // namespace

const QPixmap &CropMask::pixmap(int side, qreal devicePixelRatio)
{
    // The cache holds one pixmap, keyed by its size in device pixels and the ratio: side 380 at
    // ratio 1.5 is 570. A change of either redraws it and replaces what an earlier reference
    // pointed to.
    const QSize device(std::lround(side * devicePixelRatio), std::lround(side * devicePixelRatio));
    if (m_pixmap.size() == device && qFuzzyCompare(m_pixmap.devicePixelRatio(), devicePixelRatio))
        return m_pixmap;
    m_pixmap = QPixmap(device);
    m_pixmap.setDevicePixelRatio(devicePixelRatio);
    m_pixmap.fill(Qt::transparent);
    QPainter painter(&m_pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, side, side);
    QPainterPath surround;
    // Points in the circle lie in both shapes and stay unfilled under the odd-even rule, so only
    // the corners are dimmed.
    surround.setFillRule(Qt::OddEvenFill);
    surround.addRect(square);
    surround.addEllipse(square);
    painter.fillPath(surround, theme::withOpacity(kMaskColor, kMaskOpacity));
    painter.setPen(QPen(theme::color(theme::kAccent), kRingWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(square.adjusted(kRingInset, kRingInset, -kRingInset, -kRingInset));
    return m_pixmap;
}

CropViewport::CropViewport(CropFrame *frame, QWidget *parent) : QWidget(parent), m_frame(frame)
{
    setObjectName(QStringLiteral("photo-crop-viewport"));
    setAccessibleName(QStringLiteral("Profile picture crop preview"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    setCursor(Qt::OpenHandCursor);
    setMaximumWidth(kMaxSide);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CropViewport::setPicture(const QImage &picture)
{
    m_picture = QPixmap::fromImage(picture);
    QWidget::update();
}

int CropViewport::side() const
{
    // At 300 by 200 the side is 200 and the square starts at (50, 0).
    return std::min({width(), height(), kMaxSide});
}

QPoint CropViewport::squareOrigin() const
{
    return {(width() - side()) / 2, (height() - side()) / 2};
}

QSize CropViewport::sizeHint() const
{
    return {kMaxSide, kMaxSide};
}

int CropViewport::heightForWidth(int width) const
{
    return std::min(width, kMaxSide);
}

void CropViewport::paintEvent(QPaintEvent *)
{
    const int a = side();
    if (a <= 0)
        return;
    QPainter painter(this);
    painter.translate(squareOrigin());
    // A zoomed picture reaches past the square, so it is clipped. The translation has to come
    // first, since the clip is given in the square's own coordinates.
    painter.setClipRect(0, 0, a, a);
    painter.fillRect(0, 0, a, a, theme::color(theme::kSurface));
    if (!m_picture.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The whole pixmap is stretched into the frame's rectangle, so a preview of another size
        // than the source still lines up.
        painter.drawPixmap(m_frame->pictureRect(a), m_picture, QRectF(m_picture.rect()));
    }
    painter.drawPixmap(0, 0, m_mask.pixmap(a, devicePixelRatioF()));
}

void CropViewport::applyGesture(qreal scale, QPointF delta)
{
    m_frame->updateGesture(scale, delta, side());
    QWidget::update();
    emit frameChanged();
}

void CropViewport::mousePressEvent(QMouseEvent *event)
{
    // A press during a touch is left to the base class, so fingers do not also start a drag.
    if (event->button() != Qt::LeftButton || m_touchPoints > 0)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    m_lastPointer = event->position();
    m_frame->beginGesture();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void CropViewport::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    const QPointF delta = event->position() - m_lastPointer;
    m_lastPointer = event->position();
    applyGesture(1.0, delta);
}

void CropViewport::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging)
        return QWidget::mouseReleaseEvent(event);
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
}

bool CropViewport::touch(QTouchEvent *event)
{
    event->accept();
    QList<QEventPoint> points;
    for (const QEventPoint &point : event->points()) {
        // A lifted finger is still listed in its own event; leaving it out makes the count drop,
        // and a new gesture begins below.
        if (point.state() != QEventPoint::Released)
            points.append(point);
    }
    if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel || points.isEmpty()) {
        m_touchPoints = 0;
        return true;
    }
    // A finger added or lifted starts a new gesture from where the picture is now, so nothing jumps.
    if (event->type() == QEvent::TouchBegin || int(points.size()) != m_touchPoints) {
        m_touchPoints = int(points.size());
        m_lastCentroid = centroid(points);
        m_startSpread = spread(points);
        m_frame->beginGesture();
        return true;
    }
    const QPointF now = centroid(points);
    // Scale is measured from the gesture's start but movement from the last event: fingers going
    // from 100 to 150 px apart give 1.5, so a starting zoom of 2 becomes 3.
    const qreal scale = m_startSpread > 0 ? spread(points) / m_startSpread : 1.0;
    const QPointF delta = now - m_lastCentroid;
    m_lastCentroid = now;
    applyGesture(scale, delta);
    return true;
}

bool CropViewport::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        if (!isEnabled())
            return true;
        return touch(static_cast<QTouchEvent *>(event));
    case QEvent::NativeGesture: {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (!isEnabled())
            return true;
        if (gesture->gestureType() == Qt::BeginNativeGesture) {
            m_nativeScale = 1.0;
            m_frame->beginGesture();
        } else if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // Trackpad pinches report the change since the previous event.
            m_nativeScale *= 1.0 + gesture->value();
            // Two events of 0.1 give 1.1 * 1.1 = 1.21 in all. With no movement passed, the focus
            // keeps its place on an axis where the picture overflows.
            applyGesture(m_nativeScale, {});
        }
        return true;
    }
    default:
        return QWidget::event(event);
    }
}

} // namespace tolvane::ui
