// Win32 only; no Qt here.
#include "win32_prelude.h"

#include <shellapi.h>

#include "win32_command_line.h"

#include <cwchar>

namespace tolvane::host::win32 {

namespace {

// Splits the process's command line with the system parser, skips the program path and converts
// each remaining UTF-16 argument to UTF-8. A conversion that fails gives an empty string, so the
// arguments after it keep their index.
constexpr int kMaxArgumentUnits = 32767;

std::string toUtf8(const wchar_t* text)
{
    const int units = static_cast<int>(wcsnlen(text, kMaxArgumentUnits));
    if (units == 0)
        return {};
    // This first call only measures. WC_ERR_INVALID_CHARS makes a lone surrogate fail with 0 here
    // instead of becoming a replacement character.
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0,
                                          nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string utf8(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, utf8.data(), bytes,
                            nullptr, nullptr) != bytes)
        return {};
    return utf8;
}

}  // namespace

std::vector<std::string> commandLineArguments()
{
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return {};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(toUtf8(argv[i]));
    // The array and its strings are one block, so one LocalFree releases both.
    LocalFree(argv);
    return arguments;
}

}  // namespace tolvane::host::win32
