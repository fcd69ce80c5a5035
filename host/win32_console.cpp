// Win32 only; no Qt here.
#include "win32_prelude.h"

#include "win32_console.h"

#include <cstdio>
#include <io.h>
#include <iostream>

namespace tolvane::host::win32 {

void attachConsole()
{
    if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent())
        return;
    if (!AllocConsole())
        return;
    FILE* reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&reopened, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    // The C++ streams follow the reopened C streams again.
    std::ios::sync_with_stdio();
}

}  // namespace tolvane::host::win32
