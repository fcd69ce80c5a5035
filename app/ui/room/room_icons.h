#pragma once

// Vector icons that only the room page uses, drawn on the same 24 x 24 grid as ui/icons.h.

#include <QColor>
#include <QIcon>

namespace tolvane::ui {

enum class RoomIcon {
    Back,       // an arrow to the left
    PersonAdd,  // a person with a plus: "Invite people"
    Copy,       // two stacked sheets
    Check,      // a tick
    Delete,     // a bin
    People,     // two people
    Volume,     // a speaker with waves
};

// A QIcon that draws itself at any requested size; disabled mode uses `disabledColor` (muted text
// when invalid).
[[nodiscard]] QIcon makeRoomIcon(RoomIcon icon, const QColor &color, const QColor &disabledColor = QColor());

} // namespace tolvane::ui
