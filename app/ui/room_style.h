#pragma once

// Visual identity of rooms and people computed from text the system already has: a one- or
// two-character monogram and a colour from the fixed four-colour room palette.

#include <QColor>
#include <QString>
#include <QStringView>

namespace tolvane::ui {

// Monogram of a name: the first grapheme cluster of each of the first two whitespace-separated
// words, upper-cased with full Unicode case mapping ("ß" becomes "SS"); "#" for a blank name.
[[nodiscard]] QString roomInitials(QStringView name);

// Index into the room palette: the 64-bit sum of the key's Unicode code points modulo 4.
// Unpaired surrogates count as their own code unit value.
[[nodiscard]] int roomColorIndex(QStringView key);

// Palette colour for a key (room id for rooms, user id for people; never a display name).
[[nodiscard]] QColor roomColor(QStringView key);

} // namespace tolvane::ui
