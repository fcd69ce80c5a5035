#pragma once

// A person's avatar: a round picture or monogram inside a frame ring, optionally highlighted (a
// speaking person with the microphone on). The frame's dots and badge and the highlight glow stand
// outside the avatar's circle, so the widget keeps a margin around it: the circle of `side` is
// avatarRect(). Decorative: hidden from assistive technology, callers put the name next to it.

#include "domain/domain_records.h"

#include <QImage>
#include <QWidget>

class QVariantAnimation;

namespace tolvane::ui {

class ProfileAvatar : public QWidget {
    Q_OBJECT
public:
    ProfileAvatar(domain::UserProfile profile, qreal side, bool highlighted = false, QWidget* parent = nullptr);

    void setProfile(const domain::UserProfile& profile);
    void setHighlighted(bool highlighted);

    [[nodiscard]] const domain::UserProfile& profile() const { return m_profile; }
    [[nodiscard]] bool isHighlighted() const { return m_highlighted; }
    [[nodiscard]] qreal side() const { return m_side; }
    // The monogram shown when there is no usable picture.
    [[nodiscard]] QString initials() const { return m_initials; }
    // True when a picture decoded and is drawn instead of the monogram. Pictures decode in the
    // background: a new one shows once AvatarPictures announces it.
    [[nodiscard]] bool showsPicture() const { return !m_picture.isNull(); }
    // The ring thickness of the current frame (3 for "none", 5 otherwise).
    [[nodiscard]] qreal ringThickness() const;
    // The avatar's circle inside the widget.
    [[nodiscard]] QRectF avatarRect() const;
    // Space kept on every side of the circle for the glow, dots and badge.
    [[nodiscard]] static int marginFor(qreal side);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void decodePicture();
    void startTransition();
    void paintLayer(QPainter& painter, const QString& frame, bool highlighted, qreal opacity) const;

    domain::UserProfile m_profile;
    qreal m_side;
    bool m_highlighted;
    QString m_initials;
    QImage m_picture;
    QByteArray m_photoKey;  // AvatarPictures key of the profile's photo, empty without one
    // The look being faded out while a change of frame or highlight animates.
    QString m_previousFrame;
    bool m_previousHighlighted = false;
    qreal m_progress = 1;
    QVariantAnimation* m_animation = nullptr;
};

}  // namespace tolvane::ui
