#include "ui/photo/photo_crop_frame.h"

#include "ui/photo/photo_profile_image.h"

#include <algorithm>

namespace tolvane::ui {

namespace {

// Follows the pointer along one axis while the picture overflows the viewport on it; a picture
// that already fits on that axis stays centred.
qreal follow(qreal focus, qreal delta, qreal drawn, qreal side)
{
    if (drawn > side)
        return std::clamp(focus - delta / (drawn - side), 0.0, 1.0);
    return 0.5;
}

} // namespace

void CropFrame::setZoom(qreal zoom)
{
    m_zoom = std::clamp(zoom, kMinCropZoom, kMaxCropZoom);
}

void CropFrame::reset()
{
    m_zoom = 1.0;
    m_focus = {0.5, 0.5};
}

void CropFrame::updateGesture(qreal scale, QPointF delta, qreal side)
{
    const QRectF before = pictureRect(side);
    setZoom(m_gestureStartZoom * scale);
    m_focus = {follow(m_focus.x(), delta.x(), before.width(), side),
               follow(m_focus.y(), delta.y(), before.height(), side)};
}

qreal CropFrame::scaleFactor(qreal side) const
{
    const int shorter = std::min(m_source.width(), m_source.height());
    return shorter > 0 ? side / shorter * m_zoom : 0.0;
}

QRectF CropFrame::pictureRect(qreal side) const
{
    const qreal f = scaleFactor(side);
    const qreal w = m_source.width() * f;
    const qreal h = m_source.height() * f;
    return {-(w - side) * m_focus.x(), -(h - side) * m_focus.y(), w, h};
}

} // namespace tolvane::ui
