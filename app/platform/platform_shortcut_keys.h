#pragma once

// The non-character keys a global shortcut may use, with their codes on each desktop system.
// Free of Qt so the Win32 units can share it: `qtKey` holds the Qt::Key value. Letters, digits
// and space are their ASCII codes everywhere and are not listed.

namespace tolvane::platform {

struct ShortcutKey {
    int qtKey;
    unsigned x11Keysym;
    unsigned windowsVirtualKey;
};

inline constexpr int kQtKeyF1 = 0x01000030;
inline constexpr int kShortcutFunctionKeys = 24;  // F1 to F24 on every system
inline constexpr unsigned kX11KeysymF1 = 0xffbe;
inline constexpr unsigned kWindowsVirtualKeyF1 = 0x70;

inline constexpr ShortcutKey kShortcutKeys[] = {
    {0x01000001, 0xff09, 0x09},  // Tab
    {0x01000003, 0xff08, 0x08},  // Backspace
    {0x01000004, 0xff0d, 0x0d},  // Return
    {0x01000005, 0xff8d, 0x0d},  // Enter (keypad)
    {0x01000006, 0xff63, 0x2d},  // Insert
    {0x01000007, 0xffff, 0x2e},  // Delete
    {0x01000008, 0xff13, 0x13},  // Pause
    {0x01000009, 0xff61, 0x2c},  // Print
    {0x01000010, 0xff50, 0x24},  // Home
    {0x01000011, 0xff57, 0x23},  // End
    {0x01000012, 0xff51, 0x25},  // Left
    {0x01000013, 0xff52, 0x26},  // Up
    {0x01000014, 0xff53, 0x27},  // Right
    {0x01000015, 0xff54, 0x28},  // Down
    {0x01000016, 0xff55, 0x21},  // Page Up
    {0x01000017, 0xff56, 0x22},  // Page Down
    {0x01000026, 0xff14, 0x91},  // Scroll Lock
    {0x01000055, 0xff67, 0x5d},  // Menu
};

// Whether `qtKey` is an ASCII letter, digit or space (same code on every system; X11 keysyms of
// letters are their lower-case codes).
[[nodiscard]] constexpr bool isPlainShortcutKey(int qtKey)
{
    return qtKey == 0x20 || (qtKey >= '0' && qtKey <= '9') || (qtKey >= 'A' && qtKey <= 'Z');
}

// The X11 keysym of `qtKey`, or 0 when it cannot be a shortcut.
[[nodiscard]] constexpr unsigned x11KeysymFor(int qtKey)
{
    if (isPlainShortcutKey(qtKey))
        return qtKey >= 'A' && qtKey <= 'Z' ? static_cast<unsigned>(qtKey - 'A' + 'a') : static_cast<unsigned>(qtKey);
    if (qtKey >= kQtKeyF1 && qtKey < kQtKeyF1 + kShortcutFunctionKeys)
        return kX11KeysymF1 + static_cast<unsigned>(qtKey - kQtKeyF1);
    for (const ShortcutKey& key : kShortcutKeys)
        if (key.qtKey == qtKey)
            return key.x11Keysym;
    return 0;
}

// The Windows virtual-key code of `qtKey`, or 0 when it cannot be a shortcut.
[[nodiscard]] constexpr unsigned windowsVirtualKeyFor(int qtKey)
{
    if (isPlainShortcutKey(qtKey))
        return static_cast<unsigned>(qtKey);
    if (qtKey >= kQtKeyF1 && qtKey < kQtKeyF1 + kShortcutFunctionKeys)
        return kWindowsVirtualKeyF1 + static_cast<unsigned>(qtKey - kQtKeyF1);
    for (const ShortcutKey& key : kShortcutKeys)
        if (key.qtKey == qtKey)
            return key.windowsVirtualKey;
    return 0;
}

}  // namespace tolvane::platform
