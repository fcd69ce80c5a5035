#pragma once

// Vector icons of the chess page, drawn on the same 24 x 24 grid as ui/icons.h.

#include <QColor>
#include <QIcon>

namespace tolvane::ui {

enum class ChessIcon {
    Refresh,  // an open circle with an arrow head
};

[[nodiscard]] QIcon makeChessIcon(ChessIcon icon, const QColor &color, const QColor &disabledColor = QColor());

} // namespace tolvane::ui
