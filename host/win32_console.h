#pragma once

namespace tolvane::host::win32 {

// Attaches to the parent process's console; when there is none and a debugger is present, opens a
// console of its own and points the standard streams at it. Never fails: without a console the
// program simply has none.
void attachConsole();

}  // namespace tolvane::host::win32
