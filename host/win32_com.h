#pragma once

namespace tolvane::host::win32 {

// Makes the calling (UI) thread a COM single-threaded apartment. The result is deliberately not
// checked: an apartment that already exists is fine.
void enterComApartment();
void leaveComApartment();

}  // namespace tolvane::host::win32
