#pragma once

// Vector icons that only the room library uses, drawn on the same 24 x 24 grid as ui/icons.h.

#include <QColor>
#include <QIcon>

namespace tolvane::ui {

enum class RoomsIcon {
    Friends,   // two people
    Settings,  // a gear
    SearchOff, // a magnifier, struck through
};

// A QIcon that draws itself at any requested size; disabled mode uses `disabledColor` (muted text
// when invalid).
[[nodiscard]] QIcon makeRoomsIcon(RoomsIcon icon, const QColor &color, const QColor &disabledColor = QColor());

} // namespace tolvane::ui
