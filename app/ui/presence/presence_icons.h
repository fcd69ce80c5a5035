#pragma once

// The moderation icons: a person with a minus (remove from room) and a person with a gear (manage
// removed members).

#include <QColor>
#include <QIcon>

namespace tolvane::ui {

[[nodiscard]] QIcon personRemoveIcon(const QColor &color);
[[nodiscard]] QIcon manageAccountsIcon(const QColor &color);

} // namespace tolvane::ui
