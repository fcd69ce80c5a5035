#pragma once

// A surface card holding one settings row: a leading icon in accent, a title and a muted subtitle.
// With an action it shows a trailing chevron and runs the action on tap; without one it is inert.

#include "ui/kit/tappable_card.h"

#include <QIcon>

class QLabel;

namespace tolvane::ui {

class IconView;

class SettingTile : public TappableCard {
    Q_OBJECT
public:
    SettingTile(const QIcon &icon, const QString &title, const QString &subtitle,
                std::function<void()> action = {}, QWidget *parent = nullptr);

    [[nodiscard]] bool hasChevron() const;
    void setSubtitle(const QString &subtitle);
    [[nodiscard]] QLabel *titleLabel() const { return m_title; }
    [[nodiscard]] QLabel *subtitleLabel() const { return m_subtitle; }

private:
    QLabel *m_title;
    QLabel *m_subtitle;
    IconView *m_chevron = nullptr;
};

} // namespace tolvane::ui
