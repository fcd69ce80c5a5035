#pragma once

// Vector icons of the soundboard sheet, drawn on the same 24 x 24 grid as ui/icons.h.

#include <QColor>
#include <QIcon>

namespace tolvane::ui {

enum class SoundboardIcon {
    Play,    // a triangle pointing right
    Stop,    // a rounded square
    Delete,  // a bin with a lid
};

[[nodiscard]] QIcon makeSoundboardIcon(SoundboardIcon icon, const QColor &color, const QColor &disabledColor = QColor());

} // namespace tolvane::ui
