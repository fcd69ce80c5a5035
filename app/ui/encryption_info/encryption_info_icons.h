#pragma once

// The two icons of the encryption button, on the 24 x 24 grid of ui/icons.h.

#include <QColor>
#include <QIcon>

namespace tolvane::ui {

enum class EncryptionIcon { Lock, Hourglass };

[[nodiscard]] QIcon makeEncryptionIcon(EncryptionIcon icon, const QColor &color, const QColor &disabledColor = QColor());

} // namespace tolvane::ui
