#pragma once

// Vector icons of the call screens, drawn on the same 24 x 24 grid as ui/icons.h.

#include <QColor>
#include <QIcon>

namespace tolvane::ui {

enum class VoiceIcon {
    Microphone,
    MicrophoneOff,
    CallEnd,     // a handset tilted down
    Headphones,
    SoundWave,   // vertical bars of different heights
    Tune,        // three sliders
    VolumeOff,   // a speaker with a cross
};

// A QIcon that draws itself at any requested size; disabled mode uses `disabledColor` (muted text
// when invalid).
[[nodiscard]] QIcon makeVoiceIcon(VoiceIcon icon, const QColor &color, const QColor &disabledColor = QColor());

} // namespace tolvane::ui
