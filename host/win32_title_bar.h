#pragma once

namespace tolvane::host::win32 {

// Makes the title bar of the top-level window `hwnd` (an HWND) dark or light to match the user's
// app theme. Leaves it unchanged when the theme setting cannot be read.
void applyTitleBarTheme(void* hwnd);

// True for the message (an MSG*) that Windows sends when the user changes colours or theme; the
// title bar is re-themed on it.
[[nodiscard]] bool isThemeChangeMessage(const void* msg);

}  // namespace tolvane::host::win32
