#pragma once

// The settings page's own icons, on the shared 24 x 24 grid.

#include <QColor>
#include <QIcon>

namespace tolvane::ui {

enum class SettingsIcon {
    Tune,
    Permissions,
    LockReset,
    Bookmark,
    Info,
    Document,
    Edit,
    SignOut,
    Verified,
};

[[nodiscard]] QIcon makeSettingsIcon(SettingsIcon icon, const QColor &color);

} // namespace tolvane::ui
