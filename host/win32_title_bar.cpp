// Win32 only; no Qt here.
#include "win32_prelude.h"

#include <dwmapi.h>

#include "win32_title_bar.h"

namespace tolvane::host::win32 {

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kUseImmersiveDarkMode = 20;

}  // namespace

void applyTitleBarTheme(void* hwnd)
{
    DWORD lightTheme = 0;
    DWORD size = sizeof(lightTheme);
    // RRF_RT_REG_DWORD makes a value of any other type fail, so past the status check lightTheme
    // holds a real setting: 0 is dark, anything else light.
    const LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme, &size);
    if (status != ERROR_SUCCESS)
        return;
    const BOOL dark = lightTheme == 0 ? TRUE : FALSE;
    // The attribute is read as a four-byte BOOL through the pointer, so a C++ bool would have the
    // wrong size.
    DwmSetWindowAttribute(static_cast<HWND>(hwnd), kUseImmersiveDarkMode, &dark, sizeof(dark));
}

bool isThemeChangeMessage(const void* msg)
{
    return msg && static_cast<const MSG*>(msg)->message == WM_DWMCOLORIZATIONCOLORCHANGED;
}

}  // namespace tolvane::host::win32
