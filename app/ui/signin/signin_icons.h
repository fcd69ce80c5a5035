#pragma once

// Vector icons that only the sign-in screens use, drawn on the same 24 x 24 grid as ui/icons.h.

#include <QColor>
#include <QIcon>

namespace tolvane::ui {

enum class SignInIcon {
    Account,    // a person in a circle
    UnreadMail, // an envelope with a dot
    Visible,    // an open eye: "show password"
    Hidden,     // a struck-through eye: "hide password"
};

// A QIcon that draws itself at any requested size; disabled mode uses `disabledColor` (muted text
// when invalid).
[[nodiscard]] QIcon makeSignInIcon(SignInIcon icon, const QColor &color, const QColor &disabledColor = QColor());

} // namespace tolvane::ui
