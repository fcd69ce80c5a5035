#pragma once

// Vector icons of the audio settings screens, drawn on the same 24 x 24 grid as ui/icons.h.

#include <QColor>
#include <QIcon>

namespace tolvane::ui {

enum class AudioIcon {
    Microphone,     // a capsule on a stand
    MicrophoneOff,  // the same, struck through
    Speaker,        // a speaker with waves
    Restart,        // a circular arrow, counter-clockwise
    Refresh,        // a circular arrow, clockwise
};

// A QIcon that draws itself at any requested size; disabled mode uses `disabledColor` (muted text
// when invalid).
[[nodiscard]] QIcon makeAudioIcon(AudioIcon icon, const QColor &color, const QColor &disabledColor = QColor());

} // namespace tolvane::ui
