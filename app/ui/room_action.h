#pragma once

// A large rounded card with an icon, a bold title and a muted subtitle, e.g. "Create a room".
// Highlighted cards use the highlight fill and a mint icon; the others the surface and lavender.

#include "ui/kit/tappable_card.h"

#include <QIcon>

class QLabel;

namespace tolvane::ui {

class IconView;

class RoomAction : public TappableCard {
    Q_OBJECT
public:
    RoomAction(const QString &title, const QString &subtitle, const QIcon &icon, bool highlighted,
               std::function<void()> action = {}, QWidget *parent = nullptr);

    [[nodiscard]] bool isHighlighted() const { return m_highlighted; }
    [[nodiscard]] QColor iconColor() const;

private:
    QLabel *m_title;
    QLabel *m_subtitle;
    IconView *m_icon;
    bool m_highlighted;
};

} // namespace tolvane::ui
