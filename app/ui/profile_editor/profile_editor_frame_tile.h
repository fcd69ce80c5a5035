#pragma once

// One choice of the editor's frame row: a small avatar of the edited profile wearing the frame and
// the frame's label under it. Checkable, so assistive technology reports whether it is the chosen
// frame; the chosen one has an accent border on a faint accent fill.

#include "domain/domain_records.h"
#include "ui/kit/tappable_card.h"

class QLabel;

namespace tolvane::ui {

class ProfileAvatar;

class FrameTile : public TappableCard {
    Q_OBJECT
public:
    FrameTile(const QString &frameId, const QString &label, QWidget *parent = nullptr);

    [[nodiscard]] const QString &frameId() const { return m_frameId; }
    [[nodiscard]] ProfileAvatar *avatar() const { return m_avatar; }

    // The edited profile; the tile shows it with its own frame.
    void setProfile(domain::UserProfile profile);
    void setChosen(bool chosen);

    [[nodiscard]] QSize sizeHint() const override;

private:
    QString m_frameId;
    ProfileAvatar *m_avatar;
    QLabel *m_label;
};

} // namespace tolvane::ui
